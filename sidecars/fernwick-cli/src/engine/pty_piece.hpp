#pragma once

#include <cstddef>
#include <vector>

namespace fernwick {

// Reads one piece of a terminal's output from `fd` into `buffer` (at most its size) and sets
// `size`: what is waiting, and for a piece of `PtyManager::bulk_piece_bytes` or more what follows
// within `PtyManager::bulk_gather_time`. Waits for the first byte. False when `wake_fd` becomes
// readable; true with size 0 at the end of the output.
bool read_pty_piece(int fd, int wake_fd, std::vector<char> &buffer, std::size_t &size);

}  // namespace fernwick
