// Standard output: text collected in one buffer, and blocks of the listing written straight from
// where they lie, all with write(2).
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

// Bytes collected before they are written out: the program's texts are a few hundred bytes, and
// the listing goes out from its own tables.
inline constexpr std::size_t OUTPUT_CAPACITY = std::size_t{1} << 16;

// Appends text, writing out full blocks as the buffer fills.
void output_text(std::string_view text);

// Appends printf-style formatted text.
[[gnu::format(printf, 1, 2)]] void output_format(const char* format, ...);

// Writes out what is buffered and then data, straight from where it lies.
void output_write(std::span<const char> data);

// Writes out everything buffered.
void output_flush();

// Sends output to fd through a buffer of capacity bytes (1 to OUTPUT_CAPACITY) from now on, after
// writing out what is buffered.
// The program itself keeps standard output and the full capacity; the tests and the benchmark
// point it elsewhere.
void output_redirect(int fd, std::size_t capacity);
