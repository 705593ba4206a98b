// The listing's own interface, beside the list_sequences that the run driver calls: a listing
// within a chosen budget of table memory and with a chosen line end, and the plan that it follows.
#pragma once

#include "sequence_lister.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bytes of table memory for the listing's line endings: with the copies that a batch rewrites at
// most this size, their rewrites stay in a second-level cache of 1 MiB, the smallest seen on the
// machines that run this. Measured on an AMD EPYC, rewriting lines in place over and over took
// 0.8 times as long as memset of the same bytes within 768 KiB, and 1.45 within 2 MiB.
inline constexpr std::size_t TABLE_BUDGET = std::size_t{768} << 10;

// The longest line end that a listing takes: "\r\n", as Windows text ends its lines.
inline constexpr std::size_t MAX_LINE_END = 2;

// How a listing lays out its lines: the walk fills the first digits of each line, and tables
// of endings, laid out in copies, give the rest.
struct listing_plan {
    bool shared;  // one table for every imbalance after the walk, or one for each
    std::int32_t ending_length;  // the digits of each line that the tables give, 0 to n
    std::size_t copies;  // of each table
    std::size_t width;  // the bytes of a line: n digits and the line end
    std::string_view line_end;
};

// Lists as list_sequences does: prints, in increasing order, every qualifying sequence whose
// positions 1 to position - 1 are those now in digits, adds their number to sequence_count, and
// has written them out when it returns; position is 1 to sequence_length + 1, and imbalance is
// the imbalance of those positions, within max_imbalance. Each line ends in line_end, of 1 to
// MAX_LINE_END bytes, and the tables take at most budget bytes (TABLE_BUDGET where it is larger)
// for one shared table in two copies or more, or, for tables of their own for each imbalance,
// three fifths of it in each of their three to five copies. Returns the plan that it followed.
listing_plan list_sequences_within(std::int32_t digits[], std::int32_t position,
                                   std::int32_t imbalance, std::size_t budget,
                                   std::string_view line_end);
