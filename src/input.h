// Standard input, read with read(2) (on Windows, the C runtime's _read) beneath a stream, so that
// formatted extraction keeps its rules for white space, signs, the character that stops a number,
// and numbers out of range.
//
// A stream that has been left non-blocking, as some programs leave their pipes and terminals, is
// waited on until input comes. A read that fails is not the end of the input: it prints
// "sequence-lister: read error: <reason>" on standard error and ends the process with status 1.
#pragma once

#include <istream>

// Standard input as a stream, for formatted extraction. Its buffer holds what has been read but
// not taken yet, from one extraction to the next.
std::istream& standard_input();
