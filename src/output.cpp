#include "output.h"

#include "ready_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros of <windows.h>
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Standard output as bytes: the C runtime's text mode would turn each "\n" into "\r\n" through a
// small buffer of its own, handing the system about 1.8 KB a call, and the program lays out its
// line ends itself.
[[maybe_unused]] const int binary_output = _setmode(1, _O_BINARY);

// Windows has no writev(2), and a call there costs as much as copying tens of KB: each call takes
// what contiguous_call_of says, copied first where it says so.
char staging[STAGING_BYTES];

std::ptrdiff_t system_write(int fd, const iovec* pieces, std::size_t count)
{
    const contiguous_call call = contiguous_call_of(pieces, count);
    const char* data = static_cast<const char*>(pieces[0].iov_base);
    if (call.staged) {
        std::size_t size = 0;
        for (std::size_t i = 0; size < call.bytes; ++i) {
            const std::size_t take = std::min(pieces[i].iov_len, call.bytes - size);
            std::memcpy(staging + size, pieces[i].iov_base, take);
            size += take;
        }
        data = staging;
    }
    const std::size_t size = call.bytes;
    const int written =
        ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    // The C runtime reports a reader that has gone as EINVAL; the system's own error says so.
    if (written < 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
            error == ERROR_PIPE_NOT_CONNECTED)
            errno = EPIPE;
    }
    return written;
}

#else
std::ptrdiff_t system_write(int fd, const iovec* pieces, std::size_t count)
{
    return ::writev(fd, pieces, static_cast<int>(count));
}

#endif

write_call write_some = system_write;
pipe_calls pipe_sizing = SYSTEM_PIPE_CALLS;

char buffer[OUTPUT_CAPACITY];
std::size_t used = 0;
std::size_t capacity = OUTPUT_CAPACITY;
int target_fd = 1;  // standard output
std::size_t calls = 0;

[[noreturn]] void fail_write(int error)
{
    // Nothing is left to tell if standard error fails too: the status says it.
    static_cast<void>(
        std::fprintf(stderr, "sequence-lister: write error: %s\n", std::strerror(error)));
    std::exit(EXIT_FAILURE);
}

// Writes all of the pieces, bytes in all, through short writes and interrupted calls; the pieces
// are used up.
void write_all(std::span<iovec> pieces, std::size_t bytes)
{
    while (bytes > 0) {
        while (!pieces.empty() && pieces.front().iov_len == 0)
            pieces = pieces.subspan(1);
        ++calls;
        const std::ptrdiff_t written = write_some(target_fd, pieces.data(), pieces.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A stream left non-blocking is full for now (EWOULDBLOCK is EAGAIN on most systems).
            if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                wait_until_ready(target_fd, readiness::writable))
                continue;
            fail_write(errno);
        }
        if (written == 0)
            fail_write(ENOSPC);  // a write that takes nothing would only be tried forever
        // Mostly all of it: then there is no need to step through a thousand pieces.
        auto left = static_cast<std::size_t>(written);
        bytes -= left;
        if (bytes == 0)
            return;
        // Past the pieces written whole, and into the one written in part.
        for (; !pieces.empty() && left >= pieces.front().iov_len; pieces = pieces.subspan(1))
            left -= pieces.front().iov_len;
        if (left > 0) {
            pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + left;
            pieces.front().iov_len -= left;
        }
    }
}

}  // namespace

contiguous_call contiguous_call_of(const iovec* pieces, std::size_t count) noexcept
{
    contiguous_calls rule;
    for (std::size_t i = 0; i < count && rule.calls() == 0; ++i)
        rule.piece(reinterpret_cast<std::uintptr_t>(pieces[i].iov_base), pieces[i].iov_len);
    if (rule.calls() == 0)
        rule.end_batch();
    return rule.first_call();
}

std::size_t output_calls() { return calls; }

write_call output_use_write_call(write_call call)
{
    const write_call previous = write_some;
    write_some = call != nullptr ? call : system_write;
    return previous;
}

void output_ready_for(std::uint64_t listing_bytes, std::size_t pipe_bytes)
{
    if (listing_bytes > DEFAULT_PIPE_BYTES)
        static_cast<void>(widen_pipe(target_fd, pipe_bytes, pipe_sizing));
}

pipe_calls output_use_pipe_calls(const pipe_calls& sizing)
{
    const pipe_calls previous = pipe_sizing;
    pipe_sizing = sizing;
    return previous;
}

void output_flush()
{
    iovec text{buffer, used};
    write_all({&text, 1}, used);
    used = 0;
}

#ifdef IOV_MAX
static_assert(OUTPUT_GATHER <= IOV_MAX, "writev(2) takes no more pieces than IOV_MAX");
#endif

void output_write(std::span<const std::span<const char>> pieces)
{
    output_flush();
    iovec gathered[OUTPUT_GATHER];
    while (!pieces.empty()) {
        const std::size_t count = std::min(pieces.size(), OUTPUT_GATHER);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            gathered[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
            bytes += pieces[i].size();
        }
        write_all({gathered, count}, bytes);
        pieces = pieces.subspan(count);
    }
}

namespace {

// Appends bytes as they are.
void append(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (used == capacity)
            output_flush();
        const std::size_t size = std::min(capacity - used, bytes.size());
        std::memcpy(buffer + used, bytes.data(), size);
        used += size;
        bytes.remove_prefix(size);
    }
}

}  // namespace

void output_text(std::string_view text)
{
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        append(text.substr(0, end));
        append(LINE_END);
        text.remove_prefix(end + 1);
    }
    append(text);
}

// printf-style formatting is how the program's texts are written, and the format attribute in the
// header has the compiler check every call's arguments against its format.
void output_format(const char* format, ...)  // NOLINT(cert-dcl50-cpp)
{
    // The program's own texts are a line or less; a longer one is formatted again at its size.
    char text[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (size >= 0 && static_cast<std::size_t>(size) < sizeof text) {
        output_text({text, static_cast<std::size_t>(size)});
    } else if (size >= 0) {
        // From the C library, as the rest of the output is: nothing here needs the C++ runtime's.
        const auto long_size = static_cast<std::size_t>(size) + 1;
        char* const long_text = static_cast<char*>(std::malloc(long_size));
        if (long_text == nullptr)
            fail_write(ENOMEM);  // the text cannot be written whole
        if (std::vsnprintf(long_text, long_size, format, again) == size)
            output_text({long_text, static_cast<std::size_t>(size)});
        std::free(long_text);
    }
    va_end(again);
}

void output_redirect(int fd, std::size_t new_capacity)
{
    output_flush();
    target_fd = fd;
    capacity = std::clamp<std::size_t>(new_capacity, 1, OUTPUT_CAPACITY);
}
