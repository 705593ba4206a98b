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
    std::uint64_t busiest;  // prefixes that take the table most asked for
    std::uint64_t fewest_calls;  // the cost of no more calls than any number of copies makes
    std::uint64_t least;  // that any number of copies can cost, as least_with_more_copies gives
};

// The fewest batches that the length's tables in copies make: each takes a table's copies at the
// most, and no more prefixes than that of those that take the one most asked for.
inline std::uint64_t fewest_batches(const candidate_length& c, std::size_t copies)
{
    return (c.busiest + copies - 1) / copies;
}

// The least that a candidate costs with as many copies as the one costed, or more, where no
// number of copies calls for less than fewest_calls: its rewrites and lines laid out only grow
// with more copies, its pages grow but where they come to lie on huge pages, and the bytes that
// it copies before a call are none at the least.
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
// of the given imbalance, within budget bytes of table memory, for calls of the given kind:
// those whose one copy fits, cheapest least first; returns how many are in lengths. Where calls
// do not gather, tables of their own keep one copy, so that the lines of a prefix ending in 0
// and of the next, ending in 1, lie one after another.
std::size_t candidate_lengths(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                              std::size_t cache, std::string_view line_end, batch_calls calls,
                              candidate_length (&lengths)[2 * MAX_ENDING_LENGTH]);

// The pieces that the lines valid after one imbalance make, from its table's copy: its first
// run and its last, whose bytes may join those of the prefixes before and after it, and what
// the runs between them, which join none, do to the calls.
struct imbalance_pieces {
    std::size_t first_at;  // from the start of the copy of every table that it takes
    std::size_t first_bytes;
    std::size_t last_at;
    std::size_t last_bytes;
    std::size_t runs;
    // Between them: where none is of STAGED_PIECE bytes or more, all their bytes, copied into
    // one block after another; otherwise the bytes of the runs before the first of those long
    // runs, the calls from it to the last, and the bytes of the runs after it.
    bool long_between;
    std::size_t bytes_before;
    std::uint64_t calls_between;
    std::size_t bytes_after;
    std::uint64_t staged_between;
    std::size_t long_between_runs;
};

// The pieces that a listing from position on, after a prefix of the given imbalance, takes from
// one copy of the tables that a layout calls for, for the imbalances in range, by imbalance +
// MAX_SEQUENCE_LENGTH, and where those lie in the copies.
struct listing_pieces {
    std::int32_t prefix_length;
    imbalance_range range;
    std::size_t table_count;
    std::size_t bytes;  // of one copy of every table
    endings_after after[2 * MAX_SEQUENCE_LENGTH + 1];
    imbalance_pieces at[2 * MAX_SEQUENCE_LENGTH + 1];
};

// Finds those pieces, where the tables, with the runs that count_table_runs counts for them, fit
// room as lay_out_tables says, with nothing laid out: for one shared table, from its runs as
// for_each_shared_run finds them; for tables of their own, each one run, from how many lines each
// holds. In pieces.after, first_run is not kept.
tables_fit find_pieces(const table_layout& layout, imbalance_range range, const table_runs& runs,
                       std::size_t room, listing_pieces& pieces);

// The calls that a listing of those pieces, from tables in copies, makes where a call takes only
// pieces that lie one after another, as contiguous_call_of takes them, and the bytes that they
// copy into a block first, counted by walking the prefixes once without their lines. The count
// may stop once the calls are sure to reach enough_calls, with at least that many: those made so
// far, and one for each batch that the prefixes left to the table most asked for need.
struct contiguous_count {
    std::uint64_t calls;
    std::uint64_t staged_bytes;
};
contiguous_count count_contiguous_calls(const listing_pieces& pieces, std::size_t copies,
                                        std::int32_t position, std::int32_t imbalance,
                                        std::uint64_t enough_calls = UINT64_MAX);

// No more than that listing makes in any number of copies, worked out from the pieces without
// walking the prefixes: the runs between a prefix's first and last lie next to no other piece,
// so each long one takes a call, and the short ones are copied, at most STAGING_BYTES to a call.
contiguous_count least_contiguous_calls(const listing_pieces& pieces, std::int32_t position,
                                        std::int32_t imbalance);

// The runs that the prefixes from position on, after a prefix of the given imbalance, list from
// tables laid out for endings of ending_length digits, with runs after each imbalance.
std::uint64_t count_pieces(std::int32_t position, std::int32_t imbalance,
                           std::int32_t ending_length, imbalance_range range,
                           const std::size_t (&runs_after)[2 * MAX_SEQUENCE_LENGTH + 1]);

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
    const std::size_t count = candidate_lengths(position, imbalance, budget, cache, line_end,
                                                batch_calls::gathered, lengths);
    for (const candidate_length& c : std::span(lengths, count)) {
        if (c.least >= bound)
            break;  // and so does every length after it
        if (least_with_runs(c, bound) >= bound)
            continue;  // spared counting its runs
        const table_runs runs = count_table_runs(c.layout, c.range);
        if (check_fit(c.layout, c.range, c.work.table_lines, runs, budget) != tables_fit::yes)
            continue;
        candidate_work work = c.work;
        work.pieces =
            count_pieces(position, imbalance, c.layout.ending_length, c.range, runs.after);
        for (work.copies = 1; work.copies <= c.most_copies; ++work.copies) {
            const plan_cost cost = cost_of(work);
            if (least_with_more_copies(cost, c.fewest_calls) >= bound)
                break;
            visit(plan_candidate{{c.layout, work.copies, batch_calls::gathered}, work, cost});
        }
    }
}

// The candidates as for_each_candidate gives them, where calls take only pieces that lie one
// after another: their calls are counted by count_contiguous_calls from their pieces, as
// find_pieces finds them, and a count stops where the candidate comes to cost bound. Tables of
// their own are taken first: they have one copy, so one count, and they are mostly the cheapest,
// which spares counting the copies of a shared table whose least, from its pieces, is more.
template <class Visit>
void for_each_contiguous_candidate(std::int32_t position, std::int32_t imbalance,
                                   std::size_t budget, std::size_t cache, std::string_view line_end,
                                   const std::uint64_t& bound, const Visit& visit)
{
    candidate_length lengths[2 * MAX_ENDING_LENGTH];
    const std::size_t count = candidate_lengths(position, imbalance, budget, cache, line_end,
                                                batch_calls::contiguous, lengths);
    for (const bool shared : {false, true}) {
        for (const candidate_length& c : std::span(lengths, count)) {
            if (c.layout.shared != shared || c.least >= bound || least_with_runs(c, bound) >= bound)
                continue;
            const table_runs runs = count_table_runs(c.layout, c.range);
            candidate_work work = c.work;
            work.pieces =
                count_pieces(position, imbalance, c.layout.ending_length, c.range, runs.after);
            listing_pieces pieces;
            if (least_with_more_copies(cost_of(work), c.fewest_calls) >= bound ||
                find_pieces(c.layout, c.range, runs, budget, pieces) != tables_fit::yes)
                continue;
            const contiguous_count least = least_contiguous_calls(pieces, position, imbalance);
            for (work.copies = 1; work.copies <= c.most_copies; ++work.copies) {
                work.calls = 0;
                work.staged_bytes = 0;
                if (least_with_more_copies(cost_of(work), c.fewest_calls) >= bound)
                    break;
                work.calls = std::max(least.calls, fewest_batches(c, work.copies));
                work.staged_bytes = least.staged_bytes;
                const plan_cost at_least = cost_of(work);
                if (at_least.total() >= bound)
                    continue;
                // The calls that take it to bound, past which they need not be counted.
                const std::uint64_t enough_calls =
                    work.calls + (bound - at_least.total()) / MODEL_FIGURES.call + 1;
                const contiguous_count counted =
                    count_contiguous_calls(pieces, work.copies, position, imbalance, enough_calls);
                if (counted.calls >= enough_calls)
                    continue;
                work.calls = counted.calls;
                work.staged_bytes = counted.staged_bytes;
                visit(plan_candidate{
                    {c.layout, work.copies, batch_calls::contiguous}, work, cost_of(work)});
            }
        }
    }
}

// The candidate that costs least by the model for calls of the given kind, of those that
// for_each_candidate or for_each_contiguous_candidate visits; where none fits budget, the plan
// that walks the whole line, from tables of the empty ending.
plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                             std::size_t cache, std::string_view line_end, batch_calls calls);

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
// where none is reported), with its tables left laid out in t, one copy of each: the candidate
// that costs least by the model for calls of the given kind, as cheapest_plan gives it. Where no
// tables fit, the whole line is walked.
listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls);
