// Two integers read in a row, by the program's own extraction and by the C++ library's, so that
// the tests and the fuzz target can hold the one to the other.
#pragma once

#include "integer_extraction.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

// What two reads in a row gave, and the text left after them.
struct two_reads {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::string rest;

    bool operator==(const two_reads&) const = default;
};

// Text as extract_integer reads it: the characters of a string, then its end.
struct text_source {
    std::string_view text;
    std::size_t taken = 0;

    int peek() const { return taken < text.size() ? static_cast<unsigned char>(text[taken]) : EOF; }
    void take() { ++taken; }
};

// Two integers taken from input by extract_integer, as the program takes n and the maximum.
inline two_reads program_reads(std::string_view input)
{
    text_source source{input};
    two_reads reads;
    reads.first = extract_integer(source);
    reads.second = extract_integer(source);
    reads.rest = std::string(input.substr(source.taken));
    return reads;
}

// One int by the library's formatted extraction, with the program's rules where the two part on
// purpose: a number past the 32-bit range is its nearest bound, as the library gives it, but the
// read after it goes on from the character that stopped it, where the library's stream would stay
// failed; and where no number stands the value is 0, as the library gives it, and again the next
// read goes on from there. At its end the stream stays ended, and so does the program's input.
inline std::int32_t library_extract(std::istringstream& stream)
{
    int value = 0;
    stream >> value;
    if (!stream.eof())
        stream.clear();
    return value;
}

// Two integers taken from input by the library, as the program takes n and the maximum.
inline two_reads library_reads(std::string_view input)
{
    std::istringstream stream{std::string(input)};
    two_reads reads;
    reads.first = library_extract(stream);
    reads.second = library_extract(stream);
    stream.clear();
    reads.rest.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return reads;
}
