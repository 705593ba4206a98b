// Standard output: text collected in one buffer, and pieces of the listing gathered from where
// they lie, all with write(2) and writev(2) (on Windows, the C runtime's _write).
//
// Every write is checked. A stream that has been left non-blocking is waited on until it takes
// more. The first write that fails prints "sequence-lister: write error: <reason>" on standard
// error and ends the process with status 1, so a run never reports success after losing output.
// SIGPIPE keeps whatever action the program was started with: by default a reader that goes away
// ends the program quietly, as it would any filter. Windows has no SIGPIPE: there a reader that
// goes away is a write error like any other, "Broken pipe".
#pragma once

#include "contiguous_calls.h"
#include "pipe_size.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#ifdef _WIN32
// Windows has no writev(2), and so no iovec: the pieces are laid out as POSIX lays them out.
struct iovec {
    void* iov_base;
    std::size_t iov_len;
};
#else
#include <sys/uio.h>
#endif

// The line end of the platform's text: "\r\n" on Windows, "\n" elsewhere. Standard output is
// written as bytes, and each "\n" of the program's texts goes out as LINE_END.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Bytes collected before they are written out: the program's texts are a few hundred bytes, and
// the listing goes out from its own tables.
inline constexpr std::size_t OUTPUT_CAPACITY = std::size_t{1} << 16;

// Appends text, each "\n" as LINE_END, writing out full blocks as the buffer fills.
void output_text(std::string_view text);

// Appends printf-style formatted text; GCC and Clang check each call's arguments against its
// format.
#if defined(__GNUC__)
[[gnu::format(printf, 1, 2)]]
#endif
void output_format(const char* format, ...);

// The most pieces that output_write hands to one writev(2); POSIX lets a system take as few as 16,
// and Linux and the BSDs take 1024.
inline constexpr std::size_t OUTPUT_GATHER = 1024;

// How a call of the system takes a batch of pieces: gathered from wherever they lie, as writev(2)
// gathers them, or only those that lie one after another in memory, with short ones copied
// together first.
enum class call_kind { gathered, contiguous };

// The kind that this system has. Windows has no writev(2).
#ifdef _WIN32
inline constexpr call_kind SYSTEM_CALLS = call_kind::contiguous;
#else
inline constexpr call_kind SYSTEM_CALLS = call_kind::gathered;
#endif

// What one call takes of count pieces, count at least 1, where calls take only bytes that lie one
// after another: the first call of contiguous_calls. The call of every write on Windows, and of
// the tests' stand-in for it.
[[nodiscard]] contiguous_call contiguous_call_of(const iovec* pieces, std::size_t count) noexcept;

// Writes out what is buffered and then the pieces, in order, straight from where they lie, with
// one system call for every OUTPUT_GATHER pieces where the system takes them whole.
void output_write(std::span<const std::span<const char>> pieces);

// The write(2) and writev(2) calls made so far, for the benchmark.
std::size_t output_calls();

// A call that writes what it can of count pieces to fd, in order, as writev(2) does: the bytes
// written, or -1 with errno set.
using write_call = std::ptrdiff_t (*)(int fd, const iovec* pieces, std::size_t count);

// Makes every write go through call from now on, or through the system's own where call is
// nullptr, and returns the call that was in use. Only the tests and the benchmark put in a call
// of their own: to see each outcome of a call handled, and to make calls dearer.
write_call output_use_write_call(write_call call);

// Readies the output for a listing of listing_bytes: where they are more than DEFAULT_PIPE_BYTES
// and the output goes into a pipe of fewer than pipe_bytes, asks for a pipe of pipe_bytes, as
// widen_pipe asks; otherwise makes no call. A refusal changes nothing but the speed.
void output_ready_for(std::uint64_t listing_bytes, std::size_t pipe_bytes);

// Makes output_ready_for ask through sizing from now on, and returns the calls that were in use.
// Only the tests put in calls of their own: to see a refusal change nothing.
pipe_calls output_use_pipe_calls(const pipe_calls& sizing);

// Writes out everything buffered.
void output_flush();

// Sends output to fd through a buffer of capacity bytes (1 to OUTPUT_CAPACITY) from now on, after
// writing out what is buffered.
// The program itself keeps standard output and the full capacity; the tests and the benchmark
// point it elsewhere.
void output_redirect(int fd, std::size_t capacity);
