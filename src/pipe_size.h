// The pipe that a long listing goes into, widened: Linux gives a pipe 64 KiB unless asked, and a
// writer that fills it waits, every 64 KiB, for a reader on another processor to be woken and to
// drain it. Widened to 1 MiB, the listing into `wc -c` or `cat` takes 0.27 to 0.44 of the time
// that the same bytes take through 64 KiB, and a pipe wider than the second-level cache gained
// nothing more (doc/performance.md, "Into a pipe"). Only Linux has the call; elsewhere nothing
// changes.
#pragma once

#include <cstddef>

// The pipe that Linux gives unless asked: a listing no longer than this goes into it without a
// wait, and pays no call to widen it.
inline constexpr std::size_t DEFAULT_PIPE_BYTES = std::size_t{64} << 10;

// The most that a user may ask for where the administrator has not changed it (Linux's
// pipe-max-size), and the least that the program asks for: 256 KiB ran within a few per cent of
// 1 MiB into `wc -c`, where 128 KiB made `cat`, which reads 128 KiB at a time, wait on every read.
inline constexpr std::size_t MOST_PIPE_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t LEAST_PIPE_BYTES = std::size_t{256} << 10;

// The pipe that a long listing asks for on a machine whose second-level cache is cache bytes, 0
// where it reports none: the cache, rounded down to a power of two, from LEAST_PIPE_BYTES to
// MOST_PIPE_BYTES; MOST_PIPE_BYTES where none is reported. A pipe holds what the writer has put
// down and the reader not yet taken, and it gained nothing past the cache.
[[nodiscard]] constexpr std::size_t wanted_pipe_bytes(std::size_t cache) noexcept
{
    if (cache == 0 || cache >= MOST_PIPE_BYTES)
        return MOST_PIPE_BYTES;
    std::size_t bytes = LEAST_PIPE_BYTES;
    while (bytes * 2 <= cache)
        bytes *= 2;
    return bytes;
}

// The calls that a pipe's size is read and asked for with, as fcntl(2) answers F_GETPIPE_SZ and
// F_SETPIPE_SZ: the pipe's bytes, or -1 with errno set.
struct pipe_calls {
    int (*size)(int fd);
    int (*resize)(int fd, int bytes);
};

// The system's own calls; where it has none, each answers -1 with errno ENOSYS.
extern const pipe_calls SYSTEM_PIPE_CALLS;

// Where fd is a pipe (or a FIFO) of fewer than bytes, asks calls for one of bytes, and where that
// is refused for want of permission (EPERM: past pipe-max-size, or the user's pipes hold their
// share of memory), for half as many, down to what it holds now: a pipe is never made smaller.
// Returns the pipe's bytes afterwards, or 0 where fd is not a pipe, or its size cannot be read.
// No call of calls is made where fd is anything but a pipe: a file, a terminal, a socket, the null
// device, or not open. A refusal changes nothing but the pipe's size. More than INT_MAX bytes are
// asked for as INT_MAX, which fcntl(2) takes at most.
std::size_t widen_pipe(int fd, std::size_t bytes, const pipe_calls& calls = SYSTEM_PIPE_CALLS);
