/*
 * Turns the command line into checked values, ending the run at the first word that does not fit.
 * The constructor splits argv into the program's path, the mode's word and the rest; a mode then
 * reads numbers by position, or parts the rest into rows and other words. Numeric reads all end in
 * read_number, which only reports failure, while its callers word the refusal. The methods leave
 * the object unchanged and hand back copies.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

void refuse(std::string_view word, std::string_view why)
{
    // The precision bounds each view, which need not end in a null character.
    std::fprintf(stderr, "sequence-lister-bench: %.*s: %.*s\n", static_cast<int>(word.size()),
                 word.data(), static_cast<int>(why.size()), why.data());
    std::exit(2);
}

bool is_number(std::string_view word) noexcept
{
    // isdigit is undefined for a negative char, hence the cast. An empty word, a sign or a space
    // makes this false.
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool is_row(std::string_view word) noexcept
{
    return word.find(':') != std::string_view::npos && word.find('=') == std::string_view::npos;
}

bool read_number(const std::string& word, long long low, long long high, long long& value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    value = std::strtoll(word.c_str(), &end, 10);
    // is_number rejects the leading spaces and signs that strtoll accepts. value is overwritten
    // even when this returns false.
    return is_number(word) && *end == '\0' && errno != ERANGE && value >= low && value <= high;
}

std::string whole_number(std::string_view what, long long low, long long high)
{
    return std::string(what) + " is a whole number from " + std::to_string(low) + " to " +
           std::to_string(high);
}

long long number_of(const std::string& word, long long low, long long high, std::string_view what)
{
    long long value = 0;
    if (!read_number(word, low, high, value))
        refuse(word, whole_number(what, low, high));
    return value;
}

listing_size row_of(const std::string& word)
{
    const std::size_t colon = word.find(':');
    long long n = 0;
    long long max = 0;
    if (!read_number(word.substr(0, colon), 1, MAX_SEQUENCE_LENGTH, n))
        refuse(word, whole_number("N of N:MAX", 1, MAX_SEQUENCE_LENGTH));
    // n is the upper bound here, so 20:21 is refused with "from 1 to 20"; in 20:5:3 the rest, 5:3,
    // is no number.
    if (!read_number(word.substr(colon + 1), 1, n, max))
        refuse(word, whole_number("MAX of N:MAX", 1, n));
    return {.length = static_cast<std::int32_t>(n),
            .max_imbalance = static_cast<std::int32_t>(max)};
}

command_words::command_words(int argc, char** argv)
    : self(argv[0]), mode(argc > 1 ? argv[1] : ""), rest(argv + std::min(argc, 2), argv + argc)
{
}

command_words command_words::from(std::size_t count) const
{
    command_words after = *this;
    // Clamped, so a count past the end empties the copy.
    after.rest.erase(after.rest.begin(), after.rest.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(count, rest.size())));
    return after;
}

std::size_t command_words::leading_numbers(std::size_t most) const
{
    std::size_t count = 0;
    // Stops at the first word that is no number: 3 20:5 7 gives 1.
    while (count < most && count < rest.size() && is_number(rest[count]))
        ++count;
    return count;
}

long long command_words::number(std::size_t i, long long low, long long high,
                                std::string_view what) const
{
    if (i >= rest.size())
        refuse(mode, std::string("takes ") + std::string(what) + " here");
    return number_of(rest[i], low, high, what);
}

listing_size command_words::size_at(std::size_t i) const
{
    // N must be read first, as it bounds MAX.
    const auto n = static_cast<std::int32_t>(number(i, 1, MAX_SEQUENCE_LENGTH, "N"));
    return {.length = n, .max_imbalance = static_cast<std::int32_t>(number(i + 1, 1, n, "MAX"))};
}

void command_words::expect_count(std::size_t count, std::string_view takes) const
{
    // Names the first surplus word, or the mode where words are missing.
    if (rest.size() != count)
        refuse(rest.size() > count ? rest[count] : mode,
               std::string("takes ") + std::string(takes));
}

std::vector<listing_size> command_words::rows() const
{
    std::vector<listing_size> found;
    for (const std::string& word : rest) {
        if (is_row(word))
            found.push_back(row_of(word));
    }
    return found;
}

command_words command_words::not_rows() const
{
    command_words others = *this;
    std::erase_if(others.rest, [](const std::string& word) { return is_row(word); });
    return others;
}
