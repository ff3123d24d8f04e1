/*
 * Serves assets out of a table of Brotli streams packed into one blob. A lookup finds the entry by
 * key, cuts its stream from the blob and decompresses it anew on each call, as nothing is cached.
 * A stream that does not decompress whole reads as a missing asset. The provider keeps a reference
 * to the table, so the table must outlive it.
 */
#include "velmor/context/asset_table.hpp"

#include "velmor/context/context.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace velmor::context {
namespace {

constexpr std::size_t working_buffer_size = 4096;

class TableAssets final : public framework::AssetProvider {
public:
    explicit TableAssets(const AssetTable &table) : m_table(table) {}

    std::optional<framework::Bytes> get(std::string_view key) const override
    {
        const auto *entry = find_entry(m_table, key);
        if (!entry)
            return std::nullopt;
        return decompress(stream_of(*entry));
    }

    void for_each(const std::function<void(std::string_view, const framework::Bytes &)> &visit) const override
    {
        for (const auto &entry : m_table.entries) {
            // An entry that fails to decompress is passed over, and the visit goes on with the
            // next.
            if (auto bytes = decompress(stream_of(entry)))
                visit(entry.key, *bytes);
        }
    }

    // The index page has no inline script, so there are no per-page digests to add.
    std::vector<std::string> script_digests(std::string_view) const override
    {
        return {m_table.script_digests.begin(), m_table.script_digests.end()};
    }

private:
    // A view into the blob, not a copy.
    std::span<const std::uint8_t> stream_of(const AssetEntry &entry) const
    {
        return {m_table.blob + entry.offset, entry.length};
    }

    const AssetTable &m_table;
};

}  // namespace

// Feeds the stream through fixed buffers: 10000 bytes go in as 4096, 4096 and 1808. The output is
// collected after each step, so the plain size need not be known beforehand.
std::optional<framework::Bytes> decompress(std::span<const std::uint8_t> stream)
{
    auto *decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder)
        return std::nullopt;

    framework::Bytes plain;
    plain.reserve(stream.size());
    std::uint8_t input[working_buffer_size];
    std::uint8_t output[working_buffer_size];
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t *next_in = input;
    // Starting in this state makes the first pass load input before the decoder runs.
    auto result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;

    while (true) {
        // The decoder asks for more once it has used up what it had, so overwriting the buffer
        // loses nothing. When it wants output room instead, the input position carries over
        // untouched.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            if (consumed == stream.size())
                break;  // the stream ended early
            available_in = std::min(working_buffer_size, stream.size() - consumed);
            std::copy_n(stream.data() + consumed, available_in, input);
            consumed += available_in;
            next_in = input;
        }
        std::size_t available_out = working_buffer_size;
        std::uint8_t *next_out = output;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder moved next_out past its last written byte, so this appends just what the
        // step produced.
        plain.insert(plain.end(), output, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR)
            break;
    }
    BrotliDecoderDestroyInstance(decoder);

    // Success alone is not enough, since bytes after the stream's end also refuse it: a 5000-byte
    // span whose stream ends at byte 4000 leaves 96 in available_in.
    bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 && consumed == stream.size();
    if (!complete)
        return std::nullopt;
    return plain;
}

std::unique_ptr<framework::AssetProvider> make_table_assets(const AssetTable &table)
{
    return std::make_unique<TableAssets>(table);
}

}  // namespace velmor::context
