// The plans pinned as data: the file that one test holds the planner to, written anew from the
// code's figures.
#pragma once

// Prints the file of plans pinned, tests/pinned_plans.tsv, as the code chooses them now.
int print_pinned_plans();
