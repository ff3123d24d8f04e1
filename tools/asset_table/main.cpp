// Packs the front-end build directory into the program: every file compressed with Brotli,
// identical files sharing one stream, a perfect-hash index over the keys and the digests of
// the scripts. Writes a blob, an assembler file that includes it and a C++ file with the index.
//
//   velmor_asset_table <build directory> <output directory>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "index_builder.hpp"

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key;
    std::size_t stream{0};  // index into the list of distinct contents
};

struct Stream {
    std::string key;  // the first key with these bytes
    std::string plain;
    std::string compressed;
    std::uint32_t offset{0};
};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

// Leaves an unchanged file alone so the build does not recompile what did not change.
void write_if_changed(const fs::path &path, const std::string &content)
{
    if (fs::exists(path) && read_file(path) == content)
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Fonts, pictures and sounds are compressed already: the highest quality would spend seconds per
// file on them for no gain, so they get a quick pass. Everything else gets the highest quality.
int quality_for(std::string_view key)
{
    constexpr std::string_view compressed_kinds[] = {".woff2", ".woff", ".png", ".jpg", ".jpeg", ".gif",
                                                     ".webp", ".aac", ".m4a", ".mp3", ".zip", ".gz"};
    for (auto kind : compressed_kinds) {
        if (key.ends_with(kind))
            return 5;
    }
    return BROTLI_MAX_QUALITY;
}

std::string compress(const std::string &plain, int quality)
{
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    bool ok = BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t *>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t *>(out.data()));
    if (!ok)
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

void compress_all(std::vector<Stream> &streams)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (auto i = next++; i < streams.size(); i = next++)
            streams[i].compressed = compress(streams[i].plain, quality_for(streams[i].key));
    };
    std::vector<std::thread> workers;
    auto count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i)
        workers.emplace_back(work);
    for (auto &worker : workers)
        worker.join();
}

// The form in which a content-security policy lists an allowed script.
std::string script_digest(const std::string &bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string{base64} + "'";
}

// A C++ string literal; everything but plain printable ASCII becomes an octal escape.
std::string literal(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03o", c);
        out += escape;
    }
    return out + "\"";
}

std::string assembler_source(const fs::path &blob)
{
    std::ostringstream s;
    s << "    .section .rodata.velmor_assets,\"a\"\n"
      << "    .balign 16\n"
      << "    .globl velmor_asset_blob\n"
      << "    .hidden velmor_asset_blob\n"
      << "    .type velmor_asset_blob, @object\n"
      << "velmor_asset_blob:\n"
      << "    .incbin " << literal(blob.string()) << "\n"
      << "    .byte 0\n"
      << "    .size velmor_asset_blob, . - velmor_asset_blob\n"
      << "    .section .note.GNU-stack,\"\",@progbits\n";
    return s.str();
}

std::string table_source(const std::vector<Asset> &assets, const std::vector<Stream> &streams,
                         const velmor::asset_table::PerfectHashIndex &index, const std::vector<std::string> &digests)
{
    std::ostringstream s;
    s << "// Generated from the front-end build directory by velmor_asset_table. Do not edit.\n"
      << "#include \"velmor/context/asset_table.hpp\"\n\n"
      << "extern \"C\" const std::uint8_t velmor_asset_blob[];\n\n"
      << "namespace velmor::context {\nnamespace {\n\n";

    if (!assets.empty()) {
        s << "constexpr AssetEntry entries[] = {\n";
        for (auto key_index : index.slots) {
            const auto &asset = assets[key_index];
            const auto &stream = streams[asset.stream];
            s << "    {" << literal(asset.key) << ", " << stream.offset << "u, " << stream.compressed.size()
              << "u},\n";
        }
        s << "};\n\n";
    }
    s << "constexpr Displacement displacements[displacement_count] = {\n";
    for (const auto &pair : index.displacements)
        s << "    {" << pair.d1 << "u, " << pair.d2 << "u},\n";
    s << "};\n\n";
    if (!digests.empty()) {
        s << "constexpr std::string_view digests[] = {\n";
        for (const auto &digest : digests)
            s << "    " << literal(digest) << ",\n";
        s << "};\n\n";
    }
    s << "const AssetTable table{\n"
      << "    " << (assets.empty() ? "std::span<const AssetEntry>{}" : "entries") << ",\n"
      << "    displacements,\n"
      << "    " << index.hash_key << "ull,\n"
      << "    velmor_asset_blob,\n"
      << "    " << (digests.empty() ? "std::span<const std::string_view>{}" : "digests") << ",\n"
      << "};\n\n"
      << "}  // namespace\n\n"
      << "const AssetTable &embedded_asset_table() { return table; }\n\n"
      << "}  // namespace velmor::context\n";
    return s.str();
}

int run(const fs::path &dist, const fs::path &out)
{
    std::vector<fs::path> files;
    for (const auto &item : fs::recursive_directory_iterator(dist)) {
        if (item.is_regular_file())
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<Asset> assets;
    std::vector<Stream> streams;
    std::vector<std::string> digests;
    std::map<std::string, std::size_t> stream_of_content;
    for (const auto &file : files) {
        auto key = "/" + fs::relative(file, dist).generic_string();
        auto bytes = read_file(file);
        if (key.ends_with(".js"))
            digests.push_back(script_digest(bytes));
        auto [found, inserted] = stream_of_content.try_emplace(bytes, streams.size());
        if (inserted)
            streams.push_back({key, bytes, {}, 0});
        assets.push_back({key, found->second});
    }

    compress_all(streams);
    std::string blob;
    for (auto &stream : streams) {
        stream.offset = static_cast<std::uint32_t>(blob.size());
        blob += stream.compressed;
    }
    if (blob.size() > UINT32_MAX)
        throw std::runtime_error("the front end is too large for 32-bit offsets");

    std::vector<std::string> keys;
    for (const auto &asset : assets)
        keys.push_back(asset.key);
    auto index = velmor::asset_table::build_index(keys);
    if (!index)
        throw std::runtime_error("no perfect-hash index found for the asset keys");

    fs::create_directories(out);
    auto blob_path = fs::absolute(out / "assets.bin");
    write_if_changed(blob_path, blob);
    write_if_changed(out / "assets.S", assembler_source(blob_path));
    write_if_changed(out / "asset_table.cpp", table_source(assets, streams, *index, digests));

    std::size_t plain_total = 0;
    for (const auto &stream : streams)
        plain_total += stream.plain.size();
    std::cout << "Packed " << assets.size() << " assets into " << streams.size() << " streams: " << blob.size()
              << " bytes compressed, " << plain_total << " plain\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: velmor_asset_table <build directory> <output directory>\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "libsodium could not start\n";
        return 1;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception &error) {
        std::cerr << "velmor_asset_table: " << error.what() << "\n";
        return 1;
    }
}
