#include "ending_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether the ending, length digits as printed, keeps every prefix of the whole line within the
// limits, after a prefix of the given imbalance.
bool ending_fits(const char* ending, std::int32_t length, std::int32_t imbalance)
{
    for (std::int32_t place = 0; place < length; ++place) {
        imbalance += ending[place] == '1' ? 1 : -1;
        if (imbalance < -max_imbalance || imbalance > max_imbalance)
            return false;
    }
    return true;
}

// Lays out, from line on and before end, a table of the endings that are valid after at least
// one of the imbalances from low to high in steps of 2, and sorts its lines into runs for each of
// those imbalances. Returns the end of the table, or nullptr where the table or its runs do not
// fit.
char* tabulate(ending_tables& t, const listing_plan& plan, char* line, const char* end,
               std::int32_t low, std::int32_t high)
{
    const std::int32_t length = plan.ending_length;
    const std::int32_t prefix_length = t.prefix_length;
    const std::size_t width = t.width;
    const std::size_t index = t.table_count++;
    char* const first_line = line;
    for (unsigned bits = 0; bits < 1u << length; ++bits) {
        if (end - line < static_cast<std::ptrdiff_t>(width))
            return nullptr;
        std::memset(line, '0', static_cast<std::size_t>(prefix_length));
        for (std::int32_t place = 0; place < length; ++place) {
            const unsigned digit = (bits >> (length - 1 - place)) & 1;
            line[prefix_length + place] = static_cast<char>('0' + digit);
        }
        std::memcpy(line + sequence_length, plan.line_end.data(), plan.line_end.size());
        for (std::int32_t imbalance = low; imbalance <= high; imbalance += 2) {
            if (ending_fits(line + prefix_length, length, imbalance)) {
                line += width;
                break;
            }
        }
    }
    ending_table& table = t.tables[index];
    table.line_count = static_cast<std::size_t>(line - first_line) / width;

    for (std::int32_t imbalance = low; imbalance <= high; imbalance += 2) {
        endings_after& after = t.after[imbalance + MAX_SEQUENCE_LENGTH];
        after = {index, t.runs_used, 0, 0};
        for (std::size_t i = 0; i < table.line_count; ++i) {
            if (!ending_fits(first_line + i * width + prefix_length, length, imbalance))
                continue;
            if (after.line_count == 0 ||
                i != t.runs[t.runs_used - 1].first + t.runs[t.runs_used - 1].count) {
                if (t.runs_used == MAX_RUNS || after.run_count == MAX_SPANS)
                    return nullptr;
                t.runs[t.runs_used++] = {i, 0};
                ++after.run_count;
            }
            ++t.runs[t.runs_used - 1].count;
            ++after.line_count;
        }
    }
    return line;
}

// Digits rewritten with one store: as wide as a store of a general register on 64-bit machines.
constexpr std::size_t WORD = 8;

// Stores the WORD prefix digits from start on into every line of the copy.
void store_word(char* first_line, std::size_t width, std::size_t line_count, const char* prefix,
                std::size_t start)
{
    char word[WORD];
    std::memcpy(word, prefix + start, WORD);
    char* const at = first_line + start;
    // Four lines an iteration: with one, the loop is bound by its branch, taken once a cycle, and
    // not by the stores. Measured on an AMD EPYC, 2^30 lines rewritten in a table of 4096: 0.33 s
    // with one, 0.20 s with four, against 0.25 s for memset of the bytes.
    std::size_t i = 0;
    for (; i + 4 <= line_count; i += 4) {
        std::memcpy(at + i * width, word, WORD);
        std::memcpy(at + (i + 1) * width, word, WORD);
        std::memcpy(at + (i + 2) * width, word, WORD);
        std::memcpy(at + (i + 3) * width, word, WORD);
    }
    for (; i < line_count; ++i)
        std::memcpy(at + i * width, word, WORD);
}

}  // namespace

imbalance_range imbalances_after(std::int32_t position, std::int32_t imbalance,
                                 std::int32_t ending_length)
{
    // Each walked digit moves the imbalance by one, up or down, within the limits; where the
    // parity does not allow a limit, the reach ends one step inside it.
    const std::int32_t walked = sequence_length - ending_length - (position - 1);
    const std::int32_t low = imbalance - walked;
    const std::int32_t high = imbalance + walked;
    return {low < -max_imbalance ? -max_imbalance + (-max_imbalance - low) % 2 : low,
            high > max_imbalance ? max_imbalance - (high - max_imbalance) % 2 : high};
}

std::size_t lay_out_tables(ending_tables& t, const listing_plan& plan, imbalance_range range,
                           std::size_t room)
{
    t.prefix_length = sequence_length - plan.ending_length;
    t.width = plan.width;
    const std::int32_t imbalances = (range.high - range.low) / 2 + 1;
    if (!plan.shared && static_cast<std::size_t>(imbalances) > MAX_TABLES)
        return 0;
    const std::int32_t per_table = plan.shared ? range.high - range.low : 0;
    t.table_count = 0;
    t.runs_used = 0;
    char* line = t.lines;
    for (std::int32_t low = range.low; low <= range.high; low += per_table + 2) {
        line = tabulate(t, plan, line, t.lines + room, low, low + per_table);
        if (line == nullptr)
            return 0;
    }
    t.bytes = static_cast<std::size_t>(line - t.lines);
    return t.bytes;
}

void make_copies(ending_tables& t, std::size_t copies)
{
    const std::size_t bytes = t.bytes;
    t.copies_each = copies;
    for (std::size_t copy = 1; copy < copies; ++copy)
        std::memcpy(t.lines + copy * bytes, t.lines, bytes);
    char* first_line = t.lines;
    for (std::size_t table = 0; table < t.table_count; ++table) {
        t.tables[table].first_copy = table * copies;
        for (std::size_t copy = 0; copy < copies; ++copy) {
            table_copy& c = t.copies[table * copies + copy];
            c.first_line = first_line + copy * bytes;
            std::memset(c.prefix, '0', sizeof c.prefix);
        }
        first_line += t.tables[table].line_count * t.width;
    }
}

void bring_up_to_date(const ending_tables& t, table_copy& copy, std::size_t line_count,
                      const char* prefix)
{
    // The walk steps through the prefixes in increasing order, and a copy comes back every few
    // prefixes, so mostly only the last few digits differ, and one word that ends where the
    // prefix ends covers them.
    const auto length = static_cast<std::size_t>(t.prefix_length);
    const std::size_t width = t.width;
    const auto first = static_cast<std::size_t>(
        std::mismatch(copy.prefix, copy.prefix + length, prefix).first - copy.prefix);
    if (length < WORD) {  // a short prefix, in a short listing: digit by digit
        for (std::size_t i = 0; i < line_count; ++i)
            std::memcpy(copy.first_line + i * width + first, prefix + first, length - first);
    } else {
        // Words from the prefix's end back to its first changed digit; the last one, moved to
        // the line's start, may cover digits that are already right.
        for (std::size_t stop = length; stop > first; stop -= std::min(stop, WORD))
            store_word(copy.first_line, width, line_count, prefix, std::max(stop, WORD) - WORD);
    }
    std::memcpy(copy.prefix + first, prefix + first, length - first);
}
