// Throughput of the listing into the null device against its floors, and the tools for the plan
// (plans.h): one mode a word, each of its own function; `sequence-lister-bench --help` lists them
// all. Lines end as the platform's text ends them: "\r\n" on Windows.
//
// FIGURES are words name=value, in the figures' own names and picoseconds, or figure files of
// them (plan_figures.h), on top of the figures that the program plans with here: the code's,
// with the write of no bytes as measured into the null device. Force and the floors are for
// timing whole processes beside the program; check and fit time their plans so, pinned where
// this process is pinned (taskset). Every argument is used or refused: a refusal names the
// argument and why, and the status is 2.

#include "arguments.h"
#include "cache_size.h"
#include "ending_tables.h"
#include "enumerator.h"
#include "output.h"
#include "pinned.h"
#include "pipe_size.h"
#include "plans.h"
#include "write_cost.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr int NULL_FLAGS = O_WRONLY | O_BINARY;
#else
constexpr int NULL_FLAGS = O_WRONLY;
#endif

// The wait that each write call makes first, in nanoseconds, and the call that then writes.
long call_wait_ns = 0;
write_call system_call = nullptr;

void wait_for_call()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(call_wait_ns);
    while (std::chrono::steady_clock::now() < until) {
    }
}

std::ptrdiff_t dear_write(int fd, const iovec* pieces, std::size_t count)
{
    wait_for_call();
    return system_call(fd, pieces, count);
}

// Writes all of data to fd, as the floors write, paying for each call as the engine does.
void write_block(int fd, const char* data, std::size_t size)
{
    for (std::size_t sent = 0; sent < size;) {
        if (call_wait_ns > 0)
            wait_for_call();
        iovec piece{const_cast<char*>(data + sent), size - sent};
        const std::ptrdiff_t written = system_call(fd, &piece, 1);
        if (written <= 0)
            std::exit(2);
        sent += static_cast<std::size_t>(written);
    }
}

// The walk as first designed: every digit and every line end a formatted print of its own.
void list_per_digit(std::FILE* sink, int digits[], int position, int imbalance, long& count)
{
    for (; position <= sequence_length; ++position) {
        if (imbalance == -max_imbalance) {
            digits[position] = 1;
            ++imbalance;
        } else if (imbalance < max_imbalance) {
            digits[position] = 0;
            list_per_digit(sink, digits, position + 1, imbalance - 1, count);
            digits[position] = 1;
            ++imbalance;
        } else {
            digits[position] = 0;
            --imbalance;
        }
    }
    for (int i = 1; i <= sequence_length; ++i)
        std::fprintf(sink, "%d", digits[i]);
    std::fprintf(sink, "\n");
    ++count;
}

// How a floor puts its lines into each 1 MiB block before writing it out.
enum class floor_kind {
    fill,  // memset of the whole block: the store bandwidth of the machine
    store,  // one 32-byte store a line, two alternating lines: a simple line writer
    write,  // nothing: one block built once is written again and again, the cost of write(2)
};

void run_floor(int fd, floor_kind kind, long long lines, std::size_t width)
{
    alignas(64) static char block[(1 << 20) + 32];
    char images[2][32];
    for (int k = 0; k < 2; ++k) {
        std::memset(images[k], '0' + k, sizeof images[k]);
        std::memcpy(images[k] + width - LINE_END.size(), LINE_END.data(), LINE_END.size());
    }
    const auto per_block = static_cast<long long>((1 << 20) / width);
    for (long long done = 0, blocks = 0; done < lines; ++blocks) {
        const long long take = std::min(per_block, lines - done);
        const std::size_t size = static_cast<std::size_t>(take) * width;
        if (kind == floor_kind::fill) {
            std::memset(block, '0' + static_cast<int>(blocks & 1), size);
        } else if (kind == floor_kind::store || done == 0) {
            char* out = block;
            for (long long i = 0; i < take; ++i, out += width)
                std::memcpy(out, images[((done + i) >> 3) & 1], 32);
        }
        write_block(fd, block, size);
        done += take;
    }
}

struct timing {
    double best;
    double worst;
};

timing time_runs(int runs, const std::function<void()>& body)
{
    timing t{1e300, 0};
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        t.best = std::min(t.best, took.count());
        t.worst = std::max(t.worst, took.count());
    }
    return t;
}

// The bytes of a line of n digits, as the program ends it.
std::size_t line_bytes(int n) { return line_width({.length = n, .max_imbalance = n}, LINE_END); }

// One line of the table; calls is the number of write calls a run makes, 0 where not counted.
void report(const char* name, int n, int max, long lines, const timing& t, double floor_best,
            std::size_t calls)
{
    const double bytes = static_cast<double>(lines) * static_cast<double>(line_bytes(n));
    std::printf("%-10s %3d %4d %11ld %10.3f %8.2f %8.1f%% %8.2f", name, n, max, lines,
                t.best * 1e9 / static_cast<double>(lines), bytes / t.best / 1e9,
                (t.worst - t.best) / t.best * 100, t.best / floor_best);
    if (calls > 0)
        std::printf(" %9zu %9.0f", calls, bytes / static_cast<double>(calls) / 1024);
    std::printf("\n");
    std::fflush(stdout);
}

// The mean cost of one write(2) of a byte to fd, in microseconds: what a call costs on this
// machine, whatever it carries.
double call_cost(int fd)
{
    constexpr int count = 100000;
    const char byte = '0';
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        write_block(fd, &byte, 1);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / count;
}

// The sink of the table's listings: the null device, as a descriptor and as a stream.
struct null_sink {
    int fd;
    std::FILE* file;
};

// Every maximum from 3 to n at every n from 20 to 30, where the plan's choices differ the most;
// maxima 1 and 2 list too few lines to time. The per-digit walk, which takes seconds a run
// beyond n = 23, is timed at n = 23, max 23.
void table_by_maximum(int runs, null_sink sink)
{
    int digits[DIGIT_SLOTS];
    for (int n = 20; n <= MAX_SEQUENCE_LENGTH; ++n) {
        for (int max = 3; max <= n; ++max) {
            sequence_length = n;
            max_imbalance = max;
            long lines = 0;
            std::size_t calls = 0;
            const timing engine = time_runs(runs, [&] {
                sequence_count = 0;
                const std::size_t calls_before = output_calls();
                list_sequences(digits, 1, 0);
                output_flush();
                lines = sequence_count;
                calls = output_calls() - calls_before;
            });
            const timing fill = time_runs(
                runs, [&] { run_floor(sink.fd, floor_kind::fill, lines, line_bytes(n)); });
            report("engine", n, max, lines, engine, fill.best, calls);
            report("fill", n, max, lines, fill, fill.best, 0);
            if (n != 23 || max != 23)
                continue;
            const timing slow = time_runs(runs, [&] {
                long count = 0;
                list_per_digit(sink.file, digits, 1, 0, count);
                std::fflush(sink.file);
            });
            report("per-digit", n, max, lines, slow, fill.best, 0);
            std::printf("%-10s %3d %4d %11s %10.1f x\n", "speed-up", n, max, "",
                        slow.best / engine.best);
        }
    }
}

// Every size from n = 12 on, at max n, 10 and 5, plan and all, as the program lists them: a
// short listing is repeated until a run takes at least about 8 ms, so that its cost a line can be
// seen beside that of the longest.
void table_by_size(int runs, null_sink sink)
{
    int digits[DIGIT_SLOTS];
    for (int n = 12; n <= MAX_SEQUENCE_LENGTH; ++n) {
        for (const int max : {n, 10, 5}) {
            sequence_length = n;
            max_imbalance = max;
            sequence_count = 0;
            list_sequences(digits, 1, 0);
            output_flush();
            const long lines = sequence_count;
            const long repeats = std::max(1L, (1L << 22) / lines);
            std::size_t calls = 0;
            const timing engine = time_runs(runs, [&] {
                const std::size_t calls_before = output_calls();
                for (long i = 0; i < repeats; ++i)
                    list_sequences(digits, 1, 0);
                output_flush();
                calls = (output_calls() - calls_before) / static_cast<std::size_t>(repeats);
            });
            const timing fill = time_runs(runs, [&] {
                for (long i = 0; i < repeats; ++i)
                    run_floor(sink.fd, floor_kind::fill, lines, line_bytes(n));
            });
            report("size", n, max, lines * repeats, engine, fill.best,
                   calls * static_cast<std::size_t>(repeats));
            report("size-fill", n, max, lines * repeats, fill, fill.best, 0);
        }
    }
}

// The table, best of runs, with its legend.
int run_table(int runs)
{
    if (call_wait_ns > 0)
        output_use_write_call(dear_write);
    const int null_fd = open(NULL_DEVICE, NULL_FLAGS);
    std::FILE* null_file = null_fd < 0 ? nullptr : fdopen(null_fd, "w");
    if (null_file == nullptr)
        refuse(NULL_DEVICE, "cannot be opened");
    output_redirect(null_fd, OUTPUT_CAPACITY);
    std::printf(
        "best of %d runs into %s; spread is (slowest - best) / best; the ratio is to the "
        "fill floor of the same bytes, which writes 1 MiB a call\n",
        runs, NULL_DEVICE);
    std::printf(
        "one write of a byte to %s: %.2f us, %ld ns of it waited; a write of no bytes "
        "there, as the program measures it: %.2f us\n",
        NULL_DEVICE, call_cost(null_fd), call_wait_ns,
        static_cast<double>(measure_write_ps(null_fd)) / 1e6);
    std::printf(
        "second-level cache that the system reports, which the listing is planned for: "
        "%zu bytes (0: none, planned as %zu)\n",
        machine_cache_bytes, DEFAULT_CACHE);
    std::printf("%-10s %3s %4s %11s %10s %8s %9s %8s %9s %9s\n", "listing", "n", "max", "lines",
                "ns/line", "GB/s", "spread", "x fill", "calls", "KiB/call");
    table_by_maximum(runs, {null_fd, null_file});
    std::printf(
        "\nby size: the whole listing, its plan included; 'size' rows, each with its "
        "fill floor\n");
    std::printf("%-10s %3s %4s %11s %10s %8s %9s %8s %9s %9s\n", "listing", "n", "max", "lines",
                "ns/line", "GB/s", "spread", "x fill", "calls", "KiB/call");
    table_by_size(runs, {null_fd, null_file});
    return 0;
}

int table_mode(const command_words& words)
{
    const std::size_t numbers = words.leading_numbers(2);
    if (words.rest.size() > numbers)
        refuse(words.rest[numbers], "table takes RUNS and CALL_NS alone");
    const int runs = numbers > 0 ? static_cast<int>(words.number(0, 1, 1000, "RUNS")) : 3;
    call_wait_ns = numbers > 1 ? static_cast<long>(words.number(1, 0, 1'000'000, "CALL_NS")) : 0;
    return run_table(runs);
}

int plan_mode(const command_words& words)
{
    const listing_size size = words.size_at(0);
    const command_words after = words.from(2);
    const std::size_t numbers = after.leading_numbers(1);
    const std::size_t cache =
        numbers == 0
            ? machine_cache_bytes
            : static_cast<std::size_t>(after.number(0, 0, std::int64_t{1} << 40, "CACHE_BYTES"));
    return print_plan(size, cache, figures_from(after.from(numbers).rest));
}

int force_mode(const command_words& words)
{
    words.expect_count(5, "N MAX shared|own ENDING COPIES");
    const listing_size size = words.size_at(0);
    const std::string& layout = words.rest[2];
    if (layout != "shared" && layout != "own")
        refuse(layout, "is no layout: shared or own");
    return force_plan(size, layout == "shared",
                      static_cast<int>(words.number(3, 0, size.length, "ENDING")),
                      static_cast<int>(words.number(4, 1, MAX_COPIES, "COPIES")));
}

// The pairs of a check or a fit, and of its confirmations, from its leading numbers.
check_pairs pairs_of(const command_words& words, std::size_t given)
{
    check_pairs pairs{};
    pairs.first = given > 0 ? static_cast<int>(words.number(0, 1, 100, "PAIRS")) : 3;
    pairs.confirm =
        given > 1 ? static_cast<int>(words.number(1, 0, 100, "CONFIRM_PAIRS")) : 3 * pairs.first;
    return pairs;
}

int check_mode(const command_words& words)
{
    const std::size_t given = words.leading_numbers(2);
    const command_words after = words.from(given);
    return check_plans(words.self, pairs_of(words, given), after.rows(),
                       figures_from(after.not_rows().rest));
}

int fit_mode(const command_words& words)
{
    const std::size_t given = words.leading_numbers(2);
    const command_words after = words.from(given);
    const command_words rest = after.not_rows();
    bool with_write = false;
    for (const std::string& word : rest.rest) {
        if (word != "--with-write")
            refuse(word, "fit takes PAIRS, CONFIRM_PAIRS, rows N:MAX and --with-write alone");
        with_write = true;
    }
    return fit_figures(words.self, pairs_of(words, given), after.rows(), with_write);
}

int pinned_mode(const command_words& words)
{
    words.expect_count(0, "nothing");
    return print_pinned_plans();
}

int moved_mode(const command_words& words)
{
    const std::size_t given = words.leading_numbers(1);
    const command_words after = words.from(given);
    const command_words rest = after.not_rows();
    if (rest.rest.empty())
        refuse("moved", "takes one or more FIGURES");
    if (given == 0)
        return moved_plans(figures_here(), figures_from(after.rest));
    return time_moved_plans(words.self, static_cast<int>(words.number(0, 1, 100, "PAIRS")),
                            after.rows(), figures_here(), figures_from(rest.rest));
}

int refit_mode(const command_words& words)
{
    if (words.rest.empty() || words.rest.size() > 2 ||
        (words.rest.size() == 2 && words.rest[1] != "--with-write"))
        refuse(words.rest.empty() ? "refit" : words.rest.back(), "takes TIMES [--with-write]");
    return refit_figures(words.rest[0].c_str(), words.rest.size() == 2);
}

int per_digit_mode(const command_words& words)
{
    words.expect_count(2, "N MAX");
    const listing_size size = words.size_at(0);
    sequence_length = size.length;
    max_imbalance = size.max_imbalance;
    int digits[DIGIT_SLOTS];
    long count = 0;
    list_per_digit(stdout, digits, 1, 0, count);
    return 0;
}

// A floor's lines on standard output, its pipe first widened where asked.
int floor_mode(const command_words& words, floor_kind kind)
{
    if (words.rest.size() < 2 || words.rest.size() > 3)
        refuse(words.mode, "takes LINES WIDTH [PIPE_BYTES|asked]");
    const long long lines = words.number(0, 0, std::int64_t{1} << 40, "LINES");
    const auto width = static_cast<std::size_t>(
        words.number(1, static_cast<long long>(LINE_END.size()) + 1, 32, "WIDTH"));
    if (words.rest.size() == 3) {
        const bool asked = words.rest[2] == "asked";
        const std::size_t pipe_bytes =
            asked ? wanted_pipe_bytes(machine_cache_bytes)
                  : static_cast<std::size_t>(words.number(2, 0, INT_MAX, "PIPE_BYTES"));
        static_cast<void>(widen_pipe(1 /* standard output */, pipe_bytes));
    }
    run_floor(1 /* standard output */, kind, lines, width);
    return 0;
}

int fill_floor_mode(const command_words& words) { return floor_mode(words, floor_kind::fill); }
int store_floor_mode(const command_words& words) { return floor_mode(words, floor_kind::store); }
int write_floor_mode(const command_words& words) { return floor_mode(words, floor_kind::write); }

// A mode: its word, what it takes, what it does, and what runs it.
struct mode {
    const char* name;
    const char* takes;
    const char* does;
    int (*run)(const command_words&);
};

int help_mode(const command_words&);

constexpr mode MODES[] = {
    {"table", "[RUNS [CALL_NS]]",
     "the listing against its fill floor at every max from 3 to n, n = 20 to 30, and at every "
     "size from n = 12, best of RUNS (3); with CALL_NS, each write call first waits that many ns, "
     "as calls cost where they are dear",
     table_mode},
    {"plan", "N MAX [CACHE_BYTES] [FIGURES...]",
     "the plan that the program takes, and every candidate with its modelled cost, term by term",
     plan_mode},
    {"force", "N MAX shared|own ENDING COPIES", "the listing with that plan on standard output",
     force_mode},
    {"check", "[PAIRS [CONFIRM_PAIRS]] [N:MAX...] [FIGURES...]",
     "each plan chosen timed against its rivals as whole processes, PAIRS (3) each way round; a "
     "rival faster by more than 3% timed again with CONFIRM_PAIRS (3 x PAIRS); the regrets, "
     "first and confirmed; rows, or a grid of n = 20 to 30",
     check_mode},
    {"fit", "[PAIRS [CONFIRM_PAIRS]] [N:MAX...] [--with-write]",
     "the check, then the figures whose choices have the least regret over the plans timed, "
     "without the write of no bytes unless asked",
     fit_mode},
    {"refit", "TIMES [--with-write]", "the fit again, from what check or fit printed", refit_mode},
    {"moved", "[PAIRS [N:MAX...]] FIGURES...",
     "the plans that the figures move, with their cost; with PAIRS, each moved at the rows, or at "
     "every max of n = 20 to 30, forced against the plan that it replaces, PAIRS each way round",
     moved_mode},
    {"pinned", "",
     "the plans pinned for the tests, tests/pinned_plans.tsv, as the code's figures choose them",
     pinned_mode},
    {"per-digit", "N MAX", "the listing of a formatted call a digit on standard output",
     per_digit_mode},
    {"fill-floor", "LINES WIDTH [PIPE_BYTES|asked]",
     "as many lines put down by memset on standard output, 1 MiB a call", fill_floor_mode},
    {"store-floor", "LINES WIDTH [PIPE_BYTES|asked]", "as many lines, one 32-byte store each",
     store_floor_mode},
    {"write-floor", "LINES WIDTH [PIPE_BYTES|asked]",
     "as many bytes from one block built once; into a pipe, first a pipe of PIPE_BYTES asked "
     "for, never smaller, or with asked, the one that the program asks for here",
     write_floor_mode},
    {"--help", "", "this list", help_mode},
};

// Prints text from a margin of indent spaces, in lines of at most 100 columns.
void print_wrapped(std::FILE* to, std::string_view text, std::size_t indent)
{
    constexpr std::size_t COLUMNS = 100;
    while (!text.empty()) {
        std::size_t take = text.size();
        if (indent + take > COLUMNS) {
            take = text.rfind(' ', COLUMNS - indent);
            take = take == std::string_view::npos ? text.size() : take;
        }
        std::fprintf(to, "%*s%.*s\n", static_cast<int>(indent), "", static_cast<int>(take),
                     text.data());
        text.remove_prefix(std::min(text.size(), take + 1));
    }
}

void print_usage(std::FILE* to)
{
    std::fprintf(to, "usage: sequence-lister-bench MODE [ARGUMENTS...]\n");
    for (const mode& m : MODES) {
        std::fprintf(to, "  %s%s%s\n", m.name, *m.takes == '\0' ? "" : " ", m.takes);
        print_wrapped(to, m.does, 6);
    }
    print_wrapped(to,
                  "FIGURES are name=value words or figure files, on top of the code's figures "
                  "with the write of no bytes measured here; a word of digits alone is a number. "
                  "A refusal names the argument and why, with status 2.",
                  0);
}

int help_mode(const command_words& words)
{
    if (!words.rest.empty())
        refuse(words.rest.front(), "--help takes nothing more");
    print_usage(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    system_call = output_use_write_call(nullptr);
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const command_words words(argc, argv);
    for (const mode& m : MODES) {
        if (words.mode == m.name)
            return m.run(words);
    }
    refuse(words.mode, "is no mode; sequence-lister-bench --help lists them");
}
