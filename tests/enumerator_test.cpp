// The listing itself: every qualifying sequence, once, in increasing order, with its count.

#include "output.h"
#include "sequence_lister.h"
#include "support.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct listing {
    std::string text;
    std::int32_t count;
};

// The listing, with the texts before and after it written through a buffer of capacity bytes.
listing list_all(std::int32_t n, std::int32_t max, std::size_t capacity = OUTPUT_CAPACITY,
                 std::string_view before = {}, std::string_view after = {})
{
    sequence_length = n;
    max_imbalance = max;
    sequence_count = 0;
    std::int32_t digits[DIGIT_SLOTS];
    const std::string text = captured_output(
        [&] {
            output_text(before);
            list_sequences(digits, 1, 0);
            output_text(after);
        },
        capacity);
    return {text, sequence_count};
}

TEST(enumerator, matches_brute_force_for_every_small_length_and_maximum)
{
    for (int n = 1; n <= 16; ++n) {
        for (int max = 1; max <= n; ++max) {
            SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
            const std::string expected = brute_force_listing(n, max);
            const listing got = list_all(n, max);
            ASSERT_EQ(first_difference(got.text, expected), "");
            const std::size_t width = static_cast<std::size_t>(n) + 1;
            EXPECT_EQ(static_cast<std::size_t>(got.count), expected.size() / width);
        }
    }
}

TEST(enumerator, counts_match_the_table)
{
    // Rows: the maximum, from 1; columns: n, from 1; zero where max > n.
    const int counts[4][8] = {
        {2, 2, 4, 4, 8, 8, 16, 16},
        {0, 4, 6, 12, 18, 36, 54, 108},
        {0, 0, 8, 14, 28, 48, 96, 164},
        {0, 0, 0, 16, 30, 60, 110, 220},
    };
    for (int max = 1; max <= 4; ++max)
        for (int n = max; n <= 8; ++n)
            EXPECT_EQ(list_all(n, max).count, counts[max - 1][n - 1])
                << "n=" << n << " max=" << max;
}

TEST(enumerator, lists_the_documented_examples)
{
    EXPECT_EQ(list_all(1, 1).text, "0\n1\n");
    EXPECT_EQ(list_all(4, 1).text, "0101\n0110\n1001\n1010\n");
    EXPECT_EQ(list_all(3, 2).text, "001\n010\n011\n100\n101\n110\n");
    EXPECT_EQ(list_all(3, 3).text, "000\n001\n010\n011\n100\n101\n110\n111\n");
    const listing five = list_all(5, 2);
    EXPECT_EQ(five.count, 18);
    EXPECT_TRUE(five.text.starts_with("00101\n"));
    EXPECT_TRUE(five.text.ends_with("11010\n"));
}

TEST(enumerator, output_is_the_same_across_every_buffer_boundary)
{
    // The listing goes out straight from its tables, the texts around it through the buffer:
    // whatever the buffer's size, and wherever its flushes fall, they must arrive in order.
    const std::string before = "Input maximum |#1(t) - #0(t)| = \n";
    const std::string after = "n=16\n";
    const std::size_t capacities[] = {1, 32, 33, 47, 64, 100, 257, 1000, 4096, 65536};
    for (const std::size_t capacity : capacities) {
        for (const auto& [n, max] : {std::pair{16, 16}, {16, 3}, {13, 13}, {9, 2}, {2, 1}}) {
            SCOPED_TRACE("capacity=" + std::to_string(capacity) + " n=" + std::to_string(n) +
                         " max=" + std::to_string(max));
            const std::string got = list_all(n, max, capacity, before, after).text;
            ASSERT_EQ(first_difference(got, before + brute_force_listing(n, max) + after), "");
        }
    }
}

// What a listing too large to keep showed as it streamed past: its first and last lines, and the
// first line that does not qualify or does not come after the line before it.
struct scan {
    std::string first;
    std::string last;
    long lines = 0;
    long first_bad = -1;
    std::int32_t count = 0;
};

// Whether line is n digits and a line end, with every prefix within max.
bool qualifies(std::string_view line, int n, int max)
{
    if (line.size() != static_cast<std::size_t>(n) + 1 || line.back() != '\n')
        return false;
    int imbalance = 0;
    for (const char digit : line.substr(0, line.size() - 1)) {
        if (digit != '0' && digit != '1')
            return false;
        imbalance += digit == '1' ? 1 : -1;
        if (imbalance < -max || imbalance > max)
            return false;
    }
    return true;
}

scan scan_listing(std::int32_t n, std::int32_t max)
{
    int pipe_ends[2];
    EXPECT_TRUE(open_pipe(pipe_ends));
    const std::size_t width = static_cast<std::size_t>(n) + 1;
    scan seen;
    std::thread reader([&] {
        std::string pending;  // the bytes of the line not yet complete
        char chunk[1 << 16];
        long size;
        while ((size = read_some(pipe_ends[0], chunk, sizeof chunk)) > 0) {
            std::string_view data(chunk, static_cast<std::size_t>(size));
            while (!data.empty()) {
                const std::size_t take = std::min(width - pending.size(), data.size());
                pending.append(data.substr(0, take));
                data.remove_prefix(take);
                if (pending.size() < width)
                    break;
                const bool in_order = seen.lines == 0 || seen.last < pending;
                if (seen.first_bad < 0 && (!in_order || !qualifies(pending, n, max)))
                    seen.first_bad = seen.lines;
                if (seen.lines++ == 0)
                    seen.first = pending;
                seen.last.swap(pending);
                pending.clear();
            }
        }
        if (!pending.empty() && seen.first_bad < 0)
            seen.first_bad = seen.lines;  // a piece of a line at the end
    });
    sequence_length = n;
    max_imbalance = max;
    sequence_count = 0;
    std::int32_t digits[DIGIT_SLOTS];
    output_redirect(pipe_ends[1], OUTPUT_CAPACITY);
    list_sequences(digits, 1, 0);
    output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    close(pipe_ends[1]);
    reader.join();
    close(pipe_ends[0]);
    seen.count = sequence_count;
    return seen;
}

// The number of qualifying sequences, counted by imbalance, one position at a time.
long qualifying_count(int n, int max)
{
    std::vector<long> ways(2 * static_cast<std::size_t>(max) + 1, 0);  // by imbalance + max
    ways[static_cast<std::size_t>(max)] = 1;
    for (int position = 1; position <= n; ++position) {
        std::vector<long> next(ways.size(), 0);
        for (std::size_t b = 0; b < ways.size(); ++b) {
            if (b > 0)
                next[b - 1] += ways[b];
            if (b + 1 < ways.size())
                next[b + 1] += ways[b];
        }
        ways.swap(next);
    }
    return std::accumulate(ways.begin(), ways.end(), 0L);
}

TEST(enumerator, lists_long_lines_in_order_each_qualifying_once)
{
    // Increasing order makes every line unique, so with the right count the set is the right one.
    // Every pair of at most 2^18 lines: the tables' lines then begin with 5 to 18 walked digits,
    // rewritten one, two or three words at a time, and with maxima from 1 to n they come from a
    // table for each imbalance and from one shared table.
    for (int n = 17; n <= MAX_SEQUENCE_LENGTH; ++n) {
        for (int max = 1; max <= n; ++max) {
            const long expected = qualifying_count(n, max);
            if (expected > 1L << 18)
                continue;
            SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
            const scan seen = scan_listing(n, max);
            EXPECT_EQ(seen.first_bad, -1);
            EXPECT_EQ(seen.lines, expected);
            EXPECT_EQ(seen.count, expected);
        }
    }
}

TEST(enumerator, matches_brute_force_at_every_budget)
{
    // Smaller budgets choose shorter endings and leave longer prefixes to the walk, down to the
    // whole line; the fewer copies they hold, the smaller the batches. Every ending length from 0
    // to n must be chosen at some budget.
    std::vector<std::size_t> budgets{0};
    for (std::size_t budget = 16; budget < TABLE_BUDGET; budget += budget / 2)
        budgets.push_back(budget);
    budgets.push_back(TABLE_BUDGET);
    for (int n = 1; n <= 16; ++n) {
        std::vector<bool> chosen(static_cast<std::size_t>(n) + 1, false);
        for (int max = 1; max <= n; ++max) {
            const std::string expected = brute_force_listing(n, max);
            for (const std::size_t budget : budgets) {
                SCOPED_TRACE("budget " + std::to_string(budget) + " n=" + std::to_string(n) +
                             " max=" + std::to_string(max));
                table_budget = budget;
                const listing got = list_all(n, max);
                table_budget = TABLE_BUDGET;
                ASSERT_EQ(first_difference(got.text, expected), "");
                chosen[static_cast<std::size_t>(ending_length)] = true;
            }
        }
        // Endings of n - 1 digits are never the longest that fit: after a prefix of one digit,
        // their two tables take as much room as the one table of whole lines.
        if (n > 1)
            chosen[static_cast<std::size_t>(n) - 1] = true;
        for (std::size_t length = 0; length < chosen.size(); ++length)
            EXPECT_TRUE(chosen[length]) << "n=" << n << ": no budget chose endings of " << length;
    }
}

TEST(enumerator, batches_that_end_at_a_table_and_take_a_table_twice)
{
    // A batch ends at the last free copy of some table. Budgets from 1 KiB to 256 KiB, each also a
    // line less and a line more of room, move where: the copies go from two to many. With the
    // larger maxima, whose imbalances share one table, a prefix that follows one of the same
    // imbalance takes another copy of it; with the smaller, each imbalance has its own, in at
    // least three copies, which may lie past the budget.
    for (const auto& [n, max] : {std::pair{20, 20}, {20, 9}, {20, 7}, {20, 3}, {19, 2}}) {
        const std::string expected = brute_force_listing(n, max);
        for (std::size_t budget = 1 << 10; budget <= 1 << 18; budget *= 2) {
            for (const std::size_t near : {budget - 21, budget, budget + 21}) {
                SCOPED_TRACE("budget " + std::to_string(near) + " n=" + std::to_string(n) +
                             " max=" + std::to_string(max));
                table_budget = near;
                const listing got = list_all(n, max);
                table_budget = TABLE_BUDGET;
                ASSERT_EQ(first_difference(got.text, expected), "");
            }
        }
    }
}

TEST(enumerator, tables_of_their_own_keep_copies_enough_for_large_batches)
{
    // Here each imbalance has a table of its own. A batch ends when the imbalance most in demand
    // runs out of copies, after a few prefixes, so the listing keeps as many copies, three to
    // five, as make its batches carry two thirds of the budget on average.
    struct row {
        int n;
        int max;
        std::size_t budget;
        std::size_t copies;
    };
    for (const row& r : {row{20, 3, 1 << 18, 3}, row{20, 6, 1 << 18, 4}, row{19, 6, 1 << 18, 5},
                         row{20, 5, 1 << 14, 5}, row{18, 6, 1 << 15, 5}}) {
        SCOPED_TRACE("budget " + std::to_string(r.budget) + " n=" + std::to_string(r.n) +
                     " max=" + std::to_string(r.max));
        table_budget = r.budget;
        const std::size_t calls_before = output_calls();
        const listing got = list_all(r.n, r.max);
        [[maybe_unused]] const std::size_t calls = output_calls() - calls_before;
        table_budget = TABLE_BUDGET;
        ASSERT_EQ(first_difference(got.text, brute_force_listing(r.n, r.max)), "");
        EXPECT_EQ(table_copies, r.copies);
#ifndef _WIN32  // Windows has no writev(2): there each run of lines is a call of its own
        EXPECT_GE(got.text.size() / calls, r.budget / 3 * 2);
#endif
    }
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(enumerator, begins_and_ends_right_at_length_30)
{
    const scan one = scan_listing(30, 1);
    EXPECT_EQ(one.first, repeat("01", 15) + "\n");
    EXPECT_EQ(one.last, repeat("10", 15) + "\n");
    EXPECT_EQ(one.count, 1 << 15);
    EXPECT_EQ(one.first_bad, -1);

    const scan two = scan_listing(30, 2);
    EXPECT_EQ(two.first, "00" + repeat("10", 14) + "\n");
    EXPECT_EQ(two.last, "11" + repeat("01", 14) + "\n");
    EXPECT_EQ(two.count, 4 * 4782969);  // 4 * 3^14
    EXPECT_EQ(two.lines, two.count);
    EXPECT_EQ(two.first_bad, -1);
}

TEST(enumerator, keeps_counting_on_top_of_the_count_so_far)
{
    sequence_length = 3;
    max_imbalance = 1;
    sequence_count = 10;
    std::int32_t digits[DIGIT_SLOTS];
    captured_output([&] { list_sequences(digits, 1, 0); }, OUTPUT_CAPACITY);
    EXPECT_EQ(sequence_count, 14);
}

}  // namespace
