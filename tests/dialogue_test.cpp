// The console dialogue, end to end: what a user types, everything the program prints, and how it
// exits.

#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string& banner = BANNER;
// Text typed by the user is not part of the expected output, so whatever follows a prompt in these
// strings starts straight after its line end, whether both numbers came on one line or on two.
const std::string ask_n = "Input n = \n";
const std::string ask_max = "Input maximum |#1(t) - #0(t)| = \n";

// The elapsed time differs from run to run, so <T> stands where mask_time is expected to leave its
// mark. For example, summary(3, 4) gives "n=3", "4 sequences" and the time line, each ended.
std::string summary(int n, long count)
{
    return "n=" + std::to_string(n) + "\n" + std::to_string(count) + " sequences" +
           "\nTime used = <T> seconds.\n";
}

// value is text because it is the number the program took from the input, which may differ from
// what was typed: "abc" is reported as 0 and "4294967297" as 2147483647. Both bounds are
// inclusive; high is 30 for n and the accepted n for the maximum.
std::string rejection(const std::string& value, int low, int high)
{
    return value + " is invalid, value must be between " + std::to_string(low) + " and " +
           std::to_string(high) + "\nprogram is aborted\n";
}

// The whole output of an accepted run, from the independent listing.
std::string accepted(int n, int max)
{
    const std::string listing = brute_force_listing(n, max);
    // Each line holds n digits and a line end, so the division is exact: for n = 3 and max 3, 32
    // bytes / 4 = 8 sequences.
    const long count = static_cast<long>(listing.size() / static_cast<std::size_t>(n + 1));
    return banner + ask_n + ask_max + listing + summary(n, count);
}

// With maximum 1, a sequence of even length is a run of pairs, each 01 or 10: the listing counts
// through them in binary.
std::string pairs_listing(int pairs)
{
    std::string listing;
    // pairs must stay below the bit width of unsigned, or the shift is undefined; 15 pairs give
    // 32768 lines of 30 digits.
    for (unsigned bits = 0; bits < (1u << pairs); ++bits) {
        // The highest bit is written first, so counting upward also gives increasing text order: 2
        // pairs give 0101, 0110, 1001, 1010.
        for (int place = pairs - 1; place >= 0; --place)
            listing += (bits >> place) & 1 ? "10" : "01";
        listing += '\n';
    }
    return listing;
}

struct dialogue_case {
    const char* name;
    std::string input;
    std::string expected_out;
    int expected_status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// dialogue_case; without it a failure would show the object's raw bytes.
void PrintTo(const dialogue_case& c, std::ostream* os) { *os << c.name; }

class dialogue : public testing::TestWithParam<dialogue_case> {};

TEST_P(dialogue, prints_exactly_and_exits_with_status)
{
    const dialogue_case& c = GetParam();
    const program_run run = run_program(c.input);
    // Comparing the whole text also proves absence: a second prompt printed after a rejected n
    // would fail here.
    EXPECT_EQ(mask_time(run.out), c.expected_out);
    // Rejections too are expected on standard output, so the error stream stays empty in every
    // case.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(exit_code(run.status), c.expected_status);
}

// Spelled out by hand, without summary or the brute force, so a mistake in those helpers cannot
// hide here. It must stay below banner, ask_n and ask_max, since globals of one source file are
// initialized in order of definition.
const std::string reference_transcript = banner + ask_n + ask_max + "010\n011\n100\n101\n" +
                                         "n=3\n4 sequences\nTime used = <T> seconds.\n";

// A failed read counts as 0 and is not retried: "- 3 1" rejects 0 and never reaches the 3, while
// "5x" accepts 5 and then rejects 0 as the maximum.
INSTANTIATE_TEST_SUITE_P(
    cases, dialogue,
    testing::Values(
        // Accepted runs.
        dialogue_case{"reference_3_1", "3\n1\n", reference_transcript, 0},
        dialogue_case{"smallest_1_1", "1\n1\n", banner + ask_n + ask_max + "0\n1\n" + summary(1, 2),
                      0},
        dialogue_case{"both_on_one_line", "3 1\n", reference_transcript, 0},
        dialogue_case{"no_final_line_end", "3 1", reference_transcript, 0},
        dialogue_case{"windows_line_ends", "3\r\n1\r\n", reference_transcript, 0},
        dialogue_case{"blanks_tabs_and_empty_lines", "\n\n  \t3\n\n \t 1 \n", reference_transcript,
                      0},
        dialogue_case{"plus_signs", "+3 +1\n", reference_transcript, 0},
        dialogue_case{"trailing_text_is_left_unread", "3 1 and more\n", reference_transcript, 0},
        dialogue_case{"leading_zeros", "003 01\n", reference_transcript, 0},
        dialogue_case{"max_equal_to_n", "5 5\n", accepted(5, 5), 0},
        dialogue_case{"n_5_max_2", "5\n2\n", accepted(5, 2), 0},
        dialogue_case{"largest_max_for_3", "3 3\n", accepted(3, 3), 0},
        dialogue_case{"n_30_max_1", "30 1\n",
                      banner + ask_n + ask_max + pairs_listing(15) + summary(30, 1 << 15), 0},
        // n rejected: the second prompt never appears.
        dialogue_case{"n_31", "31\n", banner + ask_n + rejection("31", 1, 30), 1},
        dialogue_case{"n_0", "0\n", banner + ask_n + rejection("0", 1, 30), 1},
        dialogue_case{"n_negative", "-2\n", banner + ask_n + rejection("-2", 1, 30), 1},
        dialogue_case{"n_text", "abc\n", banner + ask_n + rejection("0", 1, 30), 1},
        dialogue_case{"empty_input", "", banner + ask_n + rejection("0", 1, 30), 1},
        dialogue_case{"only_white_space", " \n\t\n", banner + ask_n + rejection("0", 1, 30), 1},
        dialogue_case{"sign_alone", "- 3 1\n", banner + ask_n + rejection("0", 1, 30), 1},
        dialogue_case{"decimal_point", ".5 1\n", banner + ask_n + rejection("0", 1, 30), 1},
        dialogue_case{"n_beyond_32_bits_is_clamped", "4294967297\n",
                      banner + ask_n + rejection("2147483647", 1, 30), 1},
        dialogue_case{"n_below_32_bits_is_clamped", "-4294967297\n",
                      banner + ask_n + rejection("-2147483648", 1, 30), 1},
        dialogue_case{"n_largest_32_bit", "2147483647\n",
                      banner + ask_n + rejection("2147483647", 1, 30), 1},
        // The maximum rejected: bounded by the n just accepted.
        dialogue_case{"max_above_n", "5 6\n", banner + ask_n + ask_max + rejection("6", 1, 5), 1},
        dialogue_case{"max_2_for_n_1", "1 2\n", banner + ask_n + ask_max + rejection("2", 1, 1), 1},
        dialogue_case{"max_0", "5 0\n", banner + ask_n + ask_max + rejection("0", 1, 5), 1},
        dialogue_case{"max_missing", "5\n", banner + ask_n + ask_max + rejection("0", 1, 5), 1},
        dialogue_case{"input_ends_right_after_n", "5",
                      banner + ask_n + ask_max + rejection("0", 1, 5), 1},
        dialogue_case{"max_text", "5 x\n", banner + ask_n + ask_max + rejection("0", 1, 5), 1},
        dialogue_case{"text_right_after_n", "5x\n", banner + ask_n + ask_max + rejection("0", 1, 5),
                      1},
        dialogue_case{"max_beyond_32_bits_is_clamped", "30 4294967297\n",
                      banner + ask_n + ask_max + rejection("2147483647", 1, 30), 1}),
    case_name{});

TEST(arguments, are_ignored)
{
    // The arguments contradict the input on purpose: if "-n 30" were obeyed, the output would no
    // longer be the transcript for n = 3.
    const program_run run = run_program("3 1\n", {"--help", "-n", "30", "anything"});
    EXPECT_EQ(mask_time(run.out), reference_transcript);
    EXPECT_EQ(exit_code(run.status), 0);
}

}  // namespace
