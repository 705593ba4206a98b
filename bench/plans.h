// The benchmark's tools for a listing's plan: the plan and the model's candidates, a plan forced,
// each choice timed against its nearest rivals, the plans that other figures would move, and the
// figures fitted to the choices timed. The listing is of n and max whole, on this system's calls,
// for the cache that the system reports.
#pragma once

#include "plan_figures.h"
#include "sequence_lister.h"

#include <cstddef>
#include <string>
#include <vector>

// The null device, which the listings timed go into.
extern const char* const NULL_DEVICE;

// The figures that the program plans with here, into the null device: the code's, with the write
// of no bytes as this process measures it there, where it can be measured, rounded as the
// program rounds it.
model_figures figures_here();

// The words FIGURES of a mode, each a figure file's path or name=value, all set together on top
// of the figures here: a figure given twice, in one word or across them, a file that names none,
// a number, a row N:MAX, and a word that names no file and no figure are refused.
model_figures figures_from(const std::vector<std::string>& words);

// The plan that the figures choose for a cache of cache bytes reported, and below it every
// candidate of the model, cheapest first: what each is counted to do, and what that costs, term
// by term.
int print_plan(listing_size size, std::size_t cache, const model_figures& figures);

// The listing on standard output as the program lists it, but with the plan given; a plan that
// cannot be had is refused with the reason, and status 2.
int force_plan(listing_size size, bool shared, int ending, int copies);

// How many pairs of runs each way round a check times each rival with, first, and again where
// the rival beat the plan by more than REGRET_THRESHOLD: 0 confirms nothing.
struct check_pairs {
    int first;
    int confirm;
};

// A rival faster than the plan chosen by more than this is a regret, confirmed or not.
inline constexpr double REGRET_THRESHOLD = 1.03;

// For each row, the plan that the figures choose and its nearest rivals, each forced and timed as
// a whole process of self into the null device, pairs of them each way round; a rival that beat
// the plan by more than REGRET_THRESHOLD timed again with the confirming pairs; and the row's
// regret, the time of the plan chosen over the fastest's, at first and confirmed. Rows empty: a
// grid of n = 20 to 30, where the model's cheapest candidates lie close together and a few where
// they do not. The records, tab-separated, are those that refit reads.
int check_plans(const char* self, check_pairs pairs, std::vector<listing_size> rows,
                const model_figures& figures);

// The plans from n = 12 to 30, every maximum from 3 to n, that the figures choose apart from
// those of the figures before, with what the model says each costs by both.
int moved_plans(const model_figures& before, const model_figures& figures);

// The same at the rows given, or at every maximum from 3 to n at n = 20 to 30, where a listing
// runs long enough to be timed: each plan moved forced against the plan that it replaces, as whole
// processes of self into the null device, pairs of them each way round, and the median of its
// time over the other's; then the worst and the median of those, and the rows above
// REGRET_THRESHOLD.
int time_moved_plans(const char* self, int pairs, std::vector<listing_size> rows,
                     const model_figures& before, const model_figures& figures);

// Times the rows as check_plans does, and finds the figures whose choices have the least regret
// over the candidates timed, timing more of them where other figures would choose them; prints
// them as a figure file would give them, without the write of no bytes unless with_write, so that
// the file loaded still measures its own, and the plans that they move.
int fit_figures(const char* self, check_pairs pairs, std::vector<listing_size> rows,
                bool with_write);

// The fit again, from the records that check or fit printed, without timing more; a line that is
// no record of theirs, nor a comment, is refused with its number.
int refit_figures(const char* path, bool with_write);
