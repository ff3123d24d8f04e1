/*
 * Builds ids from a prefix, the low 48 bits of a clock-and-counter number in hex, and a random
 * tail. Calls share one generator, whose mutex covers the clock reading, the counter and the
 * random bytes; the text is put together outside the lock.
 */
#include "engine/ids.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

namespace fernwick::ids {
namespace {

constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct Generator {
    std::mutex mutex;
    std::int64_t last_ms{0};
    std::uint64_t counter{0};
    std::random_device device;
};

Generator &generator()
{
    static Generator instance;
    return instance;
}

}  // namespace

std::string make(std::string_view prefix, Order order)
{
    auto &gen = generator();
    std::uint64_t value = 0;
    unsigned char random[14];
    {
        std::lock_guard lock{gen.mutex};
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (now != gen.last_ms) {
            gen.last_ms = now;
            gen.counter = 0;
        }
        ++gen.counter;
        // The counter sits below the time: the first id of millisecond 1000 gives 1000 * 4096 + 1
        // = 0x3e8001, written "0000003e8001".
        value = static_cast<std::uint64_t>(now) * 4096u + gen.counter;
        for (auto &byte : random)
            byte = static_cast<unsigned char>(gen.device());
    }
    // Flipping the bits reverses the order: that same number is written "ffffffc17ffe".
    if (order == Order::Descending)
        value = ~value;

    static constexpr char hex[] = "0123456789abcdef";
    std::string id{prefix};
    id += '_';
    for (int shift = 40; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned>((value >> shift) & 0xffu);
        id += hex[byte >> 4];
        id += hex[byte & 0xfu];
    }
    for (auto byte : random)
        id += alphabet[byte % 62];
    return id;
}

bool well_formed(std::string_view id, std::string_view prefix)
{
    // 27 is the underscore plus 12 and 14 characters. Comparing the size first keeps the index in
    // range; the body's characters are not examined.
    return id.size() == prefix.size() + 27 && id.substr(0, prefix.size()) == prefix && id[prefix.size()] == '_';
}

}  // namespace fernwick::ids
