/*
 * A file is replaced in two steps: its new text is written and synced to a temporary file in the
 * same folder, then renamed over the target. Staged owns that temporary file between the steps,
 * and a non-empty m_temporary means there is still something to commit or delete. Errors come back
 * as results, and the destructor then does the clean-up.
 */
#include "engine/file_replace.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fernwick::file_replace {
namespace fs = std::filesystem;

namespace {

ApiError write_error(const fs::path &file, int error)
{
    return ApiError{500, "FileWriteError", "Could not write " + file.string() + ": " + std::strerror(error)};
}

std::string random_suffix()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (auto &byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    std::string suffix;
    // sizeof counts the terminating NUL, hence the minus one: 62 characters, so byte 64 picks
    // index 2, "c".
    for (auto byte : bytes)
        suffix += alphabet[byte % (sizeof alphabet - 1)];
    return suffix;
}

Result<Ok> write_all(int fd, std::string_view content, const fs::path &file)
{
    // write() may take only part of the content, so the loop goes on from where it stopped. A
    // return of 0 is reported as EIO, since retrying it could loop forever.
    for (std::size_t written = 0; written < content.size();) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return write_error(file, n < 0 ? errno : EIO);
        written += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the new name does not come to stand for data that has not
    // reached the disk.
    if (::fsync(fd) != 0)
        return write_error(file, errno);
    return Ok{};
}

}  // namespace

Staged::Staged(fs::path target, fs::path temporary) : m_target{std::move(target)}, m_temporary{std::move(temporary)} {}

Staged::Staged(Staged &&other) noexcept : m_target{std::move(other.m_target)}, m_temporary{std::move(other.m_temporary)}
{
    // A moved-from path has an unspecified value; unless cleared, the source's destructor could
    // delete the file that now belongs to this object.
    other.m_temporary.clear();
}

Staged &Staged::operator=(Staged &&other) noexcept
{
    if (this != &other) {
        // The file staged here so far would otherwise lose its owner and stay on disk.
        if (!m_temporary.empty())
            ::unlink(m_temporary.c_str());
        m_target = std::move(other.m_target);
        m_temporary = std::move(other.m_temporary);
        other.m_temporary.clear();
    }
    return *this;
}

Staged::~Staged()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

Result<Staged> Staged::write(const fs::path &file, std::string_view content, std::optional<mode_t> mode)
{
    std::error_code ec;
    // The error is ignored here because a missing folder makes the open below fail, which is
    // reported.
    fs::create_directories(file.parent_path(), ec);
    if (!mode) {
        // The mode of the file itself, never of what a link at its place points to.
        struct stat existing {};
        if (::lstat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            mode = existing.st_mode & 07777;
        } else {
            // The umask can only be read by setting it, so it is put back at once. A mask of 022
            // gives 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = file.parent_path() / ("." + file.filename().string() + ".fernwick-" + random_suffix());
        // O_EXCL refuses a name that exists, even as a link; only that case is retried with a new
        // suffix. The file starts as 0600 and gets its exact mode from fchmod, which the umask
        // does not affect.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return write_error(file, errno);
    }
    if (fd < 0)
        return write_error(file, EEXIST);
    // Takes ownership before anything is written, so each error return below deletes the temporary
    // file.
    Staged staged{file, temporary};
    ::fchmod(fd, *mode);
    auto written = write_all(fd, content, file);
    // Closed before the write result is looked at, so the descriptor is released on failure too.
    const int closed = ::close(fd);
    if (!written)
        return written.error();
    if (closed != 0)
        return write_error(file, errno);
    return staged;
}

Result<Ok> Staged::commit()
{
    if (m_temporary.empty())
        return Ok{};
    // If the rename fails, m_temporary stays set and the destructor removes the file.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return write_error(m_target, errno);
    m_temporary.clear();
    return Ok{};
}

Result<Ok> replace(const fs::path &file, std::string_view content, std::optional<mode_t> mode)
{
    auto staged = Staged::write(file, content, mode);
    if (!staged)
        return staged.error();
    return staged->commit();
}

}  // namespace fernwick::file_replace
