// Standard input, read with read(2) (on Windows, the C runtime's _read) into a buffer of its own,
// and taken one integer at a time.
//
// A stream that has been left non-blocking, as some programs leave their pipes and terminals, is
// waited on until input comes. A read that fails is not the end of the input: it prints
// "sequence-lister: read error: <reason>" on standard error and ends the process with status 1.
#pragma once

#include <cstdint>

// Reads one decimal integer from standard input as extract_integer takes one from characters
// (integer_extraction.h): as formatted extraction of an int reads one, with a number beyond the
// 32-bit range taken as its nearest bound and 0 where no digit stands. The character that stops
// the number is left for the next read. Once the input has ended, it is not read again: a console
// that is given more after its end of input, or a file that grows, gives no more.
std::int32_t read_integer();
