/*
 * Reads and writes JSON configuration files, turning failures into ApiError results. Reading
 * insists on an object at the top level; writing prepares the folder first and then hands the full
 * text to file_replace.
 */
#include "engine/json_file.hpp"

#include "engine/file_replace.hpp"
#include "engine/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fernwick::json_file {
namespace fs = std::filesystem;

Result<nlohmann::json> read_object(const fs::path &file, const nlohmann::json &fallback)
{
    std::error_code ec;
    // The fallback stands in only for a missing file; an existing empty file is not valid JSON and
    // gives an error.
    if (!fs::exists(file, ec))
        return fallback;
    std::ifstream in{file, std::ios::binary};
    if (!in)
        return ApiError{500, "ConfigReadError", "Could not read " + file.string() + ": " + std::strerror(errno)};
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions switched off, a syntax error yields a discarded value, which the next test
    // catches.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded())
        return ApiError{500, "ConfigJsonError", file.string() + " does not hold valid JSON"};
    if (parsed.is_null())
        return nlohmann::json::object();
    if (!parsed.is_object())
        return ApiError{500, "ConfigJsonError", file.string() + " does not hold a JSON object"};
    return parsed;
}

Result<Ok> write(const fs::path &file, const nlohmann::json &document, Privacy privacy)
{
    const auto folder = file.parent_path();
    std::error_code ec;
    // Private documents get a private folder as well as mode 0600, which lets only the owner read
    // and write.
    if (privacy == Privacy::Private) {
        if (!paths::ensure_private_dir(folder))
            return ApiError{500, "ConfigWriteError", "Could not create " + folder.string()};
    } else {
        fs::create_directories(folder, ec);
        if (ec)
            return ApiError{500, "ConfigWriteError", "Could not create " + folder.string() + ": " + ec.message()};
    }

    // Invalid UTF-8 is written as the replacement character; by default dump() would throw on it.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    auto written = file_replace::replace(file, text, privacy == Privacy::Private ? 0600 : 0644);
    if (!written)
        return ApiError{500, "ConfigWriteError", written.error().message};
    return Ok{};
}

}  // namespace fernwick::json_file
