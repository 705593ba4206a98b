// The tables of endings, counted before they are laid out: the plan is chosen from the counts, so
// a count that differs from the table it stands for picks tables that overrun their room, or
// leaves room unused.

#include "ending_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

ending_tables t;

// The lines and runs counted for the layout's tables against those laid out, at their room and a
// byte less; tables that do not fit the table memory are refused for the reason counted.
void expect_counted_as_laid_out(const table_layout& layout, imbalance_range range)
{
    const table_counts counts = count_tables(layout, range);
    const std::size_t counted = counts.lines;
    const table_runs& runs = counts.runs;
    const tables_fit fit = lay_out_tables(t, layout, range, counts, TABLE_MEMORY, 1);
    const tables_fit expected = check_fit(layout, range, counts, TABLE_MEMORY, 1);
    if (expected != tables_fit::yes) {
        EXPECT_EQ(fit, expected);
        return;
    }
    ASSERT_EQ(fit, tables_fit::yes);
    ASSERT_EQ(counted, t.bytes / layout.width());
    std::size_t lines = 0;
    for (std::size_t i = 0; i < t.table_count; ++i)
        lines += t.table[i].line_count;
    EXPECT_EQ(lines, counted);
    std::size_t total = 0;
    std::size_t most = 0;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2) {
        const std::size_t laid_out = t.after[slot_of(imbalance)].run_count;
        EXPECT_EQ(runs.after[slot_of(imbalance)], laid_out) << "after " << imbalance;
        total += laid_out;
        most = std::max(most, laid_out);
    }
    EXPECT_EQ(runs.total, total);
    EXPECT_EQ(runs.total, t.runs_used);
    EXPECT_EQ(runs.most, most);
    if (layout.shared) {
        // Found without the table, each run as laid out, in order.
        std::size_t found[IMBALANCE_SLOTS] = {};
        const auto check = [&](std::int32_t imbalance, const run& r) {
            ASSERT_GE(imbalance, range.low);
            ASSERT_LE(imbalance, range.high);
            const endings_after& after = t.after[slot_of(imbalance)];
            std::size_t& i = found[slot_of(imbalance)];
            ASSERT_LT(i, after.run_count) << "after " << imbalance;
            const run& laid_out = t.runs[after.first_run + i++];
            EXPECT_EQ(r.first, laid_out.first) << "after " << imbalance;
            EXPECT_EQ(r.count, laid_out.count) << "after " << imbalance;
        };
        for_each_shared_run(layout.size.max_imbalance, layout.ending_length, range,
                            callback_ref<void(std::int32_t, const run&)>(check));
        for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2) {
            EXPECT_EQ(found[slot_of(imbalance)], t.after[slot_of(imbalance)].run_count)
                << "after " << imbalance;
        }
    }
    const std::size_t bytes = t.bytes;
    EXPECT_EQ(lay_out_tables(t, layout, range, counts, bytes, 1), tables_fit::yes);
    EXPECT_EQ(lay_out_tables(t, layout, range, counts, bytes - 1, 1), tables_fit::no_room);
}

TEST(ending_tables, are_counted_as_they_are_laid_out)
{
    // Every n to 16, every maximum and ending length, both layouts, after the empty prefix and
    // after prefixes that leave the imbalances off centre: the plan chooses from the counts, so a
    // count that differs from the tables it stands for picks tables that overrun their room, or
    // costs a layout by pieces that it does not list.
    struct start {
        std::int32_t position;
        std::int32_t imbalance;
    };
    constexpr start starts[] = {{1, 0}, {2, -1}, {3, 2}, {4, -3}};
    for (std::int32_t n = 1; n <= 16; ++n) {
        for (std::int32_t max = 1; max <= n; ++max) {
            const listing_size size{.length = n, .max_imbalance = max};
            for (const start s : starts) {
                if (s.position > n || s.imbalance < -max || s.imbalance > max)
                    continue;
                for (std::int32_t length = 0; length <= n - (s.position - 1); ++length) {
                    for (const bool shared : {true, false}) {
                        SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max) +
                                     " from " + std::to_string(s.position) + " at " +
                                     std::to_string(s.imbalance) + ", endings of " +
                                     std::to_string(length) + (shared ? ", shared" : ", own"));
                        const table_layout layout{.shared = shared,
                                                  .ending_length = length,
                                                  .size = size,
                                                  .line_end = "\n"};
                        expect_counted_as_laid_out(
                            layout, imbalances_after(size, s.position, s.imbalance, length));
                    }
                }
            }
        }
    }
}

TEST(ending_tables, of_long_lines_are_counted_as_they_are_laid_out)
{
    // Past n = 16 the tables hold up to 2^16 endings, in blocks whose first digits reach alike,
    // and a shared table's imbalances list up to a thousand runs each: sampled lengths and maxima
    // to n = 30, every ending length from 8 digits up, both layouts.
    for (const std::int32_t n : {17, 20, 23, 26, 30}) {
        for (std::int32_t max = 1 + n % 3; max <= n; max += 3 + max / 3) {
            for (std::int32_t length = 8; length <= MAX_ENDING_LENGTH; length += 1 + length % 2) {
                for (const bool shared : {true, false}) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max) +
                                 ", endings of " + std::to_string(length) +
                                 (shared ? ", shared" : ", own"));
                    const listing_size size{.length = n, .max_imbalance = max};
                    const table_layout layout{
                        .shared = shared, .ending_length = length, .size = size, .line_end = "\n"};
                    expect_counted_as_laid_out(layout, imbalances_after(size, 1, 0, length));
                }
            }
        }
    }
}

TEST(ending_tables, list_no_more_runs_after_one_imbalance_than_a_call_takes)
{
    // The runs after one imbalance go out in one batch, in one call of MAX_SPANS pieces at the
    // most. At n = 18, max 3, one shared table of 15 digits lists 1,061 runs after one of them,
    // and is refused; at n = 21, max 8, 1,008, and is laid out.
    const struct {
        std::int32_t n;
        std::int32_t max;
        std::size_t most;
        tables_fit fit;
    } cases[] = {{18, 3, 1061, tables_fit::too_many_runs}, {21, 8, 1008, tables_fit::yes}};
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " max=" + std::to_string(c.max));
        const listing_size size{.length = c.n, .max_imbalance = c.max};
        const table_layout layout{
            .shared = true, .ending_length = 15, .size = size, .line_end = "\n"};
        const imbalance_range range = imbalances_after(size, 1, 0, 15);
        const table_counts counts = count_tables(layout, range);
        EXPECT_EQ(counts.runs.most, c.most);
        EXPECT_EQ(lay_out_tables(t, layout, range, counts, TABLE_MEMORY, 1), c.fit);
        expect_counted_as_laid_out(layout, range);
    }
}

TEST(ending_tables, are_had_only_within_their_limits)
{
    // Each limit has its own answer, and is had at the limit: endings longer than
    // MAX_ENDING_LENGTH, more tables than MAX_TABLES (at n = 30, max 16, endings of 15 digits leave
    // 16 imbalances after the walk and endings of 14, 17), more runs than MAX_RUNS in all or
    // MAX_SPANS after one imbalance, and more lines than the room holds; each just within its limit
    // is had.
    const listing_size size{.length = 30, .max_imbalance = 16};
    const auto layout = [&](bool shared, std::int32_t ending_length) {
        return table_layout{
            .shared = shared, .ending_length = ending_length, .size = size, .line_end = "\n"};
    };
    const table_layout own = layout(false, 15);
    const table_layout longer = layout(false, 14);
    const table_layout too_long = layout(true, MAX_ENDING_LENGTH + 1);
    const table_layout longest = layout(true, MAX_ENDING_LENGTH);
    const table_layout one = layout(true, 15);
    const imbalance_range sixteen = imbalances_after(size, 1, 0, 15);
    const imbalance_range seventeen = imbalances_after(size, 1, 0, 14);
    ASSERT_EQ(imbalance_count(sixteen), 16U);
    ASSERT_EQ(imbalance_count(seventeen), 17U);
    table_runs few{};
    few.total = 16;
    few.most = 1;
    table_runs most = few;
    most.total = MAX_RUNS;
    most.most = MAX_SPANS;
    table_runs too_many = few;
    too_many.total = MAX_RUNS + 1;
    table_runs too_many_after_one = few;
    too_many_after_one.most = MAX_SPANS + 1;
    const struct {
        const char* name;
        const table_layout& layout;
        imbalance_range range;
        std::size_t lines;
        const table_runs& runs;
        std::size_t room;
        std::size_t copies;
        tables_fit fit;
    } cases[] = {
        {"within every limit", own, sixteen, 1000, few, 31000, 1, tables_fit::yes},
        {"at the most runs", own, sixteen, 1000, most, 31000, 1, tables_fit::yes},
        {"endings too long", too_long, sixteen, 1000, few, 31000, 1, tables_fit::too_long_endings},
        {"the longest endings", longest, sixteen, 1000, few, 31000, 1, tables_fit::yes},
        {"too many tables", longer, seventeen, 1000, few, 31000, 1, tables_fit::too_many_tables},
        {"too many runs", own, sixteen, 1000, too_many, 31000, 1, tables_fit::too_many_runs},
        {"too many runs after one imbalance", own, sixteen, 1000, too_many_after_one, 31000, 1,
         tables_fit::too_many_runs},
        {"a byte short of room", own, sixteen, 1000, few, 30999, 1, tables_fit::no_room},
        // 16 tables take MAX_COPIES / 16 copies each, one shared table MAX_COPIES.
        {"no copy", own, sixteen, 1000, few, 31000, 0, tables_fit::too_many_copies},
        {"the most copies of 16", own, sixteen, 1000, few, 16 * 31000, 16, tables_fit::yes},
        {"a copy too many of 16", own, sixteen, 1000, few, SIZE_MAX, 17,
         tables_fit::too_many_copies},
        {"copies a byte short of room", own, sixteen, 1000, few, 16 * 31000 - 1, 16,
         tables_fit::no_room},
        {"the most copies of one", one, sixteen, 10, few, 256 * 310, 256, tables_fit::yes},
        {"a copy too many of one", one, sixteen, 10, few, SIZE_MAX, 257,
         tables_fit::too_many_copies},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const table_counts counts{.lines = c.lines, .runs = c.runs};
        EXPECT_EQ(check_fit(c.layout, c.range, counts, c.room, c.copies), c.fit);
        // The one rule of room and copies: the most copies that it gives fit, and one more not.
        if (c.fit == tables_fit::yes || c.fit == tables_fit::no_room ||
            c.fit == tables_fit::too_many_copies) {
            const std::size_t had = most_copies(c.layout, c.range, c.lines, c.room);
            EXPECT_EQ(had >= c.copies && c.copies > 0, c.fit == tables_fit::yes) << had;
            if (had > 0) {
                EXPECT_EQ(check_fit(c.layout, c.range, counts, c.room, had), tables_fit::yes);
            }
            EXPECT_NE(check_fit(c.layout, c.range, counts, c.room, had + 1), tables_fit::yes);
        }
    }
    // No lines take no room: as many copies as may be had.
    EXPECT_EQ(most_copies(own, sixteen, 0, 0), 16U);
    EXPECT_EQ(most_copies(one, sixteen, 0, 0), MAX_COPIES);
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
