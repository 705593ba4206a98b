// How a listing is laid out: the plan, chosen before the walk begins, and the tables that it calls
// for; and the candidates that the model of plan_cost.h costs, and the cheapest of them.
#pragma once

#include "ending_tables.h"
#include "output.h"
#include "plan_cost.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// How a listing lays out its lines: the walk fills the first digits of each line, and tables of
// endings, laid out in copies, give the rest, written out by calls of the kind given.
struct listing_plan : table_layout {
    std::size_t copies;  // of each table
    call_kind kind_of_call;
};

// Whether two plans make the same choice: the layout, the ending length and the copies.
[[nodiscard]] constexpr bool same_choice(const listing_plan& a, const listing_plan& b) noexcept
{
    return a.shared == b.shared && a.ending_length == b.ending_length && a.copies == b.copies;
}

// What a plan is chosen for: the listing, from where it starts, and how it is to be written out
// on what machine. The plan depends on nothing else.
struct plan_request {
    listing_size size;
    std::int32_t position = 1;  // of the listing's first digit, 1 to size.length + 1, after
    std::int32_t imbalance = 0;  // that of the digits before it, within size.max_imbalance
    std::size_t budget = TABLE_MEMORY;  // bytes of table memory at the most; past TABLE_MEMORY,
                                        // TABLE_MEMORY
    std::string_view line_end = LINE_END;
    call_kind kind_of_call = SYSTEM_CALLS;
    plan_machine machine{};
    model_figures figures = MODEL_FIGURES;
};

// The lines of a listing of that size from position on, 1 to size.length + 1, after a prefix of
// the given imbalance, within size.max_imbalance.
[[nodiscard]] std::uint64_t listing_lines(listing_size size, std::int32_t position,
                                          std::int32_t imbalance);

// A plan's tables, for a listing from some position on after a prefix of some imbalance: the
// imbalances that can stand after its walk, and what one copy holds.
struct plan_tables {
    imbalance_range range;
    table_counts counts;
};

// Counts the tables of a plan chosen by hand, for listing from position on, 1 to
// plan.size.length + 1, after a prefix of the given imbalance, within plan.size.max_imbalance,
// without a line written: too_long_endings, and nothing counted, where its endings are longer
// than the digits left or than MAX_ENDING_LENGTH.
[[nodiscard]] tables_fit count_plan_tables(const listing_plan& plan, std::int32_t position,
                                           std::int32_t imbalance, plan_tables& tables);

// The bytes of every copy of a plan's tables, as counted.
[[nodiscard]] inline std::uint64_t plan_bytes(const listing_plan& plan, const plan_tables& tables)
{
    return std::uint64_t{tables.counts.lines} * plan.width() * plan.copies;
}

// Lays out in t one copy of a plan's tables, as counted: whether they fit TABLE_MEMORY, with
// their copies, and MAX_COPIES, and if not why, as check_fit says.
[[nodiscard]] tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan,
                                      const plan_tables& tables);

// A candidate of the plan: its tables, what it would do, and what the model says it costs.
struct plan_candidate {
    listing_plan plan;
    plan_tables tables;
    candidate_work work;
    plan_cost cost;
};

// The candidates for the listing asked for: both layouts, each ending length whose tables fit
// the budget with their runs, and each number of copies that most_copies allows in the budget,
// from one up, each costed by cost_of on the machine asked for by its figures, with its calls
// counted as the output layer makes them where they do not gather; visit is called with each,
// and returns the bound from then on. Those that cost the least bound so far or more may be
// passed over unvisited.
void for_each_candidate(const plan_request& request, std::uint64_t bound_ps,
                        callback_ref<std::uint64_t(const plan_candidate&)> visit);

// The candidate that costs least by the model, of those that for_each_candidate visits, the first
// visited of those that cost the same; where none fits the budget, the plan that walks the whole
// line, from the table of the empty ending, its work and cost not counted.
[[nodiscard]] plan_candidate cheapest_plan(const plan_request& request);

// Where calls take only pieces that lie one after another, the pieces that the lines valid after
// one imbalance make, from its table's copy: its first run and its last, whose bytes may join
// those of the prefixes before and after it, and the runs between them, which join none.
struct imbalance_pieces {
    std::size_t first_offset;  // from the start of the copy of every table that it takes
    std::size_t first_bytes;
    std::size_t last_offset;
    std::size_t last_bytes;
    std::size_t runs;
    pieces_apart between;

    // The next run of its lines, offset bytes into the copy, bytes long.
    void add_run(std::size_t offset, std::size_t bytes) noexcept;
};

// The pieces that a listing from position on, after a prefix of the given imbalance, takes from
// one copy of the tables that a layout calls for, for the imbalances in range, by
// slot_of(imbalance), and where those lie in the copies.
struct listing_pieces {
    listing_size size;
    std::int32_t prefix_length;
    imbalance_range range;
    std::size_t table_count;
    std::size_t bytes;  // of one copy of every table
    endings_after after[IMBALANCE_SLOTS];  // their first_run not kept
    imbalance_pieces of[IMBALANCE_SLOTS];
};

// Finds those pieces, for tables of those counts, with nothing laid out: for one shared table,
// from its runs as for_each_shared_run finds them; for tables of their own, each one run, from
// how many lines each holds.
void find_pieces(const table_layout& layout, imbalance_range range, const table_counts& counts,
                 listing_pieces& pieces);

// The calls that a listing of those pieces, from tables in copies, makes where a call takes only
// pieces that lie one after another, as contiguous_calls makes them, and the bytes that they copy
// into a block first, counted by walking the prefixes once without their lines.
struct contiguous_count {
    std::uint64_t calls;
    std::uint64_t staged_bytes;
};

// Where a count may stop: once what is sure of it costs enough_ps or more, its calls and the
// bytes that they copy priced by figures as cost_of prices them (calls_cost_ps, staged_cost_ps).
// Without figures, never.
struct count_limit {
    const model_figures* figures = nullptr;
    std::uint64_t enough_ps = UINT64_MAX;
};

// The count, which may stop at the limit and then gives what is sure by then, no more calls and
// bytes copied than the listing makes: the calls made so far and one for each batch past the one
// open that the prefixes left to the table most asked for still need, and the bytes copied so far
// and those of the short runs apart of the prefixes left, which are always copied.
[[nodiscard]] contiguous_count count_contiguous_calls(const listing_pieces& pieces,
                                                      std::size_t copies, std::int32_t position,
                                                      std::int32_t imbalance,
                                                      const count_limit& limit = {});

// No more than that listing makes in any number of copies, worked out from the pieces without
// walking the prefixes: the runs between a prefix's first and last lie next to no other piece,
// and make at least the calls that contiguous_calls::fewest_calls_apart gives.
[[nodiscard]] contiguous_count
least_contiguous_calls(const listing_pieces& pieces, std::int32_t position, std::int32_t imbalance);
