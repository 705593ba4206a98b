// The words of the benchmark's command line, and the one way that it refuses one: every argument
// is either used or refused, each refusal naming the argument and why, with status 2.
#pragma once

#include "sequence_lister.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Ends the run with "sequence-lister-bench: WORD: WHY" on standard error and status 2.
[[noreturn]] void refuse(std::string_view word, std::string_view why);

// Whether a word is a number: digits alone.
[[nodiscard]] bool is_number(std::string_view word) noexcept;

// Whether a word is a row N:MAX.
[[nodiscard]] bool is_row(std::string_view word) noexcept;

// Whether word gives a whole number from low to high, and which.
[[nodiscard]] bool read_number(const std::string& word, long long low, long long high,
                               long long& value);

// What a refusal of a number says: "WHAT is a whole number from LOW to HIGH".
[[nodiscard]] std::string whole_number(std::string_view what, long long low, long long high);

// The number that a word gives, whole and from low to high, what naming it; otherwise refused.
[[nodiscard]] long long number_of(const std::string& word, long long low, long long high,
                                  std::string_view what);

// n and the maximum, as the program accepts them, from a word N:MAX; otherwise refused.
[[nodiscard]] listing_size row_of(const std::string& word);

// The words of a mode: the program's path, the mode's word, and the words after it.
struct command_words {
    const char* self;
    std::string mode;
    std::vector<std::string> rest;

    command_words(int argc, char** argv);

    // The same, without the first count words of rest.
    [[nodiscard]] command_words from(std::size_t count) const;

    // How many of the first words of rest, at most most of them, are numbers.
    [[nodiscard]] std::size_t leading_numbers(std::size_t most) const;

    // The number that rest[i] gives, as number_of takes it; refused where there is no such word.
    [[nodiscard]] long long number(std::size_t i, long long low, long long high,
                                   std::string_view what) const;

    // n and the maximum from rest[i] and rest[i + 1], N and MAX; refused where they are missing.
    [[nodiscard]] listing_size size_at(std::size_t i) const;

    // Refuses the mode where rest is not of count words, which takes says.
    void expect_count(std::size_t count, std::string_view takes) const;

    // The rows N:MAX of rest, in order, and the same words without them.
    [[nodiscard]] std::vector<listing_size> rows() const;
    [[nodiscard]] command_words not_rows() const;
};
