// The plan's model of what a listing costs, and the candidates that it is asked about: a fault
// here lists every line right, only slower, so nothing that compares output would see it.

#include "listing_plan.h"
#include "plan_cost.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// The caches that cores have, and none reported.
constexpr std::size_t CACHES[] = {0, 256 * KiB, 512 * KiB, 1 * MiB, 2 * MiB};

// A candidate of a listing of 2^30 lines of 31 bytes, its tables holding lines lines in copies.
candidate_work work_of(bool shared, std::size_t tables, std::size_t lines, std::size_t copies)
{
    return {.shared = shared,
            .kind_of_call = call_kind::gathered,
            .listed_lines = std::uint64_t{1} << 30,
            .line_bytes = 31,
            .table_count = tables,
            .table_lines = lines,
            .copies = copies,
            .prefixes = 1 << 17,
            .pieces = 1 << 17};
}

plan_cost cost_on(const candidate_work& work, std::size_t cache, bool huge_pages = true)
{
    return cost_of(work, {.cache = cache, .huge_pages = huge_pages}, MODEL_FIGURES);
}

TEST(plan_cost, rewrites_rise_from_where_their_copies_near_the_cache)
{
    // What is rewritten between two rewrites of one copy costs the least within three fifths of
    // the cache for one shared table, whose copies are all rewritten in turn, and within three
    // tenths for tables of their own, whose edges are rewritten seldom; more and more to the
    // whole of it, more again to twice the cache, and more again to four times. A 1 MiB cache
    // here, lines of 31 bytes: one shared table in 4 copies, and tables of their own in one. Of
    // 16 tables of their own, a batch rewrites a fifth: 4 MiB of them rewrite 0.8 MiB in between,
    // and are not reckoned past twice the cache.
    const struct {
        bool shared;
        std::size_t tables;
        std::size_t lines;  // of one copy
        std::uint64_t to_cache_permille;
        std::uint64_t past_cache_permille;
        std::uint64_t past_twice_cache_permille;
    } cases[] = {
        {true, 1, 1024, 0, 0, 0},           {true, 1, 5073, 0, 0, 0},
        {true, 1, 6765, 500, 0, 0},         {true, 1, 8456, 999, 0, 0},
        {true, 1, 8457, 1000, 0, 0},        {true, 1, 12685, 1000, 500, 0},
        {true, 1, 16913, 1000, 1000, 0},    {true, 1, 25370, 1000, 1000, 500},
        {true, 1, 33826, 1000, 1000, 1000}, {false, 1, 10147, 0, 0, 0},
        {false, 1, 21987, 500, 0, 0},       {false, 1, 33825, 999, 0, 0},
        {false, 1, 50738, 1000, 500, 0},    {false, 1, 101476, 1000, 1000, 500},
        {false, 16, 135300, 714, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.shared ? "shared, " : "own, ") + std::to_string(c.tables) + " tables, " +
                     std::to_string(c.lines) + " lines");
        const plan_cost cost =
            cost_on(work_of(c.shared, c.tables, c.lines, c.shared ? 4 : 1), 1 * MiB);
        EXPECT_NEAR(static_cast<double>(cost.to_cache_permille),
                    static_cast<double>(c.to_cache_permille), 1);
        EXPECT_NEAR(static_cast<double>(cost.past_cache_permille),
                    static_cast<double>(c.past_cache_permille), 1);
        EXPECT_NEAR(static_cast<double>(cost.past_twice_cache_permille),
                    static_cast<double>(c.past_twice_cache_permille), 1);
    }
}

TEST(plan_cost, counts_the_stores_of_a_rewrite_that_span_two_cache_lines)
{
    // Each rewrite of a line stores the last 8 digits of its prefix, or two stores of 4 or 2 that
    // meet or overlap for a shorter one. Lines of an odd width put the store at every offset in a
    // cache line; of an even one, at every other, every fourth or every eighth, so that where the
    // prefix ends decides how many span two cache lines, in thousandths of a store a line.
    const struct {
        std::size_t width;
        std::size_t prefix_length;
        std::uint64_t permille;
    } cases[] = {
        {31, 17, 109}, {31, 16, 109},  // 7 offsets in 64, wherever the prefix ends
        {30, 16, 93},  {30, 15, 125}, {30, 17, 125},  // 3 even offsets in 32, or 4 odd ones
        {28, 12, 62},  {28, 13, 125},  // 1 offset in 16 a multiple of 4, or 2 of the others
        {24, 8, 0},    {24, 9, 125},  // a store at a multiple of 8 never spans two
        {32, 17, 0},   {64, 8, 0},  // lines that a cache line holds a whole number of
        {30, 5, 93},   {30, 3, 31},  // two stores of 4, and two of 2, both counted
        {30, 1, 0},    {30, 0, 0},  // one digit stored alone, or none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", prefix " +
                     std::to_string(c.prefix_length));
        EXPECT_EQ(split_stores_permille(c.width, c.prefix_length), c.permille);
    }
    // And at every width and prefix, as the stores of 64 lines one after another count them.
    const auto spanning = [](std::size_t width, std::size_t start, std::size_t size) {
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < 64; ++i)
            count += (i * width + start) % 64 + size > 64 ? 1 : 0;
        return count * 1000 / 64;
    };
    for (std::size_t width = 1; width <= 150; ++width) {
        for (std::size_t prefix = 0; prefix < width; ++prefix) {
            const std::uint64_t counted =
                prefix >= 8   ? spanning(width, prefix - 8, 8)
                : prefix >= 4 ? spanning(width, 0, 4) + spanning(width, prefix - 4, 4)
                : prefix >= 2 ? spanning(width, 0, 2) + spanning(width, prefix - 2, 2)
                              : 0;
            ASSERT_EQ(split_stores_permille(width, prefix), counted)
                << "width " << width << ", prefix " << prefix;
        }
    }
}

TEST(plan_cost, takes_a_machine_that_reports_no_cache_to_have_1_mib)
{
    // And one that reports less than any core has, 256 KiB.
    for (const std::size_t lines : {std::size_t{3000}, std::size_t{6000}, std::size_t{12000}}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        const candidate_work work = work_of(true, 1, lines, 3);
        EXPECT_EQ(cost_on(work, 0).total_ps(), cost_on(work, 1 * MiB).total_ps());
        EXPECT_EQ(cost_on(work, 64 * KiB).total_ps(), cost_on(work, 256 * KiB).total_ps());
        EXPECT_GT(cost_on(work, 256 * KiB).total_ps(), cost_on(work, 2 * MiB).total_ps());
    }
}

TEST(plan_cost, reckons_the_share_of_tables_of_their_own_that_a_batch_carries)
{
    // One shared table is rewritten whole for each prefix, and a batch takes one copy for each.
    // A batch of tables of their own carries a share of their bytes that falls as they grow in
    // number, is all of them for one table, and was counted at n = 26, max 3 to 12 as 0.70 for 3
    // tables and 0.28 for 10 in one or two copies, each within a fifth, and a fifth more in three
    // or more copies, where a batch ends later.
    const plan_cost shared = cost_on(work_of(true, 1, 8192, 3), 0);
    EXPECT_EQ(shared.rewritten_lines, std::uint64_t{8192} << 17);
    EXPECT_EQ(shared.call_count, ((std::uint64_t{1} << 17) + 2) / 3);
    const struct {
        std::size_t tables;
        double counted;  // the share, as the calls were counted
    } anchors[] = {{3, 0.70}, {10, 0.28}};
    for (const auto& a : anchors) {
        const double share = static_cast<double>(batch_share_permille(a.tables, 1)) / 1000;
        EXPECT_NEAR(share, a.counted, a.counted / 5) << a.tables << " tables";
    }
    EXPECT_EQ(batch_share_permille(1, 1), 1000U);
    std::uint64_t before = UINT64_MAX;
    for (std::size_t tables = 1; tables <= 61; ++tables) {
        SCOPED_TRACE(std::to_string(tables) + " tables");
        const std::uint64_t one = batch_share_permille(tables, 1);
        EXPECT_LE(one, before);
        EXPECT_GT(one, 0U);
        EXPECT_EQ(batch_share_permille(tables, 2), one);
        EXPECT_EQ(batch_share_permille(tables, 3), std::min<std::uint64_t>(1000, one * 6 / 5));
        before = one;
        // And the calls that it makes: the listing's bytes over the share of the tables' bytes.
        const plan_cost own = cost_on(work_of(false, tables, 8192 * tables, 1), 0);
        EXPECT_EQ(own.rewritten_lines, std::uint64_t{1} << 30);
        const double bytes = std::ldexp(31.0, 30);
        EXPECT_NEAR(static_cast<double>(own.call_count),
                    bytes * 1000 /
                        (static_cast<double>(one) * static_cast<double>(own.memory_bytes)),
                    1.0 + 0.001 * static_cast<double>(own.call_count));
    }
}

std::string name_of(const listing_plan& plan)
{
    return std::string(plan.shared ? "shared, " : "own, ") + std::to_string(plan.ending_length) +
           " digits, " + std::to_string(plan.copies) + " copies";
}

// Candidates of every shape that the plan costs: either layout, few lines and many, in one copy
// and in many, long listings and short, few pieces and many, for either kind of call.
std::vector<candidate_work> many_candidates()
{
    std::vector<candidate_work> works;
    for (const bool shared : {true, false}) {
        for (const std::size_t tables : {std::size_t{1}, std::size_t{3}, std::size_t{10}}) {
            if (shared && tables > 1)
                continue;
            for (const std::size_t lines :
                 {std::size_t{2}, std::size_t{700}, std::size_t{9000}, std::size_t{60000}}) {
                for (const std::size_t copies :
                     {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{40}}) {
                    for (const std::uint64_t listed :
                         {std::uint64_t{3}, std::uint64_t{1} << 20, std::uint64_t{1} << 30}) {
                        const std::uint64_t prefixes = std::max<std::uint64_t>(1, listed / 64);
                        for (const std::uint64_t pieces : {prefixes, 300 * prefixes}) {
                            for (const call_kind calls :
                                 {call_kind::gathered, call_kind::contiguous}) {
                                works.push_back({.shared = shared,
                                                 .kind_of_call = calls,
                                                 .listed_lines = listed,
                                                 .line_bytes = 31,
                                                 .table_count = tables,
                                                 .table_lines = lines * tables,
                                                 .copies = copies,
                                                 .prefixes = prefixes,
                                                 .pieces = pieces,
                                                 .call_count = 1 + listed / 4096,
                                                 .staged_bytes = listed * 8});
                            }
                        }
                    }
                }
            }
        }
    }
    return works;
}

std::string name_of(const candidate_work& w)
{
    return std::string(w.shared ? "shared" : "own") + ", " + std::to_string(w.table_count) +
           " tables of " + std::to_string(w.table_lines) + " lines in " + std::to_string(w.copies) +
           " copies, " + std::to_string(w.listed_lines) + " lines listed, " +
           std::to_string(w.pieces) + " pieces, " + name_of(w.kind_of_call);
}

TEST(plan_cost, keeps_the_orders_that_every_machine_has)
{
    // Orders that hold whatever the figures, checked over candidates of every shape: a model that
    // breaks one chooses wrong somewhere, whatever machine its figures come from.
    for (const candidate_work& work : many_candidates()) {
        SCOPED_TRACE(name_of(work));
        // A larger cache never costs a candidate more.
        std::uint64_t before = UINT64_MAX;
        for (const std::size_t cache : {256 * KiB, 512 * KiB, 1 * MiB, 2 * MiB, 8 * MiB}) {
            const std::uint64_t cost = cost_on(work, cache).total_ps();
            EXPECT_LE(cost, before) << "cache " << cache;
            before = cost;
        }
        const plan_cost cost = cost_on(work, 1 * MiB);
        // More of anything that it does never costs less.
        const auto costs_no_less = [&](candidate_work more, const char* what) {
            EXPECT_GE(cost_on(more, 1 * MiB).total_ps(), cost.total_ps()) << what;
        };
        candidate_work more = work;
        ++more.call_count;
        costs_no_less(more, "a call more");
        more = work;
        more.staged_bytes += 1 * MiB;
        costs_no_less(more, "a MiB more copied before its call");
        more = work;
        more.pieces += 5000;
        costs_no_less(more, "pieces more");
        more = work;
        more.prefixes += 100;
        more.pieces += 100;
        costs_no_less(more, "prefixes more");
        more = work;
        more.listed_lines *= 2;
        costs_no_less(more, "lines more listed");
        more = work;
        ++more.copies;
        EXPECT_GE(cost_on(more, 1 * MiB).rewrites_ps, cost.rewrites_ps) << "a copy more";
        EXPECT_GE(cost_on(more, 1 * MiB).laid_out_ps, cost.laid_out_ps) << "a copy more";
        if (work.kind_of_call == call_kind::gathered) {
            // Every listing makes a call, and a call takes no more than OUTPUT_GATHER pieces,
            // and one shared table's batch no more prefixes than it has copies.
            EXPECT_GE(cost.call_count, 1U);
            EXPECT_GE(cost.call_count, (work.pieces + OUTPUT_GATHER - 1) / OUTPUT_GATHER);
            if (work.shared) {
                EXPECT_GE(cost.call_count, (work.prefixes + work.copies - 1) / work.copies);
            }
        } else {
            EXPECT_EQ(cost.call_count, work.call_count);  // as counted
        }
    }
}

TEST(plan_cost, bounds_are_never_above_the_costs_that_they_stand_for)
{
    // The plan passes candidates over by these bounds without costing them: a bound above any
    // candidate that it stands for passes over one that may be the cheapest, unseen.
    const model_figures& figures = MODEL_FIGURES;
    for (const candidate_work& work : many_candidates()) {
        for (const bool huge_pages : {true, false}) {
            SCOPED_TRACE(name_of(work) + (huge_pages ? ", huge pages" : ", small pages"));
            const plan_machine machine{.cache = 1 * MiB, .huge_pages = huge_pages};
            const bool contiguous = work.kind_of_call == call_kind::contiguous;
            const std::uint64_t busiest =
                work.shared ? work.prefixes : work.prefixes / work.table_count;
            // Each number of copies from the one costed to the most, with the fewest calls that
            // they can make where calls do not gather, and with none of their bytes copied first.
            const auto in_copies = [&](std::size_t copies) {
                candidate_work more = work;
                more.copies = copies;
                more.call_count = contiguous ? fewest_contiguous_calls(more, busiest) : 0;
                more.staged_bytes = 0;
                return more;
            };
            const std::size_t most = 4 * work.copies + 3;
            const std::uint64_t fewest_calls_ps =
                cost_of(in_copies(most), machine, figures).calls_ps;
            const std::uint64_t least =
                least_with_more_copies(cost_of(work, machine, figures), fewest_calls_ps, figures);
            for (std::size_t copies = work.copies; copies <= most; ++copies) {
                const candidate_work more = in_copies(copies);
                EXPECT_LE(least, cost_of(more, machine, figures).total_ps()) << copies << " copies";
                if (contiguous) {
                    // Fewer in more copies: the most copies' fewest stand for every count.
                    EXPECT_LE(fewest_contiguous_calls(in_copies(most), busiest), more.call_count);
                }
            }
        }
    }
}

TEST(plan_cost, rewrites_of_a_shared_table_grow_with_its_copies_past_the_cache)
{
    // Each copy is rewritten after all the others: in more copies than the cache holds, each
    // rewrite costs more.
    for (const std::size_t cache : {256 * KiB, 1 * MiB, 2 * MiB}) {
        for (const std::size_t lines : {std::size_t{1000}, std::size_t{4096}, std::size_t{16384}}) {
            SCOPED_TRACE("cache " + std::to_string(cache) + ", " + std::to_string(lines) +
                         " lines");
            std::uint64_t before = 0;
            for (std::size_t copies = 1; copies * lines * 31 <= 4 * cache; ++copies) {
                const std::uint64_t each =
                    cost_on(work_of(true, 1, lines, copies), cache).rewrites_ps;
                if (copies * lines * 31 > cache) {
                    EXPECT_GT(each, before) << copies << " copies";
                } else {
                    EXPECT_GE(each, before) << copies << " copies";
                }
                before = each;
            }
        }
    }
}

TEST(plan_cost, costs_huge_pages_where_the_tables_want_them_and_the_machine_has_them)
{
    // The same rule as the advice that the listing gives, from the same bytes: the model costs a
    // candidate's memory as the bytes that its plan's tables take, which the advice is given by.
    for (const call_kind calls : {call_kind::gathered, call_kind::contiguous}) {
        const auto same_bytes = [&](const plan_candidate& c) {
            EXPECT_EQ(c.cost.memory_bytes, plan_bytes(c.plan, c.tables)) << name_of(c.plan);
            EXPECT_EQ(c.cost.huge_pages, wants_huge_pages(plan_bytes(c.plan, c.tables)));
            return UINT64_MAX;
        };
        for_each_candidate({.size = {.length = 16, .max_imbalance = 16},
                            .kind_of_call = calls,
                            .machine = {.huge_pages = true}},
                           UINT64_MAX,
                           callback_ref<std::uint64_t(const plan_candidate&)>(same_bytes));
    }
    // Lines of 32 bytes: 8192 of them are HUGE_PAGES_FROM bytes in one copy.
    candidate_work at = work_of(true, 1, HUGE_PAGES_FROM / 32, 1);
    at.line_bytes = 32;
    candidate_work below = at;
    below.table_lines -= 1;
    for (const bool machine_has_them : {true, false}) {
        SCOPED_TRACE(machine_has_them ? "huge pages had" : "no huge pages");
        const plan_cost on = cost_on(at, 0, machine_has_them);
        EXPECT_EQ(on.memory_bytes, HUGE_PAGES_FROM);
        EXPECT_EQ(on.huge_pages, machine_has_them);
        EXPECT_EQ(on.page_count, machine_has_them ? 1U : HUGE_PAGES_FROM / 4096);
        EXPECT_FALSE(cost_on(below, 0, machine_has_them).huge_pages);
    }
}

TEST(plan_candidates, are_every_layout_ending_and_number_of_copies_that_fit)
{
    // From one copy to the most that the memory and MAX_COPIES allow, for each layout and each
    // ending length whose tables may be had: the plan cannot take what it was never shown.
    // Where calls do not gather, tables of their own keep one copy: a prefix ending in 0 and the
    // next, ending in 1, then take tables that lie one after another, which go out in one call.
    // Costed in more copies, the model moves no plan of n = 21 or more, or of max 4 or more, and
    // choosing takes 28% longer (doc/performance.md, "The calls"). A budget past the table
    // memory is taken as the table memory.
    // Where calls do not gather, every candidate's calls are counted: shorter listings there.
    const std::size_t budgets[] = {TABLE_MEMORY, 1 << 16, SIZE_MAX};
    const std::vector<std::pair<int, int>> listings[] = {{{30, 10}, {20, 20}, {24, 5}, {9, 3}},
                                                         {{13, 13}, {14, 4}, {12, 6}, {9, 3}}};
    for (const call_kind calls : {call_kind::gathered, call_kind::contiguous}) {
        for (const auto& [n, max] : listings[calls == call_kind::gathered ? 0 : 1]) {
            for (const std::size_t budget : budgets) {
                SCOPED_TRACE(name_of(calls) + " n=" + std::to_string(n) +
                             " max=" + std::to_string(max) + " budget " + std::to_string(budget));
                const listing_size size{.length = n, .max_imbalance = max};
                std::map<std::pair<bool, int>, std::size_t> copies_seen;
                const auto seen = [&](const plan_candidate& c) {
                    std::size_t& most = copies_seen[{c.plan.shared, c.plan.ending_length}];
                    EXPECT_EQ(c.plan.copies, most + 1);
                    most = c.plan.copies;
                    return UINT64_MAX;
                };
                for_each_candidate(
                    {.size = size, .budget = budget, .line_end = "\n", .kind_of_call = calls},
                    UINT64_MAX, callback_ref<std::uint64_t(const plan_candidate&)>(seen));
                const std::size_t room = std::min(budget, TABLE_MEMORY);
                for (const bool shared : {true, false}) {
                    for (int length = 1; length <= std::min(n, MAX_ENDING_LENGTH); ++length) {
                        const table_layout layout{.shared = shared,
                                                  .ending_length = length,
                                                  .size = size,
                                                  .line_end = "\n"};
                        const imbalance_range range = imbalances_after(size, 1, 0, length);
                        const table_counts counts = count_tables(layout, range);
                        const bool fits =
                            check_fit(layout, range, counts, room, 1) == tables_fit::yes;
                        std::size_t most =
                            fits ? most_copies(layout, range, counts.lines, room) : 0;
                        if (calls == call_kind::contiguous && !shared)
                            most = std::min<std::size_t>(most, 1);
                        const auto found = copies_seen.find({shared, length});
                        EXPECT_EQ(found == copies_seen.end() ? 0 : found->second, most)
                            << (shared ? "shared" : "own") << ", endings of " << length;
                    }
                }
            }
        }
    }
}

// The ways to fill the positions from position to last, after a prefix of the given imbalance,
// none past max, by slot_of the imbalance where they end, one position at a time.
std::vector<std::uint64_t> ways_to_fill(std::int32_t max, std::int32_t position,
                                        std::int32_t imbalance, std::int32_t last)
{
    std::vector<std::uint64_t> ways(IMBALANCE_SLOTS, 0);
    ways[slot_of(imbalance)] = 1;
    for (std::int32_t p = position; p <= last; ++p) {
        std::vector<std::uint64_t> next(ways.size(), 0);
        for (std::int32_t b = -max; b <= max; ++b) {
            if (b > -max)
                next[slot_of(b - 1)] += ways[slot_of(b)];
            if (b < max)
                next[slot_of(b + 1)] += ways[slot_of(b)];
        }
        ways.swap(next);
    }
    return ways;
}

// The least that any candidate costs, below above_ps, found by costing every one: both layouts,
// every ending length whose tables fit, every number of copies that fits, and where calls do not
// gather, every call counted as the output layer makes them; above_ps where none costs less. No
// bound of the plan's is used. Two shortcuts cannot pass over a cheaper candidate: one that
// costs the least so far without its calls and the bytes that they copy is not counted, since
// those cost nothing less than none; and a count asked to stop where its calls and bytes copied
// would take it to the least so far gives what takes it there.
std::uint64_t least_by_every_candidate(const plan_request& request, std::uint64_t above_ps)
{
    const listing_size size = request.size;
    const std::size_t room = std::min(request.budget, TABLE_MEMORY);
    const std::int32_t left = size.length - (request.position - 1);
    const bool contiguous = request.kind_of_call == call_kind::contiguous;
    const std::int32_t max = size.max_imbalance;
    const std::vector<std::uint64_t> all =
        ways_to_fill(max, request.position, request.imbalance, size.length);
    std::uint64_t listed = 0;
    for (const std::uint64_t ways : all)
        listed += ways;
    std::uint64_t least = above_ps;
    for (const bool shared : {true, false}) {
        for (std::int32_t length = 1; length <= std::min(left, MAX_ENDING_LENGTH); ++length) {
            const table_layout layout{.shared = shared,
                                      .ending_length = length,
                                      .size = size,
                                      .line_end = request.line_end};
            const imbalance_range range =
                imbalances_after(size, request.position, request.imbalance, length);
            const table_counts counts = count_tables(layout, range);
            if (counts.lines == 0 || check_fit(layout, range, counts, room, 1) != tables_fit::yes)
                continue;
            const std::vector<std::uint64_t> before =
                ways_to_fill(max, request.position, request.imbalance, layout.prefix_length());
            std::uint64_t prefixes = 0;
            std::uint64_t pieces = 0;
            for (std::int32_t b = range.low; b <= range.high; b += 2) {
                prefixes += before[slot_of(b)];
                pieces += before[slot_of(b)] * counts.runs.after[slot_of(b)];
            }
            std::size_t most = most_copies(layout, range, counts.lines, room);
            if (contiguous && !shared)
                most = std::min<std::size_t>(most, 1);
            listing_pieces found;
            if (contiguous)
                find_pieces(layout, range, counts, found);
            for (std::size_t copies = 1; copies <= most; ++copies) {
                candidate_work work{.shared = shared,
                                    .kind_of_call = request.kind_of_call,
                                    .listed_lines = listed,
                                    .line_bytes = layout.width(),
                                    .prefix_length =
                                        static_cast<std::size_t>(layout.prefix_length()),
                                    .table_count = table_count(layout, range),
                                    .table_lines = counts.lines,
                                    .copies = copies,
                                    .prefixes = prefixes,
                                    .pieces = pieces};
                if (contiguous) {
                    const plan_cost uncalled = cost_of(work, request.machine, request.figures);
                    if (uncalled.total_ps() >= least)
                        continue;
                    const contiguous_count counted = count_contiguous_calls(
                        found, copies, request.position, request.imbalance,
                        {.figures = &request.figures, .enough_ps = least - uncalled.total_ps()});
                    work.call_count = counted.calls;
                    work.staged_bytes = counted.staged_bytes;
                }
                least = std::min(least, cost_of(work, request.machine, request.figures).total_ps());
            }
        }
    }
    return least;
}

TEST(plan_candidates, make_no_fewer_contiguous_calls_than_the_fewest)
{
    // Each candidate of some real listings, its calls counted whole as the output layer makes
    // them: no fewer than fewest_contiguous_calls, by which lengths of tables are passed over.
    for (const auto& listing : {std::pair{12, 12}, {14, 4}, {16, 7}, {18, 18}}) {
        const int n = listing.first;  // not bindings: a lambda below takes them
        const int max = listing.second;
        const plan_request request{.size = {.length = n, .max_imbalance = max},
                                   .line_end = "\r\n",
                                   .kind_of_call = call_kind::contiguous};
        std::size_t seen = 0;
        const auto check = [&](const plan_candidate& c) {
            SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max) + " " +
                         name_of(c.plan));
            const std::vector<std::uint64_t> before =
                ways_to_fill(max, 1, 0, n - c.plan.ending_length);
            std::uint64_t busiest = 0;
            for (std::int32_t b = c.tables.range.low; b <= c.tables.range.high; b += 2)
                busiest = std::max(busiest, before[slot_of(b)]);
            if (c.plan.shared)
                busiest = c.work.prefixes;
            EXPECT_GE(c.work.call_count, fewest_contiguous_calls(c.work, busiest));
            ++seen;
            return UINT64_MAX;
        };
        for_each_candidate(request, UINT64_MAX,
                           callback_ref<std::uint64_t(const plan_candidate&)>(check));
        EXPECT_GT(seen, 10U);
    }
}

TEST(plan_candidates, the_cheapest_costs_the_least_of_every_candidate)
{
    // At every n, sampled maxima, a start off centre, the caches that machines have, pages of
    // either size and either kind of call, the plan that the listing follows costs no more than
    // any candidate, found without the bounds by which the plan passes most of them over: a
    // bound too tight anywhere passes over a cheaper one, and shows here. A short listing's
    // tables take no more than twice its bytes and a small page, not the table memory: laying
    // out more than it lists costs more than it spares.
    struct start {
        std::int32_t position;
        std::int32_t imbalance;
    };
#ifdef SEQUENCE_LISTER_SLOW_BUILD
    constexpr std::int32_t step = 3;  // through the sanitizers or an emulator, fewer maxima
#else
    constexpr std::int32_t step = 1;
#endif
    for (const call_kind calls : {call_kind::gathered, call_kind::contiguous}) {
        for (std::int32_t n = 1; n <= MAX_SEQUENCE_LENGTH; ++n) {
            for (std::int32_t max = 1 + (n % step); max <= n; max += step + max / 4) {
                for (const start s : {start{1, 0}, start{3, 2}}) {
                    if (s.position > n || s.imbalance > max)
                        continue;
                    for (const std::size_t cache : CACHES) {
                        const bool huge_pages =
                            (static_cast<std::size_t>(n + max) + cache / KiB) % 2 == 0;
                        SCOPED_TRACE(name_of(calls) + " n=" + std::to_string(n) + " max=" +
                                     std::to_string(max) + " from " + std::to_string(s.position) +
                                     " cache " + std::to_string(cache) +
                                     (huge_pages ? ", huge pages" : ", small pages"));
                        const plan_request request{
                            .size = {.length = n, .max_imbalance = max},
                            .position = s.position,
                            .imbalance = s.imbalance,
                            .line_end = "\n",
                            .kind_of_call = calls,
                            .machine = {.cache = cache, .huge_pages = huge_pages}};
                        const plan_candidate chosen = cheapest_plan(request);
                        // Every candidate that costs no more than the plan's: the plan's own,
                        // which shows it costed as it is, and none less.
                        const std::uint64_t chosen_ps = chosen.cost.total_ps();
                        ASSERT_EQ(least_by_every_candidate(request, chosen_ps + 1), chosen_ps);
                        const std::uint64_t listed = chosen.work.listed_lines * chosen.plan.width();
                        EXPECT_LE(plan_bytes(chosen.plan, chosen.tables), 2 * listed + 4096);
                    }
                }
            }
        }
    }
}

TEST(plan_candidates, keep_within_the_table_memory_whatever_the_budget)
{
    // With a cache of 64 MiB, the model would take 4.7 MiB of tables at n = 24, max 10, where the
    // table memory holds 4: past it, the budget is the table memory, and the plan's tables lie
    // there.
    for (const std::size_t budget : {TABLE_MEMORY + 1, SIZE_MAX}) {
        const plan_candidate chosen = cheapest_plan({.size = {.length = 24, .max_imbalance = 10},
                                                     .budget = budget,
                                                     .kind_of_call = call_kind::gathered,
                                                     .machine = {.cache = 64 * MiB}});
        EXPECT_LE(plan_bytes(chosen.plan, chosen.tables), TABLE_MEMORY) << "budget " << budget;
        static ending_tables t;
        EXPECT_EQ(lay_out_plan(t, chosen.plan, chosen.tables), tables_fit::yes);
    }
}

}  // namespace
