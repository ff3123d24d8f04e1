#include "files/utf8.hpp"

#include <glib.h>

#include <memory>

namespace velmor::files {

bool is_valid_utf8(std::string_view text)
{
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::string lossy_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string{bytes};
    std::unique_ptr<gchar, decltype(&g_free)> repaired{g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free};
    return repaired.get();
}

}  // namespace velmor::files
