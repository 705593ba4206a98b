// What a call of the system costs where the program runs, for the plan of the listing: measured
// once, as the program starts and reads the cache, before the listing's clock starts. A call
// costs 0.1 us on some machines and 1.2 us or more on others; the plan weighs its calls by it.
#pragma once

#include <cstdint>

// The most writes of no bytes that one measure makes, and the most time that it takes in all.
inline constexpr int WRITE_MEASURES = 4;
inline constexpr std::uint64_t WRITE_MEASURE_BOUND_NS = 20'000;

// A write of no bytes to fd: the system's answer, 0 or less. Neither it nor measure_write_ps is
// noexcept: write(2) is where a thread may be cancelled, which C++ unwinds through, and a
// noexcept caller would bring in the C++ runtime's library to stop it there.
using empty_write = long (*)(int fd);

// The system's own write(2) of no bytes.
long system_empty_write(int fd);

// The least that a write of no bytes to fd costs, in picoseconds: of WRITE_MEASURES of them made
// through write, or as many as fit WRITE_MEASURE_BOUND_NS, the first always. 0, with no write
// made, where such a write could be seen: where fd is a socket, which could take it as an empty
// datagram, or is not open; and on Windows, where a pipe's reader takes it as the end of the
// input and the C runtime's write of no bytes never reaches the system. 0 too where a write
// fails. None of them writes a byte.
std::uint64_t measure_write_ps(int fd, empty_write write = system_empty_write);

// The write of no bytes to standard output, measured as the program starts; 0 where it could not
// be. The tests and the benchmark set it to plan for another machine's.
extern std::uint64_t machine_write_ps;
