#include "pipe_size.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
int system_pipe_size(int fd) { return ::fcntl(fd, F_GETPIPE_SZ); }

int system_pipe_resize(int fd, int bytes) { return ::fcntl(fd, F_SETPIPE_SZ, bytes); }
#else
int system_pipe_size(int)
{
    errno = ENOSYS;
    return -1;
}

int system_pipe_resize(int, int)
{
    errno = ENOSYS;
    return -1;
}
#endif

// Whether fd is a pipe or a FIFO. Windows gives a pipe its size when it is made, and has no call
// that changes it: there nothing is a pipe to widen.
bool is_pipe([[maybe_unused]] int fd)
{
#ifdef _WIN32
    return false;
#else
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
#endif
}

}  // namespace

const pipe_calls SYSTEM_PIPE_CALLS = {system_pipe_size, system_pipe_resize};

std::size_t widen_pipe(int fd, std::size_t bytes, const pipe_calls& calls)
{
    if (!is_pipe(fd))
        return 0;
    const int held = calls.size(fd);
    if (held <= 0)
        return 0;
    // Linux rounds a request up to a power of two pages; whatever it gives is at least the ask.
    for (auto ask = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX)); ask > held; ask /= 2) {
        const int given = calls.resize(fd, ask);
        if (given >= 0)
            return static_cast<std::size_t>(std::max(given, held));
        if (errno != EPERM)
            break;
    }
    return static_cast<std::size_t>(held);
}
