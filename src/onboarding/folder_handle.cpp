/*
 * Works below one open folder by descriptor instead of by path, so that a symbolic link inside the
 * tree is refused rather than followed. A handle owns one descriptor: open gives the first, child
 * makes and opens one level below, descend chains child calls, and write_file and remove_entry act
 * on names in the handle's own folder. Failures come back as results, except in remove_entry,
 * which ignores them.
 */
#include "onboarding/folder_handle.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmor::onboarding {

using framework::Error;
using framework::ErrorCode;

namespace {

Error system_error(int code) { return Error{ErrorCode::Io, std::system_category().message(code)}; }

}  // namespace

framework::Result<FolderHandle> FolderHandle::open(const std::filesystem::path &folder)
{
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return system_error(errno);
    return FolderHandle{descriptor};
}

FolderHandle::FolderHandle(FolderHandle &&other) noexcept : m_descriptor(other.m_descriptor)
{
    // -1 marks a handle that owns nothing; without it both destructors would close the same
    // descriptor.
    other.m_descriptor = -1;
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = other.m_descriptor;
        other.m_descriptor = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

framework::Result<FolderHandle> FolderHandle::child(const std::string &name) const
{
    // O_NOFOLLOW guards only the last part of a path, so a single plain name is let through at a
    // time; "a/b" would pass through "a" unchecked and ".." would leave the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Error{ErrorCode::InvalidArgument, "not a plain folder name: " + name};
    if (::mkdirat(m_descriptor, name.c_str(), 0777) != 0 && errno != EEXIST)
        return system_error(errno);
    // O_NOFOLLOW with O_DIRECTORY refuses a link as well as a file in the folder's place.
    int descriptor = ::openat(m_descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return system_error(errno);
    return FolderHandle{descriptor};
}

framework::Result<FolderHandle> FolderHandle::descend(std::span<const std::string> pieces) const
{
    // Walks on a duplicate because current closes what it holds when it moves on; otherwise the
    // first step would close this handle's own folder. With no pieces the caller gets a second
    // handle to the same folder.
    int copy = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return system_error(errno);
    FolderHandle current{copy};
    for (const auto &piece : pieces) {
        auto next = current.child(piece);
        if (!next)
            return next.error();
        current = std::move(*next);
    }
    return current;
}

framework::Result<void> FolderHandle::write_file(const std::string &name, std::string_view data) const
{
    // Non-blocking, so a pipe in the file's place is refused instead of holding us until a reader comes.
    int descriptor = ::openat(m_descriptor, name.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return system_error(errno);
    struct stat info {};
    // A pipe that already has a reader, or a device, can still be opened, so the type is checked
    // before writing.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return Error{ErrorCode::Io, "not a regular file: " + name};
    }
    std::size_t written = 0;
    // One write may take only part of the data: if 4 of 10 bytes go through, the next call offers
    // the other 6 from offset 4.
    while (written < data.size()) {
        ssize_t step = ::write(descriptor, data.data() + written, data.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0) {
            int code = errno;
            ::close(descriptor);
            return system_error(code);
        }
        written += static_cast<std::size_t>(step);
    }
    if (::close(descriptor) != 0)
        return system_error(errno);
    return {};
}

void FolderHandle::remove_entry(const std::string &name) const
{
    ::unlinkat(m_descriptor, name.c_str(), 0);
}

}  // namespace velmor::onboarding
