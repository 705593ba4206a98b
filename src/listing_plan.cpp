#include "listing_plan.h"

#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <span>

namespace {

// Walks the prefixes from position on, after a prefix of the given imbalance, up to last, as the
// listing will but without their lines, and calls visit with the imbalance after each,
// + MAX_SEQUENCE_LENGTH.
template <class Visit>
void replay_walk(std::int32_t last, std::int32_t position, std::int32_t imbalance,
                 const Visit& visit)
{
    std::int32_t digits[DIGIT_SLOTS];
    char printed[MAX_SEQUENCE_LENGTH];
    walk_prefixes({digits, printed, last}, position, imbalance,
                  [&](std::int32_t after) { visit(after + MAX_SEQUENCE_LENGTH); });
}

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

    // The ways that end at imbalance.
    [[nodiscard]] std::uint64_t ending_at(std::int32_t imbalance) const
    {
        return ways_[imbalance + MOST + 1];
    }

    // The ways that end at an imbalance in range.
    [[nodiscard]] std::uint64_t within(imbalance_range range) const
    {
        std::uint64_t ways = 0;
        for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2)
            ways += ending_at(imbalance);
        return ways;
    }

    // The most ways that end at one imbalance in range.
    [[nodiscard]] std::uint64_t most_within(imbalance_range range) const
    {
        std::uint64_t most = 0;
        for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2)
            most = std::max(most, ending_at(imbalance));
        return most;
    }

    // The ways, whatever the imbalance where they end.
    [[nodiscard]] std::uint64_t total() const
    {
        return std::accumulate(std::begin(ways_), std::end(ways_), std::uint64_t{0});
    }

  private:
    static constexpr std::int32_t MOST = MAX_SEQUENCE_LENGTH;
    std::uint64_t ways_[2 * MOST + 3] = {};
};

// The ways to fill the positions from position to last, after a prefix of the given imbalance.
ways_walk ways_to_fill(std::int32_t position, std::int32_t imbalance, std::int32_t last)
{
    ways_walk walk(imbalance);
    for (std::int32_t left = last - (position - 1); left > 0; --left)
        walk.step();
    return walk;
}

}  // namespace

std::uint64_t listing_lines(std::int32_t position, std::int32_t imbalance)
{
    return ways_to_fill(position, imbalance, sequence_length).total();
}

void imbalance_pieces::add_run(std::size_t offset, std::size_t bytes) noexcept
{
    if (runs == 0) {
        first_offset = offset;
        first_bytes = bytes;
    } else if (runs > 1) {
        between.add(last_bytes);
    }
    last_offset = offset;
    last_bytes = bytes;
    ++runs;
}

void find_pieces(const table_layout& layout, imbalance_range range, const table_counts& counts,
                 listing_pieces& pieces)
{
    const std::size_t width = layout.width;
    pieces.prefix_length = sequence_length - layout.ending_length;
    pieces.range = range;
    pieces.table_count = table_count(layout, range);
    pieces.bytes = counts.lines * width;
    for (std::int32_t at = range.low; at <= range.high; at += 2)
        pieces.of[at + MAX_SEQUENCE_LENGTH] = {};
    if (layout.shared) {
        for (std::int32_t at = range.low; at <= range.high; at += 2)
            pieces.after[at + MAX_SEQUENCE_LENGTH] = {0, 0, 0, 0};
        const auto take = [&](std::int32_t at, const run& r) {
            pieces.of[at + MAX_SEQUENCE_LENGTH].add_run(r.first * width, r.count * width);
            endings_after& after = pieces.after[at + MAX_SEQUENCE_LENGTH];
            ++after.run_count;
            after.line_count += r.count;
        };
        for_each_shared_run(layout.ending_length, range,
                            callback_ref<std::int32_t, const run&>(take));
        return;
    }
    // Each imbalance's table is one run, the tables one after another in order of imbalance.
    std::size_t offset = 0;
    for (std::int32_t at = range.low; at <= range.high; at += 2) {
        const std::size_t table = static_cast<std::size_t>(at - range.low) / 2;
        const std::size_t table_lines = count_table_lines(layout, imbalance_range{at, at});
        pieces.after[at + MAX_SEQUENCE_LENGTH] = {table, 0, 1, table_lines};
        pieces.of[at + MAX_SEQUENCE_LENGTH].add_run(offset, table_lines * width);
        offset += table_lines * width;
    }
}

contiguous_count least_contiguous_calls(const listing_pieces& pieces, std::int32_t position,
                                        std::int32_t imbalance)
{
    const ways_walk prefixes = ways_to_fill(position, imbalance, pieces.prefix_length);
    std::uint64_t long_pieces = 0;
    std::uint64_t short_bytes = 0;
    for (std::int32_t at = pieces.range.low; at <= pieces.range.high; at += 2) {
        const pieces_apart& between = pieces.of[at + MAX_SEQUENCE_LENGTH].between;
        long_pieces += prefixes.ending_at(at) * between.long_pieces();
        short_bytes += prefixes.ending_at(at) * between.short_bytes();
    }
    return {contiguous_calls::fewest_calls_apart(long_pieces, short_bytes), short_bytes};
}

contiguous_count count_contiguous_calls(const listing_pieces& pieces, std::size_t copies,
                                        std::int32_t position, std::int32_t imbalance,
                                        std::uint64_t enough_calls)
{
    contiguous_calls calls;
    batch_fill fill{};
    // The prefixes not yet walked that take each table.
    const std::int32_t last = pieces.prefix_length;
    const ways_walk prefixes = ways_to_fill(position, imbalance, last);
    std::uint64_t left[MAX_TABLES] = {};
    for (std::int32_t at = pieces.range.low; at <= pieces.range.high; at += 2)
        left[pieces.after[at + MAX_SEQUENCE_LENGTH].table] += prefixes.ending_at(at);
    const auto list = [&](std::int32_t at) {
        const endings_after& after = pieces.after[at];
        --left[after.table];
        if (batch_is_full(fill, after, copies)) {
            calls.end_batch();
            fill = {};
        }
        const std::size_t copy = batch_take(fill, after) * pieces.bytes;
        const imbalance_pieces& p = pieces.of[at];
        calls.piece(copy + p.first_offset, p.first_bytes);
        if (p.runs > 1) {
            if (p.runs > 2)
                calls.apart(p.between);
            calls.piece(copy + p.last_offset, p.last_bytes);
        }
    };
    // The calls sure by now: those made, and one for each batch past the one open that the
    // prefixes left need, each batch taking at most the copies of the table most asked for.
    const auto sure = [&] {
        const std::uint64_t most = *std::max_element(left, left + pieces.table_count);
        const std::uint64_t batches = (most + copies - 1) / copies;
        return calls.calls() + (batches > 0 ? batches - 1 : 0);
    };
    // The walk goes in stretches of at most 2^8 prefixes, so that it can stop between them.
    const std::int32_t stretch_from = std::max(position, last - 7);
    replay_walk(stretch_from - 1, position, imbalance, [&](std::int32_t before) {
        if (sure() < enough_calls)
            replay_walk(last, stretch_from, before - MAX_SEQUENCE_LENGTH, list);
    });
    if (const std::uint64_t at_least = sure(); at_least >= enough_calls)
        return {at_least, calls.staged_bytes()};
    calls.end_batch();
    return {calls.calls(), calls.staged_bytes()};
}

namespace {

// One layout and ending length of the candidates for a listing, with its work counted for one
// copy, before its runs are: a run for each prefix, the fewest it can have.
struct candidate_length {
    table_layout layout;
    imbalance_range range;
    candidate_work work;
    std::size_t most_copies;  // that fit the budget and MAX_COPIES
    std::uint64_t busiest;  // prefixes that take the table most asked for
    std::uint64_t fewest_calls_ps;  // the cost of no more calls than any number of copies makes
    std::uint64_t least_ps;  // that any number of copies can cost, as least_with_more_copies gives
};

// The fewest batches that the length's tables in copies make: each takes a table's copies at the
// most, and no more prefixes than that of those that take the one most asked for.
std::uint64_t fewest_batches(const candidate_length& c, std::size_t copies)
{
    return (c.busiest + copies - 1) / copies;
}

// The least that a candidate costs with as many copies as the one costed, or more, where no
// number of copies calls for less than fewest_calls_ps: its rewrites and lines laid out only grow
// with more copies, its pages grow but where they come to lie on huge pages, and the bytes that
// it copies before a call are none at the least.
std::uint64_t least_with_more_copies(const plan_cost& cost, std::uint64_t fewest_calls_ps,
                                     const model_figures& figures)
{
    const std::uint64_t pages_ps =
        cost.huge_pages ? cost.pages_ps : std::min(cost.pages_ps, figures.huge_page_ps);
    return cost.rewrites_ps + cost.laid_out_ps + cost.prefixes_ps + cost.pieces_ps + pages_ps +
           fewest_calls_ps;
}

// The least that any number of copies of the length's tables costs with a run for each prefix,
// and so no more than with the runs that they have; bound_ps where that is bound_ps or more.
std::uint64_t least_with_runs(const candidate_length& c, const plan_request& request,
                              std::uint64_t bound_ps)
{
    std::uint64_t least_ps = bound_ps;
    for (candidate_work work = c.work; work.copies <= c.most_copies; ++work.copies) {
        const plan_cost cost = cost_of(work, request.machine, request.figures);
        if (least_with_more_copies(cost, c.fewest_calls_ps, request.figures) >= least_ps)
            break;
        // Where calls do not gather, they are counted later: here they are the fewest.
        least_ps =
            std::min(least_ps, cost.total_ps() +
                                   (work.calls == call_kind::contiguous ? c.fewest_calls_ps : 0));
    }
    return least_ps;
}

// The layouts and ending lengths of the candidates for listing from position on, after a prefix
// of the given imbalance, within budget bytes of table memory: those whose one copy fits,
// cheapest least first; returns how many are in lengths. Where calls do not gather, tables of
// their own keep one copy, so that the lines of a prefix ending in 0 and of the next, ending in 1,
// lie one after another (costed in more copies, the model moves no plan that could be timed apart,
// and choosing takes longer: doc/performance.md, "The calls"), and are taken first: they have one
// copy, so one count, and they are mostly the cheapest, which spares counting the copies of a
// shared table whose least is more.
std::size_t candidate_lengths(std::int32_t position, std::int32_t imbalance,
                              const plan_request& request, std::size_t budget,
                              candidate_length (&lengths)[2 * MAX_ENDING_LENGTH])
{
    const bool contiguous = request.calls == call_kind::contiguous;
    const std::size_t width = line_width(request.line_end);
    const std::int32_t left = sequence_length - (position - 1);
    const std::int32_t longest = std::min(left, MAX_ENDING_LENGTH);
    // The prefixes before the endings of each length, from one walk down to the longest.
    std::uint64_t prefixes[MAX_ENDING_LENGTH + 1] = {};
    std::uint64_t busiest[MAX_ENDING_LENGTH + 1] = {};  // that end at one imbalance, at most
    ways_walk walk(imbalance);
    for (std::int32_t filled = 0; filled < left; ++filled) {
        if (left - filled <= longest) {
            const imbalance_range range = imbalances_after(position, imbalance, left - filled);
            prefixes[left - filled] = walk.within(range);
            busiest[left - filled] = walk.most_within(range);
        }
        walk.step();
    }
    const std::uint64_t listed = walk.total();

    std::size_t count = 0;
    for (const bool shared : {false, true}) {
        for (std::int32_t length = 1; length <= longest; ++length) {
            candidate_length& c = lengths[count];
            c.layout = {shared, length, width, request.line_end};
            c.range = imbalances_after(position, imbalance, length);
            const std::size_t table_lines = count_table_lines(c.layout, c.range);
            if (table_lines == 0 || table_lines * width > budget)
                continue;
            c.work = {.shared = shared,
                      .calls = request.calls,
                      .listed_lines = listed,
                      .line_bytes = width,
                      .tables = table_count(c.layout, c.range),
                      .table_lines = table_lines,
                      .copies = 1,
                      .prefixes = prefixes[length],
                      .pieces = prefixes[length]};
            c.busiest = shared ? prefixes[length] : busiest[length];
            c.most_copies = std::min(budget / (table_lines * width), MAX_COPIES / c.work.tables);
            if (contiguous && !shared)
                c.most_copies = std::min<std::size_t>(c.most_copies, 1);
            if (c.most_copies == 0)
                continue;
            candidate_work most = c.work;
            most.copies = c.most_copies;
            if (contiguous) {
                // A call takes a block of copies or pieces that lie one after another in the
                // tables' memory, and a batch each copy of the busiest table at most once.
                const std::uint64_t largest = std::max<std::uint64_t>(
                    STAGING_BYTES, std::uint64_t{table_lines} * width * most.copies);
                most.call_count = std::max((listed * width + largest - 1) / largest,
                                           fewest_batches(c, most.copies));
            }
            c.fewest_calls_ps = cost_of(most, request.machine, request.figures).calls_ps;
            c.least_ps = least_with_more_copies(cost_of(c.work, request.machine, request.figures),
                                                c.fewest_calls_ps, request.figures);
            ++count;
        }
    }
    std::sort(lengths, lengths + count,
              [contiguous](const candidate_length& a, const candidate_length& b) {
                  const bool a_later = contiguous && a.layout.shared;
                  const bool b_later = contiguous && b.layout.shared;
                  return a_later != b_later ? b_later : a.least_ps < b.least_ps;
              });
    return count;
}

// The runs that the prefixes of a candidate length list from its tables, with runs after each
// imbalance as counted.
std::uint64_t count_pieces(std::int32_t position, std::int32_t imbalance, const candidate_length& c,
                           const table_runs& runs)
{
    const ways_walk prefixes =
        ways_to_fill(position, imbalance, sequence_length - c.layout.ending_length);
    std::uint64_t pieces = 0;
    for (std::int32_t at = c.range.low; at <= c.range.high; at += 2)
        pieces += prefixes.ending_at(at) * runs.after[at + MAX_SEQUENCE_LENGTH];
    return pieces;
}

// a + b, or UINT64_MAX where that is more.
std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// What counts the calls of the candidates where writev(2) gathers each batch: nothing, since the
// model reckons them from the batches and pieces.
struct reckoned_calls {
    static constexpr bool COUNTED = false;
    void take_length(const candidate_length&, const table_counts&) {}
    bool count(candidate_work&, const candidate_length&, std::uint64_t) { return true; }
};

// The pieces of the length being counted. Kept here, 10 KiB that choosing where calls gather
// never touches: a first touch of a page costs 10 us on the machines measured.
listing_pieces pieces_counted;

// What counts them where calls take only pieces that lie one after another: from the pieces of
// each length, the calls that its copies make and the bytes that they copy first, as the output
// layer makes them.
class counted_calls {
  public:
    static constexpr bool COUNTED = true;

    counted_calls(std::int32_t position, std::int32_t imbalance, const plan_request& request)
        : position_(position), imbalance_(imbalance), request_(request)
    {
    }

    void take_length(const candidate_length& c, const table_counts& counts)
    {
        find_pieces(c.layout, c.range, counts, pieces_counted);
        least_ = least_contiguous_calls(pieces_counted, position_, imbalance_);
    }

    // Puts the calls of work in its copies, and the bytes that they copy first, in work; false,
    // with work's calls left as they were, where they take it to bound_ps or more.
    bool count(candidate_work& work, const candidate_length& c, std::uint64_t bound_ps)
    {
        candidate_work at_least = work;
        at_least.call_count = std::max(least_.calls, fewest_batches(c, work.copies));
        at_least.staged_bytes = least_.staged_bytes;
        const std::uint64_t at_least_ps =
            cost_of(at_least, request_.machine, request_.figures).total_ps();
        if (at_least_ps >= bound_ps)
            return false;
        // The calls that take it to bound_ps, past which they need not be counted.
        const std::uint64_t whole_call_ps = request_.figures.whole_call_ps();
        const std::uint64_t enough_calls =
            whole_call_ps == 0
                ? UINT64_MAX
                : saturated_sum(at_least.call_count, (bound_ps - at_least_ps) / whole_call_ps + 1);
        const contiguous_count counted = count_contiguous_calls(
            pieces_counted, work.copies, position_, imbalance_, enough_calls);
        if (counted.calls >= enough_calls)
            return false;
        work.call_count = counted.calls;
        work.staged_bytes = counted.staged_bytes;
        return true;
    }

  private:
    std::int32_t position_;
    std::int32_t imbalance_;
    const plan_request& request_;
    contiguous_count least_{};
};

// The candidates as for_each_candidate gives them, with their calls counted by calls.
template <class Calls>
void visit_candidates(std::int32_t position, std::int32_t imbalance, const plan_request& request,
                      const std::uint64_t& bound_ps, callback_ref<const plan_candidate&> visit,
                      Calls& calls)
{
    const std::size_t budget = std::min(request.budget, TABLE_MEMORY);
    candidate_length lengths[2 * MAX_ENDING_LENGTH];
    const std::size_t count = candidate_lengths(position, imbalance, request, budget, lengths);
    for (const candidate_length& c : std::span(lengths, count)) {
        if (c.least_ps >= bound_ps || least_with_runs(c, request, bound_ps) >= bound_ps)
            continue;  // spared counting its runs
        const table_counts counts{c.work.table_lines, count_table_runs(c.layout, c.range)};
        if (check_fit(c.layout, c.range, counts, budget) != tables_fit::yes)
            continue;
        candidate_work work = c.work;
        work.pieces = count_pieces(position, imbalance, c, counts.runs);
        if (Calls::COUNTED &&
            least_with_more_copies(cost_of(work, request.machine, request.figures),
                                   c.fewest_calls_ps, request.figures) >= bound_ps)
            continue;  // spared finding its pieces, as one copy would be below
        calls.take_length(c, counts);
        for (; work.copies <= c.most_copies; ++work.copies) {
            work.call_count = 0;
            work.staged_bytes = 0;
            const plan_cost cost = cost_of(work, request.machine, request.figures);
            if (least_with_more_copies(cost, c.fewest_calls_ps, request.figures) >= bound_ps)
                break;
            if (!calls.count(work, c, bound_ps))
                continue;
            visit({{c.layout, work.copies, request.calls},
                   {c.range, counts},
                   work,
                   Calls::COUNTED ? cost_of(work, request.machine, request.figures) : cost});
        }
    }
}

}  // namespace

void for_each_candidate(std::int32_t position, std::int32_t imbalance, const plan_request& request,
                        const std::uint64_t& bound_ps, callback_ref<const plan_candidate&> visit)
{
    if (request.calls == call_kind::contiguous) {
        counted_calls calls(position, imbalance, request);
        visit_candidates(position, imbalance, request, bound_ps, visit, calls);
    } else {
        reckoned_calls calls;
        visit_candidates(position, imbalance, request, bound_ps, visit, calls);
    }
}

plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance,
                             const plan_request& request)
{
    plan_candidate cheapest{};
    std::uint64_t least_ps = UINT64_MAX;
    const auto keep_cheapest = [&](const plan_candidate& candidate) {
        if (candidate.cost.total_ps() < least_ps) {
            least_ps = candidate.cost.total_ps();
            cheapest = candidate;
        }
    };
    for_each_candidate(position, imbalance, request, least_ps,
                       callback_ref<const plan_candidate&>(keep_cheapest));
    if (least_ps == UINT64_MAX) {
        cheapest.plan = {
            {true, 0, line_width(request.line_end), request.line_end}, 1, request.calls};
        static_cast<void>(count_plan_tables(cheapest.plan, position, imbalance, cheapest.tables));
    }
    return cheapest;
}

tables_fit count_plan_tables(const listing_plan& plan, std::int32_t position,
                             std::int32_t imbalance, plan_tables& tables)
{
    if (plan.ending_length < 0 ||
        plan.ending_length > std::min(sequence_length - (position - 1), MAX_ENDING_LENGTH))
        return tables_fit::too_long_endings;
    tables.range = imbalances_after(position, imbalance, plan.ending_length);
    tables.counts = count_tables(plan, tables.range);
    return tables_fit::yes;
}

tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan, const plan_tables& tables)
{
    if (plan.copies == 0 || plan.copies > MAX_COPIES / table_count(plan, tables.range))
        return tables_fit::too_many_copies;
    return lay_out_tables(t, plan, tables.range, tables.counts, TABLE_MEMORY / plan.copies);
}
