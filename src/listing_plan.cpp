#include "listing_plan.h"

#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace {

// A short listing where calls do not gather is given a budget of at most one byte for every
// LISTING_BYTES_A_BUDGET_BYTE that it lists, nor less than CONTIGUOUS_BUDGET / 8 or a quarter of
// the listing, where that is less, so that its tables hold few lines beside it: laying out a line
// of them takes a few hundred instructions, and rewriting a listed line one or two.
constexpr std::uint64_t LISTING_BYTES_A_BUDGET_BYTE = 128;

// The lines of the listing from position on, after a prefix of the given imbalance.
std::uint64_t listing_lines(std::int32_t position, std::int32_t imbalance)
{
    const ways_by_imbalance ways = ways_to_fill(position, imbalance, sequence_length);
    return std::accumulate(std::begin(ways.at), std::end(ways.at), std::uint64_t{0});
}

// Walks the prefixes from position on, after a prefix of the given imbalance, as the listing
// will but without their lines, and calls visit with the endings after each.
template <class Visit>
void replay_walk(const ending_tables& t, std::int32_t position, std::int32_t imbalance,
                 const Visit& visit)
{
    std::int32_t digits[DIGIT_SLOTS];
    char printed[MAX_SEQUENCE_LENGTH];
    walk_prefixes({digits, printed, t.prefix_length}, position, imbalance,
                  [&](std::int32_t after) { visit(t.after[after + MAX_SEQUENCE_LENGTH]); });
}

// The calls that a listing from the tables laid out in t, in copies, makes where a call takes
// only pieces that lie one after another. The prefixes are walked once without their lines, and
// batched by the rule that the listing follows; a run that begins where the piece before it in
// its batch ended joins that piece's call.
std::size_t contiguous_calls(const ending_tables& t, std::size_t copies, std::int32_t position,
                             std::int32_t imbalance)
{
    constexpr std::size_t NO_PIECE = SIZE_MAX;
    std::size_t end = NO_PIECE;  // of the batch's last piece, from the first table's first line
    std::size_t calls = 0;
    batch_fill fill{};
    replay_walk(t, position, imbalance, [&](const endings_after& after) {
        if (batch_is_full(fill, after, copies)) {
            fill = {};
            end = NO_PIECE;
        }
        const std::size_t copy = batch_take(fill, after) * t.bytes + t.tables[after.table].offset;
        const run& first = t.runs[after.first_run];
        const run& last = t.runs[after.first_run + after.run_count - 1];
        calls += after.run_count - (copy + first.first * t.width == end ? 1 : 0);
        end = copy + (last.first + last.count) * t.width;
    });
    return calls;
}

// Lays out the tables of the longest endings of the layout, from the longest that the walk
// leaves down, that fit room; returns that length, 0 where none does.
std::int32_t lay_out_longest(ending_tables& t, table_layout layout, std::int32_t position,
                             std::int32_t imbalance, std::size_t room)
{
    layout.ending_length = std::min(sequence_length - (position - 1), MAX_ENDING_LENGTH);
    for (; layout.ending_length > 0; --layout.ending_length) {
        const imbalance_range range = imbalances_after(position, imbalance, layout.ending_length);
        if (lay_out_tables(t, layout, range, room) == tables_fit::yes)
            break;
    }
    return layout.ending_length;
}

// Contiguous: tables of their own of the longest endings within budget, in one copy, or one
// shared table of the longest endings that leave room for two copies, in as many copies as fit,
// where its calls, counted while it stands laid out, are fewer. A shared table's lines mostly
// come in runs with gaps between them, a call each, and only where they are the whole of it do
// its copies join.
listing_plan plan_contiguous(ending_tables& t, listing_plan plan, std::int32_t position,
                             std::int32_t imbalance, std::size_t budget, std::size_t cache)
{
    const std::size_t shared_budget =
        std::min({budget, SHARED_CONTIGUOUS_BUDGET, planned_cache(cache) / 4 * 3});
    const auto shared_copies = [&] {
        return std::clamp<std::size_t>(shared_budget / t.bytes, 1, MAX_COPIES);
    };
    plan.shared = true;
    const std::int32_t shared_length =
        lay_out_longest(t, plan, position, imbalance, shared_budget / 2);
    const std::size_t shared_calls =
        shared_length > 0 ? contiguous_calls(t, shared_copies(), position, imbalance) : 0;
    plan.shared = false;
    const std::int32_t own_length = lay_out_longest(t, plan, position, imbalance, budget);
    const std::size_t own_calls =
        own_length > 0 ? contiguous_calls(t, 1, position, imbalance) : SIZE_MAX;
    plan.shared = shared_length > 0 && shared_calls < own_calls;
    plan.ending_length = plan.shared ? shared_length : own_length;
    plan.copies = 1;
    if (plan.shared) {
        lay_out_longest(t, plan, position, imbalance, shared_budget / 2);
        plan.copies = shared_copies();
    }
    return plan;
}

}  // namespace

ways_by_imbalance ways_to_fill(std::int32_t position, std::int32_t imbalance, std::int32_t last)
{
    constexpr std::int32_t most = MAX_SEQUENCE_LENGTH;
    std::uint64_t ways[2 * most + 3] = {};  // by imbalance + most + 1, a zero either side
    ways[imbalance + most + 1] = 1;
    for (std::int32_t left = last - (position - 1); left > 0; --left) {
        std::uint64_t next[2 * most + 3] = {};
        for (std::int32_t at = most + 1 - max_imbalance; at <= most + 1 + max_imbalance; ++at)
            next[at] = ways[at - 1] + ways[at + 1];
        std::copy(std::begin(next), std::end(next), std::begin(ways));
    }
    ways_by_imbalance by_imbalance{};
    std::copy(std::begin(ways) + 1, std::end(ways) - 1, std::begin(by_imbalance.at));
    return by_imbalance;
}

std::size_t listing_budget(std::int32_t position, std::int32_t imbalance, std::size_t width,
                           batch_calls calls)
{
    if (calls == batch_calls::gathered)
        return GATHERED_BUDGET;
    const std::uint64_t bytes = listing_lines(position, imbalance) * width;
    const std::uint64_t least = std::min<std::uint64_t>(CONTIGUOUS_BUDGET / 8, bytes / 4);
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        CONTIGUOUS_BUDGET, std::max(bytes / LISTING_BYTES_A_BUDGET_BYTE, least)));
}

plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                             std::size_t cache, std::string_view line_end)
{
    const std::size_t width = static_cast<std::size_t>(sequence_length) + line_end.size();
    plan_candidate cheapest{{{true, 0, width, line_end}, 1, batch_calls::gathered}, {}, {}};
    std::uint64_t least = UINT64_MAX;
    for_each_candidate(position, imbalance, std::min(budget, TABLE_MEMORY), cache, line_end, least,
                       [&](const plan_candidate& candidate) {
                           if (candidate.cost.total() < least) {
                               least = candidate.cost.total();
                               cheapest = candidate;
                           }
                       });
    return cheapest;
}

void lay_out_chosen(ending_tables& t, const listing_plan& plan, std::int32_t position,
                    std::int32_t imbalance)
{
    // With no room even for the shortest endings, the whole line is walked, and each line is a
    // table's one line of the empty ending.
    if (plan.ending_length == 0)
        lay_out_tables(t, plan, imbalances_after(position, imbalance, 0), TABLE_MEMORY);
    else
        lay_out_plan(t, plan, position, imbalance);
}

listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls)
{
    if (calls == batch_calls::gathered) {
        const listing_plan plan = cheapest_plan(position, imbalance, budget, cache, line_end).plan;
        lay_out_chosen(t, plan, position, imbalance);
        return plan;
    }
    const std::size_t width = static_cast<std::size_t>(sequence_length) + line_end.size();
    listing_plan plan = plan_contiguous(t, {{true, 0, width, line_end}, 1, calls}, position,
                                        imbalance, std::min(budget, CONTIGUOUS_BUDGET), cache);
    if (plan.ending_length == 0) {
        plan = {{true, 0, width, line_end}, 1, calls};
        lay_out_chosen(t, plan, position, imbalance);
    }
    return plan;
}

tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan, std::int32_t position,
                        std::int32_t imbalance)
{
    if (plan.ending_length < 0 || plan.ending_length > sequence_length - (position - 1))
        return tables_fit::too_long_endings;
    if (plan.copies == 0)
        return tables_fit::too_many_copies;
    const imbalance_range range = imbalances_after(position, imbalance, plan.ending_length);
    const tables_fit fit = lay_out_tables(t, plan, range, TABLE_MEMORY / plan.copies);
    if (fit == tables_fit::yes && plan.copies > MAX_COPIES / t.table_count)
        return tables_fit::too_many_copies;
    return fit;
}
