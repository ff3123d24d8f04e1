#include "engine/json_file.hpp"

#include "engine/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fernwick::json_file {
namespace fs = std::filesystem;

Result<nlohmann::json> read_object(const fs::path &file, const nlohmann::json &fallback)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return fallback;
    std::ifstream in{file, std::ios::binary};
    if (!in)
        return ApiError{500, "ConfigReadError", "Could not read " + file.string() + ": " + std::strerror(errno)};
    std::stringstream text;
    text << in.rdbuf();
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
    if (privacy == Privacy::Private) {
        if (!paths::ensure_private_dir(folder))
            return ApiError{500, "ConfigWriteError", "Could not create " + folder.string()};
    } else {
        fs::create_directories(folder, ec);
        if (ec)
            return ApiError{500, "ConfigWriteError", "Could not create " + folder.string() + ": " + ec.message()};
    }

    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    auto temp = folder / ("." + file.filename().string() + ".XXXXXX");
    std::string pattern = temp.string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return ApiError{500, "ConfigWriteError", "Could not write " + file.string() + ": " + std::strerror(errno)};
    const mode_t mode = privacy == Privacy::Private ? 0600 : 0644;
    ::fchmod(fd, mode);
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            return ApiError{500, "ConfigWriteError", "Could not write " + file.string() + ": " + std::strerror(saved)};
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(pattern.c_str());
        return ApiError{500, "ConfigWriteError", "Could not write " + file.string()};
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        return ApiError{500, "ConfigWriteError", "Could not replace " + file.string() + ": " + std::strerror(saved)};
    }
    return Ok{};
}

} // namespace fernwick::json_file
