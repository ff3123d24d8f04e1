/*
 * Reads, lists, describes and writes files, and turns each failure it detects into an Error whose
 * text names the action, the path and the system's reason. The functions share no state and take
 * the path as given, so any check on which paths are allowed has to come before the call. Both
 * stat and read_dir look at the entry itself first and then follow a link to describe its target.
 */
#include "file_access.hpp"

#include <glib.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace framework::fs_access {

namespace {

Error io_error(std::string_view what, const std::filesystem::path &path, int error_number)
{
    // Only a missing file and a refused permission get codes of their own; every other error
    // number becomes Io.
    auto code = error_number == ENOENT ? ErrorCode::NotFound : error_number == EACCES ? ErrorCode::Denied : ErrorCode::Io;
    return Error{code, std::string{what} + " " + path.string() + ": " + std::system_category().message(error_number)};
}

// The link flag is passed separately because info may already describe the target: a link to a
// regular file is both isFile and isSymlink.
Json kind_of(const struct stat &info, bool symlink)
{
    return Json{{"isFile", S_ISREG(info.st_mode)}, {"isDirectory", S_ISDIR(info.st_mode)}, {"isSymlink", symlink}};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path &path)
{
    std::error_code error;
    // Opening a folder as a stream can succeed and fail only on reading, so this check comes first
    // to give the clear "Is a directory" reason.
    if (std::filesystem::is_directory(path, error))
        return io_error("Could not read", path, EISDIR);
    std::ifstream input(path, std::ios::binary);
    if (!input)
        return io_error("Could not read", path, errno ? errno : ENOENT);
    std::string bytes{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (input.bad())
        return io_error("Could not read", path, EIO);
    return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path &path)
{
    auto bytes = read_file(path);
    if (!bytes)
        return bytes;
    if (g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr))
        return bytes;
    gchar *fixed = g_utf8_make_valid(bytes->data(), static_cast<gssize>(bytes->size()));
    std::string text{fixed};
    g_free(fixed);
    return text;
}

Result<Json> stat(const std::filesystem::path &path)
{
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0)
        return io_error("Could not read the details of", path, errno);
    // Starts as the link's own details; a successful stat below overwrites them with the target's.
    struct stat info = link;
    bool symlink = S_ISLNK(link.st_mode);
    if (symlink && ::stat(path.c_str(), &info) != 0)
        info = link;  // a dangling link describes itself
    Json result = kind_of(info, symlink);
    result["size"] = static_cast<std::uint64_t>(info.st_size);
    // Milliseconds since the epoch: 12 s and 345678901 ns give 12345. The seconds are widened to
    // 64 bits before the multiplication.
    result["mtime"] = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    result["atime"] = static_cast<std::int64_t>(info.st_atim.tv_sec) * 1000 + info.st_atim.tv_nsec / 1000000;
    // True when nobody has a write bit: mode 0444 is readonly, 0644 is not. It says nothing about
    // whether this process may write.
    result["readonly"] = (info.st_mode & 0222) == 0;
    result["mode"] = info.st_mode & 07777;
    return result;
}

Result<Json> read_dir(const std::filesystem::path &path)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    if (error)
        return io_error("Could not list", path, error.value());
    Json list = Json::array();
    for (const auto &entry : entries) {
        struct stat link {};
        if (::lstat(entry.path().c_str(), &link) != 0)
            continue;  // gone while we looked
        struct stat info = link;
        bool symlink = S_ISLNK(link.st_mode);
        if (symlink && ::stat(entry.path().c_str(), &info) != 0)
            info = link;
        Json item = kind_of(info, symlink);
        item["name"] = entry.path().filename().string();
        list.push_back(std::move(item));
    }
    return list;
}

bool exists(const std::filesystem::path &path)
{
    // With an error code the check does not throw; a path that cannot be examined counts as not
    // existing.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Result<void> write_file(const std::filesystem::path &path, const std::string &bytes)
{
    // Opening already empties an existing file, so its old content is gone even if the write then
    // fails.
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    if (!output)
        return io_error("Could not write", path, errno ? errno : EIO);
    output << bytes;
    // Closing flushes the buffer, so an error such as a full disk shows up before the check below.
    output.close();
    if (!output)
        return io_error("Could not write", path, EIO);
    return {};
}

Result<void> make_dir(const std::filesystem::path &path, bool recursive)
{
    std::error_code error;
    // Creates missing parents as well; the other branch fails when the parent is missing. A folder
    // that already exists is no error in either.
    if (recursive)
        std::filesystem::create_directories(path, error);
    else
        std::filesystem::create_directory(path, error);
    if (error)
        return io_error("Could not create the folder", path, error.value());
    return {};
}

}  // namespace framework::fs_access
