// The listing walks the digits as a search, with one shortcut: the last digits of a line depend
// only on the imbalance before them. So each run first tabulates, for every imbalance that can
// stand there, the valid endings of `ending_length` digits in increasing order, each already laid
// out as a whole line, and the walk stops that many positions short of the end. For each prefix
// it reaches, it rewrites in the table's lines only the prefix digits that changed since the
// table was last written out, and hands the table to write(2) as it stands. A line then costs one
// 8-byte store, and its bytes are never copied.

#include "output.h"
#include "sequence_lister.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The widest line: every digit and the line end.
constexpr std::size_t MAX_LINE_WIDTH = MAX_SEQUENCE_LENGTH + 1;

// Only an imbalance within ending_length of a limit has a table of its own; all the others reach
// neither limit and share one table of every ending. At most ending_length + 1 imbalances of one
// parity lie within ending_length of a limit.
constexpr std::int32_t MAX_TABLES = ENDING_LENGTH + 2;

// The tables' lines, one table after another.
char lines[static_cast<std::size_t>(MAX_TABLES << ENDING_LENGTH) * MAX_LINE_WIDTH];

// The lines of one table, and the prefix digits that they hold now.
struct ending_table {
    char* first_line;
    std::size_t count;
    char prefix[MAX_SEQUENCE_LENGTH];
};

ending_table tables[MAX_TABLES];

// The table for each imbalance after the prefix, indexed by imbalance + MAX_SEQUENCE_LENGTH.
ending_table* table_for[2 * MAX_SEQUENCE_LENGTH + 1];

// This run's line width, and the positions that the walk fills; the tables give the rest.
std::size_t width = 0;
std::int32_t prefix_length = 0;

// The prefix that the walk stands on, in digits as they are printed.
char prefix[MAX_SEQUENCE_LENGTH];

// Puts a digit of the prefix both in digits and in its printed form.
void set_digit(std::int32_t digits[], std::int32_t position, std::int32_t digit)
{
    digits[position] = digit;
    prefix[position - 1] = static_cast<char>('0' + digit);
}

// Whether the ending with these digits (the highest bit first) keeps every prefix of the whole
// line within the limits, after a prefix of the given imbalance.
bool ending_fits(unsigned bits, std::int32_t length, std::int32_t imbalance)
{
    for (std::int32_t place = length - 1; place >= 0; --place) {
        imbalance += (bits >> place) & 1 ? 1 : -1;
        if (imbalance < -max_imbalance || imbalance > max_imbalance)
            return false;
    }
    return true;
}

// Tabulates the endings for this run's n and maximum, each line with a prefix of zeros.
void build_ending_tables()
{
    const std::int32_t length = std::min(ending_length, sequence_length);
    prefix_length = sequence_length - length;
    width = static_cast<std::size_t>(sequence_length) + 1;
    std::memset(prefix, '0', sizeof prefix);

    char* line = lines;
    ending_table* used = tables;
    ending_table* shared = nullptr;
    // The imbalances after the prefix: within the limits, and of the prefix length's parity.
    std::int32_t reach = std::min(max_imbalance, prefix_length);
    reach -= (prefix_length - reach) % 2;
    for (std::int32_t imbalance = -reach; imbalance <= reach; imbalance += 2) {
        ending_table*& table = table_for[imbalance + MAX_SEQUENCE_LENGTH];
        const bool reaches_no_limit = std::abs(imbalance) + length <= max_imbalance;
        if (reaches_no_limit && shared != nullptr) {
            table = shared;
            continue;
        }
        table = used++;
        table->first_line = line;
        std::memset(table->prefix, '0', sizeof table->prefix);
        for (unsigned bits = 0; bits < 1u << length; ++bits) {
            if (!ending_fits(bits, length, imbalance))
                continue;
            std::memset(line, '0', static_cast<std::size_t>(prefix_length));
            for (std::int32_t place = 0; place < length; ++place) {
                const unsigned digit = (bits >> (length - 1 - place)) & 1;
                line[prefix_length + place] = static_cast<char>('0' + digit);
            }
            line[sequence_length] = '\n';
            line += width;
        }
        table->count = static_cast<std::size_t>(line - table->first_line) / width;
        if (reaches_no_limit)
            shared = table;
    }
}

// Digits rewritten with one store: as wide as a store of a general register on 64-bit machines.
constexpr std::size_t WORD = 8;

// Stores the WORD prefix digits from start on into every line of the table.
void store_word(const ending_table& table, std::size_t start)
{
    char word[WORD];
    std::memcpy(word, prefix + start, WORD);
    for (std::size_t i = 0; i < table.count; ++i)
        std::memcpy(table.first_line + i * width + start, word, WORD);
}

// Rewrites, in every line of the table, the prefix digits that differ from the walk's prefix. The
// walk steps through the prefixes in increasing order, so mostly only the last few digits differ,
// and one word that ends where the prefix ends covers them. Measured at n = 30, maxima 5 to 30,
// one word was enough for 96 to 99.6 % of the prefixes.
void bring_up_to_date(ending_table& table)
{
    const auto length = static_cast<std::size_t>(prefix_length);
    const auto first = static_cast<std::size_t>(
        std::mismatch(table.prefix, table.prefix + length, prefix).first - table.prefix);
    if (length < WORD) {  // a short prefix, in a short listing: digit by digit
        for (std::size_t i = 0; i < table.count; ++i)
            std::memcpy(table.first_line + i * width + first, prefix + first, length - first);
    } else {
        // Words from the prefix's end back to its first changed digit; the last one, moved to
        // the line's start, may cover digits that are already right.
        for (std::size_t stop = length; stop > first; stop -= std::min(stop, WORD))
            store_word(table, std::max(stop, WORD) - WORD);
    }
    std::memcpy(table.prefix + first, prefix + first, length - first);
}

// Prints the prefix with every ending in the table for imbalance, and counts them.
void print_endings(std::int32_t imbalance)
{
    ending_table& table = *table_for[imbalance + MAX_SEQUENCE_LENGTH];
    bring_up_to_date(table);
    output_write({table.first_line, table.count * width});
    sequence_count += static_cast<std::int32_t>(table.count);
}

}  // namespace

void list_sequences(std::int32_t digits[], std::int32_t position, std::int32_t imbalance)
{
    if (position == 1)  // the top-level call: a new run, perhaps of another n and maximum
        build_ending_tables();

    for (; position <= prefix_length; ++position) {
        if (imbalance == -max_imbalance) {
            set_digit(digits, position, 1);
            ++imbalance;
        } else if (imbalance < max_imbalance) {
            set_digit(digits, position, 0);
            list_sequences(digits, position + 1, imbalance - 1);
            set_digit(digits, position, 1);
            ++imbalance;
        } else {
            set_digit(digits, position, 0);
            --imbalance;
        }
    }
    print_endings(imbalance);
}
