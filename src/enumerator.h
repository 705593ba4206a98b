// The listing's own interface, beside the list_sequences that the run driver calls: a listing
// within a chosen budget of table memory and with a chosen line end, and the plan that it follows.
#pragma once

#include "listing_plan.h"
#include "sequence_lister.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Lists as list_sequences does, for the listing that request asks for, whatever sequence_length
// and max_imbalance hold: prints, in increasing order, every sequence of request.size whose
// positions 1 to request.position - 1 are those now in digits, adds their number to
// sequence_count, and has written them out when it returns; request.imbalance is the imbalance
// of those positions. The lines end in request.line_end and are laid out as cheapest_plan
// chooses for the request, whatever its budget, machine and figures; the lines are the same
// whatever they are. From here on the table memory is backed by
// huge pages where the plan's tables want them (wants_huge_pages), and by small pages where they
// do not, on systems that take such advice. Where the output is a pipe and the lines are more
// than DEFAULT_PIPE_BYTES, it first asks for a pipe of wanted_pipe_bytes(request.machine.cache),
// as output_ready_for asks. Returns the plan that it followed, as chosen.
plan_candidate list_sequences_within(std::int32_t digits[], const plan_request& request);

// Lists as list_sequences_within does, with a plan chosen by hand for a listing of plan.size from
// position, 1 to plan.size.length + 1, after digits of the given imbalance, within
// plan.size.max_imbalance, its tables on huge pages or small by the same rule, and its pipe asked
// for by the cache that the system reports: where the tables cannot be had, lists nothing, asks
// for nothing, and says why.
[[nodiscard]] tables_fit list_sequences_as(std::int32_t digits[], std::int32_t position,
                                           std::int32_t imbalance, const listing_plan& plan);
