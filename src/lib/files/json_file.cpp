/*
 * Moves JSON text between disk and memory in separate steps that report failure through a Result.
 * A caller reads the raw text, parses it, changes the value, serialises it and hands the text to
 * the atomic writer. The folder must exist before that last step, because the writer does not
 * create it. Failed system calls come back as Io errors worded by system_message, JSON failures as
 * InvalidArgument with the parser's own words.
 */
#include "files/json_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::files {

using framework::Error;
using framework::ErrorCode;
using framework::Json;

std::string system_message(int code)
{
    return std::string{std::strerror(code)} + " (os error " + std::to_string(code) + ")";
}

framework::Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path &file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing parent folder also gives ENOENT and so counts as an absent file. Any other
        // failure, such as a denied permission, must stay an error, or a caller would start from
        // an empty document and overwrite real data.
        if (errno == ENOENT)
            return std::optional<std::string>{};
        return Error{ErrorCode::Io, system_message(errno)};
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Kept before close, which may set errno itself.
            int code = errno;
            ::close(fd);
            return Error{ErrorCode::Io, system_message(code)};
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(text)};
}

framework::Result<Json> parse_object_or_null(const std::string &text, std::string_view file_name)
{
    Json value;
    try {
        value = Json::parse(text);
    } catch (const Json::exception &error) {
        return Error{ErrorCode::InvalidArgument, error.what()};
    }
    if (!value.is_object() && !value.is_null())
        return Error{ErrorCode::InvalidArgument,
                     std::string{file_name} + " does not hold a JSON object; the file was left unchanged"};
    return value;
}

framework::Result<std::string> to_pretty_text(const Json &value)
{
    try {
        return value.dump(2);
    } catch (const Json::exception &error) {
        return Error{ErrorCode::InvalidArgument, error.what()};
    }
}

framework::Result<void> create_folders(const std::filesystem::path &folder, unsigned mode)
{
    std::filesystem::path partial;
    for (const auto &piece : folder) {
        partial /= piece;
        // For /a/b the loop skips / and then tries /a and /a/b, so each parent exists before its
        // child.
        if (partial.empty() || partial == partial.root_path())
            continue;
        if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0)
            continue;
        // EEXIST says only that the name is taken. The stat below follows symbolic links, so a
        // link to a folder passes while a plain file ends as ENOTDIR.
        if (errno != EEXIST)
            return Error{ErrorCode::Io, system_message(errno)};
        struct stat info{};
        if (::stat(partial.c_str(), &info) != 0)
            return Error{ErrorCode::Io, system_message(errno)};
        if (!S_ISDIR(info.st_mode))
            return Error{ErrorCode::Io, system_message(ENOTDIR)};
    }
    return {};
}

framework::Result<void> write_atomically(const std::filesystem::path &file, const std::string &text,
                                         std::optional<unsigned> mode)
{
    unsigned bits = 0644;
    struct stat existing{};
    if (mode)
        bits = *mode;
    else if (::stat(file.c_str(), &existing) == 0)
        bits = existing.st_mode & 07777;

    // Staying in the target's folder keeps the rename within one file system. For auth.json the
    // pattern is .auth.json.XXXXXX, and mkstemp fills in the X characters in place, so pattern
    // then holds the real temporary name.
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return Error{ErrorCode::Io, system_message(errno)};

    // The code arrives by value, so errno is read before close and unlink can change it. Usable
    // only while fd is open; the failures after close do their own unlink.
    auto fail = [&](int code) -> framework::Result<void> {
        ::close(fd);
        ::unlink(pattern.c_str());
        return Error{ErrorCode::Io, system_message(code)};
    };
    // mkstemp creates the file as 0600; fchmod sets the wanted bits exactly, without the umask,
    // before any text is written.
    if (::fchmod(fd, static_cast<mode_t>(bits)) != 0)
        return fail(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // write may accept only part of the text, so the next round goes on from this offset.
        written += static_cast<std::size_t>(count);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        return Error{ErrorCode::Io, system_message(code)};
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        return Error{ErrorCode::Io, system_message(code)};
    }
    return {};
}

}  // namespace velmor::files
