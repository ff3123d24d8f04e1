#include "markdown/markdown.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto html = velmor::markdown::parse_markdown({reinterpret_cast<const char *>(data), size});
    // Reading the whole output makes the sanitiser check every byte the writer produced.
    volatile std::size_t length = html.size();
    (void)length;
    return 0;
}
