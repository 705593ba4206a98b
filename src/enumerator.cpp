// The listing walks the first digits of each line as a search, and takes the rest from tables of
// the endings valid after each imbalance, each laid out as a whole line. For each prefix that it
// reaches, the walk takes a free copy of its imbalance's table, rewrites in its lines only the
// prefix digits that changed since that copy was last written out, and adds the copy's runs of
// lines to a batch. When no copy is free, the batch goes out with one writev(2), straight from
// where the lines lie: a line costs one 8-byte store, and its bytes are never copied. A batch of
// one shared table carries all of its copies; one of tables of their own, the share of them that
// batch_share_permille gives, 0.28 at 10 tables. Where the system has no such call, a call takes
// the pieces that lie one after another. The plan, the layout, the ending length and the copies,
// is chosen for each listing, from its start, the system's calls, the processor's second-level
// cache and the table memory, as the model of plan_cost.h finds cheapest, with the calls counted
// as they will be made where they do not gather. A long listing's tables lie on huge pages where
// the system has them, so that laying them out takes a few traps into the system, not hundreds.
// A long listing into a pipe first widens it, so that the writer does not wait for its reader
// every 64 KiB (pipe_size.h).

#include "enumerator.h"

#include "cache_size.h"
#include "ending_tables.h"
#include "huge_pages.h"
#include "listing_plan.h"
#include "output.h"
#include "pipe_size.h"
#include "prefix_walk.h"
#include "write_cost.h"

#include <cstring>
#include <span>

namespace {

ending_tables laid_out;

// The batch: the lines to be written out, in order, from the copies that it has taken so far.
struct batch {
    batch_fill fill;
    std::span<const char> spans[MAX_SPANS];
};

batch out;

// Writes out the batch; every copy is free to be rewritten afterwards.
void write_batch()
{
    output_write({out.spans, out.fill.spans});
    out.fill = {};
}

// Adds the prefix, printed, with every ending valid after imbalance to the batch, and counts
// them.
void print_endings(const char* prefix, std::int32_t imbalance)
{
    const endings_after& after = laid_out.after[slot_of(imbalance)];
    if (batch_is_full(out.fill, after, laid_out.copies_each))
        write_batch();
    const ending_table& table = laid_out.table[after.table];
    std::span<const char>* span = out.spans + out.fill.spans;
    table_copy& copy = laid_out.copies[table.first_copy + batch_take(out.fill, after)];
    bring_up_to_date(laid_out, copy, table.line_count, prefix);
    const std::size_t width = laid_out.width;
    for (const run& r : std::span(laid_out.runs + after.first_run, after.run_count))
        *span++ = {copy.first_line + r.first * width, r.count * width};
    sequence_count += static_cast<std::int32_t>(after.line_count);
}

// Lists from the tables laid out, in copies, from position on after the digits before it in
// digits, no prefix past limit.
void list_laid_out(std::int32_t digits[], std::int32_t position, std::int32_t imbalance,
                   std::int32_t limit, std::size_t copies)
{
    make_copies(laid_out, copies);
    // The prefix as printed: the digits given, then those that the walk chooses.
    char prefix[MAX_SEQUENCE_LENGTH];
    for (std::int32_t p = 1; p < position; ++p)
        prefix[p - 1] = static_cast<char>('0' + digits[p]);
    out.fill = {};
    walk_prefixes({.digits = digits,
                   .printed = prefix,
                   .last = laid_out.prefix_length,
                   .max_imbalance = limit},
                  position, imbalance,
                  [&prefix](std::int32_t after) { print_endings(prefix, after); });
    write_batch();
}

// Lists with a plan and its tables, as counted, on a machine whose second-level cache is cache
// bytes as reported.
tables_fit list_planned(std::int32_t digits[], std::int32_t position, std::int32_t imbalance,
                        const listing_plan& plan, const plan_tables& planned, std::size_t cache)
{
    // Advised before anything is laid out, so that the advice comes before the first touch.
    advise_huge_pages(laid_out.lines, sizeof laid_out.lines,
                      wants_huge_pages(plan_bytes(plan, planned)));
    const tables_fit fit = lay_out_plan(laid_out, plan, planned);
    if (fit != tables_fit::yes)
        return fit;
    output_ready_for(listing_lines(plan.size, position, imbalance) * plan.width(),
                     wanted_pipe_bytes(cache));
    list_laid_out(digits, position, imbalance, plan.size.max_imbalance, plan.copies);
    return fit;
}

}  // namespace

plan_candidate list_sequences_within(std::int32_t digits[], const plan_request& request)
{
    const plan_candidate chosen = cheapest_plan(request);
    static_cast<void>(list_planned(digits, request.position, request.imbalance, chosen.plan,
                                   chosen.tables, request.machine.cache));
    return chosen;
}

tables_fit list_sequences_as(std::int32_t digits[], std::int32_t position, std::int32_t imbalance,
                             const listing_plan& plan)
{
    plan_tables planned;
    const tables_fit counted = count_plan_tables(plan, position, imbalance, planned);
    if (counted != tables_fit::yes)
        return counted;
    return list_planned(digits, position, imbalance, plan, planned, machine_cache_bytes);
}

void list_sequences(std::int32_t digits[], std::int32_t position, std::int32_t imbalance)
{
    list_sequences_within(digits,
                          {.size = {.length = sequence_length, .max_imbalance = max_imbalance},
                           .position = position,
                           .imbalance = imbalance,
                           .machine = {.cache = machine_cache_bytes},
                           .figures = with_measured_write(MODEL_FIGURES, machine_write_ps)});
}
