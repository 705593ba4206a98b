#include "input.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <streambuf>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

constexpr int STANDARD_INPUT = 0;

#ifdef _WIN32
// In the C runtime's text mode, as standard input starts: "\r\n" arrives as "\n".
long read_once(char* data, std::size_t size)
{
    return ::_read(STANDARD_INPUT, data, static_cast<unsigned>(size));
}

// Windows streams do not come non-blocking: a read that would block is an error like any other.
bool wait_until_readable() { return false; }
#else
long read_once(char* data, std::size_t size) { return ::read(STANDARD_INPUT, data, size); }

// Waits until standard input, which has been left non-blocking, has input or has ended; false,
// with errno set, if the wait itself fails.
bool wait_until_readable()
{
    pollfd ready{STANDARD_INPUT, POLLIN, 0};
    int result;
    while ((result = ::poll(&ready, 1, -1)) < 0 && errno == EINTR) {
    }
    return result > 0;
}
#endif

[[noreturn]] void fail_read(int error)
{
    // Nothing is left to tell if standard error fails too: the status says it.
    static_cast<void>(
        std::fprintf(stderr, "sequence-lister: read error: %s\n", std::strerror(error)));
    std::exit(EXIT_FAILURE);
}

// Reads at most size bytes, through interrupted calls and waits: the bytes read, 0 at the end.
std::size_t read_some(char* data, std::size_t size)
{
    for (;;) {
        const long got = read_once(data, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno == EINTR)
            continue;
        // A stream left non-blocking is empty for now (EWOULDBLOCK is EAGAIN on most systems).
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_readable())
            continue;
        fail_read(errno);
    }
}

// The stream's buffer: refilled from standard input whenever extraction has taken all of it.
struct input_buffer : std::streambuf {
    // The two numbers and their white space: a line typed at a console comes in one read.
    char data[4096];

    int_type underflow() override
    {
        const std::size_t size = read_some(data, sizeof data);
        if (size == 0)
            return traits_type::eof();
        setg(data, data, data + size);
        return traits_type::to_int_type(data[0]);
    }
};

}  // namespace

std::istream& standard_input()
{
    static input_buffer buffer;
    static std::istream stream(&buffer);
    return stream;
}
