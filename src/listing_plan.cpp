#include "listing_plan.h"

#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace {

// Where calls do not gather, a short listing is given a budget of at most one byte for every
// LISTING_BYTES_A_BUDGET_BYTE that it lists, so that its tables hold few lines beside it: laying
// out a line of them takes a few hundred instructions, and rewriting a listed line one or two.
// Counted with callgrind at n = 20, max 20, the whole run took 11.4 million instructions with the
// whole budget, and 4.5 million with 172 KiB. Nor is it given less than CONTIGUOUS_BUDGET / 8, or
// a quarter of the listing, where that is less: tables of their own are kept in one copy there,
// so their batches, and their calls, would shrink with them.
constexpr std::uint64_t LISTING_BYTES_A_BUDGET_BYTE = 128;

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

// Lays out the tables of the longest endings of the layout, from its ending length down, whose
// lines and runs fit room; returns that length, 0 where none does.
std::int32_t lay_out_longest_within(ending_tables& t, table_layout layout, std::int32_t position,
                                    std::int32_t imbalance, std::size_t room)
{
    for (; layout.ending_length > 0; --layout.ending_length) {
        const imbalance_range range = imbalances_after(position, imbalance, layout.ending_length);
        if (lay_out_tables(t, layout, range, room) == tables_fit::yes)
            break;
    }
    return layout.ending_length;
}

// With no room even for the shortest endings, the whole line is walked: lays out the one table
// of the empty ending, each of its lines a whole line, and makes it the plan's layout.
void lay_out_empty_ending(ending_tables& t, listing_plan& plan, std::int32_t position,
                          std::int32_t imbalance)
{
    plan.shared = true;
    plan.ending_length = 0;
    lay_out_tables(t, plan, imbalances_after(position, imbalance, 0), TABLE_MEMORY);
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
    plan.ending_length = std::min(sequence_length - (position - 1), MAX_ENDING_LENGTH);
    plan.shared = true;
    const std::int32_t shared_length =
        lay_out_longest_within(t, plan, position, imbalance, shared_budget / 2);
    const std::size_t shared_calls =
        shared_length > 0 ? contiguous_calls(t, shared_copies(), position, imbalance) : 0;
    plan.shared = false;
    const std::int32_t own_length = lay_out_longest_within(t, plan, position, imbalance, budget);
    const std::size_t own_calls =
        own_length > 0 ? contiguous_calls(t, 1, position, imbalance) : SIZE_MAX;
    plan.shared = shared_length > 0 && shared_calls < own_calls;
    plan.ending_length = plan.shared ? shared_length : own_length;
    plan.copies = 1;
    if (plan.ending_length == 0) {
        lay_out_empty_ending(t, plan, position, imbalance);
        plan.copies = shared_copies();
    } else if (plan.shared) {
        lay_out_longest_within(t, plan, position, imbalance, shared_budget / 2);
        plan.copies = shared_copies();
    }
    return plan;
}

}  // namespace

namespace {

// The ways to fill positions one by one from position on, after a prefix of the given imbalance:
// those that stay within the limits, by imbalance + MAX_SEQUENCE_LENGTH + 1, a zero either side.
class ways_walk {
  public:
    explicit ways_walk(std::int32_t imbalance) { ways_[imbalance + MOST + 1] = 1; }

    // Fills one position more.
    void step()
    {
        std::uint64_t next[2 * MOST + 3] = {};
        for (std::int32_t at = MOST + 1 - max_imbalance; at <= MOST + 1 + max_imbalance; ++at)
            next[at] = ways_[at - 1] + ways_[at + 1];
        std::copy(std::begin(next), std::end(next), std::begin(ways_));
    }

    // The ways that end at an imbalance in range.
    std::uint64_t within(imbalance_range range) const
    {
        std::uint64_t ways = 0;
        for (std::int32_t at = range.low; at <= range.high; at += 2)
            ways += ways_[at + MOST + 1];
        return ways;
    }

    // The ways, whatever the imbalance where they end.
    std::uint64_t total() const
    {
        return std::accumulate(std::begin(ways_), std::end(ways_), std::uint64_t{0});
    }

    ways_by_imbalance by_imbalance() const
    {
        ways_by_imbalance ways{};
        std::copy(std::begin(ways_) + 1, std::end(ways_) - 1, std::begin(ways.at));
        return ways;
    }

  private:
    static constexpr std::int32_t MOST = MAX_SEQUENCE_LENGTH;
    std::uint64_t ways_[2 * MOST + 3] = {};
};

}  // namespace

namespace {

// The ways to fill the positions from position to last, walked.
ways_walk walk_to(std::int32_t position, std::int32_t imbalance, std::int32_t last)
{
    ways_walk walk(imbalance);
    for (std::int32_t left = last - (position - 1); left > 0; --left)
        walk.step();
    return walk;
}

}  // namespace

ways_by_imbalance ways_to_fill(std::int32_t position, std::int32_t imbalance, std::int32_t last)
{
    return walk_to(position, imbalance, last).by_imbalance();
}

std::uint64_t ways_total(std::int32_t position, std::int32_t imbalance, std::int32_t last)
{
    return walk_to(position, imbalance, last).total();
}

std::size_t listing_budget(std::int32_t position, std::int32_t imbalance, std::size_t width,
                           batch_calls calls)
{
    if (calls == batch_calls::gathered)
        return TABLE_MEMORY;
    const std::uint64_t bytes = ways_total(position, imbalance, sequence_length) * width;
    const std::uint64_t least = std::min<std::uint64_t>(CONTIGUOUS_BUDGET / 8, bytes / 4);
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        CONTIGUOUS_BUDGET, std::max(bytes / LISTING_BYTES_A_BUDGET_BYTE, least)));
}

std::size_t candidate_lengths(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                              std::size_t cache, std::string_view line_end,
                              candidate_length (&lengths)[2 * MAX_ENDING_LENGTH])
{
    const std::size_t width = line_width(line_end);
    const std::int32_t left = sequence_length - (position - 1);
    const std::int32_t longest = std::min(left, MAX_ENDING_LENGTH);
    // The prefixes before the endings of each length, from one walk down to the longest.
    std::uint64_t prefixes[MAX_ENDING_LENGTH + 1] = {};
    ways_walk walk(imbalance);
    for (std::int32_t filled = 0; filled < left; ++filled) {
        if (left - filled <= longest)
            prefixes[left - filled] =
                walk.within(imbalances_after(position, imbalance, left - filled));
        walk.step();
    }
    const std::uint64_t listed = walk.total();

    std::size_t count = 0;
    for (const bool shared : {false, true}) {
        for (std::int32_t length = 1; length <= longest; ++length) {
            candidate_length& c = lengths[count];
            c.layout = {shared, length, width, line_end};
            c.range = imbalances_after(position, imbalance, length);
            const std::size_t table_lines = count_table_lines(c.layout, c.range);
            c.work = {shared, listed, width, table_count(c.layout, c.range), table_lines, 1,
                      0,      0,      cache};
            if (table_lines == 0 || table_lines * width > budget)
                continue;
            c.work.prefixes = prefixes[length];
            c.work.pieces = c.work.prefixes;
            c.most_copies = std::min(budget / (table_lines * width), MAX_COPIES / c.work.tables);
            if (c.most_copies == 0)
                continue;
            candidate_work most = c.work;
            most.copies = c.most_copies;
            c.fewest_calls = cost_of(most).calls;
            c.least = least_with_more_copies(cost_of(c.work), c.fewest_calls);
            ++count;
        }
    }
    std::sort(lengths, lengths + count, [](const candidate_length& a, const candidate_length& b) {
        return a.least < b.least;
    });
    return count;
}

std::uint64_t least_with_runs(const candidate_length& c, std::uint64_t bound)
{
    std::uint64_t least = bound;
    for (candidate_work work = c.work; work.copies <= c.most_copies; ++work.copies) {
        const plan_cost cost = cost_of(work);
        if (least_with_more_copies(cost, c.fewest_calls) >= least)
            break;
        least = std::min(least, cost.total());
    }
    return least;
}

plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                             std::size_t cache, std::string_view line_end)
{
    const std::size_t width = line_width(line_end);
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

listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls)
{
    if (calls == batch_calls::gathered) {
        const listing_plan plan = cheapest_plan(position, imbalance, budget, cache, line_end).plan;
        lay_out_plan(t, plan, position, imbalance);
        return plan;
    }
    const std::size_t width = line_width(line_end);
    const listing_plan empty{{true, 0, width, line_end}, 1, calls};
    return plan_contiguous(t, empty, position, imbalance, std::min(budget, CONTIGUOUS_BUDGET),
                           cache);
}

namespace {

// Whether endings of the plan's length can follow a prefix that ends at position - 1.
bool ending_fits(const listing_plan& plan, std::int32_t position)
{
    return plan.ending_length >= 0 &&
           plan.ending_length <= std::min(sequence_length - (position - 1), MAX_ENDING_LENGTH);
}

}  // namespace

std::uint64_t plan_memory(const listing_plan& plan, std::int32_t position, std::int32_t imbalance)
{
    if (!ending_fits(plan, position))
        return 0;
    const std::size_t lines =
        count_table_lines(plan, imbalances_after(position, imbalance, plan.ending_length));
    return static_cast<std::uint64_t>(lines) * plan.width * plan.copies;
}

tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan, std::int32_t position,
                        std::int32_t imbalance)
{
    if (!ending_fits(plan, position))
        return tables_fit::too_long_endings;
    if (plan.copies == 0)
        return tables_fit::too_many_copies;
    const imbalance_range range = imbalances_after(position, imbalance, plan.ending_length);
    const tables_fit fit = lay_out_tables(t, plan, range, TABLE_MEMORY / plan.copies);
    if (fit == tables_fit::yes && plan.copies > MAX_COPIES / t.table_count)
        return tables_fit::too_many_copies;
    return fit;
}
