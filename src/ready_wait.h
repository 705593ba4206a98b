// Waiting until a standard stream that has been left non-blocking is ready again: for the reads
// of standard input and the writes of standard output alike.
#pragma once

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#endif

// What a stream is waited for.
enum class readiness { readable, writable };

#ifdef _WIN32
// Windows streams do not come non-blocking: a call that would block is an error like any other.
[[nodiscard]] inline bool wait_until_ready(int, readiness) { return false; }
#else
// Waits until fd can be read or written, as asked, or has ended, or its other end has gone, which
// the next call then says; false, with errno set, if the wait itself fails. A signal's handler
// does not end the wait. Not noexcept: poll(2) is where a thread may be cancelled, which C++
// unwinds through, and a noexcept function would bring in the C++ runtime's library to stop it.
[[nodiscard]] inline bool wait_until_ready(int fd, readiness ready)
{
    pollfd asked{fd, static_cast<short>(ready == readiness::readable ? POLLIN : POLLOUT), 0};
    int result;
    while ((result = ::poll(&asked, 1, -1)) < 0 && errno == EINTR) {
    }
    return result > 0;
}
#endif
