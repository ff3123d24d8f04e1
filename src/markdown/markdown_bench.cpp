#include "markdown/markdown.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The benchmark inputs are shared with the page's marked benchmark (frontend bench script), so the
// two figures compare the same texts. VELMOR_MARKDOWN_BENCH_DIR points at them.
std::string read_input(const char *name)
{
    const char *dir = std::getenv("VELMOR_MARKDOWN_BENCH_DIR");
    std::ifstream file(std::string{dir ? dir : "."} + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void convert(benchmark::State &state, const char *name)
{
    auto input = read_input(name);
    if (input.empty()) {
        state.SkipWithError("benchmark input missing");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(velmor::markdown::parse_markdown(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK_CAPTURE(convert, answer_10k, "answer-10k.md");
BENCHMARK_CAPTURE(convert, readme_100k, "readme-100k.md");
BENCHMARK_CAPTURE(convert, book_1300k, "book-1300k.md");

BENCHMARK_MAIN();
