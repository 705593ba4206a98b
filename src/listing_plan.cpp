#include "listing_plan.h"

#include "prefix_walk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace {

// Walks the prefixes from position on, after a prefix of the given imbalance, up to the last
// position before the endings, as the listing will but without their lines, and calls visit with
// the imbalance after each, + MAX_SEQUENCE_LENGTH.
template <class Visit>
void replay_walk(std::int32_t last, std::int32_t position, std::int32_t imbalance,
                 const Visit& visit)
{
    std::int32_t digits[DIGIT_SLOTS];
    char printed[MAX_SEQUENCE_LENGTH];
    walk_prefixes({digits, printed, last}, position, imbalance,
                  [&](std::int32_t after) { visit(after + MAX_SEQUENCE_LENGTH); });
}

// The pieces of the runs of one imbalance, fed in order: each run but the first and the last
// lies between them.
class pieces_gatherer {
  public:
    void run(std::size_t at, std::size_t bytes)
    {
        if (p_.runs == 0) {
            p_.first_at = at;
            p_.first_bytes = bytes;
        } else if (p_.runs > 1) {
            between(p_.last_bytes);
        }
        p_.last_at = at;
        p_.last_bytes = bytes;
        ++p_.runs;
    }

    imbalance_pieces pieces() const
    {
        imbalance_pieces p = p_;
        (p.long_between ? p.bytes_after : p.bytes_before) = short_bytes_;
        return p;
    }

  private:
    void between(std::size_t bytes)
    {
        if (bytes < STAGED_PIECE) {
            short_bytes_ += bytes;
            p_.staged_between += bytes;
            return;
        }
        if (!p_.long_between)
            p_.bytes_before = short_bytes_;
        else
            p_.calls_between += (short_bytes_ + STAGING_BYTES - 1) / STAGING_BYTES;
        ++p_.calls_between;
        ++p_.long_between_runs;
        p_.long_between = true;
        short_bytes_ = 0;
    }

    imbalance_pieces p_{};
    std::size_t short_bytes_ = 0;  // of the short runs since the last long one
};

// The calls of one batch after another, as contiguous_call_of makes them, fed piece by piece:
// where the pieces that a call would begin with lie one after another, they are held until the
// next piece shows whether they go out by themselves or are copied; pieces copied fill a block
// that goes out when it is full, at a long piece, or at the batch's end.
class call_counter {
  public:
    contiguous_count count{};

    void piece(std::size_t at, std::size_t bytes)
    {
        if (held_ && at == held_end_) {
            held_bytes_ += bytes;
            held_end_ += bytes;
            return;
        }
        settle();
        if (staged_ == 0) {
            hold(at, bytes);
        } else if (bytes >= STAGED_PIECE) {
            ++count.calls;
            staged_ = 0;
            hold(at, bytes);
        } else {
            stage(at + bytes, bytes);
        }
    }

    // Runs between a prefix's first and last, which lie next to no other piece.
    void between(const imbalance_pieces& p)
    {
        settle();
        count.staged_bytes += p.staged_between;
        const std::uint64_t before = staged_ + p.bytes_before;
        if (!p.long_between) {
            count.calls += before / STAGING_BYTES;
            staged_ = before % STAGING_BYTES;
            return;
        }
        count.calls += before / STAGING_BYTES + (before % STAGING_BYTES > 0 ? 1 : 0) +
                       p.calls_between + p.bytes_after / STAGING_BYTES;
        staged_ = p.bytes_after % STAGING_BYTES;
    }

    void end_batch()
    {
        if (held_ || staged_ > 0)
            ++count.calls;
        held_ = false;
        staged_ = 0;
    }

  private:
    void hold(std::size_t at, std::size_t bytes)
    {
        held_ = true;
        held_bytes_ = bytes;
        held_end_ = at + bytes;
    }

    // The pieces held meet one that does not follow them.
    void settle()
    {
        if (!held_)
            return;
        held_ = false;
        if (held_bytes_ >= STAGED_PIECE) {
            ++count.calls;
        } else {
            staged_ = held_bytes_;
            count.staged_bytes += held_bytes_;
        }
    }

    // Copies a short piece that ends at end; what does not fit the block begins the next call.
    void stage(std::size_t end, std::size_t bytes)
    {
        staged_ += bytes;
        count.staged_bytes += bytes;
        if (staged_ < STAGING_BYTES)
            return;
        ++count.calls;
        const std::size_t rest = staged_ - STAGING_BYTES;
        count.staged_bytes -= rest;
        staged_ = 0;
        if (rest > 0)
            hold(end - rest, rest);
    }

    bool held_ = false;
    std::size_t held_bytes_ = 0;
    std::size_t held_end_ = 0;
    std::size_t staged_ = 0;
};

}  // namespace

tables_fit find_pieces(const table_layout& layout, imbalance_range range, const table_runs& runs,
                       std::size_t room, listing_pieces& pieces)
{
    const std::size_t lines = count_table_lines(layout, range);
    const tables_fit fit = check_fit(layout, range, lines, runs, room);
    if (fit != tables_fit::yes)
        return fit;
    const std::size_t width = layout.width;
    pieces.prefix_length = sequence_length - layout.ending_length;
    pieces.range = range;
    pieces.table_count = table_count(layout, range);
    pieces.bytes = lines * width;
    if (layout.shared) {
        pieces_gatherer gatherers[2 * MAX_SEQUENCE_LENGTH + 1];
        for (std::int32_t at = range.low; at <= range.high; at += 2)
            pieces.after[at + MAX_SEQUENCE_LENGTH] = {0, 0, 0, 0};
        const auto take = [&](std::int32_t at, const run& r) {
            gatherers[at + MAX_SEQUENCE_LENGTH].run(r.first * width, r.count * width);
            endings_after& after = pieces.after[at + MAX_SEQUENCE_LENGTH];
            ++after.run_count;
            after.line_count += r.count;
        };
        for_each_shared_run(layout.ending_length, range, run_visitor(take));
        for (std::int32_t at = range.low; at <= range.high; at += 2)
            pieces.at[at + MAX_SEQUENCE_LENGTH] = gatherers[at + MAX_SEQUENCE_LENGTH].pieces();
        return fit;
    }
    // Each imbalance's table is one run, the tables one after another in order of imbalance.
    std::size_t offset = 0;
    for (std::int32_t at = range.low; at <= range.high; at += 2) {
        const std::size_t table = static_cast<std::size_t>(at - range.low) / 2;
        const std::size_t table_lines = count_table_lines(layout, imbalance_range{at, at});
        const std::size_t bytes = table_lines * width;
        pieces.after[at + MAX_SEQUENCE_LENGTH] = {table, 0, 1, table_lines};
        pieces_gatherer gatherer;
        gatherer.run(offset, bytes);
        pieces.at[at + MAX_SEQUENCE_LENGTH] = gatherer.pieces();
        offset += bytes;
    }
    return fit;
}

contiguous_count least_contiguous_calls(const listing_pieces& pieces, std::int32_t position,
                                        std::int32_t imbalance)
{
    const ways_by_imbalance prefixes = ways_to_fill(position, imbalance, pieces.prefix_length);
    contiguous_count least{};
    std::uint64_t long_runs = 0;
    for (std::int32_t at = pieces.range.low; at <= pieces.range.high; at += 2) {
        const imbalance_pieces& p = pieces.at[at + MAX_SEQUENCE_LENGTH];
        const std::uint64_t times = prefixes.at[at + MAX_SEQUENCE_LENGTH];
        least.staged_bytes += times * p.staged_between;
        long_runs += times * p.long_between_runs;
    }
    least.calls = long_runs + least.staged_bytes / STAGING_BYTES;
    return least;
}

contiguous_count count_contiguous_calls(const listing_pieces& pieces, std::size_t copies,
                                        std::int32_t position, std::int32_t imbalance,
                                        std::uint64_t enough_calls)
{
    call_counter counter;
    batch_fill fill{};
    // The prefixes not yet walked that take each table.
    const std::int32_t last = pieces.prefix_length;
    const ways_by_imbalance prefixes = ways_to_fill(position, imbalance, last);
    std::uint64_t left[MAX_TABLES] = {};
    for (std::int32_t at = pieces.range.low; at <= pieces.range.high; at += 2)
        left[pieces.after[at + MAX_SEQUENCE_LENGTH].table] += prefixes.at[at + MAX_SEQUENCE_LENGTH];
    const auto list = [&](std::int32_t at) {
        const endings_after& after = pieces.after[at];
        --left[after.table];
        if (batch_is_full(fill, after, copies)) {
            counter.end_batch();
            fill = {};
        }
        const std::size_t copy = batch_take(fill, after) * pieces.bytes;
        const imbalance_pieces& p = pieces.at[at];
        counter.piece(copy + p.first_at, p.first_bytes);
        if (p.runs > 1) {
            if (p.runs > 2)
                counter.between(p);
            counter.piece(copy + p.last_at, p.last_bytes);
        }
    };
    // The calls sure by now: those made, and one for each batch beyond the one open that the
    // prefixes left need, each batch taking at most the copies of the table most asked for.
    const auto sure = [&] {
        const std::uint64_t most = *std::max_element(left, left + pieces.table_count);
        const std::uint64_t batches = (most + copies - 1) / copies;
        return counter.count.calls + (batches > 0 ? batches - 1 : 0);
    };
    // The walk goes in stretches of at most 2^8 prefixes, so that it can stop between them.
    const std::int32_t stretch_from = std::max(position, last - 7);
    replay_walk(stretch_from - 1, position, imbalance, [&](std::int32_t before) {
        if (sure() < enough_calls)
            replay_walk(last, stretch_from, before - MAX_SEQUENCE_LENGTH, list);
    });
    if (const std::uint64_t at_least = sure(); at_least >= enough_calls)
        return {at_least, counter.count.staged_bytes};
    counter.end_batch();
    return counter.count;
}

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

    // The most ways that end at one imbalance in range.
    std::uint64_t most_within(imbalance_range range) const
    {
        std::uint64_t most = 0;
        for (std::int32_t at = range.low; at <= range.high; at += 2)
            most = std::max(most, ways_[at + MOST + 1]);
        return most;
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

std::uint64_t count_pieces(std::int32_t position, std::int32_t imbalance,
                           std::int32_t ending_length, imbalance_range range,
                           const std::size_t (&runs_after)[2 * MAX_SEQUENCE_LENGTH + 1])
{
    const ways_by_imbalance prefixes =
        ways_to_fill(position, imbalance, sequence_length - ending_length);
    std::uint64_t pieces = 0;
    for (std::int32_t at = range.low; at <= range.high; at += 2)
        pieces += prefixes.at[at + MAX_SEQUENCE_LENGTH] * runs_after[at + MAX_SEQUENCE_LENGTH];
    return pieces;
}

std::size_t candidate_lengths(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                              std::size_t cache, std::string_view line_end, batch_calls calls,
                              candidate_length (&lengths)[2 * MAX_ENDING_LENGTH])
{
    const bool contiguous = calls == batch_calls::contiguous;
    const std::size_t width = line_width(line_end);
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
            c.layout = {shared, length, width, line_end};
            c.range = imbalances_after(position, imbalance, length);
            const std::size_t table_lines = count_table_lines(c.layout, c.range);
            c.work = {shared,      listed,     width, table_count(c.layout, c.range),
                      table_lines, 1,          0,     0,
                      cache,       contiguous, 0,     0};
            if (table_lines == 0 || table_lines * width > budget)
                continue;
            c.work.prefixes = prefixes[length];
            c.work.pieces = c.work.prefixes;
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
                most.calls = std::max((listed * width + largest - 1) / largest,
                                      fewest_batches(c, most.copies));
            }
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
        // Where calls do not gather, they are counted later: here they are the fewest.
        least = std::min(least, cost.total() + (work.contiguous ? c.fewest_calls : 0));
    }
    return least;
}

plan_candidate cheapest_plan(std::int32_t position, std::int32_t imbalance, std::size_t budget,
                             std::size_t cache, std::string_view line_end, batch_calls calls)
{
    plan_candidate cheapest{{{true, 0, line_width(line_end), line_end}, 1, calls}, {}, {}};
    std::uint64_t least = UINT64_MAX;
    const auto keep_cheapest = [&](const plan_candidate& candidate) {
        if (candidate.cost.total() < least) {
            least = candidate.cost.total();
            cheapest = candidate;
        }
    };
    budget = std::min(budget, TABLE_MEMORY);
    if (calls == batch_calls::gathered)
        for_each_candidate(position, imbalance, budget, cache, line_end, least, keep_cheapest);
    else
        for_each_contiguous_candidate(position, imbalance, budget, cache, line_end, least,
                                      keep_cheapest);
    return cheapest;
}

listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls)
{
    const listing_plan plan =
        cheapest_plan(position, imbalance, budget, cache, line_end, calls).plan;
    lay_out_plan(t, plan, position, imbalance);
    return plan;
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
