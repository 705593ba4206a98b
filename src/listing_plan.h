// How a listing is laid out: the plan, chosen before the walk begins, and the tables that it calls
// for; and the candidates that the model of plan_cost.h costs, and the cheapest of them.
#pragma once

#include "ending_tables.h"
#include "plan_cost.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// How the system takes a batch of lines: gathered from wherever its pieces lie, by writev(2), or
// in calls that each take pieces lying one after another.
enum class batch_calls { gathered, contiguous };

// The longest line end that a listing takes: "\r\n", as Windows text ends its lines.
inline constexpr std::size_t MAX_LINE_END = 2;

// The bytes of a line of the listing: sequence_length digits and line_end.
inline std::size_t line_width(std::string_view line_end)
{
    return static_cast<std::size_t>(sequence_length) + line_end.size();
}

// How a listing lays out its lines: the walk fills the first digits of each line, and tables of
// endings, laid out in copies, give the rest.
struct listing_plan : table_layout {
    std::size_t copies;  // of each table
    batch_calls calls;
};

// Where calls take only pieces that lie one after another (Windows), the most bytes of table
// memory that one shared table and its copies take in a long listing, and three quarters of the
// cache where that is less: its copies are rewritten whole in turn, so within 768 KiB their
// rewrites stay in a second-level cache of 1 MiB.
inline constexpr std::size_t SHARED_CONTIGUOUS_BUDGET = std::size_t{768} << 10;

// There, the most bytes of table memory: each imbalance mostly has a table of its own, in one
// copy, in order of imbalance, so that the lines of a prefix ending in 0 and of the next, ending
// in 1, lie one after another, and a call carries about twice the tables' bytes over their
// number. Measured on an AMD EPYC with 512 KiB of second-level cache, rewriting 8 bytes of each
// 32-byte line in place within 4 MiB took 0.94 times as long as memset of the same bytes in
// 1 MiB; under Wine on an Intel Xeon with 2 MiB, three copies of 248 KiB listed n = 30, max 30
// and 20, in 0.51 times the time of two copies of 1984 KiB.
inline constexpr std::size_t CONTIGUOUS_BUDGET = std::size_t{4} << 20;

// The budget of table memory that the program gives a listing from position on, after a prefix
// of the given imbalance, whose lines are width bytes. Where calls gather, all of TABLE_MEMORY:
// the model weighs what tables cost beside the listing. Where they do not, CONTIGUOUS_BUDGET for a
// long listing, and for a short one a small share of its bytes, so that its tables cost little
// beside it, down to a quarter of them at the least.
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

// One layout and ending length of the candidates for a listing, with its work counted for one
// copy, before its runs are: a run for each prefix, the fewest it can have.
struct candidate_length {
    table_layout layout;
    imbalance_range range;
    candidate_work work;
    std::size_t most_copies;  // that fit the budget and MAX_COPIES
    std::uint64_t fewest_calls;  // cost of the calls of the most copies, the fewest of any number
    std::uint64_t least;  // that any number of copies can cost, as least_with_more_copies gives
};

// The least that a candidate costs with as many copies as the one costed, or more, where no
// number of copies calls for less than fewest_calls: its rewrites and lines laid out only grow
// with more copies, and its pages grow but where they come to lie on huge pages.
inline std::uint64_t least_with_more_copies(const plan_cost& cost, std::uint64_t fewest_calls)
{
    const std::uint64_t pages =
        cost.huge_pages ? cost.pages : std::min(cost.pages, MODEL_FIGURES.huge_page);
    return cost.rewrites + cost.laid_out + cost.prefixes + cost.pieces + pages + fewest_calls;
}

// The least that any number of copies of the length's tables costs with a run for each prefix,
// and so no more than with the runs that they have; bound where that is bound or more.
std::uint64_t least_with_runs(const candidate_length& c, std::uint64_t bound);

// The layouts and ending lengths of the candidates for listing from position on, after a prefix
// of the given imbalance, within budget bytes of table memory, where writev(2) gathers each
// batch: those whose one copy fits, cheapest least first; returns how many are in lengths.
std::size_t candidate_lengths(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                              std::size_t cache, std::string_view line_end,
                              candidate_length (&lengths)[2 * MAX_ENDING_LENGTH]);

// The candidates for listing from position on, after a prefix of the given imbalance, within
// budget bytes of table memory, where writev(2) gathers each batch: each layout, each ending
// length whose tables fit with their runs, and each number of copies that fits, from one up,
// costed by cost_of; visit is called with each. Those that cost bound or more may be passed over
// unvisited, and visit may lower bound as it goes: lengths are taken cheapest least first, so
// that the runs of few are counted.
template <class Visit>
void for_each_candidate(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                        std::size_t cache, std::string_view line_end, const std::uint64_t& bound,
                        const Visit& visit)
{
    candidate_length lengths[2 * MAX_ENDING_LENGTH];
    const std::size_t count =
        candidate_lengths(position, imbalance, budget, cache, line_end, lengths);
    for (const candidate_length& c : std::span(lengths, count)) {
        if (c.least >= bound)
            break;  // and so does every length after it
        if (least_with_runs(c, bound) >= bound)
            continue;  // spared counting its runs
        const table_runs runs = count_table_runs(c.layout, c.range);
        if (check_fit(c.layout, c.range, c.work.table_lines, runs, budget) != tables_fit::yes)
            continue;
        const ways_by_imbalance prefixes =
            ways_to_fill(position, imbalance, sequence_length - c.layout.ending_length);
        candidate_work work = c.work;
        work.pieces = 0;
        for (std::int32_t at = c.range.low; at <= c.range.high; at += 2)
            work.pieces +=
                prefixes.at[at + MAX_SEQUENCE_LENGTH] * runs.after[at + MAX_SEQUENCE_LENGTH];
        for (work.copies = 1; work.copies <= c.most_copies; ++work.copies) {
            const plan_cost cost = cost_of(work);
            if (least_with_more_copies(cost, c.fewest_calls) >= bound)
                break;
            visit(plan_candidate{{c.layout, work.copies, batch_calls::gathered}, work, cost});
        }
    }
}

// The candidate that costs least by the model, of those that for_each_candidate visits; where
// none fits budget, the plan that walks the whole line, from tables of the empty ending.
plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                             std::size_t cache, std::string_view line_end);

// The bytes of every copy of the tables of a plan chosen by hand, for listing from position on,
// after a prefix of the given imbalance; 0 where its endings are too long to be had.
std::uint64_t plan_memory(const listing_plan& plan, std::int32_t position, std::int32_t imbalance);

// Lays out in t one copy of the tables of a plan chosen by hand, for listing from position on,
// after a prefix of the given imbalance, as the benchmark forces one: whether its tables fit
// TABLE_MEMORY, with their copies, and MAX_COPIES, and if not why.
tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan, std::int32_t position,
                        std::int32_t imbalance);

// The plan for listing from position on, after a prefix of the given imbalance, as
// list_sequences_within describes, on a machine whose second-level cache holds cache bytes (0
// where none is reported), with its tables left laid out in t, one copy of each. Where calls
// gather, the candidate that costs least by the model (cheapest_plan), laid out once. Where they
// do not, by the rules that the model does not yet cover: tables of their own of the longest
// endings within budget (at most CONTIGUOUS_BUDGET), in one copy, or one shared table in copies
// where it makes fewer calls, counted while each stands laid out. Where no tables fit, the whole
// line is walked.
listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls);
