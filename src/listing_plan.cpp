#include "listing_plan.h"

#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>
#include <span>

namespace {

// Walks the prefixes of a listing of that size from position on, after a prefix of the given
// imbalance, up to last, as the listing will but without their lines, and calls visit with the
// imbalance after each.
template <class Visit>
void replay_walk(listing_size size, std::int32_t last, std::int32_t position,
                 std::int32_t imbalance, const Visit& visit)
{
    std::int32_t digits[DIGIT_SLOTS];
    char printed[MAX_SEQUENCE_LENGTH];
    walk_prefixes(
        {.digits = digits, .printed = printed, .last = last, .max_imbalance = size.max_imbalance},
        position, imbalance, visit);
}

// The ways to fill positions one by one from position on, after a prefix of the given imbalance:
// those that stay within the limit, by imbalance, with a place that holds none either side.
class ways_walk {
  public:
    ways_walk(std::int32_t limit, std::int32_t imbalance) : limit_(limit)
    {
        ways_[place_of(imbalance)] = 1;
    }

    // Fills one position more.
    void step() { step_ways(ways_, place_of(-limit_), place_of(limit_)); }

    // The ways that end at imbalance.
    [[nodiscard]] std::uint64_t ending_at(std::int32_t imbalance) const
    {
        return ways_[place_of(imbalance)];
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
    static constexpr std::size_t place_of(std::int32_t imbalance) { return slot_of(imbalance) + 1; }

    std::int32_t limit_;
    std::uint64_t ways_[IMBALANCE_SLOTS + 2] = {};
};

// The ways to fill the positions from position to last of a listing of that size, after a prefix
// of the given imbalance.
ways_walk ways_to_fill(listing_size size, std::int32_t position, std::int32_t imbalance,
                       std::int32_t last)
{
    ways_walk walk(size.max_imbalance, imbalance);
    for (std::int32_t left = last - (position - 1); left > 0; --left)
        walk.step();
    return walk;
}

// The walk of a listing's prefixes from position to last, after a prefix of the given imbalance,
// in stretches of at most 2^8 prefixes that differ only in their last digits: the imbalances
// before each stretch, walked as the listing walks them, and after each of those the imbalances
// after the prefixes of its stretch, walked once and then taken from where they were kept.
class walk_stretches {
  public:
    walk_stretches(listing_size size, std::int32_t position, std::int32_t imbalance,
                   std::int32_t last)
        : size_(size), position_(position), imbalance_(imbalance),
          from_(std::max(position, last - 7)),
          prefixes_(ways_to_fill(size, position, imbalance, last))
    {
        const ways_walk before = ways_to_fill(size, position, imbalance, from_ - 1);
        for (std::int32_t b = -size.max_imbalance; b <= size.max_imbalance; ++b) {
            if (before.ending_at(b) == 0)
                continue;
            std::int8_t* const kept = after_[slot_of(b)];
            std::size_t& count = count_[slot_of(b)];
            replay_walk(size, last, from_, b, [kept, &count](std::int32_t a) {
                kept[count++] = static_cast<std::int8_t>(a);
            });
        }
    }

    // The prefixes walked, by the imbalance after them.
    [[nodiscard]] const ways_walk& prefixes() const { return prefixes_; }

    // Calls visit with the imbalance before each stretch, in the order walked.
    template <class Visit>
    void for_each_stretch(const Visit& visit) const
    {
        replay_walk(size_, from_ - 1, position_, imbalance_, visit);
    }

    // The imbalances after the prefixes of the stretch after one of before, in the order walked.
    [[nodiscard]] std::span<const std::int8_t> after(std::int32_t before) const
    {
        return {after_[slot_of(before)], count_[slot_of(before)]};
    }

  private:
    listing_size size_;
    std::int32_t position_;
    std::int32_t imbalance_;
    std::int32_t from_;  // the first position of a stretch
    ways_walk prefixes_;
    std::int8_t after_[IMBALANCE_SLOTS][std::size_t{1} << 8] = {};
    std::size_t count_[IMBALANCE_SLOTS] = {};
};

// count_contiguous_calls, with the stretches of the walk of the pieces' prefixes found.
contiguous_count count_in_stretches(const listing_pieces& pieces, const walk_stretches& walk,
                                    std::size_t copies, const count_limit& limit);

}  // namespace

std::uint64_t listing_lines(listing_size size, std::int32_t position, std::int32_t imbalance)
{
    return ways_to_fill(size, position, imbalance, size.length).total();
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
    const std::size_t width = layout.width();
    pieces.size = layout.size;
    pieces.prefix_length = layout.prefix_length();
    pieces.range = range;
    pieces.table_count = table_count(layout, range);
    pieces.bytes = counts.lines * width;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2)
        pieces.of[slot_of(imbalance)] = {};
    if (layout.shared) {
        for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2)
            pieces.after[slot_of(imbalance)] = {};
        const auto take = [&](std::int32_t imbalance, const run& r) {
            pieces.of[slot_of(imbalance)].add_run(r.first * width, r.count * width);
            endings_after& after = pieces.after[slot_of(imbalance)];
            ++after.run_count;
            after.line_count += r.count;
        };
        for_each_shared_run(layout.size.max_imbalance, layout.ending_length, range,
                            callback_ref<void(std::int32_t, const run&)>(take));
        return;
    }
    // Each imbalance's table is one run, the tables one after another in order of imbalance.
    std::size_t offset = 0;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2) {
        const std::size_t lines =
            count_table_lines(layout, imbalance_range{.low = imbalance, .high = imbalance});
        pieces.after[slot_of(imbalance)] = {.table =
                                                static_cast<std::size_t>(imbalance - range.low) / 2,
                                            .first_run = 0,
                                            .run_count = 1,
                                            .line_count = lines};
        pieces.of[slot_of(imbalance)].add_run(offset, lines * width);
        offset += lines * width;
    }
}

contiguous_count least_contiguous_calls(const listing_pieces& pieces, std::int32_t position,
                                        std::int32_t imbalance)
{
    const ways_walk prefixes = ways_to_fill(pieces.size, position, imbalance, pieces.prefix_length);
    std::uint64_t long_pieces = 0;
    std::uint64_t short_bytes = 0;
    for (std::int32_t after = pieces.range.low; after <= pieces.range.high; after += 2) {
        const pieces_apart& between = pieces.of[slot_of(after)].between;
        long_pieces += prefixes.ending_at(after) * between.long_pieces();
        short_bytes += prefixes.ending_at(after) * between.short_bytes();
    }
    return {.calls = contiguous_calls::fewest_calls_apart(long_pieces, short_bytes),
            .staged_bytes = short_bytes};
}

contiguous_count count_contiguous_calls(const listing_pieces& pieces, std::size_t copies,
                                        std::int32_t position, std::int32_t imbalance,
                                        const count_limit& limit)
{
    const walk_stretches walk(pieces.size, position, imbalance, pieces.prefix_length);
    return count_in_stretches(pieces, walk, copies, limit);
}

namespace {

contiguous_count count_in_stretches(const listing_pieces& pieces, const walk_stretches& walk,
                                    std::size_t copies, const count_limit& limit)
{
    contiguous_calls rule;
    batch_fill fill{};
    // The prefixes not yet walked that end at each imbalance.
    const ways_walk& prefixes = walk.prefixes();
    std::uint64_t left[IMBALANCE_SLOTS] = {};
    for (std::int32_t after = pieces.range.low; after <= pieces.range.high; after += 2)
        left[slot_of(after)] = prefixes.ending_at(after);
    const auto list = [&](std::int32_t after_prefix) {
        const endings_after& after = pieces.after[slot_of(after_prefix)];
        --left[slot_of(after_prefix)];
        if (batch_is_full(fill, after, copies)) {
            rule.end_batch();
            fill = {};
        }
        const std::size_t copy = batch_take(fill, after) * pieces.bytes;
        const imbalance_pieces& p = pieces.of[slot_of(after_prefix)];
        rule.piece(copy + p.first_offset, p.first_bytes);
        if (p.runs > 1) {
            if (p.runs > 2)
                rule.apart(p.between);
            rule.piece(copy + p.last_offset, p.last_bytes);
        }
    };
    // What is sure by now, as count_contiguous_calls gives it.
    const auto sure = [&] {
        std::uint64_t of_table[MAX_TABLES] = {};
        std::uint64_t copied = rule.staged_bytes();
        for (std::int32_t after = pieces.range.low; after <= pieces.range.high; after += 2) {
            of_table[pieces.after[slot_of(after)].table] += left[slot_of(after)];
            copied += left[slot_of(after)] * pieces.of[slot_of(after)].between.short_bytes();
        }
        const std::uint64_t most = *std::max_element(of_table, of_table + pieces.table_count);
        const std::uint64_t batches = fewest_batches(most, copies);
        return contiguous_count{.calls = rule.calls() + (batches > 0 ? batches - 1 : 0),
                                .staged_bytes = copied};
    };
    const auto reached = [&limit](const contiguous_count& count) {
        return limit.figures != nullptr &&
               calls_cost_ps(count.calls, *limit.figures) +
                       staged_cost_ps(count.staged_bytes, *limit.figures) >=
                   limit.enough_ps;
    };
    // The count can stop between stretches.
    walk.for_each_stretch([&](std::int32_t before) {
        if (reached(sure()))
            return;
        for (const std::int8_t after : walk.after(before))
            list(after);
    });
    if (const contiguous_count at_least = sure(); reached(at_least))
        return at_least;
    rule.end_batch();
    return {.calls = rule.calls(), .staged_bytes = rule.staged_bytes()};
}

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
        const bool counted_later = work.kind_of_call == call_kind::contiguous;
        least_ps = std::min(least_ps, cost.total_ps() + (counted_later ? c.fewest_calls_ps : 0));
    }
    return least_ps;
}

// The prefixes of a listing that stand before the endings of each length, 1 to the longest
// tabulated, from one walk: in all, and of those that end at one imbalance, the most.
struct prefixes_before {
    std::uint64_t all[MAX_ENDING_LENGTH + 1];
    std::uint64_t busiest[MAX_ENDING_LENGTH + 1];
    std::uint64_t listed_lines;
};

prefixes_before count_prefixes(const plan_request& request, std::int32_t longest)
{
    prefixes_before counted{};
    const std::int32_t left = request.size.length - (request.position - 1);
    ways_walk walk(request.size.max_imbalance, request.imbalance);
    for (std::int32_t filled = 0; filled < left; ++filled) {
        if (const std::int32_t length = left - filled; length <= longest) {
            const imbalance_range range =
                imbalances_after(request.size, request.position, request.imbalance, length);
            counted.all[length] = walk.within(range);
            counted.busiest[length] = walk.most_within(range);
        }
        walk.step();
    }
    counted.listed_lines = walk.total();
    return counted;
}

// Fills in c for the layout, its ending length and imbalances set, from the prefixes counted,
// within budget bytes of table memory: false where one copy of its tables does not fit.
bool cost_length(candidate_length& c, const plan_request& request, const prefixes_before& before,
                 std::size_t budget)
{
    const bool contiguous = request.kind_of_call == call_kind::contiguous;
    const std::int32_t length = c.layout.ending_length;
    const std::size_t table_lines = count_table_lines(c.layout, c.range);
    c.most_copies = most_copies(c.layout, c.range, table_lines, budget);
    if (contiguous && !c.layout.shared)
        c.most_copies = std::min<std::size_t>(c.most_copies, 1);
    if (table_lines == 0 || c.most_copies == 0)
        return false;
    c.work = {.shared = c.layout.shared,
              .kind_of_call = request.kind_of_call,
              .listed_lines = before.listed_lines,
              .line_bytes = c.layout.width(),
              .prefix_length = static_cast<std::size_t>(c.layout.prefix_length()),
              .table_count = table_count(c.layout, c.range),
              .table_lines = table_lines,
              .copies = 1,
              .prefixes = before.all[length],
              .pieces = before.all[length]};
    c.busiest = c.layout.shared ? before.all[length] : before.busiest[length];
    candidate_work most = c.work;
    most.copies = c.most_copies;
    if (contiguous)
        most.call_count = fewest_contiguous_calls(most, c.busiest);
    c.fewest_calls_ps = cost_of(most, request.machine, request.figures).calls_ps;
    c.least_ps = least_with_more_copies(cost_of(c.work, request.machine, request.figures),
                                        c.fewest_calls_ps, request.figures);
    return true;
}

// The layouts and ending lengths of the candidates for the listing asked for, within budget bytes
// of table memory: those whose one copy fits, cheapest least first; returns how many are in
// lengths. Where calls do not gather, tables of their own keep one copy, so that the lines of a
// prefix ending in 0 and of the next, ending in 1, lie one after another (costed in more copies,
// the model moves no plan that could be timed apart, and choosing takes longer:
// doc/performance.md, "The calls"), and are taken first: they have one copy, so one count, and
// they are mostly the cheapest, which spares counting the copies of a shared table whose least
// is more.
std::size_t candidate_lengths(const plan_request& request, std::size_t budget,
                              candidate_length (&lengths)[2 * MAX_ENDING_LENGTH])
{
    const std::int32_t longest =
        std::min(request.size.length - (request.position - 1), MAX_ENDING_LENGTH);
    const prefixes_before before = count_prefixes(request, longest);
    std::size_t count = 0;
    for (const bool shared : {false, true}) {
        for (std::int32_t length = 1; length <= longest; ++length) {
            candidate_length& c = lengths[count];
            c.layout = {.shared = shared,
                        .ending_length = length,
                        .size = request.size,
                        .line_end = request.line_end};
            c.range = imbalances_after(request.size, request.position, request.imbalance, length);
            if (cost_length(c, request, before, budget))
                ++count;
        }
    }
    const bool contiguous = request.kind_of_call == call_kind::contiguous;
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
std::uint64_t count_pieces(const plan_request& request, const candidate_length& c,
                           const table_runs& runs)
{
    const ways_walk prefixes =
        ways_to_fill(request.size, request.position, request.imbalance, c.layout.prefix_length());
    std::uint64_t pieces = 0;
    for (std::int32_t after = c.range.low; after <= c.range.high; after += 2)
        pieces += prefixes.ending_at(after) * runs.after[slot_of(after)];
    return pieces;
}

// The calls of the candidates where writev(2) gathers each batch: left to the model, which
// reckons them from the batches and pieces.
struct calls_by_model {
    static constexpr bool COUNTED = false;
    void take_length(const candidate_length&, const table_counts&) {}
    bool fill_in(candidate_work&, const candidate_length&, std::uint64_t) { return true; }
};

// The calls of the candidates where a call takes only pieces that lie one after another: from
// the pieces of each length, the calls that its copies make and the bytes that they copy first,
// counted as the output layer makes them.
class calls_by_count {
  public:
    static constexpr bool COUNTED = true;

    explicit calls_by_count(const plan_request& request) : request_(request) {}

    void take_length(const candidate_length& c, const table_counts& counts)
    {
        find_pieces(c.layout, c.range, counts, pieces_);
        least_ = least_contiguous_calls(pieces_, request_.position, request_.imbalance);
        walk_.emplace(request_.size, request_.position, request_.imbalance, pieces_.prefix_length);
    }

    // Puts the calls of work in its copies, and the bytes that they copy first, in work; false,
    // with work's calls left as they were, where they take it to bound_ps or more.
    bool fill_in(candidate_work& work, const candidate_length& c, std::uint64_t bound_ps)
    {
        candidate_work at_least = work;
        at_least.call_count = std::max(least_.calls, fewest_batches(c.busiest, work.copies));
        at_least.staged_bytes = least_.staged_bytes;
        const plan_cost at_least_cost = cost_of(at_least, request_.machine, request_.figures);
        if (at_least_cost.total_ps() >= bound_ps)
            return false;
        // Past the calls and the bytes copied that take it to bound_ps, nothing need be counted.
        const std::uint64_t uncounted_ps =
            at_least_cost.total_ps() - at_least_cost.calls_ps - at_least_cost.staged_ps;
        const contiguous_count counted = count_in_stretches(
            pieces_, *walk_, work.copies,
            {.figures = &request_.figures, .enough_ps = bound_ps - uncounted_ps});
        candidate_work counted_work = work;
        counted_work.call_count = counted.calls;
        counted_work.staged_bytes = counted.staged_bytes;
        if (cost_of(counted_work, request_.machine, request_.figures).total_ps() >= bound_ps)
            return false;
        work = counted_work;
        return true;
    }

  private:
    const plan_request& request_;
    listing_pieces pieces_{};  // of the length taken
    contiguous_count least_{};
    std::optional<walk_stretches> walk_;  // of its prefixes, for each count of its copies
};

// Visits the copies of one candidate length, its runs counted, from one up, while any may cost
// less than bound_ps; returns the bound from then on.
template <class Calls>
std::uint64_t visit_copies(const plan_request& request, const candidate_length& c,
                           const table_counts& counts, candidate_work work, Calls& calls,
                           std::uint64_t bound_ps,
                           callback_ref<std::uint64_t(const plan_candidate&)> visit)
{
    for (; work.copies <= c.most_copies; ++work.copies) {
        work.call_count = 0;
        work.staged_bytes = 0;
        const plan_cost cost = cost_of(work, request.machine, request.figures);
        if (least_with_more_copies(cost, c.fewest_calls_ps, request.figures) >= bound_ps)
            break;
        if (!calls.fill_in(work, c, bound_ps))
            continue;
        const plan_candidate candidate{
            .plan = {c.layout, work.copies, request.kind_of_call},
            .tables = {.range = c.range, .counts = counts},
            .work = work,
            .cost = Calls::COUNTED ? cost_of(work, request.machine, request.figures) : cost};
        bound_ps = std::min(bound_ps, visit(candidate));
    }
    return bound_ps;
}

// The candidates as for_each_candidate gives them, with their calls by calls.
template <class Calls>
void visit_candidates(const plan_request& request, std::uint64_t bound_ps,
                      callback_ref<std::uint64_t(const plan_candidate&)> visit, Calls& calls)
{
    const std::size_t budget = std::min(request.budget, TABLE_MEMORY);
    candidate_length lengths[2 * MAX_ENDING_LENGTH];
    const std::size_t count = candidate_lengths(request, budget, lengths);
    for (const candidate_length& c : std::span(lengths, count)) {
        if (c.least_ps >= bound_ps || least_with_runs(c, request, bound_ps) >= bound_ps)
            continue;  // spared counting its runs
        const table_counts counts{.lines = c.work.table_lines,
                                  .runs = count_table_runs(c.layout, c.range)};
        if (check_fit(c.layout, c.range, counts, budget, 1) != tables_fit::yes)
            continue;
        candidate_work work = c.work;
        work.pieces = count_pieces(request, c, counts.runs);
        if (Calls::COUNTED &&
            least_with_more_copies(cost_of(work, request.machine, request.figures),
                                   c.fewest_calls_ps, request.figures) >= bound_ps)
            continue;  // spared finding its pieces, as one copy would be below
        calls.take_length(c, counts);
        bound_ps = visit_copies(request, c, counts, work, calls, bound_ps, visit);
    }
}

}  // namespace

void for_each_candidate(const plan_request& request, std::uint64_t bound_ps,
                        callback_ref<std::uint64_t(const plan_candidate&)> visit)
{
    if (request.kind_of_call == call_kind::contiguous) {
        calls_by_count calls(request);
        visit_candidates(request, bound_ps, visit, calls);
    } else {
        calls_by_model calls;
        visit_candidates(request, bound_ps, visit, calls);
    }
}

plan_candidate cheapest_plan(const plan_request& request)
{
    plan_candidate cheapest{};
    std::uint64_t least_ps = UINT64_MAX;
    const auto keep_cheapest = [&](const plan_candidate& candidate) {
        if (candidate.cost.total_ps() < least_ps) {
            least_ps = candidate.cost.total_ps();
            cheapest = candidate;
        }
        return least_ps;
    };
    for_each_candidate(request, least_ps,
                       callback_ref<std::uint64_t(const plan_candidate&)>(keep_cheapest));
    if (least_ps == UINT64_MAX) {
        cheapest.plan = {{.shared = true,
                          .ending_length = 0,
                          .size = request.size,
                          .line_end = request.line_end},
                         1,
                         request.kind_of_call};
        static_cast<void>(
            count_plan_tables(cheapest.plan, request.position, request.imbalance, cheapest.tables));
    }
    return cheapest;
}

tables_fit count_plan_tables(const listing_plan& plan, std::int32_t position,
                             std::int32_t imbalance, plan_tables& tables)
{
    const std::int32_t left = plan.size.length - (position - 1);
    if (plan.ending_length < 0 || plan.ending_length > std::min(left, MAX_ENDING_LENGTH))
        return tables_fit::too_long_endings;
    tables.range = imbalances_after(plan.size, position, imbalance, plan.ending_length);
    tables.counts = count_tables(plan, tables.range);
    return tables_fit::yes;
}

tables_fit lay_out_plan(ending_tables& t, const listing_plan& plan, const plan_tables& tables)
{
    return lay_out_tables(t, plan, tables.range, tables.counts, TABLE_MEMORY, plan.copies);
}
