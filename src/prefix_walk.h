// The walk over the prefixes that the listing's lines begin with: a search over the digits, in
// increasing order, that keeps every prefix within the limits.
#pragma once

#include "sequence_lister.h"

#include <cstdint>

// Where the walk writes the digits that it chooses: as the driver holds them, and as printed.
struct prefix_walk {
    std::int32_t* digits;  // digits[position]
    char* printed;  // printed[position - 1]
    std::int32_t last;  // the last position that the walk fills
    std::int32_t max_imbalance;  // that no prefix passes
};

// Fills the positions from position to walk.last, after a prefix of the given imbalance, with
// every choice of digits that stays within walk.max_imbalance, and calls visit with the imbalance
// after each whole prefix, in increasing order of the prefixes. At each position: 1 alone at the
// lowest imbalance, 0 alone at the highest, and otherwise 0 and then 1, the 0 by a call of its
// own and the 1 in the same loop.
template <class Visit>
void walk_prefixes(const prefix_walk& walk, std::int32_t position, std::int32_t imbalance,
                   const Visit& visit)
{
    const auto set = [&walk](std::int32_t at, std::int32_t digit) {
        walk.digits[at] = digit;
        walk.printed[at - 1] = static_cast<char>('0' + digit);
    };
    const std::int32_t most = walk.max_imbalance;
    for (; position <= walk.last; ++position) {
        if (imbalance == -most) {
            set(position, 1);
            ++imbalance;
        } else if (imbalance < most) {
            set(position, 0);
            walk_prefixes(walk, position + 1, imbalance - 1, visit);
            set(position, 1);
            ++imbalance;
        } else {
            set(position, 0);
            --imbalance;
        }
    }
    visit(imbalance);
}
