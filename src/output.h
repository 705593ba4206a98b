// Standard output, collected in one buffer and written with write(2) in large blocks.
//
// Every write is checked. The first one that fails prints
// "sequence-lister: write error: <reason>" on standard error and ends the process with status 1,
// so a run never reports success after losing output. SIGPIPE keeps whatever action the program
// was started with: by default a reader that goes away ends the program quietly, as it would any
// filter.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Bytes collected before they are written out. Blocks of 64 KiB to 1 MiB measured the same at
// n = 30 into /dev/null, with 8-digit endings (1.12 to 1.17 x the time of one 32-byte store a
// line, medians of 5); the largest makes the fewest system calls.
inline constexpr std::size_t OUTPUT_CAPACITY = std::size_t{1} << 20;

// Bytes past the free room that may be written over but are never sent, so that a line can be
// stored with one fixed-size copy that spills beyond its end.
inline constexpr std::size_t OUTPUT_SLACK = 64;

// Appends text, writing out full blocks as the buffer fills.
void output_text(std::string_view text);

// Appends printf-style formatted text.
[[gnu::format(printf, 1, 2)]] void output_format(const char* format, ...);

// The free room in the buffer, after writing out what is buffered if less than at_least bytes are
// free (at_least must not exceed the capacity). OUTPUT_SLACK bytes behind the room may be
// scribbled on. Bytes put there count only once output_commit takes them.
std::span<char> output_room(std::size_t at_least);

// Takes the first size bytes of the room as output.
void output_commit(std::size_t size);

// Writes out everything buffered.
void output_flush();

// Sends output to fd through a buffer of capacity bytes (at most OUTPUT_CAPACITY, and no less
// than the longest line that is to be listed) from now on, after writing out what is buffered.
// The program itself keeps standard output and the full capacity; the tests and the benchmark
// point it elsewhere.
void output_redirect(int fd, std::size_t capacity);
