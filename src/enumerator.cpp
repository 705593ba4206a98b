// The listing walks the digits as a search, with one shortcut: the last digits of a line depend
// only on the imbalance before them. So each run first tabulates the endings of a chosen length
// that are valid after an imbalance that can stand there, in increasing order, each already laid
// out as a whole line, and the walk stops that many positions short of the end. With many
// imbalances, one table holds the endings valid after any of them, and the lines valid after one
// are a few runs of it; with few, each imbalance has a table of its own, one run.
//
// The tables are kept in copies. For each prefix it reaches, the walk takes a free copy of its
// imbalance's table, rewrites in its lines only the prefix digits that changed since that copy
// was last written out, and adds the copy's runs to a batch. When no copy is free, the batch goes
// out with one writev(2), straight from where the lines lie. A line then costs one 8-byte store,
// its bytes are never copied, and a call carries most of the table memory: with one table, all
// of it. The layout, the ending length and the copies are chosen per run, from a budget of table
// memory; tables of their own for each imbalance may take more than the budget, since a batch
// rewrites only some of their copies.

#include "output.h"
#include "sequence_lister.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// The tables in at least this many copies: the longest endings that leave room for them. Measured
// on an AMD EPYC at n = 30, 2 copies listed as fast as 3 and 4 within the noise, and 8 took 1.1
// to 1.3 times as long: longer endings leave fewer prefixes to walk, in fewer and longer runs.
constexpr std::size_t MIN_COPIES = 2;

// Tables of their own for each imbalance keep MIN_SEPARATE_COPIES to MAX_SEPARATE_COPIES copies,
// past the budget where need be. The imbalances after consecutive prefixes stay close together,
// so a batch takes copies of a few adjacent tables and leaves the others untouched: about half of
// all the copies are rewritten for each batch, and what the cache must hold is that half. With
// two copies, the imbalance most in demand runs out after four or five prefixes. Measured on an
// AMD EPYC at n = 30, 3 copies in place of 2 listed maxima 6 and 7 in 0.86 times the time, with
// 0.55 times the calls. More copies only where a batch would otherwise carry less than
// batch_goal, at maxima 6 to 9: there 4 or 5 copies made 0.62 to 0.80 times the calls, in 1.02
// to 1.07 times the time (0.96 to 1.03 with dearer calls), while at maxima 3 and 4, whose
// batches carry more already, they took 1.08 to 1.10 times as long.
constexpr std::size_t MIN_SEPARATE_COPIES = 3;
constexpr std::size_t MAX_SEPARATE_COPIES = 5;

// The bytes that a batch of tables of their own should carry on average, out of a budget: two
// thirds of it, about what one shared table's batches carry.
constexpr std::size_t batch_goal(std::size_t budget) noexcept { return budget / 3 * 2; }

// Copies in all, more than any tables but the shortest ones need.
constexpr std::size_t MAX_COPIES = 256;

// The most runs of lines for all imbalances together, and for one: the runs of one prefix go out
// in one batch.
constexpr std::size_t MAX_RUNS = std::size_t{1} << 14;
constexpr std::size_t MAX_SPANS = OUTPUT_GATHER;

// The longest ending tabulated, which keeps the number of endings within 32 bits.
constexpr std::int32_t MAX_ENDING_LENGTH = 16;

// Tables of their own for each imbalance show every line they hold, in one run; one shared table
// holds lines that the imbalances at its edges do not show, with gaps between those they do: at
// n = 30 and maximum 9, its copies rewrite 13% more lines than they show, in 155 runs a prefix.
// Tables of their own take more room, though, so their endings are shorter and the walk reaches
// more prefixes. So the imbalances get a table each where there are at most MAX_SEPARATE_TABLES
// of them, and the tables fit in separate_room at most MAX_SHORTER_SEPARATE digits shorter than
// one shared table would be. Measured on an AMD EPYC at n = 30, against one shared table: 0.82
// times the time at maximum 9, two digits shorter, and 0.86 at maximum 8, one shorter (0.88 and
// 0.93 with dearer calls); at maxima 4 and 5, 1.6 to 1.9 times as fast. At maxima 10 and 11,
// three copies of tables two digits shorter would take 1.5 MiB and more.
constexpr std::int32_t MAX_SEPARATE_TABLES = 10;
constexpr std::int32_t MAX_SHORTER_SEPARATE = 2;

// Room for one copy of a table for each imbalance, out of a budget: more than a shared table's
// half, since a batch rewrites only about half of their copies.
constexpr std::size_t separate_room(std::size_t budget) noexcept { return budget / 5 * 3; }

// The tables' lines, one table after another, then the same again for every further copy.
char lines[separate_room(TABLE_BUDGET) * MAX_SEPARATE_COPIES];

// A copy of a table, and the prefix digits that its lines hold now.
struct table_copy {
    char* first_line;
    char prefix[MAX_SEQUENCE_LENGTH];
};

table_copy copies[MAX_COPIES];

// A table of endings, in copies that stand one after another in `copies`.
struct ending_table {
    char* first_line;  // of the first copy
    std::size_t line_count;
    std::size_t first_copy;
    std::size_t copies_taken;  // by the batch
};

ending_table tables[MAX_SEQUENCE_LENGTH + 1];
std::size_t table_count = 0;

// Lines of a table, from first on, that are valid after one imbalance and follow each other.
struct run {
    std::size_t first;
    std::size_t count;
};

run runs[MAX_RUNS];
std::size_t runs_used = 0;

// Where the lines valid after one imbalance stand: a table, the runs of its lines, and how many
// lines they hold.
struct endings_after {
    ending_table* table;
    std::size_t first_run;
    std::size_t run_count;
    std::size_t line_count;
};

// For each imbalance after the prefix, indexed by imbalance + MAX_SEQUENCE_LENGTH.
endings_after endings_for[2 * MAX_SEQUENCE_LENGTH + 1];

// The batch: the lines to be written out, in order, from the copies that it has taken so far.
std::span<const char> batch[MAX_SPANS];
std::size_t batch_size = 0;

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
// one of the imbalances from low to high in steps of 2, each line with a prefix of zeros, and
// sorts its lines into runs for each of those imbalances. Returns the end of the table, or
// nullptr where the table or its runs do not fit.
char* tabulate(char* line, const char* end, std::int32_t low, std::int32_t high)
{
    const std::int32_t length = sequence_length - prefix_length;
    ending_table& table = tables[table_count++];
    table.first_line = line;
    for (unsigned bits = 0; bits < 1u << length; ++bits) {
        if (end - line < static_cast<std::ptrdiff_t>(width))
            return nullptr;
        std::memset(line, '0', static_cast<std::size_t>(prefix_length));
        for (std::int32_t place = 0; place < length; ++place) {
            const unsigned digit = (bits >> (length - 1 - place)) & 1;
            line[prefix_length + place] = static_cast<char>('0' + digit);
        }
        line[sequence_length] = '\n';
        for (std::int32_t imbalance = low; imbalance <= high; imbalance += 2) {
            if (ending_fits(line + prefix_length, length, imbalance)) {
                line += width;
                break;
            }
        }
    }
    table.line_count = static_cast<std::size_t>(line - table.first_line) / width;

    for (std::int32_t imbalance = low; imbalance <= high; imbalance += 2) {
        endings_after& after = endings_for[imbalance + MAX_SEQUENCE_LENGTH];
        after = {&table, runs_used, 0, 0};
        for (std::size_t i = 0; i < table.line_count; ++i) {
            if (!ending_fits(table.first_line + i * width + prefix_length, length, imbalance))
                continue;
            if (after.line_count == 0 ||
                i != runs[runs_used - 1].first + runs[runs_used - 1].count) {
                if (runs_used == MAX_RUNS || after.run_count == MAX_SPANS)
                    return nullptr;
                runs[runs_used++] = {i, 0};
                ++after.run_count;
            }
            ++runs[runs_used - 1].count;
            ++after.line_count;
        }
    }
    return line;
}

// Tabulates the endings of the given length, for every imbalance that can stand after the
// prefix, in one shared table or in a table for each, within the first bytes of `lines`. Returns
// the bytes that the tables take, or 0 where they do not fit or there are too many for a table
// each.
std::size_t tabulate_all(std::int32_t length, bool shared, std::size_t bytes)
{
    prefix_length = sequence_length - length;
    // The imbalances after the prefix: within the limits, and of the prefix length's parity.
    std::int32_t reach = std::min(max_imbalance, prefix_length);
    reach -= (prefix_length - reach) % 2;
    if (!shared && reach + 1 > MAX_SEPARATE_TABLES)
        return 0;
    const std::int32_t per_table = shared ? 2 * reach : 0;
    table_count = 0;
    runs_used = 0;
    char* line = lines;
    for (std::int32_t low = -reach; low <= reach; low += per_table + 2) {
        line = tabulate(line, lines + bytes, low, low + per_table);
        if (line == nullptr)
            return 0;
    }
    return static_cast<std::size_t>(line - lines);
}

// Calls visit with the imbalance after each prefix that the walk reaches, in the walk's order.
template <class Visit>
void walk_prefixes(std::int32_t position, std::int32_t imbalance, const Visit& visit)
{
    if (position > prefix_length) {
        visit(imbalance);
        return;
    }
    if (imbalance > -max_imbalance)
        walk_prefixes(position + 1, imbalance - 1, visit);
    if (imbalance < max_imbalance)
        walk_prefixes(position + 1, imbalance + 1, visit);
}

// The fewest copies of tables of their own, from MIN_SEPARATE_COPIES on, with which the batches
// carry at least goal bytes on average, or the whole listing in one; otherwise
// MAX_SEPARATE_COPIES. The prefixes are walked once without their lines, counting the batches
// that each number of copies would make.
std::size_t separate_copies(std::size_t goal)
{
    constexpr std::size_t choices = MAX_SEPARATE_COPIES - MIN_SEPARATE_COPIES + 1;
    std::size_t taken[choices][MAX_SEPARATE_TABLES] = {};
    std::size_t batches[choices] = {};
    std::size_t bytes = 0;
    walk_prefixes(1, 0, [&](std::int32_t imbalance) {
        const endings_after& after = endings_for[imbalance + MAX_SEQUENCE_LENGTH];
        const auto t = static_cast<std::size_t>(after.table - tables);
        bytes += after.line_count * width;
        for (std::size_t choice = 0; choice < choices; ++choice) {
            if (taken[choice][t] == MIN_SEPARATE_COPIES + choice) {
                ++batches[choice];
                std::fill_n(taken[choice], table_count, 0);
            }
            ++taken[choice][t];
        }
    });
    for (std::size_t choice = 0; choice < choices; ++choice) {
        if (batches[choice] == 0 || bytes / (batches[choice] + 1) >= goal)
            return MIN_SEPARATE_COPIES + choice;
    }
    return MAX_SEPARATE_COPIES;
}

// Chooses this run's ending length and copies within the budget, and lays out the copies.
void build_ending_tables()
{
    width = static_cast<std::size_t>(sequence_length) + 1;
    std::memset(prefix, '0', sizeof prefix);
    batch_size = 0;

    // The longest endings whose tables fit their room, and whose runs fit their arrays: one shared
    // table in MIN_COPIES copies within the budget, or a table for each imbalance. With no room
    // even for the shortest, the whole line is walked.
    const std::size_t budget = std::min(table_budget, TABLE_BUDGET);
    const auto room = [budget](bool shared) {
        return shared ? budget / MIN_COPIES : separate_room(budget);
    };
    const auto longest_fitting = [room](bool shared) {
        std::int32_t length = std::min(sequence_length, MAX_ENDING_LENGTH);
        while (length > 0 && tabulate_all(length, shared, room(shared)) == 0)
            --length;
        return length;
    };
    const std::int32_t shared_length = longest_fitting(true);
    const std::int32_t separate_length = longest_fitting(false);
    const bool shared =
        separate_length == 0 || separate_length + MAX_SHORTER_SEPARATE < shared_length;
    const std::int32_t length = shared ? shared_length : separate_length;
    const std::size_t set_bytes =
        tabulate_all(length, shared, length > 0 ? room(shared) : TABLE_BUDGET);

    ending_length = length;
    const std::size_t least = table_count > 1 ? separate_copies(batch_goal(budget)) : 1;
    table_copies =
        std::clamp<std::size_t>(std::max(budget / set_bytes, least), 1, MAX_COPIES / table_count);
    for (std::size_t copy = 1; copy < table_copies; ++copy)
        std::memcpy(lines + copy * set_bytes, lines, set_bytes);
    for (std::size_t t = 0; t < table_count; ++t) {
        ending_table& table = tables[t];
        table.first_copy = t * table_copies;
        table.copies_taken = 0;
        for (std::size_t copy = 0; copy < table_copies; ++copy) {
            table_copy& c = copies[table.first_copy + copy];
            c.first_line = table.first_line + copy * set_bytes;
            std::memset(c.prefix, '0', sizeof c.prefix);
        }
    }
}

// Writes out the batch; every copy is free to be rewritten afterwards.
void write_batch()
{
    output_write({batch, batch_size});
    batch_size = 0;
    for (std::size_t t = 0; t < table_count; ++t)
        tables[t].copies_taken = 0;
}

// Digits rewritten with one store: as wide as a store of a general register on 64-bit machines.
constexpr std::size_t WORD = 8;

// Stores the WORD prefix digits from start on into every line of the copy.
void store_word(const table_copy& copy, std::size_t line_count, std::size_t start)
{
    char word[WORD];
    std::memcpy(word, prefix + start, WORD);
    char* const at = copy.first_line + start;
    // Four lines an iteration: with one, the loop is bound by its branch, taken once a cycle, and
    // not by the stores. Measured on an AMD EPYC, a table of 4096 lines rewritten over and over:
    // 0.33 s for 2^30 lines with one, 0.20 s with four, against 0.25 s for memset of the bytes.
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

// Rewrites, in every line of the copy, the prefix digits that differ from the walk's prefix. The
// walk steps through the prefixes in increasing order, and a copy comes back every few prefixes,
// so mostly only the last few digits differ, and one word that ends where the prefix ends covers
// them.
void bring_up_to_date(table_copy& copy, std::size_t line_count)
{
    const auto length = static_cast<std::size_t>(prefix_length);
    const auto first = static_cast<std::size_t>(
        std::mismatch(copy.prefix, copy.prefix + length, prefix).first - copy.prefix);
    if (length < WORD) {  // a short prefix, in a short listing: digit by digit
        for (std::size_t i = 0; i < line_count; ++i)
            std::memcpy(copy.first_line + i * width + first, prefix + first, length - first);
    } else {
        // Words from the prefix's end back to its first changed digit; the last one, moved to
        // the line's start, may cover digits that are already right.
        for (std::size_t stop = length; stop > first; stop -= std::min(stop, WORD))
            store_word(copy, line_count, std::max(stop, WORD) - WORD);
    }
    std::memcpy(copy.prefix + first, prefix + first, length - first);
}

// Adds the prefix with every ending valid after imbalance to the batch, and counts them.
void print_endings(std::int32_t imbalance)
{
    const endings_after& after = endings_for[imbalance + MAX_SEQUENCE_LENGTH];
    ending_table& table = *after.table;
    if (table.copies_taken == table_copies || batch_size + after.run_count > MAX_SPANS)
        write_batch();
    table_copy& copy = copies[table.first_copy + table.copies_taken++];
    bring_up_to_date(copy, table.line_count);
    for (const run& r : std::span(runs + after.first_run, after.run_count))
        batch[batch_size++] = {copy.first_line + r.first * width, r.count * width};
    sequence_count += static_cast<std::int32_t>(after.line_count);
}

}  // namespace

void list_sequences(std::int32_t digits[], std::int32_t position, std::int32_t imbalance)
{
    const bool whole_listing = position == 1;  // a new run, perhaps of another n and maximum
    if (whole_listing)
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
    if (whole_listing)
        write_batch();
}
