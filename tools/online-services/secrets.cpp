/*
 * Wraps libsodium for password hashes, random texts, digests and comparisons. Both hash_password
 * and verify_password pass through one process-wide gate, so new hashes and checks share the same
 * slots. The other functions call the library directly and take no lock.
 */
#include "secrets.hpp"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace online_services {
namespace {

constexpr std::string_view alphanumeric = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string to_hex(const unsigned char *data, std::size_t size)
{
    // sodium_bin2hex also writes a closing zero, so 32 bytes need 65 characters; pop_back then
    // leaves the 64 digits.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

// Admits a bounded number of password hashes at a time; a login storm waits instead of taking
// 64 MiB per attempt.
class HashGate {
public:
    template <typename Work>
    auto run(Work work)
    {
        {
            std::unique_lock lock{m_mutex};
            // The condition is checked again after each wake-up: with four running, a fifth caller
            // sleeps until the count is back to 3.
            m_free.wait(lock, [this] { return m_running < concurrent_password_hashes; });
            ++m_running;
            m_peak = std::max(m_peak, m_running);
        }
        // Runs outside the mutex; holding it here would let only one hash run at a time.
        auto result = work();
        {
            std::lock_guard lock{m_mutex};
            --m_running;
        }
        m_free.notify_one();
        return result;
    }

    std::size_t peak() const
    {
        std::lock_guard lock{m_mutex};
        return m_peak;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_free;
    std::size_t m_running{0};
    std::size_t m_peak{0};
};

HashGate &hash_gate()
{
    static HashGate gate;
    return gate;
}

}  // namespace

std::size_t password_hash_peak() { return hash_gate().peak(); }

// sodium_init gives 0 the first time, 1 when already done and -1 on failure, so a repeated call
// still succeeds.
bool init_secrets() { return sodium_init() >= 0; }

std::optional<std::string> hash_password(std::string_view password)
{
    char out[crypto_pwhash_STRBYTES];
    const int status = hash_gate().run([&] {
        return crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_MEMLIMIT_INTERACTIVE);
    });
    // A non-zero status usually means the memory could not be had; the caller gets an empty
    // optional, not an empty hash.
    if (status != 0)
        return std::nullopt;
    return std::string{out};
}

bool verify_password(const std::string &hash, std::string_view password)
{
    // A hash with its closing zero fits in crypto_pwhash_STRBYTES, so a longer text is refused
    // before it takes a slot.
    if (hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return hash_gate().run([&] { return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()); }) == 0;
}

std::string random_text(std::size_t length, std::string_view alphabet)
{
    std::string out;
    out.reserve(length);
    // randombytes_uniform avoids the bias of a plain remainder. The alphabet must not be empty.
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))]);
    return out;
}

std::string random_token() { return "sk-" + random_text(48, alphanumeric); }

std::string random_digits(std::size_t length) { return random_text(length, "0123456789"); }

std::string digest_hex(std::string_view value)
{
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(value.data()), value.size(), nullptr, 0);
    return to_hex(out, sizeof out);
}

std::string sha256_hex(std::string_view data)
{
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return to_hex(out, sizeof out);
}

bool equal_constant_time(std::string_view a, std::string_view b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths must match
    // first.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace online_services
