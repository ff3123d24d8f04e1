#pragma once

// The memory files that carry large blocks beside a page call and its answer, written and read on
// both ends: the shell's bridge and the web process extension. The extension is loaded into the web
// process and links nothing of the framework, so this stays header-only and needs POSIX alone.
#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

namespace framework::block_files {

// The user message between the page bytes extension and the shell.
inline constexpr const char *message_name = "framework-invoke-blocks";

// Blocks at least this large travel as a memory file passed beside the message, which itself stays
// small. A WebKit message over about 4 KB costs far more per call than one under it (a 16 KB text
// and its 24 KB of HTML took 7-10 ms there against 4-5 ms in memory files, side by side), and the
// message's own encoding would copy a block several times on the way.
inline constexpr std::size_t min_file_block = 3 * 1024;

enum class Sealing {
    open,    // the reader copies it out
    sealed,  // sealed against any change once written, so the reader may map it instead
};

// A memory file holding `size` bytes of `data`, or -1.
inline int write_memory_file(const void *data, std::size_t size, Sealing sealing)
{
    int fd = memfd_create("framework-block", MFD_CLOEXEC | (sealing == Sealing::sealed ? MFD_ALLOW_SEALING : 0U));
    if (fd < 0)
        return -1;
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            close(fd);
            return -1;
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    if (sealing == Sealing::sealed &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the first `size` bytes of `fd` into `data`; false when the file gave fewer.
inline bool read_whole(int fd, char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace framework::block_files
