// How a listing is laid out: the plan, chosen before the walk begins.
#pragma once

#include "ending_tables.h"
#include "enumerator.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The plan for listing from position on, after a prefix of the given imbalance, as
// list_sequences_within describes: the longest endings whose tables fit the budget, in one shared
// table or in one for each imbalance, and their copies. Trial tables are laid out in t to choose,
// and the plan's own tables are left there, one copy of each.
listing_plan plan_listing(ending_tables& t, std::int32_t position, std::int32_t imbalance,
                          std::size_t budget, std::string_view line_end, batch_calls calls);
