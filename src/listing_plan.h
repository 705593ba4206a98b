// How a listing is laid out: the plan, chosen before the walk begins, and the tables that it calls
// for; and the candidates that the model of plan_cost.h costs, and the cheapest of them.
#pragma once

#include "ending_tables.h"
#include "plan_cost.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

// How the system takes a batch of lines: gathered from wherever its pieces lie, by writev(2), or
// in calls that each take pieces lying one after another.
enum class batch_calls { gathered, contiguous };

// The longest line end that a listing takes: "\r\n", as Windows text ends its lines.
inline constexpr std::size_t MAX_LINE_END = 2;

// How a listing lays out its lines: the walk fills the first digits of each line, and tables of
// endings, laid out in copies, give the rest.
struct listing_plan : table_layout {
    std::size_t copies;  // of each table
    batch_calls calls;
};

// Where writev(2) gathers each batch, the most bytes of table memory that one shared table and
// its copies take in a long listing, and a third of what tables of their own take (see
// plan_listing); where calls do not gather, one shared table keeps within it too. With the shared
// table's copies, which are rewritten whole in turn, within 768 KiB, their rewrites stay in a
// second-level cache of 1 MiB; a smaller cache lowers that bound to three quarters of it.
inline constexpr std::size_t GATHERED_BUDGET = std::size_t{768} << 10;

// Where calls take only pieces that lie one after another (Windows), the most bytes of table
// memory: there each imbalance mostly has a table of its own, in one copy, in order of imbalance,
// so that the lines of a prefix ending in 0 and of the next, ending in 1, lie one after another,
// and a call carries about twice the tables' bytes over their number. One shared table there
// keeps within GATHERED_BUDGET and three quarters of the cache, as its copies are each
// rewritten whole in turn. Measured on an AMD EPYC with 512 KiB of second-level cache, rewriting 8
// bytes of each 32-byte line in place within 4 MiB took 0.94 times as long as memset of the same
// bytes in 1 MiB; under Wine on an Intel Xeon with 2 MiB, three copies of 248 KiB listed n = 30,
// max 30 and 20, in 0.51 times the time of two copies of 1984 KiB.
inline constexpr std::size_t CONTIGUOUS_BUDGET = std::size_t{4} << 20;

// The budget that the program gives a listing from position on, after a prefix of the given
// imbalance, whose lines are width bytes: GATHERED_BUDGET or CONTIGUOUS_BUDGET, as calls gather or
// not, for a long listing, and for a short one a small share of its bytes, so that its tables
// cost little beside it, down to a quarter of them at the least.
std::size_t listing_budget(std::int32_t position, std::int32_t imbalance, std::size_t width,
                           batch_calls calls);

// A candidate of the plan, with what it would do and what the model says it costs.
struct plan_candidate {
    listing_plan plan;
    candidate_work work;
    plan_cost cost;
};

// The ways to fill the positions from position to last, after a prefix of the given imbalance,
// that stay within the limits, by the imbalance where they end (+ MAX_SEQUENCE_LENGTH).
struct ways_by_imbalance {
    std::uint64_t at[2 * MAX_SEQUENCE_LENGTH + 1];
};
ways_by_imbalance ways_to_fill(std::int32_t position, std::int32_t imbalance, std::int32_t last);

// Those ways, whatever the imbalance where they end.
std::uint64_t ways_total(std::int32_t position, std::int32_t imbalance, std::int32_t last);

// The candidates for listing from position on, after a prefix of the given imbalance, within
// budget bytes of table memory, where writev(2) gathers each batch: each layout, each ending
// length whose tables fit with their runs, and each number of copies that fits, from one up,
// costed by cost_of; visit is called with each. An ending length whose one copy alone, laid out
// and its pages touched, costs bound or more is passed over: visit may lower bound as it goes.
template <class Visit>
void for_each_candidate(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                        std::size_t cache, std::string_view line_end, const std::uint64_t& bound,
                        const Visit& visit)
{
    const std::size_t width = static_cast<std::size_t>(sequence_length) + line_end.size();
    const std::int32_t left = sequence_length - (position - 1);
    const std::uint64_t listed = ways_total(position, imbalance, sequence_length);
    // Tables of their own first, and shorter endings before longer: the cheapest of them mostly
    // come early, so that bound spares the rest.
    for (const bool shared : {false, true}) {
        for (std::int32_t length = 1; length <= std::min(left, MAX_ENDING_LENGTH); ++length) {
            const table_layout layout{shared, length, width, line_end};
            const imbalance_range range = imbalances_after(position, imbalance, length);
            const std::size_t table_lines = count_table_lines(layout, range);
            const ways_by_imbalance prefixes =
                ways_to_fill(position, imbalance, sequence_length - length);
            candidate_work work{shared, listed, width, table_count(layout, range), table_lines, 1,
                                0,      0,      cache};
            for (std::int32_t at = range.low; at <= range.high; at += 2)
                work.prefixes += prefixes.at[at + MAX_SEQUENCE_LENGTH];
            // One copy costs the least of any number but for its calls, and a run for each
            // prefix is the fewest: so counting the runs, the dearest part of a candidate, is
            // spared where that alone costs bound.
            work.pieces = work.prefixes;
            const plan_cost least = cost_of(work);
            if (least.total() - least.calls >= bound)
                continue;
            const table_runs runs = count_table_runs(layout, range);
            if (check_fit(layout, range, table_lines, runs, budget) != tables_fit::yes)
                continue;
            work.pieces = 0;
            for (std::int32_t at = range.low; at <= range.high; at += 2)
                work.pieces +=
                    prefixes.at[at + MAX_SEQUENCE_LENGTH] * runs.after[at + MAX_SEQUENCE_LENGTH];
            const std::size_t most_copies =
                std::min(budget / (table_lines * width), MAX_COPIES / work.tables);
            for (work.copies = 1; work.copies <= most_copies; ++work.copies) {
                const listing_plan plan{layout, work.copies, batch_calls::gathered};
                visit(plan_candidate{plan, work, cost_of(work)});
            }
        }
    }
}

// The candidate that costs least by the model, of those that for_each_candidate visits; where
// none fits budget, the plan that walks the whole line, from tables of the empty ending.
plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                             std::size_t cache, std::string_view line_end);

// Lays out in t one copy of the tables of a plan chosen by hand, for listing from position on,
// after a prefix of the given imbalance, as the benchmark forces one: whether its tables fit
// TABLE_MEMORY, with their copies, and MAX_COPIES, and if not why.
tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan, std::int32_t position,
                        std::int32_t imbalance);

// The plan for listing from position on, after a prefix of the given imbalance, as
// list_sequences_within describes, on a machine whose second-level cache holds cache bytes (0
// where none is reported), with its tables left laid out in t, one copy of each. The rules of
// today choose it, not yet the model: gathered, one shared table of the longest endings that fit
// in at least two copies, within budget (at most GATHERED_BUDGET) and three quarters of the
// cache, or tables of their own for at most ten imbalances, within three times budget, of the
// ending length and copies that their own model finds cheapest, one shared table wherever it
// rewrites few lines that are not listed; contiguous, tables of their own of the longest endings
// within budget (at most CONTIGUOUS_BUDGET), in one copy, or one shared table in copies where it
// makes fewer calls, counted while each stands laid out. Where no tables fit, the whole line is
// walked.
listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls);
