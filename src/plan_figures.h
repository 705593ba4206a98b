// The figures that the plan's model weighs what a candidate does by: the code's, and the same as
// text, so that a machine's own can be given by name and tried without a rebuild.
// doc/performance.md, "The figures", says how each was found and how to move one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

// What each thing that a listing does costs, in picoseconds.
struct model_figures {
    // A line rewritten, while what is rewritten between two rewrites of one copy stays within
    // three fifths of the second-level cache for one shared table, three tenths for tables of
    // their own; more from there to the whole cache, more again from the whole cache to twice it,
    // and more again from twice to four times it.
    std::uint64_t rewrite_ps;
    std::uint64_t rewrite_to_cache_ps;
    std::uint64_t rewrite_past_cache_ps;
    std::uint64_t rewrite_past_twice_cache_ps;
    // More for each store of a rewrite that spans two cache lines (split_stores_permille): the
    // rewrite of lines of an odd width, 7 stores in 64, costs rewrite_ps and a seventh of this.
    std::uint64_t split_store_ps;
    std::uint64_t prefix_ps;  // a prefix walked, with the first run of its lines
    std::uint64_t piece_ps;  // a further run of a prefix's lines, one piece more of a call
    // A call of the system: what a write of no bytes costs, which the program measures where it
    // runs, and what a call of the listing costs beyond that.
    std::uint64_t write_ps;
    std::uint64_t call_ps;
    std::uint64_t page_ps;  // a small page of table memory, 4 KiB, touched for the first time
    std::uint64_t huge_page_ps;  // a huge one, 2 MiB
    std::uint64_t laid_out_line_ps;  // a line of one copy of the tables laid out
    std::uint64_t copied_line_ps;  // a line of a further copy, copied from the first
    std::uint64_t staged_kib_ps;  // a KiB of pieces copied into one block before their call

    // What one call of the listing costs in all.
    [[nodiscard]] constexpr std::uint64_t whole_call_ps() const noexcept
    {
        return write_ps + call_ps;
    }
};

// Fitted, measured and set from forced pairs on an AMD EPYC (Zen 5) virtual machine with 1 MiB of
// second-level cache, where a write(2) cost 1.15 us, which write_ps takes for where the program
// cannot measure its own; a call there cost 1.7 us in all. The machines of the README's figures
// are other Zen 5 machines, where a write costs 0.17 to 0.29 us: the program measures its own.
inline constexpr model_figures MODEL_FIGURES{
    .rewrite_ps = 218,
    .rewrite_to_cache_ps = 200,
    .rewrite_past_cache_ps = 150,
    .rewrite_past_twice_cache_ps = 150,
    .split_store_ps = 190,
    .prefix_ps = 88'000,
    .piece_ps = 5'000,
    .write_ps = 1'150'000,
    .call_ps = 550'000,
    .page_ps = 10'000'000,
    .huge_page_ps = 140'000'000,
    .laid_out_line_ps = 9'000,
    .copied_line_ps = 1'500,
    .staged_kib_ps = 20'000,
};

// A figure's name, the member's own, as a figure file writes it.
struct figure_name {
    const char* name;
    std::uint64_t model_figures::*member;
};

// Each name is the member's own, spelled once.
#define SEQUENCE_LISTER_FIGURE(member)                                                             \
    figure_name { #member, &model_figures::member }
inline constexpr figure_name FIGURE_NAMES[] = {
    SEQUENCE_LISTER_FIGURE(rewrite_ps),
    SEQUENCE_LISTER_FIGURE(rewrite_to_cache_ps),
    SEQUENCE_LISTER_FIGURE(rewrite_past_cache_ps),
    SEQUENCE_LISTER_FIGURE(rewrite_past_twice_cache_ps),
    SEQUENCE_LISTER_FIGURE(split_store_ps),
    SEQUENCE_LISTER_FIGURE(prefix_ps),
    SEQUENCE_LISTER_FIGURE(piece_ps),
    SEQUENCE_LISTER_FIGURE(write_ps),
    SEQUENCE_LISTER_FIGURE(call_ps),
    SEQUENCE_LISTER_FIGURE(page_ps),
    SEQUENCE_LISTER_FIGURE(huge_page_ps),
    SEQUENCE_LISTER_FIGURE(laid_out_line_ps),
    SEQUENCE_LISTER_FIGURE(copied_line_ps),
    SEQUENCE_LISTER_FIGURE(staged_kib_ps),
};
#undef SEQUENCE_LISTER_FIGURE

// Whether every member has a name, and one alone.
[[nodiscard]] constexpr bool every_figure_named_once() noexcept
{
    for (std::size_t i = 0; i < std::size(FIGURE_NAMES); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (FIGURE_NAMES[i].member == FIGURE_NAMES[j].member)
                return false;
        }
    }
    return std::size(FIGURE_NAMES) == sizeof(model_figures) / sizeof(std::uint64_t);
}
static_assert(every_figure_named_once(), "every figure has a name of its own");

// A measured write to two significant digits: a step of 1% to 10% of it, where one run measures
// within 1% of another here, so that the noise of the measure moves no plan from run to run.
[[nodiscard]] constexpr std::uint64_t rounded_write_ps(std::uint64_t ps) noexcept
{
    std::uint64_t step = 1;
    while (ps / step >= 100)
        step *= 10;
    return ps / step * step + (ps % step >= (step + 1) / 2 ? step : 0);
}

// The figures with a write of no bytes as measured where the program runs (write_cost.h), as
// rounded_write_ps rounds it; a measure of 0, where none could be made, leaves the figure given.
[[nodiscard]] constexpr model_figures with_measured_write(model_figures figures,
                                                          std::uint64_t measured_ps) noexcept
{
    if (measured_ps > 0)
        figures.write_ps = rounded_write_ps(measured_ps);
    return figures;
}

// The most that a figure may be: a second.
inline constexpr std::uint64_t MOST_FIGURE_PS = 1'000'000'000'000;

// Sets the figures that text names, each a word "name=value" with a whole number of picoseconds
// from 0 to MOST_FIGURE_PS, the words apart by white space and a # making the rest of its line a
// comment; those that it does not name are left as they are. Returns "" where all of it is taken,
// and otherwise what is wrong with it, the figures then left as they were: a word that is not
// name=value, a name that is no figure's or given twice, a value that is not a whole number in
// range.
[[nodiscard]] std::string set_figures(std::string_view text, model_figures& figures);

// The figures as text that set_figures takes back, one a line.
[[nodiscard]] std::string figures_text(const model_figures& figures);
