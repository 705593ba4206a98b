#include "ending_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// How far an ending moves the imbalance, down and up, from where it begins, and where it leaves
// it.
struct reach {
    std::int8_t lowest;
    std::int8_t highest;
    std::int8_t last;
};

// The reach of every ending of at most HALF digits, indexed by a 1 followed by its digits as bits
// (the empty ending, at 1, reaches nowhere), worked out when the program is compiled: the reach
// of any ending that the tables take is that of its first digits joined to that of the rest, so
// that no table of 2^17 reaches is filled, and its pages touched, at every run.
constexpr std::int32_t HALF = MAX_ENDING_LENGTH / 2;

struct half_reaches {
    reach of[std::size_t{2} << HALF];
};

constexpr half_reaches work_out_half_reaches()
{
    half_reaches halves{};
    for (std::size_t ending = 2; ending < std::size_t{2} << HALF; ++ending) {
        const reach shorter = halves.of[ending / 2];
        const auto last = static_cast<std::int8_t>(shorter.last + (ending % 2 == 1 ? 1 : -1));
        halves.of[ending] = {std::min(shorter.lowest, last), std::max(shorter.highest, last), last};
    }
    return halves;
}

constexpr half_reaches HALF_REACHES = work_out_half_reaches();

// The reach of an ending whose first digits reach first and the rest then.
constexpr reach joined(reach first, reach then)
{
    return {std::min(first.lowest, static_cast<std::int8_t>(first.last + then.lowest)),
            std::max(first.highest, static_cast<std::int8_t>(first.last + then.highest)),
            static_cast<std::int8_t>(first.last + then.last)};
}

// Calls visit with every ending of length digits, in increasing order, as its digits (its first
// highest) and its reach: that of its first digits joined to that of its last HALF.
template <class Visit>
void for_each_ending(std::int32_t length, const Visit& visit)
{
    const std::int32_t last_digits = std::min(length, HALF);
    const unsigned lasts = 1u << last_digits;
    const unsigned firsts = 1u << (length - last_digits);
    for (unsigned first_digits = 0; first_digits < firsts; ++first_digits) {
        const reach first = HALF_REACHES.of[firsts | first_digits];
        for (unsigned last = 0; last < lasts; ++last)
            visit((first_digits << last_digits) | last,
                  joined(first, HALF_REACHES.of[lasts | last]));
    }
}

// Whether an ending of that reach keeps every prefix of the whole line within the limits, after a
// prefix of the given imbalance.
bool fits(reach r, std::int32_t imbalance)
{
    return imbalance + r.lowest >= -max_imbalance && imbalance + r.highest <= max_imbalance;
}

// Whether it does so after at least one of the imbalances from low to high in steps of 2.
bool fits_some(reach r, std::int32_t low, std::int32_t high)
{
    for (std::int32_t imbalance = low; imbalance <= high; imbalance += 2) {
        if (fits(r, imbalance))
            return true;
    }
    return false;
}

// The number of endings of each length that stay within each distance below and above where they
// begin, each distance up to the length: endings[length][down][up].
struct endings_by_reach {
    std::uint32_t endings[MAX_ENDING_LENGTH + 1][MAX_ENDING_LENGTH + 1][MAX_ENDING_LENGTH + 1];
};

// Counted once, for every window, by stepping the ways of standing at each place in it.
constexpr endings_by_reach count_endings_by_reach()
{
    endings_by_reach counts{};
    constexpr std::int32_t most = MAX_ENDING_LENGTH;
    for (std::int32_t down = 0; down <= most; ++down) {
        for (std::int32_t up = 0; up <= most; ++up) {
            std::uint32_t ways[2 * most + 3] = {};  // by place + down + 1, a zero either side
            ways[down + 1] = 1;
            counts.endings[0][down][up] = 1;
            for (std::int32_t length = 1; length <= most; ++length) {
                std::uint32_t next[2 * most + 3] = {};
                std::uint32_t total = 0;
                for (std::int32_t place = 1; place <= down + up + 1; ++place) {
                    next[place] = ways[place - 1] + ways[place + 1];
                    total += next[place];
                }
                for (std::int32_t place = 0; place < 2 * most + 3; ++place)
                    ways[place] = next[place];
                counts.endings[length][down][up] = total;
            }
        }
    }
    return counts;
}

constexpr endings_by_reach ENDINGS_BY_REACH = count_endings_by_reach();

// Digits written with one store: as wide as a store of a general register on 64-bit machines.
constexpr std::size_t WORD = 8;

// The WORD digits of each byte, as printed, its highest bit first.
struct byte_digits {
    char of[256][WORD];
};

constexpr byte_digits digits_of_bytes()
{
    byte_digits table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::size_t place = 0; place < WORD; ++place)
            table.of[byte][place] = (byte >> (WORD - 1 - place)) & 1 ? '1' : '0';
    }
    return table;
}

constexpr byte_digits BYTE_DIGITS = digits_of_bytes();

// Writes the n digits of a line whose prefix is all zeros and whose ending is bits, its first
// digit highest: bits written out in n digits, a word at a time from the last digit back.
void write_digits(char* line, unsigned bits)
{
    const auto n = static_cast<std::size_t>(sequence_length);
    if (n < WORD) {
        for (std::size_t place = 0; place < n; ++place)
            line[place] = (bits >> (n - 1 - place)) & 1 ? '1' : '0';
        return;
    }
    // The last word, moved to the line's start, may cover digits that are written already.
    for (std::size_t stop = n; stop > 0; stop -= std::min(stop, WORD)) {
        const std::size_t start = std::max(stop, WORD) - WORD;
        std::memcpy(line + start, BYTE_DIGITS.of[(bits >> (n - WORD - start)) & 255], WORD);
    }
}

// The reach of each line of the table being laid out.
reach line_reach[std::size_t{1} << MAX_ENDING_LENGTH];

// Lays out, from line on, a table of the endings that are valid after at least one of the
// imbalances from low to high in steps of 2, and sorts its lines into runs for each of those
// imbalances, which check_fit has found room for. Returns the end of the table.
char* tabulate(ending_tables& t, const table_layout& layout, char* line, std::int32_t low,
               std::int32_t high)
{
    const std::int32_t length = layout.ending_length;
    const std::size_t width = t.width;
    const std::size_t index = t.table_count++;
    ending_table& table = t.tables[index];
    table.offset = static_cast<std::size_t>(line - t.lines);
    table.line_count = 0;
    for_each_ending(length, [&](unsigned bits, reach r) {
        if (!fits_some(r, low, high))
            return;
        write_digits(line, bits);
        for (std::size_t i = 0; i < layout.line_end.size(); ++i)
            line[static_cast<std::size_t>(sequence_length) + i] = layout.line_end[i];
        line += width;
        line_reach[table.line_count++] = r;
    });

    for (std::int32_t imbalance = low; imbalance <= high; imbalance += 2) {
        endings_after& after = t.after[imbalance + MAX_SEQUENCE_LENGTH];
        after = {index, t.runs_used, 0, 0};
        for (std::size_t i = 0; i < table.line_count; ++i) {
            if (!fits(line_reach[i], imbalance))
                continue;
            if (after.line_count == 0 ||
                i != t.runs[t.runs_used - 1].first + t.runs[t.runs_used - 1].count) {
                t.runs[t.runs_used++] = {i, 0};
                ++after.run_count;
            }
            ++t.runs[t.runs_used - 1].count;
            ++after.line_count;
        }
    }
    return line;
}

// Stores the SIZE prefix digits from start on into every line of the copy.
template <std::size_t SIZE>
void store_digits(char* first_line, std::size_t width, std::size_t line_count, const char* prefix,
                  std::size_t start)
{
    char digits[SIZE];
    std::memcpy(digits, prefix + start, SIZE);
    char* const at = first_line + start;
    // Four lines an iteration: with one, the loop is bound by its branch, taken once a cycle, and
    // not by the stores. Measured on an AMD EPYC, 2^30 lines rewritten in a table of 4096: 0.33 s
    // with one, 0.20 s with four, against 0.25 s for memset of the bytes.
    std::size_t i = 0;
    for (; i + 4 <= line_count; i += 4) {
        std::memcpy(at + i * width, digits, SIZE);
        std::memcpy(at + (i + 1) * width, digits, SIZE);
        std::memcpy(at + (i + 2) * width, digits, SIZE);
        std::memcpy(at + (i + 3) * width, digits, SIZE);
    }
    for (; i < line_count; ++i)
        std::memcpy(at + i * width, digits, SIZE);
}

// Stores the whole of a prefix of fewer than WORD digits into every line of the copy, as two
// stores of SIZE digits, SIZE to twice SIZE of them, that meet or overlap.
template <std::size_t SIZE>
void store_short_prefix(char* first_line, std::size_t width, std::size_t line_count,
                        const char* prefix, std::size_t length)
{
    store_digits<SIZE>(first_line, width, line_count, prefix, 0);
    store_digits<SIZE>(first_line, width, line_count, prefix, length - SIZE);
}

}  // namespace

std::size_t endings_within(std::int32_t length, std::int32_t down, std::int32_t up)
{
    if (down < 0 || up < 0)
        return 0;
    // An ending cannot go further than its length.
    return ENDINGS_BY_REACH.endings[length][std::min(down, length)][std::min(up, length)];
}

std::size_t count_table_lines(const table_layout& layout, imbalance_range range)
{
    // The endings valid after one imbalance, and after both it and the next: each ending is valid
    // after a run of adjacent imbalances, so where one table serves them all, it holds each
    // ending once by counting it for each imbalance and taking it back for each pair of them.
    const std::int32_t length = layout.ending_length;
    const auto valid_after_each = [&](std::int32_t lowest, std::int32_t highest) {
        return endings_within(length, max_imbalance + lowest, max_imbalance - highest);
    };
    std::size_t lines = 0;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2) {
        lines += valid_after_each(imbalance, imbalance);
        if (layout.shared && imbalance < range.high)
            lines -= valid_after_each(imbalance, imbalance + 2);
    }
    return lines;
}

namespace {

// The places in a range, from its lowest imbalance in steps of 2, that one line of a shared table
// is valid after: an interval, empty where from > to.
struct place_span {
    std::int32_t from;
    std::int32_t to;
};

// Calls visit with the first and last place of each stretch of span that is not in outside,
// which may hold none: the whole of span, or what lies below outside and what lies above it.
template <class Visit>
void for_each_stretch_outside(place_span span, place_span outside, const Visit& visit)
{
    const auto stretch = [&](std::int32_t first, std::int32_t last) {
        if (first <= last)
            visit(first, last);
    };
    if (outside.from > outside.to || span.to < outside.from || span.from > outside.to) {
        stretch(span.from, span.to);
    } else {
        stretch(span.from, outside.from - 1);
        stretch(outside.to + 1, span.to);
    }
}

// Adds times the runs that begin at a line valid after the places of now, where the line before
// it in the table was valid after those of before, to begins, by place, at each end of each
// stretch of places that they begin at.
template <class Count>
void begin_runs(Count begins[], place_span before, place_span now, Count times)
{
    for_each_stretch_outside(now, before, [&](std::int32_t first, std::int32_t last) {
        begins[first] += times;
        begins[last + 1] -= times;
    });
}

// The endings that share their first digits, as lines of one shared table: the runs that begin
// after the first of its lines, by place, and the places of its first and last lines.
struct ending_block {
    std::int32_t begins[MAX_SEQUENCE_LENGTH + 2];  // at most a run for each of its lines
    place_span first;  // empty where none of them is a line of the table
    place_span last;
};

// The places in range that a line is valid after, by the lowest and highest that its ending
// reaches: of[-lowest][highest].
struct place_spans {
    place_span of[MAX_ENDING_LENGTH + 1][MAX_ENDING_LENGTH + 1];
};

place_spans spans_in(imbalance_range range)
{
    const auto places = static_cast<std::int32_t>(imbalance_count(range));
    place_spans spans{};
    for (std::int32_t lowest = -MAX_ENDING_LENGTH; lowest <= 0; ++lowest) {
        for (std::int32_t highest = 0; highest <= MAX_ENDING_LENGTH; ++highest) {
            const std::int32_t lowest_valid = -max_imbalance - lowest;
            const std::int32_t highest_valid = max_imbalance - highest;
            spans.of[-lowest][highest] = {
                lowest_valid <= range.low ? 0 : (lowest_valid - range.low + 1) / 2,
                std::min(places - 1,
                         highest_valid < range.low ? -1 : (highest_valid - range.low) / 2)};
        }
    }
    return spans;
}

// The most reaches that first digits of up to HALF digits have, lowest, highest and last alike:
// 54 for 8 digits.
constexpr std::size_t MAX_BLOCKS = 54;
static_assert(HALF == 8, "MAX_BLOCKS counts the reaches of 8 digits");

}  // namespace

table_runs count_table_runs(const table_layout& layout, imbalance_range range)
{
    table_runs runs{};
    const std::size_t imbalances = imbalance_count(range);
    runs.total = imbalances;
    runs.most = 1;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2)
        runs.after[imbalance + MAX_SEQUENCE_LENGTH] = 1;
    // Tables of their own are each one run, and so is one shared table where every ending is
    // valid after every imbalance in range.
    const std::int32_t length = layout.ending_length;
    const std::int32_t farthest = std::max(-range.low, range.high);
    if (!layout.shared || farthest + length <= max_imbalance)
        return runs;

    // The imbalances after which an ending is valid are an interval, in steps of 2, so a run of
    // each begins at the lines whose interval leaves that of the line before: counted at each end
    // of such a stretch of imbalances, by place in range, and added up after. Endings are taken
    // in blocks of the same first digits, as for_each_ending takes them; blocks whose first digits
    // reach alike hold lines alike, so each such block is worked out once, and only the first
    // line of each block is set against the line before it.
    const auto places = static_cast<std::int32_t>(imbalances);
    const place_spans spans = spans_in(range);
    const std::int32_t last_digits = std::min(length, HALF);
    const unsigned lasts = 1u << last_digits;
    const unsigned firsts = 1u << (length - last_digits);
    ending_block blocks[MAX_BLOCKS] = {};
    std::int64_t block_times[MAX_BLOCKS] = {};
    std::size_t block_count = 0;
    std::int16_t block_of[HALF + 1][HALF + 1][2 * HALF + 1];  // by lowest, highest and last
    std::memset(block_of, -1, sizeof block_of);
    std::int64_t begins[2 * MAX_SEQUENCE_LENGTH + 2] = {};
    place_span before{1, 0};  // the line before's places, none before the first line
    for (unsigned first_digits = 0; first_digits < firsts; ++first_digits) {
        const reach first = HALF_REACHES.of[firsts | first_digits];
        std::int16_t& index = block_of[HALF + first.lowest][first.highest][HALF + first.last];
        if (index < 0) {
            index = static_cast<std::int16_t>(block_count);
            ending_block& block = blocks[block_count++];
            block = {{}, {1, 0}, {1, 0}};
            for (unsigned last = 0; last < lasts; ++last) {
                const reach r = joined(first, HALF_REACHES.of[lasts | last]);
                const place_span now = spans.of[-r.lowest][r.highest];
                if (now.from > now.to)
                    continue;  // valid after none of them: not in the table
                if (block.first.from > block.first.to)
                    block.first = now;
                else
                    begin_runs(block.begins, block.last, now, 1);
                block.last = now;
            }
        }
        const ending_block& block = blocks[static_cast<std::size_t>(index)];
        if (block.first.from > block.first.to)
            continue;
        begin_runs(begins, before, block.first, std::int64_t{1});
        ++block_times[static_cast<std::size_t>(index)];
        before = block.last;
    }
    for (std::size_t b = 0; b < block_count; ++b) {
        for (std::int32_t place = 0; place <= places; ++place)
            begins[place] += block_times[b] * blocks[b].begins[place];
    }
    runs.total = 0;
    runs.most = 0;
    std::int64_t begun = 0;
    for (std::int32_t place = 0; place < places; ++place) {
        begun += begins[place];
        const auto count = static_cast<std::size_t>(begun);
        runs.after[range.low + 2 * place + MAX_SEQUENCE_LENGTH] = count;
        runs.total += count;
        runs.most = std::max(runs.most, count);
    }
    return runs;
}

namespace {

// Calls visit with each place in span that is not in outside, which may hold none.
template <class Visit>
void for_each_place_outside(place_span span, place_span outside, const Visit& visit)
{
    for_each_stretch_outside(span, outside, [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t place = first; place <= last; ++place)
            visit(place);
    });
}

}  // namespace

void for_each_shared_run(std::int32_t ending_length, imbalance_range range, run_visitor visit)
{
    // A run of each imbalance begins where its place enters the places of a line, and ends where
    // it leaves them: both are found from the line before, and only at the places that change.
    const place_spans spans = spans_in(range);
    std::size_t begun[MAX_SEQUENCE_LENGTH + 1] = {};  // by place, where its open run begins
    std::size_t line = 0;
    place_span before{1, 0};
    const auto end_run = [&](std::int32_t place) {
        visit(range.low + 2 * place, {begun[place], line - begun[place]});
    };
    for_each_ending(ending_length, [&](unsigned, reach r) {
        const place_span now = spans.of[-r.lowest][r.highest];
        if (now.from > now.to)
            return;  // valid after none of them: not in the table
        for_each_place_outside(before, now, end_run);
        for_each_place_outside(now, before, [&](std::int32_t place) { begun[place] = line; });
        before = now;
        ++line;
    });
    for_each_place_outside(before, place_span{1, 0}, end_run);
}

tables_fit check_fit(const table_layout& layout, imbalance_range range, std::size_t lines,
                     const table_runs& runs, std::size_t room)
{
    if (layout.ending_length > MAX_ENDING_LENGTH)
        return tables_fit::too_long_endings;
    if (table_count(layout, range) > MAX_TABLES)
        return tables_fit::too_many_tables;
    if (runs.total > MAX_RUNS || runs.most > MAX_SPANS)
        return tables_fit::too_many_runs;
    if (lines > room / layout.width)
        return tables_fit::no_room;
    return tables_fit::yes;
}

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

tables_fit lay_out_tables(ending_tables& t, const table_layout& layout, imbalance_range range,
                          std::size_t room)
{
    // Counted first, so that tables that do not fit are never written; endings too long to
    // tabulate cannot be counted either.
    if (layout.ending_length > MAX_ENDING_LENGTH)
        return tables_fit::too_long_endings;
    const tables_fit fit = check_fit(layout, range, count_table_lines(layout, range),
                                     count_table_runs(layout, range), room);
    if (fit != tables_fit::yes)
        return fit;
    t.prefix_length = sequence_length - layout.ending_length;
    t.width = layout.width;
    const std::int32_t per_table = layout.shared ? range.high - range.low : 0;
    t.table_count = 0;
    t.runs_used = 0;
    char* line = t.lines;
    for (std::int32_t low = range.low; low <= range.high; low += per_table + 2)
        line = tabulate(t, layout, line, low, low + per_table);
    t.bytes = static_cast<std::size_t>(line - t.lines);
    return tables_fit::yes;
}

void make_copies(ending_tables& t, std::size_t copies)
{
    const std::size_t bytes = t.bytes;
    t.copies_each = copies;
    for (std::size_t copy = 1; copy < copies; ++copy)
        std::memcpy(t.lines + copy * bytes, t.lines, bytes);
    for (std::size_t table = 0; table < t.table_count; ++table) {
        t.tables[table].first_copy = table * copies;
        for (std::size_t copy = 0; copy < copies; ++copy) {
            table_copy& c = t.copies[table * copies + copy];
            c.first_line = t.lines + copy * bytes + t.tables[table].offset;
            std::memset(c.prefix, '0', sizeof c.prefix);
        }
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
    if (length >= WORD) {
        // Words from the prefix's end back to its first changed digit; the last one, moved to
        // the line's start, may cover digits that are already right.
        for (std::size_t stop = length; stop > first; stop -= std::min(stop, WORD))
            store_digits<WORD>(copy.first_line, width, line_count, prefix,
                               std::max(stop, WORD) - WORD);
    } else if (length >= WORD / 2) {  // a short prefix, in a short listing: all of it
        store_short_prefix<WORD / 2>(copy.first_line, width, line_count, prefix, length);
    } else if (length >= 2) {
        store_short_prefix<2>(copy.first_line, width, line_count, prefix, length);
    } else if (length == 1) {
        store_digits<1>(copy.first_line, width, line_count, prefix, 0);
    }
    std::memcpy(copy.prefix + first, prefix + first, length - first);
}
