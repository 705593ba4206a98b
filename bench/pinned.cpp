#include "pinned.h"

#include "listing_plan.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A listing pinned, and the figure that decides its plan where one does.
struct pinned_row {
    listing_size size;
    call_kind kind_of_call;
    std::size_t cache;  // as reported, 0 for none
    bool huge_pages;
    const figure_name* figure = nullptr;  // none where the row is pinned for itself
    double factor = 1;
};

// Where calls gather, lines end as on Linux; where they do not, as on Windows.
std::string_view line_end_of(call_kind kind) { return kind == call_kind::gathered ? "\n" : "\r\n"; }

listing_plan plan_of(const pinned_row& row, const model_figures& figures)
{
    return cheapest_plan({.size = row.size,
                          .line_end = line_end_of(row.kind_of_call),
                          .kind_of_call = row.kind_of_call,
                          .machine = {.cache = row.cache, .huge_pages = row.huge_pages},
                          .figures = figures})
        .plan;
}

model_figures times(const figure_name& f, double factor)
{
    model_figures figures = MODEL_FIGURES;
    figures.*f.member = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(MODEL_FIGURES.*f.member) * factor));
    return figures;
}

constexpr std::size_t KiB = 1024;

// The rows of doc/performance.md's "Every cache", Windows' own, and a few short listings, which
// the test lists in full.
std::vector<pinned_row> listings_pinned()
{
    std::vector<pinned_row> rows;
    for (const std::size_t cache : {256 * KiB, 512 * KiB, std::size_t{0}, 2048 * KiB}) {
        for (const auto& [n, max] : {std::pair{30, 30}, {30, 10}, {30, 9}, {23, 10}})
            rows.push_back({.size = {.length = n, .max_imbalance = max},
                            .kind_of_call = call_kind::gathered,
                            .cache = cache,
                            .huge_pages = true});
    }
    for (const std::int32_t max : {30, 10})
        rows.push_back({.size = {.length = 30, .max_imbalance = max},
                        .kind_of_call = call_kind::contiguous,
                        .cache = 0,
                        .huge_pages = false});
    const struct {
        listing_size size;
        call_kind kind;
        bool huge_pages;
    } short_ones[] = {
        {{20, 5}, call_kind::gathered, true},   {{20, 5}, call_kind::contiguous, false},
        {{20, 5}, call_kind::contiguous, true}, {{18, 9}, call_kind::gathered, true},
        {{16, 16}, call_kind::gathered, true},  {{16, 16}, call_kind::contiguous, false},
        {{14, 3}, call_kind::gathered, true}};
    for (const auto& s : short_ones)
        rows.push_back(
            {.size = s.size, .kind_of_call = s.kind, .cache = 0, .huge_pages = s.huge_pages});
    return rows;
}

// The listings of a 1 MiB cache whose plans, by the code's figures, the start of a rise decides:
// at n = 22 and 23, 3 copies of 13 digits, which a shared table's rise from two thirds of the
// cache would take to 7 of 12; at n = 27 to 29, 5 copies of 12 digits, which it would take to 3
// of 13; at n = 30, max 11, tables of their own, which their rise from a quarter of the cache
// would take to one shared table; at n = 30, max 13, 5 copies of 12 digits. Each comes with the
// first figure that moves it, halved or doubled.
std::vector<pinned_row> listings_near_a_rise()
{
    std::vector<pinned_row> rows;
    for (const auto& [n, max] :
         {std::pair{22, 10}, {23, 23}, {27, 12}, {28, 28}, {29, 12}, {30, 11}, {30, 13}}) {
        pinned_row row{.size = {.length = n, .max_imbalance = max},
                       .kind_of_call = call_kind::gathered,
                       .cache = 0,
                       .huge_pages = true};
        const listing_plan plan = plan_of(row, MODEL_FIGURES);
        for (const figure_name& f : FIGURE_NAMES) {
            for (const double factor : {0.5, 2.0}) {
                if (row.figure == nullptr && !same_choice(plan, plan_of(row, times(f, factor)))) {
                    row.figure = &f;
                    row.factor = factor;
                }
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// For each figure, halved and doubled, the first listing from n = 12 up whose plan it moves:
// every maximum, both kinds of call, each cache, huge pages and small; none where no listing's
// plan moves.
std::vector<pinned_row> listings_that_figures_decide()
{
    std::vector<pinned_row> wanted;
    for (const figure_name& f : FIGURE_NAMES) {
        for (const double factor : {0.5, 2.0})
            wanted.push_back({.size = {.length = 0, .max_imbalance = 0},
                              .kind_of_call = call_kind::gathered,
                              .cache = 0,
                              .huge_pages = true,
                              .figure = &f,
                              .factor = factor});
    }
    std::size_t left = wanted.size();
    for (std::int32_t n = 12; n <= MAX_SEQUENCE_LENGTH && left > 0; ++n) {
        for (std::int32_t max = 1; max <= n && left > 0; ++max) {
            for (const call_kind kind : {call_kind::gathered, call_kind::contiguous}) {
                for (const std::size_t cache : {std::size_t{0}, 256 * KiB, 512 * KiB, 2048 * KiB}) {
                    for (const bool huge_pages : {true, false}) {
                        const pinned_row listing{.size = {.length = n, .max_imbalance = max},
                                                 .kind_of_call = kind,
                                                 .cache = cache,
                                                 .huge_pages = huge_pages};
                        const listing_plan plan = plan_of(listing, MODEL_FIGURES);
                        for (pinned_row& w : wanted) {
                            if (w.size.length != 0 ||
                                same_choice(plan, plan_of(listing, times(*w.figure, w.factor))))
                                continue;
                            w.size = listing.size;
                            w.kind_of_call = kind;
                            w.cache = cache;
                            w.huge_pages = huge_pages;
                            --left;
                        }
                    }
                }
            }
        }
    }
    return wanted;
}

void print_row(const pinned_row& row)
{
    const listing_plan plan = plan_of(row, MODEL_FIGURES);
    plan_tables tables;
    static_cast<void>(count_plan_tables(plan, 1, 0, tables));
    std::printf("%d\t%d\t%s\t%zu\t%s\t%s\t%d\t%zu\t%llu\t", row.size.length, row.size.max_imbalance,
                row.kind_of_call == call_kind::gathered ? "gathered" : "contiguous", row.cache,
                row.huge_pages ? "huge" : "small", plan.shared ? "shared" : "own",
                plan.ending_length, plan.copies,
                static_cast<unsigned long long>(plan_bytes(plan, tables)));
    if (row.figure == nullptr)
        std::printf("-\t-\n");
    else
        std::printf("%s\t%g\n", row.figure->name, row.factor);
}

}  // namespace

int print_pinned_plans()
{
    std::printf(
        "# The plans pinned: for each listing, the plan that the code's figures choose. A row's\n"
        "# plan moves where its FIGURE is multiplied by FACTOR: the rows after the short\n"
        "# listings, whose plans the start of a rise of the rewrites decides, with the first\n"
        "# figure that moves them, and the last rows, for each figure, the first listing from\n"
        "# n = 12 up whose plan it moves, so that a term left out or weighed wrong moves a plan\n"
        "# here.\n"
        "# Lines end in \"\\n\" where calls gather, and in \"\\r\\n\" where they take only pieces\n"
        "# that lie one after another; CACHE is as reported, 0 for none; PAGES, huge where the\n"
        "# tables that want them get them; BYTES, of every copy of the tables. The table \"Every\n"
        "# cache\" of doc/performance.md is the first 16 rows. Written by\n"
        "# `sequence-lister-bench pinned`: a change that moves a plan shows as a diff of this "
        "file.\n"
        "# N\tMAX\tCALLS\tCACHE\tPAGES\tLAYOUT\tENDING\tCOPIES\tBYTES\tFIGURE\tFACTOR\n");
    for (const pinned_row& row : listings_pinned())
        print_row(row);
    for (const pinned_row& row : listings_near_a_rise())
        print_row(row);
    for (const pinned_row& row : listings_that_figures_decide()) {
        if (row.size.length == 0)
            std::printf("# %s times %g moves no plan from n = 12 up\n", row.figure->name,
                        row.factor);
        else
            print_row(row);
    }
    return 0;
}
