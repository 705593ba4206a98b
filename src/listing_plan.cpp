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

// Tables of their own for each imbalance, gathered, take at most SEPARATE_SHARE times the budget,
// and within it the ending length and the copies that cost least by the model below, from the
// longest ending that fits down to SEPARATE_CANDIDATES digits shorter, the span that the model was
// fitted on. Shorter still, it would trade more prefixes for fewer pages in a few short listings
// (n = 12 to 18, and n = 23, max 5, and n = 24, max 3), a trade that nothing measured.
constexpr std::size_t SEPARATE_SHARE = 3;
constexpr std::int32_t SEPARATE_CANDIDATES = 3;

// The model: what listing from tables of their own costs, gathered, in picoseconds. Fitted to 35
// forced plans at n = 30, max 3, 5 and 9 (endings of 10 to 16 digits, 1 to 6 copies, 102 KiB to
// 3.4 MiB), timed on an AMD EPYC (Zen 5) virtual machine with 1 MiB of second-level cache, whose
// times it gives within 5% for 29 of them, and within 9% for all:
// - a batch ends when the imbalance most in demand has no copy left, and the prefixes near one
//   imbalance take most of a batch, so a batch, one call, carries only a share of the tables'
//   bytes, the less the more tables there are: about 1.6 / tables^0.75, 0.70 for 3 tables and
//   0.28 for 10, as counted;
// - that share is also about what is rewritten between two rewrites of one copy, so each line
//   costs 0.195 ns where it is a quarter of the cache or less, up to 0.35 where it is the whole
//   cache or more;
// - each prefix that the walk reaches costs 130 ns beside its lines;
// - each call costs 1.5 us: the machine's one write(2) of a byte took 1.2 us, and other machines
//   here 0.8 to 1.2 us. On a machine whose calls cost 0.1 us, this overrates them, and the plan
//   takes a little more memory than it needs;
// - each page of table memory costs 10 us when it is first touched, as a write to each 4 KiB of
//   a fresh array of 256 KiB to 4 MiB took there (9.5 to 10 us), and each line laid out 9 ns.
//   Where huge pages back the tables (see list_sequences_within) a page costs far less; the plan
//   does not count on them, since the system gives them or not as it will.
// A longer ending with fewer copies in the same memory makes the same calls and reaches fewer
// prefixes; more memory makes fewer calls, but costs pages and, past the cache, rewrites.
constexpr std::uint64_t REWRITE_PS = 195;
constexpr std::uint64_t REWRITE_PAST_CACHE_PS = 156;  // more, at the whole cache and past it
constexpr std::uint64_t PREFIX_PS = 130'000;
constexpr std::uint64_t CALL_PS = 1'500'000;
constexpr std::uint64_t PAGE_PS = 10'000'000;
constexpr std::uint64_t PAGE_BYTES = 4096;
constexpr std::uint64_t LAID_OUT_LINE_PS = 9'000;

// The whole number nearest below the square root of x.
constexpr std::uint64_t square_root(std::uint64_t x) noexcept
{
    std::uint64_t root = 0;
    for (std::uint64_t bit = std::uint64_t{1} << 31; bit > 0; bit >>= 1) {
        if ((root + bit) * (root + bit) <= x)
            root += bit;
    }
    return root;
}

// The share of the tables' bytes that a batch carries, in thousandths, for that many tables:
// 1.6 / tables^0.75, at most all of them.
constexpr std::uint64_t batch_share_permille(std::size_t tables) noexcept
{
    const std::uint64_t root = square_root(std::uint64_t{tables} << 32);  // 16 bits of fraction
    const std::uint64_t fourth_root = square_root(root << 16);
    return std::min<std::uint64_t>(1000, (std::uint64_t{1600} << 32) / (root * fourth_root));
}

// What a listing of lines lines of width bytes, whose walk reaches prefixes prefixes, costs from
// tables of their own for tables imbalances, laid out in table_lines lines, in copies copies, on a
// machine whose second-level cache holds cache bytes (0 where none is reported).
constexpr std::uint64_t separate_cost(std::uint64_t lines, std::size_t width,
                                      std::uint64_t prefixes, std::size_t table_lines,
                                      std::size_t tables, std::size_t copies,
                                      std::size_t cache) noexcept
{
    const std::uint64_t memory = std::uint64_t{table_lines} * width * copies;
    const std::uint64_t share = batch_share_permille(tables);
    const std::uint64_t rewritten = memory * share / 1000;  // between two rewrites of a copy
    const std::uint64_t known = planned_cache(cache);
    const std::uint64_t past = std::clamp<std::uint64_t>(rewritten, known / 4, known) - known / 4;
    const std::uint64_t rewrite = REWRITE_PS + REWRITE_PAST_CACHE_PS * past / (known - known / 4);
    const std::uint64_t calls = lines * width * 1000 / (share * memory) + 1;
    const std::uint64_t pages = (memory + PAGE_BYTES - 1) / PAGE_BYTES;
    return lines * rewrite + prefixes * PREFIX_PS + calls * CALL_PS + pages * PAGE_PS +
           table_lines * LAID_OUT_LINE_PS;
}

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

// One shared table and its copies take at most TABLE_BUDGET on either kind of call, and at most
// cache_budget of the machine's cache, the larger contiguous budget being for tables of their
// own: the copies are rewritten in turn, each whole, so past the second-level cache every rewrite
// waits on the next level. Measured under Wine on an Intel Xeon with 2 MiB of that cache, at
// n = 30, max 30 and 20, three copies of 248 KiB listed in 0.51 times the time of two of 1984 KiB;
// Linux lists from the same tables.
constexpr std::size_t shared_budget(std::size_t budget, std::size_t cache) noexcept
{
    return std::min({budget, TABLE_BUDGET, cache_budget(cache)});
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

// Room for one copy of the tables, out of a budget: for one shared table, room for its copies;
// for tables of their own, gathered, SEPARATE_SHARE times the budget, and contiguous, all of it,
// for their one copy.
constexpr std::size_t room(bool shared, batch_calls calls, std::size_t budget,
                           std::size_t cache) noexcept
{
    if (shared)
        return shared_budget(budget, cache) / MIN_COPIES;
    return calls == batch_calls::contiguous ? budget : budget * SEPARATE_SHARE;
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

static_assert(room(false, batch_calls::gathered, TABLE_BUDGET, 0) <= TABLE_MEMORY &&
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

// The copies of the tables laid out in t that their room holds, one at the least.
std::size_t copies_within(const ending_tables& t, std::size_t room_bytes)
{
    return std::clamp<std::size_t>(room_bytes / t.bytes, 1, MAX_COPIES / t.table_count);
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
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls)
{
    const bool contiguous = calls == batch_calls::contiguous;
    budget = std::min(budget, most_budget(calls));
    listing_plan plan{
        true, 0, 1, static_cast<std::size_t>(sequence_length) + line_end.size(), line_end, calls};
    const std::uint64_t listed = listing_lines(position, imbalance);
    const auto room_for = [&](bool shared) { return room(shared, calls, budget, cache); };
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
            if (lines > 0 && lines <= room_for(shared) / plan.width)
                break;
        }
        return length;
    };
    // Lays out the tables of the longest endings, from length down, whose runs fit as well as
    // their lines, and returns that length. Tables of their own have a run each, and always fit.
    const auto lay_out_longest = [&](bool shared, std::int32_t length) {
        while (length > 0 &&
               lay_out_tables(t, layout(shared, length), range(length), room_for(shared)) == 0)
            --length;
        if (length == 0)
            lay_out_tables(t, layout(shared, 0), range(0), TABLE_MEMORY);
        return length;
    };

    // Gathered, the ending length and copies of tables of their own that cost least by the
    // model, among the endings whose one copy fits their room, from the longest down to
    // SEPARATE_CANDIDATES digits shorter; length 0 where none fits.
    struct separate_choice {
        std::int32_t length;
        std::size_t copies;
    };
    const auto cheapest_separate = [&] {
        separate_choice best{longest_counted(false), 1};
        std::uint64_t least = UINT64_MAX;
        const std::int32_t shortest = std::max(1, best.length - SEPARATE_CANDIDATES);
        for (std::int32_t length = best.length; length >= shortest; --length) {
            const imbalance_range r = range(length);
            const std::size_t table_lines = count_table_lines(layout(false, length), r);
            if (table_lines == 0)
                break;  // more tables than may be had, and shorter endings need more still
            const std::size_t tables = imbalance_count(r);
            const std::uint64_t prefixes =
                ways_to_fill(position, imbalance, sequence_length - length);
            const std::size_t most =
                std::min(room_for(false) / (table_lines * plan.width), MAX_COPIES / tables);
            for (std::size_t copies = 1; copies <= most; ++copies) {
                const std::uint64_t cost =
                    separate_cost(listed, plan.width, prefixes, table_lines, tables, copies, cache);
                if (cost < least) {
                    least = cost;
                    best = {length, copies};
                }
            }
        }
        return best;
    };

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

    const separate_choice separate =
        contiguous ? separate_choice{longest_counted(false), 1} : cheapest_separate();
    const std::int32_t separate_length = separate.length;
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
            shared_length > 0 ? contiguous_calls(t, copies_within(t, shared_budget(budget, cache)),
                                                 position, imbalance)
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
    plan.copies = plan.shared ? copies_within(t, shared_budget(budget, cache)) : separate.copies;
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
