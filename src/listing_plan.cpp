#include "listing_plan.h"

#include "ending_tables.h"
#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <ratio>

namespace {

// The tables in at least this many copies: the longest endings that leave room for them. Measured
// on an AMD EPYC at n = 30, 2 copies listed as fast as 3 and 4, and 8 took 1.1 to 1.3 times as
// long: longer endings leave fewer prefixes to walk, in fewer and longer runs.
constexpr std::size_t MIN_COPIES = 2;

// Tables of their own for each imbalance keep MIN_SEPARATE_COPIES to MAX_SEPARATE_COPIES copies,
// past the budget where need be: a batch takes copies of a few adjacent tables and rewrites about
// half of them. At n = 30, 3 copies in place of 2 listed maxima 6 and 7 in 0.86 times the time.
constexpr std::size_t MIN_SEPARATE_COPIES = 3;
constexpr std::size_t MAX_SEPARATE_COPIES = 5;

// The bytes that a batch of tables of their own should carry on average, out of a budget: two
// thirds of it, about what one shared table's batches carry.
constexpr std::size_t batch_goal(std::size_t budget) noexcept { return budget / 3 * 2; }

// Tables of their own show every line they hold, in one run, but take more room, so their endings
// are shorter. Gathered, each imbalance gets one where there are at most MAX_GATHERED_TABLES of
// them, fitting at most MAX_SHORTER_SEPARATE digits shorter than one shared table, unless that
// one rewrites few lines that are not listed (below). At n = 30 they took 0.82 times the time of
// one shared table at maximum 9, two digits shorter. Contiguous, the layout whose calls, counted,
// are fewer: a shared table's lines mostly come in runs with gaps between them, a call each, and
// only where they are the whole of it do its copies join.
constexpr std::int32_t MAX_SHORTER_SEPARATE = 2;

// One shared table is rewritten whole for each prefix, with the lines that its imbalance does not
// list; tables of their own rewrite only lines that are listed, but their copies take up to three
// times the budget, past the second-level cache, where each rewrite costs more, and are made
// before the walk begins. So, gathered, one shared table is kept where it rewrites at most
// SHARED_REWRITES lines for each line listed. Measured on an Intel Xeon with 2 MiB of that cache,
// at n = 24, max 10, where it rewrites 1.05 lines a line, it took 0.81 times the time of tables
// of their own; at n = 30, max 9, 1.14 lines a line, 1.09 times.
using SHARED_REWRITES = std::ratio<11, 10>;

// One shared table and its copies take at most TABLE_BUDGET on either kind of call, the larger
// contiguous budget being for tables of their own: the copies are rewritten in turn, each whole,
// so past the second-level cache every rewrite waits on the next level. Measured under Wine on an
// Intel Xeon with 2 MiB of that cache, at n = 30, max 30 and 20, three copies of 248 KiB listed
// in 0.51 times the time of two of 1984 KiB; Linux lists from the same tables.
constexpr std::size_t shared_budget(std::size_t budget) noexcept
{
    return std::min(budget, TABLE_BUDGET);
}

// Room for one copy of the tables, out of a budget: for one shared table, room for its copies;
// for tables of their own, gathered, more than a shared table's half, since a batch rewrites only
// about half of their copies, and contiguous, all of it, for their one copy.
constexpr std::size_t room(bool shared, batch_calls calls, std::size_t budget) noexcept
{
    if (shared)
        return shared_budget(budget) / MIN_COPIES;
    return calls == batch_calls::contiguous ? budget : budget / 5 * 3;
}

// A short listing is given a budget of at most one byte for every LISTING_BYTES_A_BUDGET_BYTE
// that it lists, so that its tables hold few lines beside it: laying out a line of them takes a
// few hundred instructions, and rewriting a listed line one or two. Counted with callgrind at
// n = 20, max 20, the whole run took 11.4 million instructions with the whole budget, and
// endings of 14 digits, and 4.5 million with 172 KiB, endings of 12 digits, a table of 4096
// lines, whose prefixes of 8 digits are rewritten with one store a line.
constexpr std::uint64_t LISTING_BYTES_A_BUDGET_BYTE = 128;

// Nor less than this, or a quarter of the listing, where that is less: tables of their own are
// kept in a few copies, or in one, so their batches, and their calls, would shrink with them.
constexpr std::size_t least_budget(batch_calls calls) noexcept
{
    return calls == batch_calls::contiguous ? CONTIGUOUS_BUDGET / 8 : TABLE_BUDGET / 6;
}

// The ways to fill the positions from position to last, after a prefix of the given imbalance,
// that stay within the limits: the ways of standing at each imbalance, stepped through them.
std::uint64_t ways_to_fill(std::int32_t position, std::int32_t imbalance, std::int32_t last)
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
    return std::accumulate(std::begin(ways), std::end(ways), std::uint64_t{0});
}

// The lines of the listing from position on, after a prefix of the given imbalance.
std::uint64_t listing_lines(std::int32_t position, std::int32_t imbalance)
{
    return ways_to_fill(position, imbalance, sequence_length);
}

static_assert(room(false, batch_calls::gathered, TABLE_BUDGET) * MAX_SEPARATE_COPIES <=
                      TABLE_MEMORY &&
                  TABLE_BUDGET <= TABLE_MEMORY && CONTIGUOUS_BUDGET <= TABLE_MEMORY,
              "every plan's copies fit the table memory");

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

// The fewest copies of tables of their own, from MIN_SEPARATE_COPIES on, with which the batches
// carry at least goal bytes on average, or the whole listing in one; otherwise
// MAX_SEPARATE_COPIES. The prefixes are walked once without their lines, counting the batches
// that each number of copies would make, by the rule that the listing follows.
std::size_t separate_copies(const ending_tables& t, std::int32_t position, std::int32_t imbalance,
                            std::size_t goal)
{
    constexpr std::size_t choices = MAX_SEPARATE_COPIES - MIN_SEPARATE_COPIES + 1;
    batch_fill fills[choices] = {};
    std::size_t batches[choices] = {};
    std::size_t bytes = 0;
    replay_walk(t, position, imbalance, [&](const endings_after& after) {
        bytes += after.line_count * t.width;
        for (std::size_t choice = 0; choice < choices; ++choice) {
            if (batch_is_full(fills[choice], after, MIN_SEPARATE_COPIES + choice)) {
                ++batches[choice];
                fills[choice] = {};
            }
            batch_take(fills[choice], after);
        }
    });
    for (std::size_t choice = 0; choice < choices; ++choice) {
        if (batches[choice] == 0 || bytes / (batches[choice] + 1) >= goal)
            return MIN_SEPARATE_COPIES + choice;
    }
    return MAX_SEPARATE_COPIES;
}

// The copies of one shared table, or of tables of their own gathered, within the budget, and
// within TABLE_BUDGET (see shared_budget), the gathered budget.
std::size_t copies_within(const ending_tables& t, std::size_t budget, std::size_t least)
{
    return std::clamp<std::size_t>(std::max(shared_budget(budget) / t.bytes, least), 1,
                                   MAX_COPIES / t.table_count);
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

}  // namespace

listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::string_view line_end, batch_calls calls)
{
    const bool contiguous = calls == batch_calls::contiguous;
    budget = std::min(budget, most_budget(calls));
    listing_plan plan{
        true, 0, 1, static_cast<std::size_t>(sequence_length) + line_end.size(), line_end, calls};
    const auto layout = [&plan](bool shared, std::int32_t length) {
        listing_plan candidate = plan;
        candidate.shared = shared;
        candidate.ending_length = length;
        return candidate;
    };
    const auto range = [&](std::int32_t length) {
        return imbalances_after(position, imbalance, length);
    };
    // The longest endings after the given prefix whose tables, counted, fit their room; with no
    // room even for the shortest, the whole line is walked.
    const auto longest_counted = [&](bool shared) {
        std::int32_t length = std::min(sequence_length - (position - 1), MAX_ENDING_LENGTH);
        for (; length > 0; --length) {
            const std::size_t lines = count_table_lines(layout(shared, length), range(length));
            if (lines > 0 && lines <= room(shared, calls, budget) / plan.width)
                break;
        }
        return length;
    };
    // Lays out the tables of the longest endings, from length down, whose runs fit as well as
    // their lines, and returns that length. Tables of their own have a run each, and always fit.
    const auto lay_out_longest = [&](bool shared, std::int32_t length) {
        while (length > 0 && lay_out_tables(t, layout(shared, length), range(length),
                                            room(shared, calls, budget)) == 0)
            --length;
        if (length == 0)
            lay_out_tables(t, layout(shared, 0), range(0), TABLE_MEMORY);
        return length;
    };

    const std::uint64_t listed = listing_lines(position, imbalance);
    // Whether one shared table of endings of that length serves better than tables of their own
    // of separate digits: where those are more than a few digits shorter, or where it is no
    // shorter and rewrites at most SHARED_REWRITES lines for each line listed, all of its lines
    // for each prefix that the walk reaches.
    const auto shared_serves = [&](std::int32_t length, std::int32_t separate) {
        if (separate + MAX_SHORTER_SEPARATE < length)
            return true;
        if (length < separate)
            return false;
        const std::uint64_t rewritten = count_table_lines(layout(true, length), range(length)) *
                                        ways_to_fill(position, imbalance, sequence_length - length);
        return rewritten * SHARED_REWRITES::den <= listed * SHARED_REWRITES::num;
    };

    const std::int32_t separate_length = longest_counted(false);
    std::int32_t shared_length = longest_counted(true);
    if (separate_length == 0) {
        plan.shared = true;
        shared_length = lay_out_longest(true, shared_length);
    } else if (!contiguous) {
        // One shared table may fit only shorter than counted, as its runs allow.
        if (shared_serves(shared_length, separate_length))
            shared_length = lay_out_longest(true, shared_length);
        plan.shared = shared_serves(shared_length, separate_length);
        if (!plan.shared)
            lay_out_longest(false, separate_length);
    } else {
        // The layout that makes the fewer calls, each counted while its tables stand laid out.
        shared_length = shared_length > 0 ? lay_out_longest(true, shared_length) : 0;
        const std::size_t shared_calls =
            shared_length > 0
                ? contiguous_calls(t, copies_within(t, budget, 1), position, imbalance)
                : 0;
        lay_out_longest(false, separate_length);
        const std::size_t separate_calls = contiguous_calls(t, 1, position, imbalance);
        plan.shared = shared_length > 0 && shared_calls < separate_calls;
        if (plan.shared)
            lay_out_longest(true, shared_length);
    }
    plan.ending_length = plan.shared ? shared_length : separate_length;

    // Contiguous tables of their own keep one copy: the lines of a second copy would not lie
    // next to those that the call has taken so far.
    if (contiguous && !plan.shared)
        return plan;
    const std::size_t least =
        t.table_count > 1 ? separate_copies(t, position, imbalance, batch_goal(budget)) : 1;
    plan.copies = copies_within(t, budget, least);
    return plan;
}

std::size_t listing_budget(std::int32_t position, std::int32_t imbalance, std::size_t width,
                           batch_calls calls)
{
    const std::uint64_t bytes = listing_lines(position, imbalance) * width;
    const std::uint64_t least = std::min<std::uint64_t>(least_budget(calls), bytes / 4);
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        most_budget(calls), std::max(bytes / LISTING_BYTES_A_BUDGET_BYTE, least)));
}
