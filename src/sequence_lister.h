// The parts of the program that the run driver ties together: the limits, the three program-wide
// values, and the prompt, the enumerator and the time report.
#pragma once

#include <cstdint>

// The upper bound for n; with it, n never passes the last slot of `digits`.
inline constexpr std::int32_t MAX_SEQUENCE_LENGTH = 30;

// Slots of the digit array: position 0 is never used, positions 1 to n hold a sequence.
inline constexpr std::int32_t DIGIT_SLOTS = MAX_SEQUENCE_LENGTH + 1;

// The size of a listing: lines of length digits, 1 to MAX_SEQUENCE_LENGTH, none of whose prefixes
// has |ones - zeros| past max_imbalance, 1 to length. The program's is that of sequence_length
// and max_imbalance, taken from them once, where the listing begins.
struct listing_size {
    std::int32_t length;
    std::int32_t max_imbalance;
};

// Resolution of the real-time tick counter.
inline constexpr std::int32_t TICKS_PER_SECOND = 100;

// The length n of every sequence, once accepted.
inline std::int32_t sequence_length = 0;

// The largest |ones - zeros| that any prefix may reach, once accepted.
inline std::int32_t max_imbalance = 0;

// Sequences printed so far; at most 2^30, so it cannot overflow.
inline std::int32_t sequence_count = 0;

// Shows `prompt`, reads one integer and returns it if low <= value <= high. Any other value, or no
// integer at all, prints the rejection and ends the process with status 1.
std::int32_t read_bounded_value(std::int32_t low, std::int32_t high, const char* prompt);

// Prints, in increasing order, every qualifying sequence whose positions 1 to position - 1 are
// those now in digits, adds their number to sequence_count, and has written them out when it
// returns; position is 1 to sequence_length + 1, and imbalance is the imbalance of those
// positions. The whole listing is list_sequences(digits, 1, 0).
void list_sequences(std::int32_t digits[], std::int32_t position, std::int32_t imbalance);

// Elapsed real time since the program started, in hundredths of a second.
std::uint32_t read_ticks();

// Prints the time line for the ticks between two readings.
void report_time(std::uint32_t start_ticks, std::uint32_t end_ticks);
