// The plan's model of what a listing costs, and the candidates that it is asked about: a fault
// here lists every line right, only slower, so nothing that compares output would see it.

#include "listing_plan.h"
#include "plan_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace {

// A candidate of a listing of 2^30 lines of 31 bytes, its tables holding lines lines in copies.
candidate_work work_of(bool shared, std::size_t tables, std::size_t lines, std::size_t copies,
                       std::size_t cache)
{
    return {shared,  std::uint64_t{1} << 30,
            31,      tables,
            lines,   copies,
            1 << 17, 1 << 17,
            cache,   false,
            0,       0};
}

TEST(plan_cost, rewrites_cost_more_as_their_copies_pass_the_cache)
{
    // What is rewritten between two rewrites of one copy costs the least within three quarters
    // of the cache for one shared table, whose copies are all rewritten in turn, and within a
    // quarter for tables of their own, whose edges are rewritten seldom; more and more to the
    // whole of it, more again to twice the cache, and more again to four times. A 1 MiB cache
    // here, lines of 31 bytes: one shared table in 4 copies, and tables of their own in one. Of
    // 16 tables of their own, a batch rewrites a fifth: 4 MiB of them rewrite 0.8 MiB in between,
    // and are not reckoned past twice the cache.
    const struct {
        bool shared;
        std::size_t tables;
        std::size_t lines;  // of one copy
        std::uint64_t to_cache_permille;
        std::uint64_t past_cache_permille;
        std::uint64_t past_twice_cache_permille;
    } cases[] = {
        {true, 1, 1024, 0, 0, 0},           {true, 1, 6342, 0, 0, 0},
        {true, 1, 7399, 500, 0, 0},         {true, 1, 8456, 999, 0, 0},
        {true, 1, 8457, 1000, 0, 0},        {true, 1, 12685, 1000, 500, 0},
        {true, 1, 16913, 1000, 1000, 0},    {true, 1, 25370, 1000, 1000, 500},
        {true, 1, 33826, 1000, 1000, 1000}, {false, 1, 8456, 0, 0, 0},
        {false, 1, 21141, 500, 0, 0},       {false, 1, 33825, 999, 0, 0},
        {false, 1, 50738, 1000, 500, 0},    {false, 1, 101476, 1000, 1000, 500},
        {false, 16, 135300, 733, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.shared ? "shared, " : "own, ") + std::to_string(c.tables) + " tables, " +
                     std::to_string(c.lines) + " lines");
        const plan_cost cost =
            cost_of(work_of(c.shared, c.tables, c.lines, c.shared ? 4 : 1, 1 << 20));
        EXPECT_NEAR(static_cast<double>(cost.to_cache_permille),
                    static_cast<double>(c.to_cache_permille), 1);
        EXPECT_NEAR(static_cast<double>(cost.past_cache_permille),
                    static_cast<double>(c.past_cache_permille), 1);
        EXPECT_NEAR(static_cast<double>(cost.past_twice_cache_permille),
                    static_cast<double>(c.past_twice_cache_permille), 1);
        EXPECT_EQ(cost.rewrites,
                  cost.rewritten_lines *
                      (MODEL_FIGURES.rewrite +
                       (MODEL_FIGURES.rewrite_to_cache * cost.to_cache_permille +
                        MODEL_FIGURES.rewrite_past_cache * cost.past_cache_permille +
                        MODEL_FIGURES.rewrite_past_twice_cache * cost.past_twice_cache_permille) /
                           1000));
    }
    // Past the cache a rewrite keeps costing more: a larger cache never costs a layout more.
    for (const std::size_t lines : {std::size_t{4096}, std::size_t{16384}, std::size_t{65536}}) {
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(std::to_string(lines) + " lines");
            std::uint64_t before = UINT64_MAX;
            for (const std::size_t cache : {256U << 10, 512U << 10, 1U << 20, 2U << 20}) {
                const std::uint64_t rewrites =
                    cost_of(work_of(shared, 1, lines, 3, cache)).rewrites;
                EXPECT_LE(rewrites, before) << cache;
                before = rewrites;
            }
            EXPECT_LT(cost_of(work_of(shared, 1, lines, 3, 2 << 20)).rewrites,
                      cost_of(work_of(shared, 1, lines, 3, 256 << 10)).rewrites);
        }
    }
}

TEST(plan_cost, takes_a_machine_that_reports_no_cache_to_have_1_mib)
{
    // And one that reports less than any core has, 256 KiB.
    for (const std::size_t lines : {std::size_t{3000}, std::size_t{6000}, std::size_t{12000}}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        EXPECT_EQ(cost_of(work_of(true, 1, lines, 3, 0)).total(),
                  cost_of(work_of(true, 1, lines, 3, 1 << 20)).total());
        EXPECT_EQ(cost_of(work_of(true, 1, lines, 3, 64 << 10)).total(),
                  cost_of(work_of(true, 1, lines, 3, 256 << 10)).total());
        EXPECT_GT(cost_of(work_of(true, 1, lines, 3, 256 << 10)).total(),
                  cost_of(work_of(true, 1, lines, 3, 2 << 20)).total());
    }
}

TEST(plan_cost, counts_the_rewrites_and_calls_of_each_layout)
{
    // One shared table is rewritten whole for each prefix, and a batch takes one copy for each;
    // tables of their own rewrite the lines that they list, and a batch carries 1.6 / tables^0.75
    // of their bytes in one or two copies, a fifth more in three or more, all of them for one
    // table: 0.70 for 3 tables, 0.28 for 10.
    const plan_cost shared = cost_of(work_of(true, 1, 8192, 3, 0));
    EXPECT_EQ(shared.rewritten_lines, std::uint64_t{8192} << 17);
    EXPECT_EQ(shared.call_count, ((std::uint64_t{1} << 17) + 2) / 3);
    for (const int tables : {1, 2, 3, 5, 10, 16}) {
        for (const std::size_t copies : {1U, 2U, 3U, 6U}) {
            SCOPED_TRACE(std::to_string(tables) + " tables, " + std::to_string(copies) + " copies");
            const double share =
                std::min(1.0, 1.6 / std::pow(tables, 0.75) * (copies >= 3 ? 1.2 : 1.0));
            const plan_cost own =
                cost_of(work_of(false, static_cast<std::size_t>(tables),
                                8192 * static_cast<std::size_t>(tables), copies, 0));
            EXPECT_EQ(own.rewritten_lines, std::uint64_t{1} << 30);
            const double bytes = std::ldexp(31.0, 30);
            EXPECT_NEAR(static_cast<double>(own.call_count),
                        bytes / (share * static_cast<double>(own.memory)),
                        0.01 * static_cast<double>(own.call_count));
        }
    }
}

TEST(plan_cost, weighs_each_count_by_its_figure)
{
    // Each term is its count times the machine's figure: a term left out, or weighed by another
    // figure, moves the plan. Tables of 256 KiB or more lie on huge pages where the program has
    // them, a page of 2 MiB for the price of one.
    const model_figures ones{1, 0, 0, 0, 10, 100, 1000, 10000, 70000, 100000, 30000, 2048};
    for (const std::size_t lines : {std::size_t{1024}, std::size_t{8192}}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        candidate_work work = work_of(true, 1, lines, 3, 1 << 20);
        work.pieces = 5 << 20;  // runs of the shared table, beyond one for each prefix
        const plan_cost cost = cost_of(work, ones);
        EXPECT_EQ(cost.rewrites, cost.rewritten_lines);
        EXPECT_EQ(cost.prefixes, work.prefixes * 10);
        EXPECT_EQ(cost.further_pieces, work.pieces - work.prefixes);
        EXPECT_EQ(cost.pieces, cost.further_pieces * 100);
        EXPECT_EQ(cost.calls, cost.call_count * 1000);
        EXPECT_EQ(cost.memory, lines * 31 * 3);
        EXPECT_EQ(cost.huge_pages, HUGE_PAGES_HAD && cost.memory >= HUGE_PAGES_FROM);
        if (cost.huge_pages) {
            EXPECT_EQ(cost.page_count, (cost.memory + (2 << 20) - 1) >> 21);
            EXPECT_EQ(cost.pages, cost.page_count * 70000);
        } else {
            EXPECT_EQ(cost.page_count, (cost.memory + 4095) / 4096);
            EXPECT_EQ(cost.pages, cost.page_count * 10000);
        }
        EXPECT_EQ(cost.laid_out, lines * (100000 + 2 * 30000));
        EXPECT_EQ(cost.staged, 0U);
        EXPECT_EQ(cost.total(), cost.rewrites + cost.prefixes + cost.pieces + cost.calls +
                                    cost.pages + cost.laid_out);
        // A call takes at most 1024 pieces.
        EXPECT_GE(cost.call_count, work.pieces / 1024);

        // Where calls take only pieces that lie one after another, they and the bytes copied
        // before them are as counted, whatever the pieces.
        work.contiguous = true;
        work.calls = 12345;
        work.staged_bytes = 3 << 20;
        const plan_cost contiguous = cost_of(work, ones);
        EXPECT_EQ(contiguous.call_count, 12345U);
        EXPECT_EQ(contiguous.calls, 12345U * 1000);
        EXPECT_EQ(contiguous.staged, (3U << 20) * 2);
        EXPECT_EQ(contiguous.total(),
                  cost.total() - cost.calls + contiguous.calls + contiguous.staged);
    }
#ifdef __linux__
    EXPECT_TRUE(HUGE_PAGES_HAD);
#endif
}

TEST(plan_candidates, are_every_layout_ending_and_number_of_copies_that_fit)
{
    // From one copy to the most that the memory and MAX_COPIES allow, for each layout and each
    // ending length whose tables may be had: the plan cannot take what it was never shown.
    const std::size_t budgets[] = {TABLE_MEMORY, 1 << 16};
    for (const auto& [n, max] : {std::pair{30, 10}, {20, 20}, {24, 5}, {9, 3}}) {
        for (const std::size_t budget : budgets) {
            SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max) + " budget " +
                         std::to_string(budget));
            sequence_length = n;
            max_imbalance = max;
            std::map<std::pair<bool, int>, std::size_t> copies_seen;
            for_each_candidate(1, 0, budget, 0, "\n", UINT64_MAX, [&](const plan_candidate& c) {
                std::size_t& seen = copies_seen[{c.plan.shared, c.plan.ending_length}];
                EXPECT_EQ(c.plan.copies, seen + 1);
                seen = c.plan.copies;
            });
            for (const bool shared : {true, false}) {
                for (int length = 1; length <= std::min(n, MAX_ENDING_LENGTH); ++length) {
                    const table_layout layout{shared, length, static_cast<std::size_t>(n) + 1,
                                              "\n"};
                    const imbalance_range range = imbalances_after(1, 0, length);
                    const std::size_t lines = count_table_lines(layout, range);
                    const bool fits =
                        check_fit(layout, range, lines, count_table_runs(layout, range), budget) ==
                        tables_fit::yes;
                    const std::size_t most = fits
                                                 ? std::min(budget / (lines * layout.width),
                                                            MAX_COPIES / table_count(layout, range))
                                                 : 0;
                    const auto seen = copies_seen.find({shared, length});
                    EXPECT_EQ(seen == copies_seen.end() ? 0 : seen->second, most)
                        << (shared ? "shared" : "own") << ", endings of " << length;
                }
            }
        }
    }
}

}  // namespace
