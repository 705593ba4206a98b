// The listing's own interface, beside the list_sequences that the run driver calls: a listing
// within a chosen budget of table memory and with a chosen line end, and the plan that it follows.
#pragma once

#include "listing_plan.h"
#include "sequence_lister.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Lists as list_sequences does: prints, in increasing order, every qualifying sequence whose
// positions 1 to position - 1 are those now in digits, adds their number to sequence_count, and
// has written them out when it returns; position is 1 to sequence_length + 1, and imbalance is
// the imbalance of those positions, within max_imbalance. Each line ends in line_end, of 1 to
// MAX_LINE_END bytes, and the lines are laid out for the system's calls. Gathered, the tables take
// at most budget bytes (TABLE_BUDGET where it is larger) for one shared table in two copies or
// more, or, for tables of their own for each imbalance, three fifths of it in each of their three
// to five copies. Contiguous, they take at most budget bytes (TABLE_BUDGET where it is larger) for
// one shared table in two copies or more, or (CONTIGUOUS_BUDGET where it is larger) for one copy
// of tables of their own; most_budget gives either kind's limit. Returns the plan that it
// followed.
listing_plan list_sequences_within(std::int32_t digits[], std::int32_t position,
                                   std::int32_t imbalance, std::size_t budget,
                                   std::string_view line_end, batch_calls calls);
