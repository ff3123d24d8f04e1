// Serving one asset: from the embedded table (probe and Brotli decompression) against reading
// the same plain file of the front-end build from disk.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "velmor/context/context.hpp"

#include "framework/context.hpp"

namespace {

constexpr std::string_view app_origin = "velmor-app://localhost";

// Compares decompressed sizes, since the visitor receives plain bytes. The strict comparison keeps
// the first of two equally large scripts, and the result stays empty when no non-empty script
// exists.
std::string largest_script_key(const framework::AssetProvider &assets)
{
    std::string key;
    std::size_t size = 0;
    assets.for_each([&](std::string_view candidate, const framework::Bytes &bytes) {
        if (candidate.ends_with(".js") && bytes.size() > size) {
            key = candidate;
            size = bytes.size();
        }
    });
    return key;
}

framework::Bytes read_plain(const std::string &path)
{
    // Opening at the end makes tellg report the file's size; the seek back to 0 is needed before
    // the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    framework::Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void serve(benchmark::State &state, const std::string &key)
{
    // Built outside the timed loop, so the timing covers answering the request and not setting up
    // the provider.
    auto assets = velmor::context::make_embedded_assets();
    auto url = std::string{app_origin} + key;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = framework::answer_page_request(*assets, url, app_origin);
        bytes = response.body.size();
        // Without this the optimizer could drop work whose result is never used.
        benchmark::DoNotOptimize(response);
    }
    // Counts plain bytes, not compressed ones, so the throughput compares directly with that of
    // the disk benchmark.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(key + " (" + std::to_string(bytes) + " bytes)");
}

void read_from_disk(benchmark::State &state, const std::string &key)
{
    auto path = std::string{VELMOR_DIST_DIR} + key;
    std::size_t bytes = 0;
    // The file is opened and read anew in each iteration, though the system's file cache may well
    // serve it after the first.
    for (auto _ : state) {
        auto plain = read_plain(path);
        bytes = plain.size();
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(key + " (" + std::to_string(bytes) + " bytes)");
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    auto assets = velmor::context::make_embedded_assets();
    // Each key yields a pair of benchmarks, such as embedded_table/index.html and
    // plain_file/index.html. An empty key means no script was found, and is skipped.
    for (std::string key : {std::string{"/index.html"}, largest_script_key(*assets)}) {
        if (key.empty())
            continue;
        benchmark::RegisterBenchmark(("embedded_table" + key).c_str(), serve, key);
        benchmark::RegisterBenchmark(("plain_file" + key).c_str(), read_from_disk, key);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
