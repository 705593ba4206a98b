// The listing walks the digits as a search, with one shortcut: the last digits of a line depend
// only on the imbalance before them. So each run first tabulates, for every imbalance that can
// stand there, the valid endings of ENDING_LENGTH digits in increasing order, and the walk stops
// that many positions short of the end and copies the whole table behind each prefix it reaches.
// A line then costs one load, one OR and one store of 32 bytes.

#include "output.h"
#include "sequence_lister.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// One line, its digits and line end at their places and zero bytes after them, in a vector that
// the hardware stores in one go.
using line_image = char __attribute__((vector_size(32)));

static_assert(MAX_SEQUENCE_LENGTH + 1 <= sizeof(line_image), "a whole line fits one image");
static_assert(sizeof(line_image) <= OUTPUT_SLACK, "an image stored at the end of the room fits");

// Digits tabulated at the end of each line. A table of 2^9 images is 16 KiB and stays in the
// first-level cache while it is copied out. Measured at n = 30 into /dev/null against one 32-byte
// store a line (medians of 5 to 7 runs): 1.12 x the store's time with 8 digits, 1.01 to 1.03 x
// with 9, 1.18 to 1.33 x with 10 and 12, 1.27 x with 14.
constexpr std::int32_t ENDING_LENGTH = 9;

// The tables, one after another. Only an imbalance within ENDING_LENGTH of a limit has a table of
// its own; all the others reach neither limit and share one table of all 2^ENDING_LENGTH endings.
// At most ENDING_LENGTH + 1 imbalances of one parity lie within ENDING_LENGTH of a limit.
alignas(sizeof(line_image)) line_image endings[(ENDING_LENGTH + 2) << ENDING_LENGTH];

// Where in `endings` the table for one imbalance lies.
struct ending_table {
    std::int32_t first;
    std::int32_t count;
};

// Indexed by imbalance + MAX_SEQUENCE_LENGTH.
ending_table tables[2 * MAX_SEQUENCE_LENGTH + 1];

// The positions that the walk fills, this run; the tables give the rest.
std::int32_t prefix_length = 0;

// The prefix in digits as it is printed, kept up to date by set_digit; zero bytes after it.
line_image prefix_image{};

// Puts a digit of the prefix both in digits and in its printed form.
void set_digit(std::int32_t digits[], std::int32_t position, std::int32_t digit)
{
    digits[position] = digit;
    prefix_image[position - 1] = static_cast<char>('0' + digit);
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

// Tabulates the endings for this run's n and maximum.
void build_ending_tables()
{
    const std::int32_t length = std::min(ENDING_LENGTH, sequence_length);
    prefix_length = sequence_length - length;

    std::int32_t used = 0;
    ending_table shared{0, -1};
    // The imbalances after the prefix: within the limits, and of the prefix length's parity.
    std::int32_t reach = std::min(max_imbalance, prefix_length);
    reach -= (prefix_length - reach) % 2;
    for (std::int32_t imbalance = -reach; imbalance <= reach; imbalance += 2) {
        ending_table& table = tables[imbalance + MAX_SEQUENCE_LENGTH];
        const bool reaches_no_limit = std::abs(imbalance) + length <= max_imbalance;
        if (reaches_no_limit && shared.count >= 0) {
            table = shared;
            continue;
        }
        table.first = used;
        for (unsigned bits = 0; bits < 1u << length; ++bits) {
            if (!ending_fits(bits, length, imbalance))
                continue;
            line_image& image = endings[used++];
            image = line_image{};
            for (std::int32_t place = 0; place < length; ++place) {
                const unsigned digit = (bits >> (length - 1 - place)) & 1;
                image[prefix_length + place] = static_cast<char>('0' + digit);
            }
            image[sequence_length] = '\n';
        }
        table.count = used - table.first;
        if (reaches_no_limit)
            shared = table;
    }
}

// Stores lines, each the prefix with one ending, width bytes apart. Each store spills zero bytes
// past its line, which the next line covers. Built for AVX2 as well, which stores an image in one
// instruction: at n = 30 into /dev/null that build took 1.02 to 1.11 x the time of the store
// floor, the plain x86-64 one 1.55 to 1.77 x (medians of 7).
[[gnu::target_clones("avx2", "default")]]
void store_lines(char* out, const line_image& prefix, const line_image* ending, std::size_t lines,
                 std::size_t width)
{
    const line_image head = prefix;  // kept in a register: out could alias prefix
    for (std::size_t i = 0; i < lines; ++i) {
        const line_image line = head | ending[i];
        std::memcpy(out, &line, sizeof line);
        out += width;
    }
}

// Prints the prefix with every ending in the table for imbalance, and counts them.
void print_endings(std::int32_t imbalance)
{
    const ending_table& table = tables[imbalance + MAX_SEQUENCE_LENGTH];
    const std::size_t width = static_cast<std::size_t>(sequence_length) + 1;
    const line_image* ending = endings + table.first;
    std::size_t left = static_cast<std::size_t>(table.count);
    while (left > 0) {
        const std::span<char> room = output_room(width);
        const std::size_t lines = std::min(left, room.size() / width);
        store_lines(room.data(), prefix_image, ending, lines, width);
        output_commit(lines * width);
        ending += lines;
        left -= lines;
    }
    sequence_count += table.count;
}

}  // namespace

void list_sequences(std::int32_t digits[], std::int32_t position, std::int32_t imbalance)
{
    if (position == 1) {  // the top-level call: a new run, perhaps of another n and maximum
        build_ending_tables();
        prefix_image = line_image{};
    }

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
