#include "input.h"
#include "integer_extraction.h"
#include "ready_wait.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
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

#else
long read_once(char* data, std::size_t size) { return ::read(STANDARD_INPUT, data, size); }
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
        if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_until_ready(STANDARD_INPUT, readiness::readable))
            continue;
        fail_read(errno);
    }
}

// What has been read but not taken yet, from one integer to the next: the two numbers and their
// white space, typed at a console, come in one read.
char buffer[4096];
std::size_t taken = 0;
std::size_t filled = 0;
bool ended = false;  // once the input has ended, it stays ended, as a stream's end does

// Standard input as extract_integer reads it, through the buffer above.
struct standard_input {
    // The next character, without taking it; EOF at the end of the input.
    int peek()
    {
        if (taken == filled) {
            if (!ended) {
                filled = read_some(buffer, sizeof buffer);
                taken = 0;
                ended = filled == 0;
            }
            if (ended)
                return EOF;
        }
        return static_cast<unsigned char>(buffer[taken]);
    }

    void take() { ++taken; }
};

}  // namespace

std::int32_t read_integer()
{
    standard_input input;
    return extract_integer(input);
}
