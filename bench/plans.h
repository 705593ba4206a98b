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
// of no bytes as this process measures it there, where it can be measured.
model_figures figures_here();

// The plan that the figures choose for a cache of cache bytes reported, and below it every
// candidate of the model, cheapest first: what each is counted to do, and what that costs, term
// by term.
int print_plan(listing_size size, std::size_t cache, const model_figures& figures);

// The listing on standard output as the program lists it, but with the plan given; a plan that
// cannot be had is refused with the reason, and status 1.
int force_plan(listing_size size, bool shared, int ending, int copies);

// For each row, the plan that the figures choose and its nearest rivals, each forced and timed as
// a whole process of self into the null device, pairs of them each way round, and the row's
// regret: the time of the plan chosen over the fastest's. Rows empty: a grid of n = 20 to 30,
// where the model's cheapest candidates lie close together and a few where they do not.
int check_plans(const char* self, int pairs, std::vector<listing_size> rows,
                const model_figures& figures);

// The plans from n = 12 to 30, every maximum from 3 to n, that the figures choose apart from
// those of figures_here(), with what the model says each costs by both.
int moved_plans(const model_figures& figures);

// Times the rows as check_plans does, and finds the figures whose choices have the least regret
// over the candidates timed, timing more of them where other figures would choose them; prints
// them as a figure file would give them, with the plans that they move.
int fit_figures(const char* self, int pairs, std::vector<listing_size> rows);

// The fit again, from the lines "timed ..." that check or fit printed, without timing more.
int refit_figures(const char* path);

// The words of a figure file or of name=value, each a file's path or a figure, set on top of the
// figures here; a word that names no file and no figure ends the run with a message and status 2.
model_figures figures_from(const std::vector<std::string>& words);
