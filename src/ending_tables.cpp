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
            const std::int32_t places = down + up + 1;
            const auto last = static_cast<std::size_t>(places);
            ways[down + 1] = 1;
            counts.endings[0][down][up] = 1;
            for (std::int32_t length = 1; length <= most; ++length) {
                step_ways(ways, 1, last);
                std::uint32_t total = 0;
                for (std::size_t place = 1; place <= last; ++place)
                    total += ways[place];
                counts.endings[length][down][up] = total;
            }
        }
    }
    return counts;
}

constexpr endings_by_reach ENDINGS_BY_REACH = count_endings_by_reach();

// The STORE_DIGITS digits of each byte, as printed, its highest bit first.
struct byte_digits {
    char of[256][STORE_DIGITS];
};

constexpr byte_digits digits_of_bytes()
{
    byte_digits table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::size_t place = 0; place < STORE_DIGITS; ++place)
            table.of[byte][place] = (byte >> (STORE_DIGITS - 1 - place)) & 1 ? '1' : '0';
    }
    return table;
}

constexpr byte_digits BYTE_DIGITS = digits_of_bytes();

// Writes the n digits of a line whose prefix is all zeros and whose ending is bits, its first
// digit highest: bits written out in n digits, a word at a time from the last digit back.
void write_digits(char* line, std::size_t n, unsigned bits)
{
    if (n < STORE_DIGITS) {
        for (std::size_t place = 0; place < n; ++place)
            line[place] = (bits >> (n - 1 - place)) & 1 ? '1' : '0';
        return;
    }
    // The last word, moved to the line's start, may cover digits that are written already.
    for (std::size_t stop = n; stop > 0; stop -= std::min(stop, STORE_DIGITS)) {
        const std::size_t start = std::max(stop, STORE_DIGITS) - STORE_DIGITS;
        std::memcpy(line + start, BYTE_DIGITS.of[(bits >> (n - STORE_DIGITS - start)) & 255],
                    STORE_DIGITS);
    }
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

// Stores the whole of a prefix of fewer than STORE_DIGITS digits into every line of the copy, as
// two stores of SIZE digits, SIZE to twice SIZE of them, that meet or overlap.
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
    const std::int32_t most = layout.size.max_imbalance;
    const auto valid_after_each = [&](std::int32_t lowest, std::int32_t highest) {
        return endings_within(length, most + lowest, most - highest);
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

// The places in a range, from its lowest imbalance in steps of 2, that one line of a table is
// valid after: an interval, empty where from > to.
struct place_span {
    std::int32_t from;
    std::int32_t to;
};

constexpr place_span NO_PLACES{1, 0};

// The places in range that a line is valid after, by the lowest and highest that its ending
// reaches: of[-lowest][highest].
struct place_spans {
    place_span of[MAX_ENDING_LENGTH + 1][MAX_ENDING_LENGTH + 1];
};

// Those of the reaches that endings of length digits have, no imbalance past limit.
place_spans spans_in(std::int32_t limit, imbalance_range range, std::int32_t length)
{
    const auto places = static_cast<std::int32_t>(imbalance_count(range));
    place_spans spans{};
    for (std::int32_t lowest = -length; lowest <= 0; ++lowest) {
        for (std::int32_t highest = 0; highest <= length; ++highest) {
            const std::int32_t lowest_valid = -limit - lowest;
            const std::int32_t highest_valid = limit - highest;
            spans.of[-lowest][highest] = {
                lowest_valid <= range.low ? 0 : (lowest_valid - range.low + 1) / 2,
                std::min(places - 1,
                         highest_valid < range.low ? -1 : (highest_valid - range.low) / 2)};
        }
    }
    return spans;
}

// The lines of a table of the endings of one length that are valid after at least one
// imbalance of a range: every ending in increasing order that is valid after some place of the
// range, with the places that it is valid after. The one walk of a table's lines, for laying it
// out, for finding its runs and for counting them. The endings come in blocks that share their
// first digits, all but the last HALF (one block, for HALF digits or fewer), and the reach of an
// ending is that of its first digits joined to that of the rest, so that no table of 2^17
// reaches is filled, and its pages touched, at every run; blocks whose first digits reach alike
// hold lines alike.
class table_walk {
  public:
    table_walk(std::int32_t limit, std::int32_t length, imbalance_range range)
        : spans_(spans_in(limit, range, length)), last_digits_(std::min(length, HALF)),
          firsts_(1u << (length - last_digits_))
    {
    }

    // Calls visit(first_digits, first) for each block, in order, with its first digits and
    // their reach.
    template <class Visit>
    void for_each_block(const Visit& visit) const
    {
        for (unsigned first_digits = 0; first_digits < firsts_; ++first_digits)
            visit(first_digits, HALF_REACHES.of[firsts_ | first_digits]);
    }

    // Calls line(bits, places) with each line of a block, in order: the ending's digits, its
    // first highest, and the places that it is valid after.
    template <class Line>
    void for_each_line(unsigned first_digits, reach first, const Line& line) const
    {
        // Taken into locals first: counting the runs of 16 digits at n = 30, max 11 took 41.5 us
        // so, and 46.4 us read through the walk.
        const unsigned lasts = 1u << last_digits_;
        const unsigned bits = first_digits << last_digits_;
        const place_spans& spans = spans_;
        const reach* const last_reaches = HALF_REACHES.of + lasts;
        for (unsigned last = 0; last < lasts; ++last) {
            const reach r = joined(first, last_reaches[last]);
            const place_span places = spans.of[-r.lowest][r.highest];
            if (places.from <= places.to)
                line(bits | last, places);
        }
    }

    // The same with every line of the table.
    template <class Line>
    void for_each_line(const Line& line) const
    {
        for_each_block(
            [&](unsigned first_digits, reach first) { for_each_line(first_digits, first, line); });
    }

  private:
    place_spans spans_;
    std::int32_t last_digits_;
    unsigned firsts_;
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

// Where a line valid after the places of now follows one valid after those of before, the runs
// of its own places that the line before was not valid after begin there: calls began with the
// first and last place of each such stretch.
template <class Began>
void runs_begun(place_span before, place_span now, const Began& began)
{
    for_each_stretch_outside(now, before, began);
}

// And the runs of the places of the line before that it is not valid after end there. Each
// ending is valid after an interval of places, so these are all the runs' ends.
template <class Ended>
void runs_ended(place_span before, place_span now, const Ended& ended)
{
    for_each_stretch_outside(before, now, ended);
}

// Calls line(bits) with each line of the table that walk goes through, in order, and run(place,
// r) with each run of its lines valid after a place, as the run ends: those of each place in
// order.
template <class Line, class Run>
void walk_runs(const table_walk& walk, const Line& line, const Run& run)
{
    std::size_t begun[MAX_SEQUENCE_LENGTH + 1] = {};  // by place, where its open run begins
    std::size_t at = 0;
    place_span before = NO_PLACES;
    const auto end_runs = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t place = first; place <= last; ++place)
            run(place, {begun[place], at - begun[place]});
    };
    const auto begin_runs = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t place = first; place <= last; ++place)
            begun[place] = at;
    };
    walk.for_each_line([&](unsigned bits, place_span places) {
        runs_ended(before, places, end_runs);
        runs_begun(before, places, begin_runs);
        line(bits);
        before = places;
        ++at;
    });
    runs_ended(before, NO_PLACES, end_runs);
}

// The runs that begin in the lines of a block, after its first line, by place (counted at each
// end of each stretch of places that they begin at), and the places of its first and last lines.
struct block_runs {
    std::int32_t begins[MAX_SEQUENCE_LENGTH + 2];  // at most a run for each of its lines
    place_span first;  // none where none of its endings is a line of the table
    place_span last;
};

// Adds times the runs that begin at each place from first to last to begins, at each end.
template <class Count>
void count_begins(Count begins[], std::int32_t first, std::int32_t last, Count times)
{
    begins[first] += times;
    begins[last + 1] -= times;
}

// The most reaches that first digits of up to HALF digits have, lowest, highest and last alike:
// 54 for 8 digits.
constexpr std::size_t MAX_BLOCKS = 54;
static_assert(HALF == 8, "MAX_BLOCKS counts the reaches of 8 digits");

}  // namespace

namespace {

// The runs of one shared table that begin at each place of the walk's range, counted at each end
// of each stretch of places into begins, by place, to be added up after. The runs inside a block
// are worked out once for each reach of its first digits, and only the first line of each block
// is set against the line before it.
void count_runs_begun(const table_walk& walk, std::int32_t places,
                      std::int64_t (&begins)[2 * MAX_SEQUENCE_LENGTH + 2])
{
    block_runs blocks[MAX_BLOCKS] = {};
    std::int64_t block_times[MAX_BLOCKS] = {};
    std::size_t block_count = 0;
    std::int16_t block_of[HALF + 1][HALF + 1][2 * HALF + 1];  // by lowest, highest and last
    std::memset(block_of, -1, sizeof block_of);
    place_span before = NO_PLACES;  // the line before's places, none before the first line
    walk.for_each_block([&](unsigned first_digits, reach first) {
        std::int16_t& index = block_of[HALF + first.lowest][first.highest][HALF + first.last];
        if (index < 0) {
            index = static_cast<std::int16_t>(block_count);
            block_runs& block = blocks[block_count++];
            block = {{}, NO_PLACES, NO_PLACES};
            walk.for_each_line(first_digits, first, [&](unsigned, place_span now) {
                if (block.first.from > block.first.to)
                    block.first = now;
                else
                    runs_begun(block.last, now, [&](std::int32_t from, std::int32_t to) {
                        count_begins(block.begins, from, to, 1);
                    });
                block.last = now;
            });
        }
        const block_runs& block = blocks[static_cast<std::size_t>(index)];
        if (block.first.from > block.first.to)
            return;
        runs_begun(before, block.first, [&](std::int32_t from, std::int32_t to) {
            count_begins(begins, from, to, std::int64_t{1});
        });
        ++block_times[static_cast<std::size_t>(index)];
        before = block.last;
    });
    for (std::size_t b = 0; b < block_count; ++b) {
        for (std::int32_t place = 0; place <= places; ++place)
            begins[place] += block_times[b] * blocks[b].begins[place];
    }
}

}  // namespace

table_runs count_table_runs(const table_layout& layout, imbalance_range range)
{
    table_runs runs{};
    const std::size_t imbalances = imbalance_count(range);
    runs.total = imbalances;
    runs.most = 1;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2)
        runs.after[slot_of(imbalance)] = 1;
    // Tables of their own are each one run, and so is one shared table where every ending is
    // valid after every imbalance in range.
    const std::int32_t length = layout.ending_length;
    const std::int32_t farthest = std::max(-range.low, range.high);
    if (!layout.shared || farthest + length <= layout.size.max_imbalance)
        return runs;

    const auto places = static_cast<std::int32_t>(imbalances);
    std::int64_t begins[2 * MAX_SEQUENCE_LENGTH + 2] = {};
    count_runs_begun(table_walk(layout.size.max_imbalance, length, range), places, begins);
    runs.total = 0;
    runs.most = 0;
    std::int64_t begun = 0;
    for (std::int32_t place = 0; place < places; ++place) {
        begun += begins[place];
        const auto count = static_cast<std::size_t>(begun);
        runs.after[slot_of(range.low + 2 * place)] = count;
        runs.total += count;
        runs.most = std::max(runs.most, count);
    }
    return runs;
}

table_counts count_tables(const table_layout& layout, imbalance_range range)
{
    return {count_table_lines(layout, range), count_table_runs(layout, range)};
}

void for_each_shared_run(std::int32_t limit, std::int32_t ending_length, imbalance_range range,
                         callback_ref<void(std::int32_t, const run&)> visit)
{
    walk_runs(
        table_walk(limit, ending_length, range), [](unsigned) {},
        [&](std::int32_t place, const run& r) { visit(range.low + 2 * place, r); });
}

tables_fit check_fit(const table_layout& layout, imbalance_range range, const table_counts& counts,
                     std::size_t room, std::size_t copies)
{
    if (layout.ending_length > MAX_ENDING_LENGTH)
        return tables_fit::too_long_endings;
    if (table_count(layout, range) > MAX_TABLES)
        return tables_fit::too_many_tables;
    if (counts.runs.total > MAX_RUNS || counts.runs.most > MAX_SPANS)
        return tables_fit::too_many_runs;
    if (copies == 0 || copies > copies_allowed(layout, range))
        return tables_fit::too_many_copies;
    if (copies > most_copies(layout, range, counts.lines, room))
        return tables_fit::no_room;
    return tables_fit::yes;
}

imbalance_range imbalances_after(listing_size size, std::int32_t position, std::int32_t imbalance,
                                 std::int32_t ending_length)
{
    // Each walked digit moves the imbalance by one, up or down, within the limits; where the
    // parity does not allow a limit, the reach ends one step inside it.
    const std::int32_t walked = size.length - ending_length - (position - 1);
    const std::int32_t most = size.max_imbalance;
    const std::int32_t low = imbalance - walked;
    const std::int32_t high = imbalance + walked;
    return {.low = low < -most ? -most + (-most - low) % 2 : low,
            .high = high > most ? most - (high - most) % 2 : high};
}

namespace {

// Lays out, from line on, the table of the endings that are valid after at least one of the
// imbalances in range, and its runs for each of them, in the places that lay_out_tables keeps
// for them. Returns the end of the table.
char* tabulate(ending_tables& t, const table_layout& layout, char* line, imbalance_range range)
{
    const std::size_t width = t.width;
    const auto n = static_cast<std::size_t>(layout.size.length);
    ending_table& table = t.table[t.table_count++];
    table.offset = static_cast<std::size_t>(line - t.lines);
    const char* const first_line = line;
    const auto lay_out = [&](unsigned bits) {
        write_digits(line, n, bits);
        for (std::size_t i = 0; i < layout.line_end.size(); ++i)
            line[n + i] = layout.line_end[i];
        line += width;
    };
    const auto keep = [&](std::int32_t place, const run& r) {
        endings_after& after = t.after[slot_of(range.low + 2 * place)];
        t.runs[after.first_run + after.run_count++] = r;
        after.line_count += r.count;
    };
    walk_runs(table_walk(layout.size.max_imbalance, layout.ending_length, range), lay_out, keep);
    table.line_count = static_cast<std::size_t>(line - first_line) / width;
    return line;
}

}  // namespace

tables_fit lay_out_tables(ending_tables& t, const table_layout& layout, imbalance_range range,
                          const table_counts& counts, std::size_t room, std::size_t copies)
{
    // Counted first, so that tables that do not fit are never written.
    const tables_fit fit = check_fit(layout, range, counts, std::min(room, TABLE_MEMORY), copies);
    if (fit != tables_fit::yes)
        return fit;
    t.prefix_length = layout.prefix_length();
    t.width = layout.width();
    // The runs of each imbalance, in order, each imbalance's after those of the one below.
    t.runs_used = 0;
    const std::int32_t per_table = layout.shared ? range.high - range.low : 0;
    for (std::int32_t imbalance = range.low; imbalance <= range.high; imbalance += 2) {
        const std::size_t table =
            layout.shared ? 0 : static_cast<std::size_t>(imbalance - range.low) / 2;
        t.after[slot_of(imbalance)] = {
            .table = table, .first_run = t.runs_used, .run_count = 0, .line_count = 0};
        t.runs_used += counts.runs.after[slot_of(imbalance)];
    }
    t.table_count = 0;
    char* line = t.lines;
    for (std::int32_t low = range.low; low <= range.high; low += per_table + 2)
        line = tabulate(t, layout, line, {.low = low, .high = low + per_table});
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
        t.table[table].first_copy = table * copies;
        for (std::size_t copy = 0; copy < copies; ++copy) {
            table_copy& c = t.copies[table * copies + copy];
            c.first_line = t.lines + copy * bytes + t.table[table].offset;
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
    if (length >= STORE_DIGITS) {
        // Words from the prefix's end back to its first changed digit; the last one, moved to
        // the line's start, may cover digits that are already right.
        for (std::size_t stop = length; stop > first; stop -= std::min(stop, STORE_DIGITS))
            store_digits<STORE_DIGITS>(copy.first_line, width, line_count, prefix,
                                       std::max(stop, STORE_DIGITS) - STORE_DIGITS);
    } else if (length >= STORE_DIGITS / 2) {  // a short prefix, in a short listing: all of it
        store_short_prefix<STORE_DIGITS / 2>(copy.first_line, width, line_count, prefix, length);
    } else if (length >= 2) {
        store_short_prefix<2>(copy.first_line, width, line_count, prefix, length);
    } else if (length == 1) {
        store_digits<1>(copy.first_line, width, line_count, prefix, 0);
    }
    std::memcpy(copy.prefix + first, prefix + first, length - first);
}
