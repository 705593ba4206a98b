// The program's extraction of an integer against the C++ library's own, two reads in a row, on the
// inputs where a reader of its own could part from the library, and on random ones.

#include "library_extraction.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace {

// The input with every byte that is not printable ASCII written as \xHH, for the failure message.
std::string escaped(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            constexpr const char* hex = "0123456789abcdef";
            shown += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
        }
    }
    return shown;
}

struct extraction_case {
    const char* name;
    std::string input;
    two_reads expected;
};

void PrintTo(const extraction_case& c, std::ostream* os) { *os << c.name; }

class integer_extraction : public testing::TestWithParam<extraction_case> {};

TEST_P(integer_extraction, reads_as_the_library_does)
{
    const extraction_case& c = GetParam();
    // The expected reads are written out, so that a library that changed would show here too.
    EXPECT_EQ(library_reads(c.input), c.expected) << escaped(c.input);
    EXPECT_EQ(program_reads(c.input), c.expected) << escaped(c.input);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    cases, integer_extraction,
    testing::Values(
        // Every white space character of the C locale, and none besides. Bytes past ASCII are
        // written in octal, whose escapes end after three digits: \240 is 0xa0.
        extraction_case{"blanks", "  3  1  ", {3, 1, "  "}},
        extraction_case{"tabs", "\t3\t1\t", {3, 1, "\t"}},
        extraction_case{"line_ends", "\n\n3\n1\n", {3, 1, "\n"}},
        extraction_case{"carriage_returns", "\r3\r\n1\r\n", {3, 1, "\r\n"}},
        extraction_case{"vertical_tab_and_form_feed", "\v3\f1", {3, 1, ""}},
        extraction_case{"every_white_space_at_once", " \t\n\v\f\r7 \t\n\v\f\r8", {7, 8, ""}},
        extraction_case{"no_break_space_is_not_white", "\2403 1", {0, 0, "\2403 1"}},
        extraction_case{"next_line_is_not_white", "\2053 1", {0, 0, "\2053 1"}},
        extraction_case{"nul_is_not_white", "\0003 1"s, {0, 0, "\0003 1"s}},
        extraction_case{"nul_stops_a_number", "3\0001"s, {3, 0, "\0001"s}},
        // Signs.
        extraction_case{"signs", "+3 -1", {3, -1, ""}},
        extraction_case{"minus_alone", "- 3", {0, 3, ""}},
        extraction_case{"plus_alone", "+ 3", {0, 3, ""}},
        extraction_case{"minus_doubled", "--3", {0, -3, ""}},
        extraction_case{"plus_doubled", "++3", {0, 3, ""}},
        extraction_case{"plus_then_minus", "+-3", {0, -3, ""}},
        extraction_case{"sign_at_the_end", "5 -", {5, 0, ""}},
        extraction_case{"negative_zero", "-0 +0", {0, 0, ""}},
        // Leading zeros, and the prefixes of other bases, which decimal extraction does not take.
        extraction_case{"leading_zeros", "0003 -0001", {3, -1, ""}},
        extraction_case{"hexadecimal_prefix", "0x10 5", {0, 0, "x10 5"}},
        extraction_case{"many_zeros", std::string(40, '0') + "7 9", {7, 9, ""}},
        // The character that stops a number is left for the next read.
        extraction_case{"letter_between_numbers", "5x3", {5, 0, "x3"}},
        extraction_case{"decimal_point", "3.5", {3, 0, ".5"}},
        extraction_case{"minus_right_after", "5-3", {5, -3, ""}},
        extraction_case{"plus_right_after", "5+3", {5, 3, ""}},
        extraction_case{"high_byte_right_after", "5\3773", {5, 0, "\3773"}},
        extraction_case{"text_before", "abc 3", {0, 0, "abc 3"}},
        // The 32-bit bounds and past them: the nearest bound, however many digits, never wrapped.
        extraction_case{"largest_and_least", "2147483647 -2147483648", {INT32_MAX, INT32_MIN, ""}},
        extraction_case{
            "just_past_32_bit_bounds", "2147483648 -2147483649", {INT32_MAX, INT32_MIN, ""}},
        extraction_case{"at_2_to_the_32", "4294967296 -4294967296", {INT32_MAX, INT32_MIN, ""}},
        extraction_case{"past_2_to_the_32_by_5", "4294967301 5", {INT32_MAX, 5, ""}},
        extraction_case{"at_2_to_the_63",
                        "9223372036854775808 -9223372036854775808",
                        {INT32_MAX, INT32_MIN, ""}},
        extraction_case{"past_2_to_the_63",
                        "9223372036854775809 -9223372036854775809",
                        {INT32_MAX, INT32_MIN, ""}},
        extraction_case{"at_2_to_the_64",
                        "18446744073709551616 -18446744073709551616",
                        {INT32_MAX, INT32_MIN, ""}},
        extraction_case{"past_2_to_the_64_by_5", "18446744073709551621 3", {INT32_MAX, 3, ""}},
        extraction_case{"forty_digits",
                        std::string(40, '9') + " -" + std::string(40, '9') + "x",
                        {INT32_MAX, INT32_MIN, "x"}},
        extraction_case{"past_the_bound_then_text", "99999999999x 4", {INT32_MAX, 0, "x 4"}},
        // The end of the input.
        extraction_case{"empty", "", {0, 0, ""}},
        extraction_case{"only_white_space", " \n\t", {0, 0, ""}},
        extraction_case{"ends_inside_the_first", "12", {12, 0, ""}},
        extraction_case{"ends_inside_the_second", "12 34", {12, 34, ""}},
        extraction_case{"ends_past_the_bound", "5 99999999999", {5, INT32_MAX, ""}}),
    case_name{});

// A random input: pieces of every kind that the cases above take apart, strung together.
std::string random_input(std::mt19937& random)
{
    // A whole number below limit.
    const auto below = [&random](std::size_t limit) { return std::size_t{random()} % limit; };
    // The bytes that matter besides the digits: white space, signs, the stops, NUL, high bytes.
    static const std::string others = " \t\n\v\f\r+-+-x.\240\205\377\200\000"s;
    std::string input;
    for (std::size_t piece = below(8); piece > 0; --piece) {
        if (below(2) == 0) {
            // Up to 24 digits: past 2^64.
            for (std::size_t digit = 1 + below(24); digit > 0; --digit)
                input += static_cast<char>('0' + below(10));
        } else {
            input += others[below(others.size())];
        }
    }
    return input;
}

TEST(integer_extraction_random, reads_as_the_library_does)
{
    std::mt19937 random(20261217);
    for (int i = 0; i < 5000; ++i) {
        const std::string input = random_input(random);
        ASSERT_EQ(program_reads(input), library_reads(input)) << escaped(input);
    }
}

}  // namespace

// Shown where two reads differ; beside two_reads, where GoogleTest looks for it.
void PrintTo(const two_reads& reads, std::ostream* os)
{
    *os << reads.first << ", " << reads.second << ", rest \"" << escaped(reads.rest) << '"';
}
