// The listing itself: every qualifying sequence, once, in increasing order, with its count.

#include "cache_size.h"
#include "ending_tables.h"
#include "enumerator.h"
#include "output.h"
#include "plan_figures.h"
#include "support.h"
#include "write_cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct listing {
    std::string text;
    std::int32_t count;
    plan_candidate chosen;
};

// What a listing is asked for beside n and the maximum.
struct request {
    std::size_t budget = TABLE_MEMORY;
    std::string_view line_end = LINE_END;
    call_kind calls = call_kind::gathered;
    bool as_windows_calls = false;  // written by calls that take what one of Windows takes
    std::size_t cache = 0;  // the second-level cache planned for: none reported
};

// The write call of a system without writev(2): it takes of the pieces what one call of Windows
// takes, as contiguous_call_of says, and leaves the rest to the calls after it. What it copies
// first goes out here straight from the pieces, in the same order.
write_call gathering_call = nullptr;

// Shown each call's pieces, where set.
std::function<void(const iovec*, std::size_t)> staging_seen;

std::ptrdiff_t as_windows_calls(int fd, const iovec* pieces, std::size_t count)
{
    if (staging_seen)
        staging_seen(pieces, count);
    const contiguous_call call = contiguous_call_of(pieces, count);
    std::vector<iovec> taken;
    for (std::size_t i = 0, size = 0; size < call.bytes; ++i) {
        taken.push_back({pieces[i].iov_base, std::min(pieces[i].iov_len, call.bytes - size)});
        size += taken.back().iov_len;
    }
    return gathering_call(fd, taken.data(), taken.size());
}

constexpr call_kind both_calls[] = {call_kind::gathered, call_kind::contiguous};

// A plan for the listing of n and max, its lines ending in line_end.
listing_plan plan_for(std::int32_t n, std::int32_t max, bool shared, std::int32_t ending,
                      std::size_t copies, call_kind calls = call_kind::gathered,
                      std::string_view line_end = "\n")
{
    return {{.shared = shared,
             .ending_length = ending,
             .size = {.length = n, .max_imbalance = max},
             .line_end = line_end},
            copies,
            calls};
}

// The listing as asked, with the texts before and after it written through a buffer of capacity
// bytes.
listing list_all(std::int32_t n, std::int32_t max, const request& asked = {},
                 std::size_t capacity = OUTPUT_CAPACITY, std::string_view before = {},
                 std::string_view after = {})
{
    sequence_count = 0;
    std::int32_t digits[DIGIT_SLOTS];
    plan_candidate chosen{};
    const std::string text = captured_output(
        [&] {
            output_text(before);
            if (asked.as_windows_calls)
                gathering_call = output_use_write_call(as_windows_calls);
            chosen = list_sequences_within(digits, {.size = {.length = n, .max_imbalance = max},
                                                    .budget = asked.budget,
                                                    .line_end = asked.line_end,
                                                    .kind_of_call = asked.calls,
                                                    .machine = {.cache = asked.cache}});
            if (asked.as_windows_calls)
                output_use_write_call(gathering_call);
            output_text(after);
        },
        capacity);
    return {text, sequence_count, chosen};
}

// Lines of the independent listing, each "\n" replaced by line_end.
std::string ending_lines_with(const std::string& lines, std::string_view line_end)
{
    std::string text;
    for (const char c : lines) {
        if (c == '\n')
            text += line_end;
        else
            text += c;
    }
    return text;
}

// The independent listing as the program lays it out.
std::string expected_listing(int n, int max, std::string_view line_end = LINE_END)
{
    return ending_lines_with(brute_force_listing(n, max), line_end);
}

TEST(enumerator, matches_brute_force_for_every_small_length_and_maximum)
{
    for (int n = 1; n <= 16; ++n) {
        for (int max = 1; max <= n; ++max) {
            SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
            const std::string expected = expected_listing(n, max);
            const listing got = list_all(n, max);
            ASSERT_EQ(first_difference(got.text, expected), "");
            EXPECT_EQ(static_cast<std::size_t>(got.count),
                      expected.size() / got.chosen.plan.width());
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
    const auto lines = [](int n, int max) { return list_all(n, max, {.line_end = "\n"}).text; };
    EXPECT_EQ(lines(1, 1), "0\n1\n");
    EXPECT_EQ(lines(4, 1), "0101\n0110\n1001\n1010\n");
    EXPECT_EQ(lines(3, 2), "001\n010\n011\n100\n101\n110\n");
    EXPECT_EQ(lines(3, 3), "000\n001\n010\n011\n100\n101\n110\n111\n");
    const listing five = list_all(5, 2, {.line_end = "\n"});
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
            const std::string got = list_all(n, max, {}, capacity, before, after).text;
            const std::string expected =
                to_text_mode(before) + expected_listing(n, max) + to_text_mode(after);
            ASSERT_EQ(first_difference(got, expected), "");
        }
    }
}

TEST(enumerator, ends_each_line_as_asked)
{
    // "\r\n" is how Windows text ends a line, and the listing there lays it into its tables, for
    // contiguous calls; a line two bytes longer moves every line of the tables and every word
    // rewritten in them. Tables of their own and one shared table, and the whole line walked at
    // budget 0, for either kind of call.
    for (const std::string_view line_end : {"\n", "\r\n"}) {
        for (const call_kind calls : both_calls) {
            for (const auto& [n, max] :
                 {std::pair{16, 16}, {16, 4}, {18, 9}, {13, 2}, {9, 9}, {1, 1}}) {
                for (const std::size_t budget :
                     {TABLE_MEMORY, std::size_t{768} << 10, std::size_t{4096}, std::size_t{0}}) {
                    SCOPED_TRACE("line end of " + std::to_string(line_end.size()) + " bytes, " +
                                 name_of(calls) + ", n=" + std::to_string(n) + " max=" +
                                 std::to_string(max) + " budget " + std::to_string(budget));
                    const listing got = list_all(n, max, {budget, line_end, calls});
                    ASSERT_EQ(first_difference(got.text, expected_listing(n, max, line_end)), "");
                    EXPECT_EQ(got.chosen.plan.width(),
                              static_cast<std::size_t>(n) + line_end.size());
                }
            }
        }
    }
}

// Lists from the start that prefix gives, at the next position, with "\n" line ends: the text,
// and checks that the count grew by the lines and that the prefix's digits were left as given.
std::string list_after(int n, int max, const std::string& prefix, std::size_t budget,
                       call_kind calls)
{
    std::int32_t digits[DIGIT_SLOTS];
    std::int32_t imbalance = 0;
    for (std::size_t place = 0; place < prefix.size(); ++place) {
        digits[place + 1] = prefix[place] - '0';
        imbalance += digits[place + 1] == 1 ? 1 : -1;
    }
    const auto position = static_cast<std::int32_t>(prefix.size()) + 1;
    sequence_count = 7;
    const std::string text = captured_output(
        [&] {
            list_sequences_within(digits, {.size = {.length = n, .max_imbalance = max},
                                           .position = position,
                                           .imbalance = imbalance,
                                           .budget = budget,
                                           .line_end = "\n",
                                           .kind_of_call = calls});
        },
        OUTPUT_CAPACITY);
    EXPECT_EQ(static_cast<std::size_t>(sequence_count - 7),
              text.size() / (static_cast<std::size_t>(n) + 1));
    for (std::size_t place = 0; place < prefix.size(); ++place)
        EXPECT_EQ(digits[place + 1], prefix[place] - '0') << "at position " << place + 1;
    return text;
}

TEST(enumerator, lists_from_every_start_whatever_ran_before)
{
    // Every valid prefix of every length, from the empty one to the whole line, for every small
    // length and maximum, one after another: each listing follows one of another start, another
    // maximum or another n, at the budget that chooses the longest endings and at one that walks
    // most of the line, for either kind of call.
    for (int n = 1; n <= 9; ++n) {
        for (int max = 1; max <= n; ++max) {
            for (const auto& [budget, calls] : {std::pair{TABLE_MEMORY, call_kind::gathered},
                                                {256, call_kind::gathered},
                                                {TABLE_MEMORY, call_kind::contiguous},
                                                {256, call_kind::contiguous}}) {
                std::vector<std::string> prefixes{""};
                for (std::size_t i = 0; i < prefixes.size(); ++i) {
                    const std::string prefix = prefixes[i];
                    SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max) +
                                 " budget " + std::to_string(budget) + " " + name_of(calls) +
                                 " after \"" + prefix + "\"");
                    ASSERT_EQ(first_difference(list_after(n, max, prefix, budget, calls),
                                               brute_force_listing(n, max, prefix)),
                              "");
                    if (prefix.size() < static_cast<std::size_t>(n)) {
                        for (const char digit : {'0', '1'}) {
                            if (!brute_force_listing(n, max, prefix + digit).empty())
                                prefixes.push_back(prefix + digit);
                        }
                    }
                }
            }
        }
    }
}

TEST(enumerator, lists_from_late_starts_at_length_30)
{
    // Long prefixes at the largest n, each after a listing of another maximum: the tables then
    // hold the endings after one range of imbalances, off centre, or the whole line is given.
    struct start {
        int max;
        std::string prefix;
    };
    const start starts[] = {
        {30, "10110100101101001"},
        {1, "0110100110010110011010011001"},
        {9, "1111111110000000011"},
        {5, "00000101010101"},
        {2, "110101010101010101010"},
        {30, "111111111111111111111111111111"},
        {7, "0000000111111111111110000"},
        {3, "010101010101010101010101010101"},
        {30, "0000000000000000000000000000"},
        {10, "1111111111000000000011111"},
    };
    for (const start& s : starts) {
        SCOPED_TRACE("max=" + std::to_string(s.max) + " after \"" + s.prefix + "\"");
        const std::string expected = brute_force_listing(30, s.max, s.prefix);
        ASSERT_FALSE(expected.empty());
        for (const call_kind calls : both_calls) {
            SCOPED_TRACE(name_of(calls));
            ASSERT_EQ(
                first_difference(list_after(30, s.max, s.prefix, TABLE_MEMORY, calls), expected),
                "");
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
    if (line.size() != static_cast<std::size_t>(n) + LINE_END.size() || !line.ends_with(LINE_END))
        return false;
    int imbalance = 0;
    for (const char digit : line.substr(0, static_cast<std::size_t>(n))) {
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
    const std::size_t width = static_cast<std::size_t>(n) + LINE_END.size();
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
    // Smaller budgets leave fewer candidates, shorter endings and longer prefixes to the walk,
    // down to the whole line, and fewer copies, so smaller batches; the tables keep within the
    // budget, but for the whole line's, which is walked where nothing fits. Past the table
    // memory, the budget is the table memory.
    std::vector<std::size_t> budgets{0};
    for (std::size_t budget = 16; budget < TABLE_MEMORY; budget += budget / 2)
        budgets.push_back(budget);
    budgets.push_back(TABLE_MEMORY);
    budgets.push_back(TABLE_MEMORY + 1);
    budgets.push_back(SIZE_MAX);
    for (const call_kind calls : both_calls) {
        for (int n = 1; n <= 16; ++n) {
            for (int max = 1; max <= n; ++max) {
                const std::string expected = expected_listing(n, max);
                for (const std::size_t budget : budgets) {
                    SCOPED_TRACE("budget " + std::to_string(budget) + " " + name_of(calls) +
                                 " n=" + std::to_string(n) + " max=" + std::to_string(max));
                    const listing got = list_all(n, max, {.budget = budget, .calls = calls});
                    ASSERT_EQ(first_difference(got.text, expected), "");
                    if (got.chosen.plan.ending_length > 0) {
                        EXPECT_LE(plan_bytes(got.chosen.plan, got.chosen.tables), budget);
                    }
                    if (budget == 0) {
                        EXPECT_EQ(got.chosen.plan.ending_length, 0);
                    }
                }
            }
        }
    }
}

// The listing with the plan given, through calls of the plan's kind.
listing list_as(const listing_plan& plan, tables_fit& fit)
{
    sequence_count = 0;
    std::int32_t digits[DIGIT_SLOTS];
    const std::string text = captured_output(
        [&] {
            if (plan.kind_of_call == call_kind::contiguous)
                gathering_call = output_use_write_call(as_windows_calls);
            fit = list_sequences_as(digits, 1, 0, plan);
            if (plan.kind_of_call == call_kind::contiguous)
                output_use_write_call(gathering_call);
        },
        OUTPUT_CAPACITY);
    plan_candidate forced{};
    forced.plan = plan;
    return {text, sequence_count, forced};
}

TEST(enumerator, matches_brute_force_with_every_plan_forced)
{
    // Every layout, every ending length from 0 to n and one copy, two and the most that may be
    // had, for either kind of call, as the benchmark forces them: the plan that the model takes
    // may leave some of them unchosen on this machine, and another machine's figures choose them.
    for (const call_kind calls : both_calls) {
        for (int n = 1; n <= 13; ++n) {
            for (int max = 1; max <= n; ++max) {
                const std::string expected = expected_listing(n, max, "\n");
                for (const bool shared : {true, false}) {
                    for (int length = 0; length <= n; ++length) {
                        const listing_plan one = plan_for(n, max, shared, length, 1, calls);
                        const imbalance_range range = imbalances_after(one.size, 1, 0, length);
                        const std::size_t most =
                            most_copies(one, range, count_table_lines(one, range), TABLE_MEMORY);
                        for (const std::size_t copies : {std::size_t{1}, std::size_t{2}, most}) {
                            SCOPED_TRACE(name_of(calls) + " n=" + std::to_string(n) + " max=" +
                                         std::to_string(max) + (shared ? " shared" : " own") +
                                         " endings of " + std::to_string(length) + " in " +
                                         std::to_string(copies) + " copies");
                            tables_fit fit{};
                            const listing got =
                                list_as(plan_for(n, max, shared, length, copies, calls), fit);
                            ASSERT_EQ(fit, tables_fit::yes);
                            ASSERT_EQ(first_difference(got.text, expected), "");
                        }
                    }
                }
            }
        }
    }
}

TEST(enumerator, refuses_a_plan_that_cannot_be_had)
{
    // As the benchmark is refused: nothing is listed, and the reason is its own.
    struct row {
        const char* name;
        int n;
        int max;
        listing_plan plan;
        tables_fit fit;
    };
    const auto plan_of = [](bool shared, int length, std::size_t copies) {
        return plan_for(0, 0, shared, length, copies);
    };
    for (const row& r : {row{"endings longer than the line", 12, 4, plan_of(true, 13, 1),
                             tables_fit::too_long_endings},
                         row{"endings longer than tabulated", 30, 30, plan_of(true, 17, 1),
                             tables_fit::too_long_endings},
                         row{"seventeen tables of their own", 30, 16, plan_of(false, 14, 1),
                             tables_fit::too_many_tables},
                         row{"no copy", 20, 20, plan_of(true, 10, 0), tables_fit::too_many_copies},
                         row{"more copies than may be had", 20, 5, plan_of(false, 6, 100),
                             tables_fit::too_many_copies},
                         row{"a copy past MAX_COPIES in all, for five tables", 20, 5,
                             plan_of(false, 6, MAX_COPIES / 5 + 1), tables_fit::too_many_copies},
                         row{"more lines than the memory holds", 30, 30, plan_of(true, 16, 3),
                             tables_fit::no_room}}) {
        listing_plan plan = r.plan;
        plan.size = {.length = r.n, .max_imbalance = r.max};
        tables_fit fit{};
        const listing got = list_as(plan, fit);
        EXPECT_EQ(fit, r.fit) << r.name;
        EXPECT_EQ(got.text, "") << r.name;
        EXPECT_EQ(got.count, 0) << r.name;
    }
}

TEST(enumerator, lists_with_as_many_copies_as_may_be_had)
{
    // MAX_COPIES in all: five tables of their own at n = 20, max 5, in 51 copies each.
    tables_fit fit{};
    const listing got = list_as(plan_for(20, 5, false, 6, MAX_COPIES / 5), fit);
    ASSERT_EQ(fit, tables_fit::yes);
    EXPECT_EQ(first_difference(got.text, expected_listing(20, 5, "\n")), "");
}

TEST(enumerator, batches_that_end_at_a_table_and_take_a_table_twice)
{
    // A batch ends at the last free copy of some table. Budgets from 1 KiB to 256 KiB, each also a
    // line less and a line more of room, move where: the copies go from two to many. With the
    // larger maxima, whose imbalances share one table, a prefix that follows one of the same
    // imbalance takes another copy of it; with the smaller, each imbalance has its own, in at
    // least three copies, which may lie past the budget.
    for (const auto& [n, max] : {std::pair{20, 20}, {20, 9}, {20, 7}, {20, 3}, {19, 2}}) {
        const std::string expected = expected_listing(n, max);
        for (std::size_t budget = 1 << 10; budget <= 1 << 18; budget *= 2) {
            for (const std::size_t near : {budget - 21, budget, budget + 21}) {
                SCOPED_TRACE("budget " + std::to_string(near) + " n=" + std::to_string(n) +
                             " max=" + std::to_string(max));
                const listing got = list_all(n, max, {.budget = near});
                ASSERT_EQ(first_difference(got.text, expected), "");
            }
        }
    }
}

TEST(enumerator, batches_of_tables_of_their_own_carry_the_share_that_the_model_reckons)
{
    // A batch ends when the imbalance most in demand has no copy left, and carries 1.6 /
    // tables^0.75 of the tables' bytes in one or two copies, a fifth more in three or more: the
    // calls that the model counts are those made, within a quarter, for each number of tables and
    // copies. A share that is off moves both the calls and the rewrites that the plan weighs.
    // (The lines of every plan forced are checked against the brute force above.)
    struct row {
        int n;
        int max;
        int ending;
    };
    for (const row& r : {row{20, 3, 11}, row{20, 6, 10}, row{19, 6, 11}, row{22, 4, 12},
                         row{21, 5, 11}, row{20, 8, 10}, row{20, 10, 11}}) {
        for (const std::size_t copies : {1U, 2U, 3U, 5U}) {
            SCOPED_TRACE("n=" + std::to_string(r.n) + " max=" + std::to_string(r.max) +
                         " endings of " + std::to_string(r.ending) + ", " + std::to_string(copies) +
                         " copies");
            tables_fit fit{};
            const std::size_t calls_before = output_calls();
            const listing got = list_as(plan_for(r.n, r.max, false, r.ending, copies), fit);
            [[maybe_unused]] const std::size_t calls = output_calls() - calls_before;
            ASSERT_EQ(fit, tables_fit::yes);
            ASSERT_EQ(got.count, qualifying_count(r.n, r.max));
#ifndef _WIN32  // where writev(2) gathers a batch; Windows gathers only the short pieces
            std::uint64_t modelled = 0;
            const auto find = [&](const plan_candidate& c) {
                if (!c.plan.shared && c.plan.ending_length == r.ending && c.plan.copies == copies)
                    modelled = c.cost.call_count;
                return UINT64_MAX;
            };
            for_each_candidate({.size = {.length = r.n, .max_imbalance = r.max},
                                .line_end = "\n",
                                .kind_of_call = call_kind::gathered},
                               UINT64_MAX,
                               callback_ref<std::uint64_t(const plan_candidate&)>(find));
            EXPECT_NEAR(static_cast<double>(calls), static_cast<double>(modelled),
                        0.25 * static_cast<double>(calls));
#endif
        }
    }
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(enumerator, lists_in_order_where_pieces_are_copied_before_the_call)
{
    // At these maxima one shared table serves every imbalance, and a prefix's lines are runs of
    // it with gaps between them: where the system has no writev(2), the short runs are copied into
    // one block before each call. Every line, as the platform's own call writes it, in order and
    // qualifying, from end to end.
#if defined(SEQUENCE_LISTER_SLOW_BUILD) && !defined(_WIN32)
    GTEST_SKIP() << "16 million lines through the sanitizers or an emulator take too long";
#endif
    for (const auto& [n, max] : {std::pair{22, 17}, {24, 19}}) {
        SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
        const scan seen = scan_listing(n, max);
        EXPECT_EQ(seen.first_bad, -1);
        EXPECT_EQ(seen.lines, qualifying_count(n, max));
        EXPECT_EQ(seen.count, seen.lines);
    }
}

TEST(enumerator, begins_and_ends_right_at_length_30)
{
    const scan one = scan_listing(30, 1);
    const std::string line_end(LINE_END);
    EXPECT_EQ(one.first, repeat("01", 15) + line_end);
    EXPECT_EQ(one.last, repeat("10", 15) + line_end);
    EXPECT_EQ(one.count, 1 << 15);
    EXPECT_EQ(one.first_bad, -1);

    const scan two = scan_listing(30, 2);
    EXPECT_EQ(two.first, "00" + repeat("10", 14) + line_end);
    EXPECT_EQ(two.last, "11" + repeat("01", 14) + line_end);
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

TEST(enumerator, lays_out_tables_small_beside_a_short_listing)
{
    // Laying out a line of the tables costs a hundred times what listing one does, and the model
    // weighs that, for either kind of call: the tables hold at most a quarter of the listing's
    // lines, and the lines are still right.
    for (const call_kind calls : both_calls) {
        for (const auto& [n, max] : {std::pair{12, 12},
                                     {14, 3},
                                     {16, 16},
                                     {16, 5},
                                     {18, 18},
                                     {18, 9},
                                     {20, 20},
                                     {20, 5}}) {
            SCOPED_TRACE(name_of(calls) + " n=" + std::to_string(n) +
                         " max=" + std::to_string(max));
            const listing got = list_all(n, max, {TABLE_MEMORY, "\n", calls});
            ASSERT_EQ(first_difference(got.text, expected_listing(n, max, "\n")), "");
            EXPECT_LE(got.chosen.tables.counts.lines * 4, static_cast<std::size_t>(got.count));
        }
    }
}

TEST(enumerator, counts_the_calls_that_a_contiguous_listing_makes)
{
    // Where a call takes only pieces that lie one after another, the plan counts each candidate's
    // calls by the rule of contiguous_call_of, and the bytes that they copy first: the counts
    // are those of the calls made. The plans forced here make each case of the rule: short runs
    // of a shared table copied into blocks, in part where a block fills (n = 16 to 20, max 3 to
    // 9); whole tables that lie one after another, in copies or in order of imbalance, each
    // batch or pair one call (max n, and tables of their own); long runs between short ones
    // (n = 20, max 12, 14 digits); prefixes walked in many stretches, from the start and after
    // a prefix given; and the plans that the model takes.
    struct row {
        int n;
        int max;
        bool shared;
        int ending;
        std::size_t copies;
        std::string prefix = "";  // that the listing comes after
    };
    std::vector<row> rows = {
        {12, 12, true, 8, 3},
        {12, 3, true, 8, 1},
        {16, 5, true, 10, 2},
        {16, 9, true, 12, 4},
        {16, 16, true, 12, 3},
        {16, 16, true, 9, 40},
        {16, 4, false, 10, 1},
        {16, 9, false, 12, 1},
        {18, 3, true, 6, 7},
        {18, 7, false, 14, 1},
        {20, 12, true, 14, 2},
        {20, 12, true, 14, 1},
        {20, 9, true, 13, 3},
        {20, 20, false, 13, 1},
        {20, 6, false, 12, 1},
        // Prefixes of 9 and 10 digits, walked in stretches, between which a count can stop.
        {18, 18, true, 9, 3},
        {19, 6, false, 9, 1},
        {20, 9, true, 10, 4},
        // After a prefix: one stretch, the walk before it empty, and many.
        {18, 18, true, 9, 3, "10"},
        {20, 9, true, 10, 4, "11"},
        {20, 6, true, 8, 5, "01"},
        {20, 7, false, 9, 1, "000"},
    };
    for (const auto& [n, max] : {std::pair{14, 14}, {16, 5}, {18, 9}, {20, 20}, {20, 7}}) {
        const listing_plan plan = cheapest_plan({.size = {.length = n, .max_imbalance = max},
                                                 .line_end = "\r\n",
                                                 .kind_of_call = call_kind::contiguous})
                                      .plan;
        rows.push_back({n, max, plan.shared, plan.ending_length, plan.copies});
    }
    for (const row& r : rows) {
        SCOPED_TRACE("n=" + std::to_string(r.n) + " max=" + std::to_string(r.max) + " " +
                     (r.shared ? "shared " : "own ") + std::to_string(r.ending) + " digits, " +
                     std::to_string(r.copies) + " copies, after \"" + r.prefix + "\"");
        const listing_plan plan =
            plan_for(r.n, r.max, r.shared, r.ending, r.copies, call_kind::contiguous, "\r\n");
        std::int32_t digits[DIGIT_SLOTS];
        std::int32_t imbalance = 0;
        for (std::size_t place = 0; place < r.prefix.size(); ++place) {
            digits[place + 1] = r.prefix[place] - '0';
            imbalance += digits[place + 1] == 1 ? 1 : -1;
        }
        const auto position = static_cast<std::int32_t>(r.prefix.size()) + 1;
        listing_pieces pieces;
        const imbalance_range range = imbalances_after(plan.size, position, imbalance, r.ending);
        const table_counts counts = count_tables(plan, range);
        ASSERT_EQ(check_fit(plan, range, counts, TABLE_MEMORY, r.copies), tables_fit::yes);
        find_pieces(plan, range, counts, pieces);
        const contiguous_count counted =
            count_contiguous_calls(pieces, r.copies, position, imbalance);
        const contiguous_count least = least_contiguous_calls(pieces, position, imbalance);

        std::size_t staged = 0;
        const auto count_staged = [&staged](const iovec* call_pieces, std::size_t count) {
            const contiguous_call call = contiguous_call_of(call_pieces, count);
            if (call.staged)
                staged += call.bytes;
        };
        sequence_count = 0;
        std::size_t calls = 0;
        const std::string text = captured_output(
            [&] {
                gathering_call = output_use_write_call(as_windows_calls);
                staging_seen = count_staged;
                const std::size_t before = output_calls();
                ASSERT_EQ(list_sequences_as(digits, position, imbalance, plan), tables_fit::yes);
                calls = output_calls() - before;
                staging_seen = nullptr;
                output_use_write_call(gathering_call);
            },
            OUTPUT_CAPACITY);
        ASSERT_EQ(first_difference(
                      text, ending_lines_with(brute_force_listing(r.n, r.max, r.prefix), "\r\n")),
                  "");
        EXPECT_EQ(counted.calls, calls);
        EXPECT_EQ(counted.staged_bytes, staged);
        EXPECT_LE(least.calls, calls);
        EXPECT_LE(least.staged_bytes, staged);
        // A count that may stop at a limit that the listing reaches gives what reaches it, and
        // no more calls or bytes copied than the listing makes; at one that it does not, every
        // call and byte. The limit weighs calls alone, bytes copied alone, and both.
        const auto priced = [](std::uint64_t call_ps, std::uint64_t staged_kib_ps) {
            model_figures figures = MODEL_FIGURES;
            figures.write_ps = 0;
            figures.call_ps = call_ps;
            figures.staged_kib_ps = staged_kib_ps;
            return figures;
        };
        for (const model_figures& figures :
             {priced(1'000, 0), priced(0, 1'000), priced(1'000, 20)}) {
            count_limit limit{.figures = &figures};
            const auto cost = [&figures](std::uint64_t call_count, std::uint64_t staged_bytes) {
                return calls_cost_ps(call_count, figures) + staged_cost_ps(staged_bytes, figures);
            };
            const std::uint64_t whole = cost(calls, staged);
            for (const std::uint64_t enough : {whole / 4, whole - whole / 8, whole}) {
                SCOPED_TRACE("limit " + std::to_string(enough) + " of " + std::to_string(whole));
                limit.enough_ps = enough;
                const contiguous_count sure =
                    count_contiguous_calls(pieces, r.copies, position, imbalance, limit);
                EXPECT_GE(cost(sure.calls, sure.staged_bytes), enough);
                EXPECT_LE(sure.calls, calls);
                EXPECT_LE(sure.staged_bytes, staged);
            }
            limit.enough_ps = whole + 1;
            const contiguous_count all =
                count_contiguous_calls(pieces, r.copies, position, imbalance, limit);
            EXPECT_EQ(all.calls, calls);
            EXPECT_EQ(all.staged_bytes, staged);
        }
    }
}

TEST(enumerator, contiguous_listings_go_out_in_long_calls)
{
    // Where a call takes only pieces that lie one after another, the model chooses by the calls
    // counted as they are made: a long listing's calls carry on average at least a piece long
    // enough to go out uncopied.
    for (const auto& [n, max] : {std::pair{20, 3}, {20, 8}, {20, 13}, {20, 20}, {26, 10}}) {
        SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
        const plan_candidate chosen = cheapest_plan(
            {.size = {.length = n, .max_imbalance = max}, .kind_of_call = call_kind::contiguous});
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(qualifying_count(n, max)) * chosen.plan.width();
        EXPECT_GE(bytes / chosen.work.call_count, STAGED_PIECE);
    }
}

TEST(enumerator, plans_for_the_cache_of_each_machine)
{
    // The lines are the same whatever the cache, for either kind of call, and a long listing's
    // one shared table keeps its copies, which are rewritten whole in turn, within the cache, and
    // a larger cache never leaves it less. 1 MiB is planned for where none is reported.
    const std::size_t caches[] = {0, 256 << 10, 512 << 10, 1 << 20, 2 << 20};
    for (const call_kind calls : both_calls) {
        for (const auto& [n, max] : {std::pair{20, 20}, {20, 12}, {19, 6}, {18, 3}}) {
            const std::string expected = expected_listing(n, max, "\n");
            for (const std::size_t cache : caches) {
                SCOPED_TRACE(name_of(calls) + " cache " + std::to_string(cache) +
                             " n=" + std::to_string(n) + " max=" + std::to_string(max));
                const listing got = list_all(n, max, {TABLE_MEMORY, "\n", calls, false, cache});
                ASSERT_EQ(first_difference(got.text, expected), "");
            }
        }
    }
    for (const call_kind calls : both_calls) {
        for (const auto& [n, max] : {std::pair{30, 30}, {30, 12}, {28, 10}, {26, 26}, {24, 16}}) {
            std::uint64_t shared_before = 0;
            for (const std::size_t cache : caches) {
                SCOPED_TRACE(name_of(calls) + " cache " + std::to_string(cache) +
                             " n=" + std::to_string(n) + " max=" + std::to_string(max));
                const plan_candidate chosen =
                    cheapest_plan({.size = {.length = n, .max_imbalance = max},
                                   .line_end = "\n",
                                   .kind_of_call = calls,
                                   .machine = {.cache = cache}});
                if (!chosen.plan.shared)
                    continue;
                const std::uint64_t bytes = plan_bytes(chosen.plan, chosen.tables);
                EXPECT_LE(bytes, planned_cache(cache));
                if (cache != 0) {
                    EXPECT_GE(bytes, shared_before);
                    shared_before = bytes;
                }
            }
        }
    }
}

// The plans pinned, as the benchmark wrote them: one row a listing, tab-separated, "#" beginning
// a comment.
constexpr std::string_view PINNED_PLANS =
#include "pinned_plans.inc"
    ;

// A row of the plans pinned: the listing, the plan that the code's figures choose for it, and
// the figure, if any, that moves it when multiplied by the factor.
struct pinned_row {
    int n;
    int max;
    call_kind calls;
    std::size_t cache;
    bool huge_pages;
    bool shared;
    int ending;
    std::size_t copies;
    std::uint64_t bytes;
    std::string figure;  // "-" for none
    double factor;
};

std::vector<pinned_row> pinned_rows()
{
    std::vector<pinned_row> rows;
    std::istringstream text{std::string(PINNED_PLANS)};
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream fields(line);
        pinned_row r{};
        std::string calls;
        std::string pages;
        std::string layout;
        std::string factor;
        fields >> r.n >> r.max >> calls >> r.cache >> pages >> layout >> r.ending >> r.copies >>
            r.bytes >> r.figure >> factor;
        EXPECT_TRUE(fields && (calls == "gathered" || calls == "contiguous") &&
                    (pages == "huge" || pages == "small") &&
                    (layout == "shared" || layout == "own"))
            << "a row that is not one: " << line;
        r.calls = calls == "gathered" ? call_kind::gathered : call_kind::contiguous;
        r.huge_pages = pages == "huge";
        r.shared = layout == "shared";
        r.factor = r.figure == "-" ? 1 : std::stod(factor);
        rows.push_back(r);
    }
    return rows;
}

TEST(enumerator, plans_as_pinned)
{
    // Each listing of tests/pinned_plans.tsv has the plan there, and its tables the bytes there;
    // a row with a figure moves where it is multiplied by its factor; the short listings are
    // listed in full against the brute force. A change to the model or its figures that moves a
    // plan fails here; `sequence-lister-bench pinned` writes the file anew, whose diff shows it.
    const std::vector<pinned_row> rows = pinned_rows();
    ASSERT_GE(rows.size(), 40U);
    for (const pinned_row& r : rows) {
        SCOPED_TRACE(name_of(r.calls) + " n=" + std::to_string(r.n) +
                     " max=" + std::to_string(r.max) + " cache " + std::to_string(r.cache) +
                     (r.huge_pages ? ", huge pages" : ", small pages") + ", " + r.figure);
        const std::string_view line_end = r.calls == call_kind::gathered ? "\n" : "\r\n";
        plan_request request{.size = {.length = r.n, .max_imbalance = r.max},
                             .line_end = line_end,
                             .kind_of_call = r.calls,
                             .machine = {.cache = r.cache, .huge_pages = r.huge_pages}};
        const plan_candidate chosen = cheapest_plan(request);
        const listing_plan& plan = chosen.plan;
        EXPECT_EQ(plan.shared, r.shared);
        EXPECT_EQ(plan.ending_length, r.ending);
        EXPECT_EQ(plan.copies, r.copies);
        EXPECT_EQ(plan_bytes(plan, chosen.tables), r.bytes);
        if (r.figure != "-") {
            const auto named =
                std::find_if(std::begin(FIGURE_NAMES), std::end(FIGURE_NAMES),
                             [&](const figure_name& f) { return f.name == r.figure; });
            ASSERT_NE(named, std::end(FIGURE_NAMES));
            request.figures.*named->member = static_cast<std::uint64_t>(
                std::llround(static_cast<double>(MODEL_FIGURES.*named->member) * r.factor));
            const listing_plan moved = cheapest_plan(request).plan;
            EXPECT_FALSE(same_choice(moved, plan)) << "the figure decides nothing here";
        } else if (r.n <= 20) {
            tables_fit fit{};
            const listing got = list_as(plan, fit);
            ASSERT_EQ(fit, tables_fit::yes);
            ASSERT_EQ(first_difference(got.text, expected_listing(r.n, r.max, line_end)), "");
        }
    }
}

// The write calls that body makes with the output layer writing to fd.
std::size_t calls_into(int fd, const std::function<void()>& body)
{
    output_redirect(fd, OUTPUT_CAPACITY);
    const std::size_t before = output_calls();
    body();
    output_flush();
    const std::size_t calls = output_calls() - before;
    output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    return calls;
}

TEST(enumerator, lists_for_the_cache_that_the_machine_reports)
{
    // The program's listing is planned for machine_cache_bytes, the system's answer read as the
    // program starts. Set to 256 KiB, the listing makes the calls of a 256 KiB machine's plan;
    // set to 0, those of a machine that reports none, whatever this one reports. The listing is
    // the first from n = 18 to 24, at max 5, 7 and n, that the two caches plan apart.
    const int sink = open_null_device();
    ASSERT_GE(sink, 0);
    std::int32_t digits[DIGIT_SLOTS];
    const auto planned_for = [&](std::size_t cache) {
        return calls_into(sink, [&] {
            list_sequences_within(
                digits, {.size = {.length = sequence_length, .max_imbalance = max_imbalance},
                         .machine = {.cache = cache}});
        });
    };
    constexpr std::size_t small_cache = std::size_t{256} << 10;
    std::size_t small = 0;
    std::size_t none = 0;
    for (std::int32_t n = 18; n <= 24 && small == none; ++n) {
        for (const std::int32_t max : {5, 7, n}) {
            sequence_length = n;
            max_imbalance = max;
            small = planned_for(small_cache);
            none = planned_for(0);
            if (small != none)
                break;
        }
    }
    ASSERT_NE(small, none) << "the two caches plan these listings alike: they show nothing";
    SCOPED_TRACE("n=" + std::to_string(sequence_length) + " max=" + std::to_string(max_imbalance));
    // The calls' own cost as the code's figures have it, as planned_for plans: no measure, which
    // leaves the code's figure (a measure of it would be rounded to two digits).
    const std::size_t reported = machine_cache_bytes;
    const std::uint64_t measured = machine_write_ps;
    machine_write_ps = 0;
    for (const auto& [cache, expected] : {std::pair{small_cache, small}, {0, none}}) {
        SCOPED_TRACE("cache " + std::to_string(cache));
        machine_cache_bytes = cache;
        EXPECT_EQ(calls_into(sink, [&] { list_sequences(digits, 1, 0); }), expected);
    }
    machine_cache_bytes = reported;
    machine_write_ps = measured;
    close(sink);
}

TEST(enumerator, lists_every_line_whatever_the_budget)
{
    // A machine of 64 MiB of cache would take 4.7 MiB of tables at n = 24, max 10, more than the
    // table memory: however large the budget, the listing is had, every line of it.
    const int sink = open_null_device();
    ASSERT_GE(sink, 0);
    for (const std::size_t budget : {TABLE_MEMORY + 1, SIZE_MAX}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        sequence_count = 0;
        std::int32_t digits[DIGIT_SLOTS];
        calls_into(sink, [&] {
            list_sequences_within(digits, {.size = {.length = 24, .max_imbalance = 10},
                                           .budget = budget,
                                           .machine = {.cache = std::size_t{64} << 20}});
        });
        EXPECT_EQ(sequence_count, qualifying_count(24, 10));
    }
    close(sink);
}

TEST(enumerator, lists_in_long_calls_of_the_systems_own)
{
    // The listing is laid out for the calls that the system has: pieces from anywhere, gathered
    // by writev(2), or only pieces that lie one after another, on Windows. Either way its calls
    // carry at least 128 KiB on average where the listing is long enough, a GB and more, that its
    // tables cost little beside it however much memory they keep: a call costs as much as
    // copying tens of KB.
    const int sink = open_null_device();
    const std::pair<int, int> listings[] = {{26, 5}, {26, 10}, {25, 25}};
    ASSERT_GE(sink, 0);
    for (const auto& [n, max] : listings) {
        SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
        sequence_length = n;
        max_imbalance = max;
        sequence_count = 0;
        std::int32_t digits[DIGIT_SLOTS];
        const std::size_t calls = calls_into(sink, [&] { list_sequences(digits, 1, 0); });
        ASSERT_EQ(sequence_count, qualifying_count(n, max));
        const std::size_t bytes = static_cast<std::size_t>(sequence_count) *
                                  (static_cast<std::size_t>(n) + LINE_END.size());
        EXPECT_GE(bytes / calls, std::size_t{128} << 10);
    }
    close(sink);
}

// Under qemu-user the advice goes to the emulator, and /proc/self/smaps is the emulator's account.
#if defined(__linux__) && !defined(SEQUENCE_LISTER_EMULATED)

// The advice on pages, "hg" (huge) or "nh" (small), of each mapping of exactly bytes bytes; ""
// for a mapping with neither.
std::vector<std::string> page_advice_of_mappings(std::size_t bytes)
{
    std::vector<std::string> advice;
    for (const memory_mapping& mapping : memory_mappings()) {
        if (mapping.end - mapping.first != bytes)
            continue;
        std::string found;
        for (const std::string& flag : mapping.flags) {
            if (flag == "hg" || flag == "nh")
                found = flag;
        }
        advice.push_back(found);
    }
    return advice;
}

TEST(enumerator, backs_the_tables_of_a_long_listing_with_huge_pages)
{
    // The table memory is one mapping of its own once advised: huge pages where the tables that
    // the plan takes, or that are forced, hold 256 KiB or more, small pages below, and the lines
    // the same either way.
    const auto table_advice = [] {
        std::vector<std::string> advice = page_advice_of_mappings(TABLE_MEMORY);
        std::erase(advice, "");
        return advice;
    };
    // At n = 16, a copy of the shared table of 12 digits holds 4096 lines of 17 bytes; at
    // n = 15, one of 14 digits holds 16384 lines of 16, exactly HUGE_PAGES_FROM bytes, and one of
    // 13 digits half of that. The advice is that of the model's cost.
    const struct {
        std::int32_t n;
        std::int32_t ending;
        std::size_t copies;
        const char* advice;
    } forced[] = {{16, 12, 3, "nh"}, {16, 12, 4, "hg"}, {16, 12, 1, "nh"},
                  {15, 14, 1, "hg"}, {15, 13, 1, "nh"}, {15, 13, 2, "hg"}};
    for (const auto& f : forced) {
        SCOPED_TRACE("n=" + std::to_string(f.n) + ", endings of " + std::to_string(f.ending) +
                     " in " + std::to_string(f.copies) + " copies");
        tables_fit fit{};
        const listing_plan plan = plan_for(f.n, f.n, true, f.ending, f.copies);
        const listing got = list_as(plan, fit);
        ASSERT_EQ(first_difference(got.text, expected_listing(f.n, f.n, "\n")), "");
        EXPECT_EQ(table_advice(), std::vector<std::string>{f.advice});
        plan_tables tables;
        ASSERT_EQ(count_plan_tables(plan, 1, 0, tables), tables_fit::yes);
        const candidate_work work{.shared = true,
                                  .kind_of_call = call_kind::gathered,
                                  .listed_lines = 1,
                                  .line_bytes = plan.width(),
                                  .table_count = 1,
                                  .table_lines = tables.counts.lines,
                                  .copies = plan.copies,
                                  .prefixes = 1,
                                  .pieces = 1};
        EXPECT_EQ(cost_of(work, {.huge_pages = true}, MODEL_FIGURES).huge_pages,
                  std::string(f.advice) == "hg");
    }
    for (const auto& [n, max] : {std::pair{16, 6}, {20, 20}}) {
        SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
        const listing got = list_all(n, max);
        ASSERT_EQ(first_difference(got.text, expected_listing(n, max)), "");
        const bool huge = wants_huge_pages(plan_bytes(got.chosen.plan, got.chosen.tables));
        EXPECT_EQ(table_advice(), std::vector<std::string>{huge ? "hg" : "nh"});
        EXPECT_EQ(huge, n == 20);
    }
}

#endif

}  // namespace
