// How a listing is laid out: the plan, chosen before the walk begins, and the budgets of table
// memory that it is chosen within.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Bytes of table memory that a long listing is given, where writev(2) gathers a batch: one shared
// table and its copies take at most this, and tables of their own for each imbalance three times
// as much (see plan_listing). With the shared table's copies, which are rewritten whole in turn,
// within 768 KiB, their rewrites stay in a second-level cache of 1 MiB; a smaller cache lowers
// that bound (cache_budget).
inline constexpr std::size_t TABLE_BUDGET = std::size_t{768} << 10;

// Bytes of table memory where the system cannot gather a batch's pieces (Windows). There a call
// takes only lines that lie one after another, so each imbalance has a table of its own, in one
// copy, and a prefix's lines are one piece of it, unless one shared table makes fewer calls. The
// tables stand in order of imbalance, so that the lines of a prefix ending in 0 and of the next,
// ending in 1, lie one after another too, and a call carries about twice the tables' bytes over
// their number. The budget goes past the second-level cache: measured on an AMD EPYC with 512 KiB
// of it, rewriting 8 bytes of each 32-byte line in place within 4 MiB took 0.94 times as long as
// memset of the same bytes in 1 MiB, and 0.97 within 8 MiB. One shared table, whose copies are
// each rewritten whole in turn, keeps within TABLE_BUDGET and cache_budget here too. Under Wine at
// n = 30 the calls carry 331 KiB to 1.5 MiB at every maximum from 3 to 30.
inline constexpr std::size_t CONTIGUOUS_BUDGET = std::size_t{4} << 20;

// The second-level cache taken where the system reports none: 1 MiB, as on most machines that run
// this (512 KiB and 2 MiB have been seen too); and the least taken, 256 KiB, which every core of
// the last fifteen years has had: a smaller figure is not one core's cache.
inline constexpr std::size_t DEFAULT_CACHE = std::size_t{1} << 20;
inline constexpr std::size_t LEAST_CACHE = std::size_t{256} << 10;

// The second-level cache that the plan takes a machine to have, where it reports cache bytes, 0
// where it reports none.
constexpr std::size_t planned_cache(std::size_t cache) noexcept
{
    return cache == 0 ? DEFAULT_CACHE : std::max(cache, LEAST_CACHE);
}

// The most bytes that one shared table and its copies take on a machine whose second-level cache
// holds cache bytes (0 where none is reported): three quarters of it, the rest being for what
// else the listing touches. The copies are rewritten whole, one after another, so each comes back
// to be rewritten after all the others: past the cache, every rewrite waits on the next level.
// Measured on an AMD EPYC (Zen 5) with 1 MiB, one 8-byte store a 31-byte line took 0.24 ns a
// line over 640 KiB and less, 0.30 over 768 KiB, 0.34 over 1 MiB and 0.38 over 2 MiB, where memset
// took 0.31 to 0.33 throughout.
constexpr std::size_t cache_budget(std::size_t cache) noexcept
{
    return planned_cache(cache) / 4 * 3;
}

// How the system takes a batch of lines: gathered from wherever its pieces lie, by writev(2), or
// in calls that each take pieces lying one after another.
enum class batch_calls { gathered, contiguous };

// The most table memory that a listing for calls of that kind takes.
constexpr std::size_t most_budget(batch_calls calls) noexcept
{
    return calls == batch_calls::contiguous ? CONTIGUOUS_BUDGET : TABLE_BUDGET;
}

// The longest line end that a listing takes: "\r\n", as Windows text ends its lines.
inline constexpr std::size_t MAX_LINE_END = 2;

// How a listing lays out its lines: the walk fills the first digits of each line, and tables
// of endings, laid out in copies, give the rest.
struct listing_plan {
    bool shared;  // one table for every imbalance after the walk, or one for each
    std::int32_t ending_length;  // the digits of each line that the tables give, 0 to n
    std::size_t copies;  // of each table
    std::size_t width;  // the bytes of a line: n digits and the line end
    std::string_view line_end;
    batch_calls calls;
};

// The budget that the program gives a listing from position on, after a prefix of the given
// imbalance, whose lines are width bytes: most_budget(calls) for a long listing, and for a short
// one a small share of its bytes, so that its tables cost little beside it, down to a quarter of
// them at the least.
std::size_t listing_budget(std::int32_t position, std::int32_t imbalance, std::size_t width,
                           batch_calls calls);

struct ending_tables;

// The plan for listing from position on, after a prefix of the given imbalance, as
// list_sequences_within describes, on a machine whose second-level cache holds cache bytes (0
// where none is reported): one shared table of the longest endings that fit, in copies, or one
// table for each imbalance, gathered of the ending length and copies that cost least by the
// plan's model of the machine, and contiguous of the longest endings, in one copy; gathered, one
// shared table wherever it rewrites few lines that are not listed. The tables' lines are counted
// to choose, and only the layouts that are compared by their calls are laid out in t; the plan's
// own tables are left there, one copy of each.
listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::size_t cache, std::string_view line_end,
                          batch_calls calls);
