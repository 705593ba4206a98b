// One decimal integer taken from characters as formatted extraction of an int takes one, from
// whatever holds them: standard input for the program, a string for the tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <concepts>
#include <cstdint>
#include <cstdio>

// Characters to extract from: peek() gives the next one as an unsigned char, or EOF at the end,
// without taking it, and take() takes the one that peek() gave.
template <class Source>
concept character_source = requires(Source& source)
{
    {
        source.peek()
        } -> std::same_as<int>;
    source.take();
};

// Takes one decimal integer from source: leading white space as the C locale has it (blanks, tabs,
// line ends, vertical tabs and form feeds) is skipped, an optional sign and every digit after it
// are taken, and the first character that cannot continue the number is left in source. A number
// beyond the 32-bit range is taken as its nearest bound, never wrapped round, however many digits
// it has; where no digit stands the value is 0, with the sign, if any, taken.
template <character_source Source>
std::int32_t extract_integer(Source& source)
{
    int c;
    while (std::isspace(c = source.peek()) != 0)
        source.take();
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        source.take();
        c = source.peek();
    }
    // The magnitude, held at 2^31 once it gets there, which is past either bound: the digits
    // after it are still taken.
    constexpr std::int64_t held = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; std::isdigit(c) != 0; c = source.peek()) {
        magnitude = std::min(magnitude * 10 + (c - '0'), held);
        source.take();
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}
