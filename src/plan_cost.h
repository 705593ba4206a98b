// The model of what a listing costs, by which its plan is chosen: every candidate layout, ending
// length and number of copies is costed by the one function here, from what it was counted to
// do, on the machine that it is costed for, by that machine's figures (plan_figures.h).
#pragma once

#include "huge_pages.h"
#include "output.h"
#include "plan_figures.h"

#include <cstddef>
#include <cstdint>

// The second-level cache taken where the system reports none: 1 MiB, as on most machines that run
// this (512 KiB and 2 MiB have been seen too); and the least taken, 256 KiB, which every core of
// the last fifteen years has had: a smaller figure is not one core's cache.
inline constexpr std::size_t DEFAULT_CACHE = std::size_t{1} << 20;
inline constexpr std::size_t LEAST_CACHE = std::size_t{256} << 10;

// The second-level cache that the plan takes a machine to have, where it reports cache bytes, 0
// where it reports none.
[[nodiscard]] constexpr std::size_t planned_cache(std::size_t cache) noexcept
{
    return cache == 0 ? DEFAULT_CACHE : (cache < LEAST_CACHE ? LEAST_CACHE : cache);
}

// Tables of at least this many bytes are advised onto huge pages where the system takes such
// advice (see huge_pages.h), and smaller ones onto small pages. By the figures, a huge page costs
// what 14 small ones do to touch first, 56 KiB of them: tables of 256 KiB, 64 small pages, are
// laid out 4.6 times as fast on one, and smaller tables keep to the few small pages that they
// touch, leaving 2 MiB unresident (doc/performance.md, "The cache and the pages").
inline constexpr std::size_t HUGE_PAGES_FROM = std::size_t{256} << 10;

// Whether tables of that many bytes, every copy of every table, are advised onto huge pages: the
// one rule, for the advice and for the cost of the pages alike.
[[nodiscard]] constexpr bool wants_huge_pages(std::uint64_t table_bytes) noexcept
{
    return table_bytes >= HUGE_PAGES_FROM;
}

// The machine that a plan is costed for.
struct plan_machine {
    std::size_t cache = 0;  // bytes of one core's second-level cache as reported, 0 for none
    // Whether the tables that want huge pages get them: on Linux, where the program asks.
    bool huge_pages = HUGE_PAGE_ALIGNMENT > 4096;
};

// What a candidate plan would do, counted before any table is laid out.
struct candidate_work {
    bool shared;  // one table for every imbalance, or one for each
    call_kind kind_of_call;
    std::uint64_t listed_lines;  // of the listing
    std::size_t line_bytes;
    std::size_t prefix_length = 0;  // the digits of each line that the walk rewrites
    std::size_t table_count;
    std::size_t table_lines;  // of one copy of every table
    std::size_t copies;  // of each table, at least 1
    std::uint64_t prefixes;  // that the walk reaches, each taking a copy of its table
    std::uint64_t pieces;  // runs of lines listed, from all the prefixes together
    // Where calls take only pieces that lie one after another: the calls, and the bytes copied
    // into a block before their call, counted as the output layer makes them. Where they gather,
    // the model reckons the calls itself.
    std::uint64_t call_count = 0;
    std::uint64_t staged_bytes = 0;
};

// What a candidate does, counted, and what that costs, term by term.
struct plan_cost {
    std::uint64_t memory_bytes;  // of every copy of every table
    bool huge_pages;  // whether huge pages back them
    std::uint64_t page_count;  // of the size that backs them
    std::uint64_t rewritten_lines;
    // How far what is rewritten between two rewrites of one copy is from where its rise begins
    // towards the whole cache, from the whole towards twice it, and from twice towards four
    // times, in thousandths.
    std::uint64_t to_cache_permille;
    std::uint64_t past_cache_permille;
    std::uint64_t past_twice_cache_permille;
    std::uint64_t further_pieces;
    std::uint64_t call_count;  // reckoned by the model where calls gather, counted where not

    std::uint64_t rewrites_ps;
    std::uint64_t prefixes_ps;
    std::uint64_t pieces_ps;
    std::uint64_t calls_ps;
    std::uint64_t pages_ps;
    std::uint64_t laid_out_ps;  // with the further copies
    std::uint64_t staged_ps;

    [[nodiscard]] constexpr std::uint64_t total_ps() const noexcept
    {
        return rewrites_ps + prefixes_ps + pieces_ps + calls_ps + pages_ps + laid_out_ps +
               staged_ps;
    }
};

// The share of the tables' bytes that a batch carries from tables of their own, in thousandths,
// for that many tables, in that many copies each: 1.6 / tables^0.75 in one or two copies, and a
// fifth more in three or more, at most all of them, as counted by the calls of n = 26, max 3 to
// 12 (0.70 for 3 tables, 0.28 for 10, each within a fifth). A batch ends when the imbalance most
// in demand has no copy left, and the prefixes near one imbalance take most of a batch.
[[nodiscard]] std::uint64_t batch_share_permille(std::size_t tables, std::size_t copies) noexcept;

// The stores of a rewrite that span two cache lines of 64 bytes, in thousandths of one for each
// line, for lines of width bytes, one after another from the start of a cache line, whose first
// prefix_length digits the walk rewrites: each rewrite stores the prefix's last STORE_DIGITS (8,
// ending_tables.h), or, for a prefix of 2 to 7, two stores of 4 or 2 that meet or overlap, which
// both count, and a prefix of one digit or none nothing that spans two. Lines of an odd width put a
// store at every offset in a cache line, 7 in 64 of them spanning two; lines of an even width at
// every other one, so that where the prefix ends decides how many do: 3 or 4 in 32 for a width
// of 30.
[[nodiscard]] std::uint64_t split_stores_permille(std::size_t width,
                                                  std::size_t prefix_length) noexcept;

// The cost of a candidate on the machine by the figures given; every count is that of the
// candidate's own tables. Where writev(2) gathers each batch, its calls are reckoned from its
// batches and pieces; where calls take only pieces that lie one after another, they are those
// counted.
[[nodiscard]] plan_cost cost_of(const candidate_work& work, const plan_machine& machine,
                                const model_figures& figures) noexcept;

// The terms of cost_of that a candidate's calls make where they are counted: each call at
// figures.whole_call_ps(), and the bytes that they copy before them at figures.staged_kib_ps a
// KiB, rounded down.
[[nodiscard]] constexpr std::uint64_t calls_cost_ps(std::uint64_t calls,
                                                    const model_figures& figures) noexcept
{
    return calls * figures.whole_call_ps();
}
[[nodiscard]] constexpr std::uint64_t staged_cost_ps(std::uint64_t staged_bytes,
                                                     const model_figures& figures) noexcept
{
    return staged_bytes * figures.staged_kib_ps / 1024;
}

// The bounds by which the plan passes candidates over uncosted, each no more than cost_of gives
// for every candidate that it stands for, and each built from cost_of's own terms.

// The least that a candidate, costed as cost, costs in as many copies or more, where no number of
// them makes calls that cost less than fewest_calls_ps: its rewrites and lines laid out only grow
// with more copies, its pages grow but where they come to lie on huge pages, and the bytes that
// it copies before a call are none at the least.
[[nodiscard]] std::uint64_t least_with_more_copies(const plan_cost& cost,
                                                   std::uint64_t fewest_calls_ps,
                                                   const model_figures& figures) noexcept;

// The fewest batches that tables in copies make where busiest prefixes take the table most asked
// for: a batch takes each copy of it at most once.
[[nodiscard]] constexpr std::uint64_t fewest_batches(std::uint64_t busiest,
                                                     std::size_t copies) noexcept
{
    return (busiest + copies - 1) / copies;
}

// The fewest calls that a candidate makes in work.copies, or in fewer, where calls take only
// pieces that lie one after another and busiest prefixes take the table most asked for: a call
// takes a block of STAGING_BYTES copied, or pieces that lie one after another in the tables'
// memory, and a batch each copy of the busiest table at most once.
[[nodiscard]] std::uint64_t fewest_contiguous_calls(const candidate_work& work,
                                                    std::uint64_t busiest) noexcept;
