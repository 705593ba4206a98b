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

}  // namespace
