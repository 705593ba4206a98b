// The tables of line endings that the listing's lines come from. The last digits of a line depend
// only on the imbalance before them, so each table holds, in increasing order, the endings of a
// chosen length that are valid after some of the imbalances that can stand there, each already
// laid out as a whole line. One shared table serves every imbalance, whose lines are then a few
// runs of it; or each imbalance has a table of its own, one run.
//
// The tables are kept in copies, and a copy's lines are rewritten in place for each prefix that
// takes it, only in the prefix digits that changed since it was last written out.
#pragma once

#include "huge_pages.h"
#include "output.h"
#include "sequence_lister.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

// The longest ending tabulated. A table's lines are walked in blocks of their last half, 8
// digits, whose reaches are counted once (ending_tables.cpp); and 2^16 lines of 31 bytes are 2 MiB,
// half the table memory.
inline constexpr std::int32_t MAX_ENDING_LENGTH = 16;

// The most tables: one for each imbalance, where each has its own. Contiguous, a call carries
// about twice the tables' bytes over their number, and 16 keep it above an eighth of them.
inline constexpr std::size_t MAX_TABLES = 16;

// Copies in all, more than any tables but the shortest ones need.
inline constexpr std::size_t MAX_COPIES = 256;

// Where an imbalance's entry stands in the arrays kept for every imbalance that a listing can
// reach, -MAX_SEQUENCE_LENGTH to MAX_SEQUENCE_LENGTH.
inline constexpr std::size_t IMBALANCE_SLOTS = 2 * MAX_SEQUENCE_LENGTH + 1;
[[nodiscard]] constexpr std::size_t slot_of(std::int32_t imbalance) noexcept
{
    const std::int32_t slot = imbalance + MAX_SEQUENCE_LENGTH;
    return static_cast<std::size_t>(slot);
}

// The most runs of lines for all imbalances together, and for one: the runs of one prefix go out
// in one batch, in one call.
inline constexpr std::size_t MAX_RUNS = std::size_t{1} << 14;
inline constexpr std::size_t MAX_SPANS = OUTPUT_GATHER;

// Room for every copy of every table. Pages never touched are never resident.
inline constexpr std::size_t TABLE_MEMORY = std::size_t{4} << 20;

// One digit more of the ways to stand at each place of a window, first to last, from the ways to
// stand at each a digit before: from the place below, by a step up, or from the one above, by a
// step down. The places either side of the window hold no ways, before and after.
template <class Count, std::size_t PLACES>
constexpr void step_ways(Count (&ways)[PLACES], std::size_t first, std::size_t last) noexcept
{
    Count next[PLACES] = {};
    for (std::size_t place = first; place <= last; ++place)
        next[place] = ways[place - 1] + ways[place + 1];
    std::copy(std::begin(next), std::end(next), std::begin(ways));
}

// The imbalances that can stand after the walked digits, from low to high in steps of two.
struct imbalance_range {
    std::int32_t low;
    std::int32_t high;
};

// The number of imbalances in range, each with a table of its own where they have one.
constexpr std::size_t imbalance_count(imbalance_range range) noexcept
{
    const std::int32_t count = (range.high - range.low) / 2 + 1;
    return static_cast<std::size_t>(count);
}

// The bytes of a line of a listing of that size: its digits and line_end.
[[nodiscard]] constexpr std::size_t line_width(listing_size size,
                                               std::string_view line_end) noexcept
{
    return static_cast<std::size_t>(size.length) + line_end.size();
}

// How the tables of a listing of some size are laid out: one shared table for every imbalance
// after the walked digits, or one table for each; the endings of ending_length digits, 0 to
// size.length, each laid out as a whole line of size.length digits and line_end.
struct table_layout {
    bool shared;
    std::int32_t ending_length;
    listing_size size;
    std::string_view line_end;

    // The bytes of a line.
    [[nodiscard]] constexpr std::size_t width() const noexcept
    {
        return line_width(size, line_end);
    }

    // The digits of a line that come before its ending: those that the walk fills.
    [[nodiscard]] constexpr std::int32_t prefix_length() const noexcept
    {
        return size.length - ending_length;
    }
};

// The tables that the layout calls for after the imbalances in range.
constexpr std::size_t table_count(const table_layout& layout, imbalance_range range) noexcept
{
    return layout.shared ? 1 : imbalance_count(range);
}

// Lines of a table, from first on, that are valid after one imbalance and follow each other.
struct run {
    std::size_t first;
    std::size_t count;
};

// A copy of a table, and the prefix digits that its lines hold now.
struct table_copy {
    char* first_line;
    char prefix[MAX_SEQUENCE_LENGTH];
};

// A table of endings, in copies that stand one after another in `copies`.
struct ending_table {
    std::size_t offset;  // of its first line from the first table's, in every copy
    std::size_t line_count;
    std::size_t first_copy;
};

// Where the lines valid after one imbalance stand: a table, the runs of its lines, and how many
// lines they hold.
struct endings_after {
    std::size_t table;
    std::size_t first_run;
    std::size_t run_count;
    std::size_t line_count;
};

// The tables laid out for one listing, with their copies and runs.
struct ending_tables {
    // Every copy of every table, from the start of a huge page.
    alignas(HUGE_PAGE_ALIGNMENT) char lines[TABLE_MEMORY];
    std::int32_t prefix_length;  // the digits of each line that the walk fills
    std::size_t width;
    std::size_t bytes;  // of one copy of every table
    std::size_t table_count;
    std::size_t copies_each;
    ending_table table[MAX_TABLES];
    table_copy copies[MAX_COPIES];
    std::size_t runs_used;
    run runs[MAX_RUNS];
    endings_after after[IMBALANCE_SLOTS];  // by slot_of(imbalance)
};

// The imbalances that can stand, in a listing of that size, after a walk from position, 1 to
// size.length + 1, at the given imbalance, within size.max_imbalance, to where endings of
// ending_length digits, 0 to size.length - (position - 1), begin: within size.max_imbalance, and
// of the right parity.
[[nodiscard]] imbalance_range imbalances_after(listing_size size, std::int32_t position,
                                               std::int32_t imbalance, std::int32_t ending_length);

// The number of endings of length digits, 0 to MAX_ENDING_LENGTH, that never take the imbalance
// more than down below, nor more than up above, the imbalance where they begin; none where down
// or up is negative.
[[nodiscard]] std::size_t endings_within(std::int32_t length, std::int32_t down, std::int32_t up);

// The runs of lines that each imbalance in range lists from one copy of the tables that a layout
// calls for: one for each imbalance from tables of their own, and from one shared table a run
// wherever the lines valid after an imbalance begin again.
struct table_runs {
    std::size_t after[IMBALANCE_SLOTS];  // by slot_of(imbalance)
    std::size_t total;
    std::size_t most;  // after one imbalance
};

// What one copy of the tables that a layout calls for holds, for the imbalances in range, as
// lay_out_tables lays them out: counted, without a line written.
struct table_counts {
    std::size_t lines;
    table_runs runs;
};

// The lines of one copy of the tables, counted; the layout's endings are 0 to MAX_ENDING_LENGTH
// digits, here and in count_table_runs and count_tables.
[[nodiscard]] std::size_t count_table_lines(const table_layout& layout, imbalance_range range);
[[nodiscard]] table_runs count_table_runs(const table_layout& layout, imbalance_range range);
[[nodiscard]] table_counts count_tables(const table_layout& layout, imbalance_range range);

// A callable taken by reference for the length of a call, with no copy and no allocation: what
// the walks of the tables and the plan's candidates are given to call.
template <class Signature>
class callback_ref;

template <class Result, class... Args>
class callback_ref<Result(Args...)> {
  public:
    template <class Call>
    explicit callback_ref(const Call& call) noexcept
        : call_(&call), invoke_([](const void* c, Args... args) -> Result {
              return (*static_cast<const Call*>(c))(args...);
          })
    {
    }

    Result operator()(Args... args) const { return invoke_(call_, args...); }

  private:
    const void* call_;
    Result (*invoke_)(const void*, Args...);
};

// Calls visit with the imbalance and the run of each run of lines of one shared table of the
// endings of ending_length digits, 0 to MAX_ENDING_LENGTH, for the imbalances in range, no
// imbalance past limit, as lay_out_tables lays it out, found without a line written: the runs of
// each imbalance in order.
void for_each_shared_run(std::int32_t limit, std::int32_t ending_length, imbalance_range range,
                         callback_ref<void(std::int32_t, const run&)> visit);

// The most copies of each of the tables that the layout calls for, for the imbalances in range,
// that MAX_COPIES in all allows.
[[nodiscard]] constexpr std::size_t copies_allowed(const table_layout& layout,
                                                   imbalance_range range) noexcept
{
    return MAX_COPIES / table_count(layout, range);
}

// The most copies of those tables, lines lines in one copy of them all, that room bytes hold and
// MAX_COPIES allows: 0 where one copy is more than room. The one rule of room and copies, for the
// plan's candidates and for check_fit alike.
[[nodiscard]] constexpr std::size_t most_copies(const table_layout& layout, imbalance_range range,
                                                std::size_t lines, std::size_t room) noexcept
{
    const std::size_t allowed = copies_allowed(layout, range);
    return lines == 0 ? allowed : std::min(room / (lines * layout.width()), allowed);
}

// Whether tables of those counts are had within room bytes in copies each, and if not, why:
// endings longer than MAX_ENDING_LENGTH, more tables than MAX_TABLES, more runs than MAX_RUNS in
// all or than MAX_SPANS after one imbalance, which go to one call, no copy or more than
// MAX_COPIES in all, or more lines than room holds. The one place where these limits are checked.
enum class tables_fit {
    yes,
    too_long_endings,
    too_many_tables,
    too_many_runs,
    no_room,
    too_many_copies
};
[[nodiscard]] tables_fit check_fit(const table_layout& layout, imbalance_range range,
                                   const table_counts& counts, std::size_t room,
                                   std::size_t copies);

// Lays out, at the start of t.lines, one copy of the tables that the layout calls for, for the
// imbalances in range, each line with a prefix of zeros, where check_fit says that tables of the
// counts, those that count_tables gives for them, fit room bytes (TABLE_MEMORY where that is
// less) in copies each; their bytes are then t.bytes. Their copies are not made yet.
[[nodiscard]] tables_fit lay_out_tables(ending_tables& t, const table_layout& layout,
                                        imbalance_range range, const table_counts& counts,
                                        std::size_t room, std::size_t copies);

// Makes the further copies of the tables laid out in t's first bytes, copies in all, each
// holding zeros for its prefix.
void make_copies(ending_tables& t, std::size_t copies);

// Digits written with one store: as wide as a store of a general register on 64-bit machines.
// A rewrite stores a prefix's digits a store at a time from its end back to its first changed
// digit, and a prefix shorter than that whole, as two stores of half or a quarter as many that
// meet or overlap.
inline constexpr std::size_t STORE_DIGITS = 8;

// Rewrites, in every line of the copy, the prefix digits that differ from prefix, which holds
// t.prefix_length digits as printed.
void bring_up_to_date(const ending_tables& t, table_copy& copy, std::size_t line_count,
                      const char* prefix);

// What a batch has taken so far: copies of each table, and spans of lines.
struct batch_fill {
    std::size_t copies_taken[MAX_TABLES];
    std::size_t spans;
};

// Whether a batch must go out before the lines valid after one imbalance can join it: no copy of
// their table is left, or their runs would take more spans than one call.
[[nodiscard]] inline bool batch_is_full(const batch_fill& fill, const endings_after& after,
                                        std::size_t copies)
{
    return fill.copies_taken[after.table] == copies || fill.spans + after.run_count > MAX_SPANS;
}

// Joins those lines to the batch, with a span for each run; returns the copy of their table that
// they take, the next one.
[[nodiscard]] inline std::size_t batch_take(batch_fill& fill, const endings_after& after)
{
    fill.spans += after.run_count;
    return fill.copies_taken[after.table]++;
}
