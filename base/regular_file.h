#pragma once

// Opening a file that may be named by a stranger: a FIFO or a device in its
// place must never hold the caller.

#include <sys/types.h>

namespace base {

// Any thread. Opens `path` with `flags` (O_CLOEXEC and O_NOCTTY added)
// without waiting for a FIFO's other end, and keeps the descriptor only for
// a regular file. Otherwise -1 with errno set: the system's number, EISDIR
// for a folder, EINVAL for anything else.
int open_regular_file(char const* path, int flags, mode_t mode = 0);

}
