// The tables of endings, counted before they are laid out: the plan is chosen from the counts, so
// a count that differs from the table it stands for picks tables that overrun their room, or
// leaves room unused.

#include "ending_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ending_tables t;

// The lines counted for the plan's tables against those laid out, at their room and a byte less.
void expect_counted_as_laid_out(const listing_plan& plan, imbalance_range range)
{
    const std::size_t counted = count_table_lines(plan, range);
    const std::size_t bytes = lay_out_tables(t, plan, range, TABLE_MEMORY);
    ASSERT_EQ(counted, bytes / plan.width);
    if (bytes == 0)
        return;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < t.table_count; ++i)
        lines += t.tables[i].line_count;
    EXPECT_EQ(lines, counted);
    EXPECT_EQ(lay_out_tables(t, plan, range, bytes), bytes);
    EXPECT_EQ(lay_out_tables(t, plan, range, bytes - 1), 0U);
}

TEST(ending_tables, are_counted_as_they_are_laid_out)
{
    // Every n to 16, every maximum and ending length, both layouts and both limits on the number
    // of tables, after the empty prefix and after prefixes that leave the imbalances off centre.
    struct start {
        std::int32_t position;
        std::int32_t imbalance;
    };
    constexpr start starts[] = {{1, 0}, {2, -1}, {3, 2}, {4, -3}};
    constexpr batch_calls calls[] = {batch_calls::gathered, batch_calls::contiguous};
    for (std::int32_t n = 1; n <= 16; ++n) {
        for (std::int32_t max = 1; max <= n; ++max) {
            sequence_length = n;
            max_imbalance = max;
            for (const start s : starts) {
                if (s.position > n || s.imbalance < -max || s.imbalance > max)
                    continue;
                for (std::int32_t length = 0; length <= n - (s.position - 1); ++length) {
                    for (const batch_calls call : calls) {
                        for (const bool shared : {true, false}) {
                            SCOPED_TRACE(
                                "n=" + std::to_string(n) + " max=" + std::to_string(max) +
                                " from " + std::to_string(s.position) + " at " +
                                std::to_string(s.imbalance) + ", endings of " +
                                std::to_string(length) + (shared ? ", shared" : ", own") +
                                (call == batch_calls::gathered ? ", gathered" : ", contiguous"));
                            const listing_plan plan{
                                shared, length, 1, static_cast<std::size_t>(n) + 1, "\n", call};
                            expect_counted_as_laid_out(
                                plan, imbalances_after(s.position, s.imbalance, length));
                        }
                    }
                }
            }
        }
    }
}

TEST(ending_tables, of_their_own_are_had_for_ten_imbalances_gathered_and_sixteen_contiguous)
{
    // Gathered, copies make the calls large, and tables of their own are had for at most ten
    // imbalances; contiguous, where the calls carry twice the tables' bytes over their number, for
    // at most sixteen. At n = 30, max 10, endings of 11 digits leave 10 imbalances after the walk
    // and endings of 10 leave 11; at max 16, endings of 15 leave 16 and endings of 14, 17.
    sequence_length = 30;
    struct row {
        std::int32_t max;
        std::int32_t length;
        std::int32_t imbalances;
        batch_calls calls;
        bool had;
    };
    for (const row& r : {row{10, 11, 10, batch_calls::gathered, true},
                         row{10, 10, 11, batch_calls::gathered, false},
                         row{10, 10, 11, batch_calls::contiguous, true},
                         row{16, 15, 16, batch_calls::contiguous, true},
                         row{16, 14, 17, batch_calls::contiguous, false}}) {
        SCOPED_TRACE("max " + std::to_string(r.max) + ", endings of " + std::to_string(r.length));
        max_imbalance = r.max;
        const imbalance_range range = imbalances_after(1, 0, r.length);
        ASSERT_EQ((range.high - range.low) / 2 + 1, r.imbalances);
        const listing_plan own{false, r.length, 1, 31, "\n", r.calls};
        EXPECT_EQ(count_table_lines(own, range) > 0, r.had);
        listing_plan shared = own;
        shared.shared = true;
        EXPECT_GT(count_table_lines(shared, range), 0U);
    }
}

TEST(ending_tables, count_the_endings_within_a_reach)
{
    // Against a count of every ending of each length by how far it goes down and up.
    for (std::int32_t length = 0; length <= MAX_ENDING_LENGTH; ++length) {
        for (std::int32_t down = -1; down <= length + 1; ++down) {
            for (std::int32_t up = -1; up <= length + 1; ++up) {
                std::size_t expected = 0;
                for (unsigned bits = 0; bits < 1u << length; ++bits) {
                    std::int32_t imbalance = 0;
                    bool within = down >= 0 && up >= 0;
                    for (std::int32_t place = length - 1; place >= 0; --place) {
                        imbalance += (bits >> place) & 1 ? 1 : -1;
                        within = within && imbalance >= -down && imbalance <= up;
                    }
                    expected += within ? 1 : 0;
                }
                EXPECT_EQ(endings_within(length, down, up), expected)
                    << "length " << length << ", down " << down << ", up " << up;
            }
        }
    }
}

TEST(batch, is_full_at_its_span_limit_and_its_last_copy)
{
    // A batch's spans go to one call, in an array of MAX_SPANS: the lines after an imbalance join
    // it only while their runs fit, to the last span, and only while a copy of their table is
    // free. No listing fills a batch to the span, so a limit off by one would overrun the array
    // unseen there.
    struct fill_case {
        std::size_t spans_taken;
        std::size_t runs;
        std::size_t copies_taken;
        bool full;
    };
    constexpr std::size_t copies = 3;
    const fill_case cases[] = {
        {0, 1, 0, false},
        {MAX_SPANS - 4, 4, 0, false},  // to the last span
        {MAX_SPANS - 3, 4, 0, true},  // one span too many
        {MAX_SPANS - 1, 1, 2, false},
        {MAX_SPANS, 1, 0, true},
        {0, MAX_SPANS, 0, false},
        {0, 1, copies - 1, false},  // the last free copy
        {0, 1, copies, true},
    };
    for (const fill_case& c : cases) {
        batch_fill fill{};
        fill.spans = c.spans_taken;
        fill.copies_taken[2] = c.copies_taken;
        const endings_after after{2, 0, c.runs, 10};
        EXPECT_EQ(batch_is_full(fill, after, copies), c.full)
            << c.spans_taken << " spans and " << c.copies_taken << " copies taken, " << c.runs
            << " runs more";
        if (!c.full) {
            EXPECT_EQ(batch_take(fill, after), c.copies_taken);
            EXPECT_LE(fill.spans, MAX_SPANS);
            EXPECT_EQ(fill.copies_taken[2], c.copies_taken + 1);
        }
    }
}

}  // namespace
