#include "listing_plan.h"

#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace {

// A short listing is given a budget of at most one byte for every LISTING_BYTES_A_BUDGET_BYTE
// that it lists, so that its tables hold few lines beside it: laying out a line of them takes a
// few hundred instructions, and rewriting a listed line one or two. Counted with callgrind at
// n = 20, max 20, the whole run took 11.4 million instructions with the whole budget, and 4.5
// million with 172 KiB. Nor is it given less than GATHERED_BUDGET / 6, or CONTIGUOUS_BUDGET / 8,
// or a quarter of the listing, where that is less: tables of their own are kept in a few copies,
// or in one, so their batches, and their calls, would shrink with them.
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
        std::min({budget, GATHERED_BUDGET, planned_cache(cache) / 4 * 3});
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

// Where writev(2) gathers each batch, the plan is chosen by these rules until the model is shown
// to choose no slower (doc/performance.md, "The plan"). Tables of their own for each imbalance
// are had for at most MAX_GATHERED_TABLES of them, in SEPARATE_SHARE times the budget, and within
// it the ending length and copies that cost least by their own model below, from the longest
// ending that fits down to SEPARATE_CANDIDATES digits shorter. One shared table keeps at least
// MIN_COPIES copies within the budget and three quarters of the cache, and is kept where tables
// of their own would be more than MAX_SHORTER_SEPARATE digits shorter, or where it is no shorter
// and rewrites at most SHARED_REWRITES lines for each line listed. Measured on an AMD EPYC at
// n = 30, 2 copies of the shared table listed as fast as 3 and 4; on an Intel Xeon with 2 MiB of
// cache, at n = 24, max 10, where it rewrites 1.05 lines a line, it took 0.81 times the time of
// tables of their own, and at n = 30, max 9, 1.14 lines a line, 1.09 times.
constexpr std::size_t MAX_GATHERED_TABLES = 10;
constexpr std::size_t SEPARATE_SHARE = 3;
constexpr std::int32_t SEPARATE_CANDIDATES = 3;
constexpr std::size_t MIN_COPIES = 2;
constexpr std::int32_t MAX_SHORTER_SEPARATE = 2;
constexpr std::uint64_t SHARED_REWRITES_NUM = 11;
constexpr std::uint64_t SHARED_REWRITES_DEN = 10;

// The model of tables of their own that the rules weigh them by, in picoseconds, fitted to 35
// forced plans at n = 30, max 3, 5 and 9, on an AMD EPYC (Zen 5) with 1 MiB of second-level
// cache, whose times it gives within 9%: a line rewritten 0.195 ns up to 0.35 from a quarter of
// the cache to the whole, a prefix 130 ns, a call 1.5 us, a page 10 us and a line laid out 9 ns.
std::uint64_t own_tables_cost(std::uint64_t lines, std::size_t width, std::uint64_t prefixes,
                              std::size_t table_lines, std::size_t tables, std::size_t copies,
                              std::size_t cache) noexcept
{
    const std::uint64_t memory = std::uint64_t{table_lines} * width * copies;
    const std::uint64_t share = batch_share_permille(tables);
    const std::uint64_t rewritten = memory * share / 1000;
    const std::uint64_t known = planned_cache(cache);
    const std::uint64_t past = std::clamp<std::uint64_t>(rewritten, known / 4, known) - known / 4;
    const std::uint64_t rewrite = 195 + 156 * past / (known - known / 4);
    const std::uint64_t calls = lines * width * 1000 / (share * memory) + 1;
    const std::uint64_t pages = (memory + 4095) / 4096;
    return lines * rewrite + prefixes * 130'000 + calls * 1'500'000 + pages * 10'000'000 +
           table_lines * 9'000;
}

listing_plan plan_gathered(ending_tables& t, listing_plan plan, std::int32_t position,
                           std::int32_t imbalance, std::size_t budget, std::size_t cache)
{
    const std::size_t shared_budget =
        std::min({budget, GATHERED_BUDGET, planned_cache(cache) / 4 * 3});
    const auto room_for = [&](bool shared) {
        return shared ? shared_budget / MIN_COPIES : budget * SEPARATE_SHARE;
    };
    const auto layout = [&plan](bool shared, std::int32_t length) {
        table_layout candidate = plan;
        candidate.shared = shared;
        candidate.ending_length = length;
        return candidate;
    };
    const auto range = [&](std::int32_t length) {
        return imbalances_after(position, imbalance, length);
    };
    // The lines of one copy of the layout's tables, 0 where the rules allow no such tables.
    const auto lines_of = [&](bool shared, std::int32_t length) {
        if (!shared && imbalance_count(range(length)) > MAX_GATHERED_TABLES)
            return std::size_t{0};
        return count_table_lines(layout(shared, length), range(length));
    };
    const std::uint64_t listed = ways_total(position, imbalance, sequence_length);
    // The longest endings whose tables, counted, fit their room; 0 where none do.
    const auto longest_counted = [&](bool shared) {
        std::int32_t length = std::min(sequence_length - (position - 1), MAX_ENDING_LENGTH);
        for (; length > 0; --length) {
            const std::size_t lines = lines_of(shared, length);
            if (lines > 0 && lines <= room_for(shared) / plan.width)
                break;
        }
        return length;
    };
    const auto lay_out_longest = [&](bool shared, std::int32_t length) {
        return lay_out_longest_within(t, layout(shared, length), position, imbalance,
                                      room_for(shared));
    };
    struct own_choice {
        std::int32_t length;
        std::size_t copies;
    };
    const auto cheapest_own = [&] {
        own_choice best{longest_counted(false), 1};
        std::uint64_t least = UINT64_MAX;
        const std::int32_t shortest = std::max(1, best.length - SEPARATE_CANDIDATES);
        for (std::int32_t length = best.length; length >= shortest; --length) {
            const std::size_t table_lines = lines_of(false, length);
            if (table_lines == 0)
                break;  // more tables than may be had, and shorter endings need more still
            const std::size_t tables = imbalance_count(range(length));
            const std::uint64_t prefixes =
                ways_total(position, imbalance, sequence_length - length);
            const std::size_t most =
                std::min(room_for(false) / (table_lines * plan.width), MAX_COPIES / tables);
            for (std::size_t copies = 1; copies <= most; ++copies) {
                const std::uint64_t cost = own_tables_cost(listed, plan.width, prefixes,
                                                           table_lines, tables, copies, cache);
                if (cost < least) {
                    least = cost;
                    best = {length, copies};
                }
            }
        }
        return best;
    };
    const auto shared_serves = [&](std::int32_t length, std::int32_t own) {
        if (own + MAX_SHORTER_SEPARATE < length)
            return true;
        if (length < own)
            return false;
        const std::uint64_t rewritten =
            lines_of(true, length) * ways_total(position, imbalance, sequence_length - length);
        return rewritten * SHARED_REWRITES_DEN <= listed * SHARED_REWRITES_NUM;
    };

    const own_choice own = cheapest_own();
    std::int32_t shared_length = longest_counted(true);
    if (own.length == 0) {
        plan.shared = true;
        shared_length = lay_out_longest(true, shared_length);
    } else {
        // One shared table may fit only shorter than counted, as its runs allow.
        if (shared_serves(shared_length, own.length))
            shared_length = lay_out_longest(true, shared_length);
        plan.shared = shared_serves(shared_length, own.length);
        if (!plan.shared)
            lay_out_longest(false, own.length);
    }
    plan.ending_length = plan.shared ? shared_length : own.length;
    if (plan.ending_length == 0)
        lay_out_empty_ending(t, plan, position, imbalance);
    plan.copies =
        plan.shared ? std::clamp<std::size_t>(shared_budget / t.bytes, 1, MAX_COPIES) : own.copies;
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

std::uint64_t ways_total(std::int32_t position, std::int32_t imbalance, std::int32_t last)
{
    const ways_by_imbalance ways = ways_to_fill(position, imbalance, last);
    return std::accumulate(std::begin(ways.at), std::end(ways.at), std::uint64_t{0});
}

std::size_t listing_budget(std::int32_t position, std::int32_t imbalance, std::size_t width,
                           batch_calls calls)
{
    const bool gathered = calls == batch_calls::gathered;
    const std::size_t most = gathered ? GATHERED_BUDGET : CONTIGUOUS_BUDGET;
    const std::uint64_t bytes = ways_total(position, imbalance, sequence_length) * width;
    const std::uint64_t least =
        std::min<std::uint64_t>(gathered ? GATHERED_BUDGET / 6 : CONTIGUOUS_BUDGET / 8, bytes / 4);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(most, std::max(bytes / LISTING_BYTES_A_BUDGET_BYTE, least)));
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

listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls)
{
    const std::size_t width = static_cast<std::size_t>(sequence_length) + line_end.size();
    const listing_plan empty{{true, 0, width, line_end}, 1, calls};
    return calls == batch_calls::gathered
               ? plan_gathered(t, empty, position, imbalance, std::min(budget, GATHERED_BUDGET),
                               cache)
               : plan_contiguous(t, empty, position, imbalance, std::min(budget, CONTIGUOUS_BUDGET),
                                 cache);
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
