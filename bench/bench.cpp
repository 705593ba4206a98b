// Throughput of the listing into the null device: the program's engine against the same bytes put
// down by memset (the fill floor, the most that storing them can cost) at every maximum from 3 to
// n for n = 20 to 30, and the walk that prints one formatted call per digit; then the listing at
// every size from n = 12 to 30, its plan included, against its fill floor. Lines end as the
// platform's text ends them: "\r\n" on Windows. And the tools for the plan (plans.h).
//
//   sequence-lister-bench [RUNS [CALL_NS]]     the table: best of RUNS (default 3), the spread;
//                                              with CALL_NS, every write call of the engine and
//                                              of the floor first waits that many nanoseconds,
//                                              as calls cost on a machine where they are dear
//   sequence-lister-bench plan N MAX [CACHE_BYTES] [FIGURES...]
//                                              the plan that the program takes, and every
//                                              candidate with its modelled cost, term by term
//   sequence-lister-bench force N MAX shared|own ENDING COPIES
//                                              the listing with that plan on standard output
//   sequence-lister-bench check [PAIRS] [N:MAX...] [FIGURES...]
//                                              each plan chosen, timed against its rivals as
//                                              whole processes, PAIRS (3) each way round, and
//                                              its regret; rows, or a grid of n = 20 to 30
//   sequence-lister-bench moved FIGURES...     the plans that the figures move, with their cost
//   sequence-lister-bench fit [PAIRS] [N:MAX...]
//                                              the check, and the figures whose choices have the
//                                              least regret over the plans timed
//   sequence-lister-bench refit TIMES          the fit again, from what check or fit printed
//   sequence-lister-bench per-digit N MAX      the per-digit walk's listing on standard output
//   sequence-lister-bench fill-floor LINES WIDTH [PIPE_BYTES|asked]
//                                              the fill floor's lines on standard output
//   sequence-lister-bench store-floor LINES WIDTH [PIPE_BYTES|asked]
//                                              as many lines, one 32-byte store each
//   sequence-lister-bench write-floor LINES WIDTH [PIPE_BYTES|asked]
//                                              as many bytes from one prebuilt block; with
//                                              PIPE_BYTES, a floor into a pipe first asks for
//                                              one that size, never smaller, or with asked, for
//                                              the one that the program asks for here
// FIGURES are words name=value, in the figures' own names and picoseconds, or figure files of
// them (plan_figures.h), on top of the figures that the program plans with here: the code's,
// with the write of no bytes as measured into the null device. Force and the floors are for
// timing whole processes beside the program; check and fit time their plans so, pinned where
// this process is pinned (taskset).

#include "cache_size.h"
#include "ending_tables.h"
#include "enumerator.h"
#include "output.h"
#include "pipe_size.h"
#include "plans.h"
#include "write_cost.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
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

// The bytes of a line of n digits.
std::size_t line_width(int n) { return static_cast<std::size_t>(n) + LINE_END.size(); }

// One line of the table; calls is the number of write calls a run makes, 0 where not counted.
void report(const char* name, int n, int max, long lines, const timing& t, double floor_best,
            std::size_t calls)
{
    const double bytes = static_cast<double>(lines) * static_cast<double>(line_width(n));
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

// The number that text gives, whole and from low to high; otherwise the run ends with a message
// that names what it is, and status 2.
long long number(const char* text, long long low, long long high, const char* what)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < low || value > high) {
        std::fprintf(stderr,
                     "sequence-lister-bench: %s is a whole number from %lld to %lld, not \"%s\"\n",
                     what, low, high, text);
        std::exit(2);
    }
    return value;
}

// n and the maximum, as the program accepts them, from two words; otherwise status 2.
listing_size length_and_maximum(const char* n_text, const char* max_text)
{
    const auto n = static_cast<int>(number(n_text, 1, MAX_SEQUENCE_LENGTH, "N"));
    return {n, static_cast<int>(number(max_text, 1, n, "MAX"))};
}

// n and the maximum from a word N:MAX; otherwise status 2.
listing_size row_of(const std::string& word)
{
    const std::size_t colon = word.find(':');
    return length_and_maximum(word.substr(0, colon).c_str(), word.substr(colon + 1).c_str());
}

// The words of a mode from first on: a number of pairs where the first is one, rows N:MAX, and
// figures, each name=value or a figure file.
struct mode_words {
    int pairs = 3;
    std::vector<listing_size> rows;
    std::vector<std::string> figures;
};

mode_words words_of(int argc, char** argv, int first)
{
    mode_words words;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (i == first && std::isdigit(static_cast<unsigned char>(word[0])) != 0 &&
            word.find_first_of(":=") == std::string::npos)
            words.pairs = static_cast<int>(number(argv[i], 1, 100, "PAIRS"));
        else if (word.find(':') != std::string::npos && word.find('=') == std::string::npos)
            words.rows.push_back(row_of(word));
        else
            words.figures.push_back(word);
    }
    return words;
}

}  // namespace

int main(int argc, char** argv)
{
    system_call = output_use_write_call(nullptr);
    int digits[DIGIT_SLOTS];
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "per-digit") {
        const listing_size size = length_and_maximum(argv[2], argv[3]);
        sequence_length = size.length;
        max_imbalance = size.max_imbalance;
        long count = 0;
        list_per_digit(stdout, digits, 1, 0, count);
        return 0;
    }
    if (argc >= 4 && mode == "plan") {
        const listing_size size = length_and_maximum(argv[2], argv[3]);
        const bool cache_given = argc > 4 && std::string(argv[4]).find('=') == std::string::npos &&
                                 std::isdigit(static_cast<unsigned char>(argv[4][0])) != 0;
        const std::size_t cache =
            cache_given
                ? static_cast<std::size_t>(number(argv[4], 0, std::int64_t{1} << 40, "CACHE_BYTES"))
                : machine_cache_bytes;
        const mode_words words = words_of(argc, argv, cache_given ? 5 : 4);
        if (!words.rows.empty()) {
            std::fprintf(stderr, "sequence-lister-bench: plan takes N MAX, not rows\n");
            return 2;
        }
        return print_plan(size, cache, figures_from(words.figures));
    }
    if (argc == 7 && mode == "force") {
        const listing_size size = length_and_maximum(argv[2], argv[3]);
        const std::string layout = argv[4];
        if (layout != "shared" && layout != "own") {
            std::fprintf(stderr, "sequence-lister-bench: the layout is shared or own, not \"%s\"\n",
                         argv[4]);
            return 2;
        }
        return force_plan(size, layout == "shared",
                          static_cast<int>(number(argv[5], 0, size.length, "ENDING")),
                          static_cast<int>(number(argv[6], 1, MAX_COPIES, "COPIES")));
    }
    if (mode == "check") {
        const mode_words words = words_of(argc, argv, 2);
        return check_plans(argv[0], words.pairs, words.rows, figures_from(words.figures));
    }
    if (mode == "moved") {
        const mode_words words = words_of(argc, argv, 2);
        if (words.figures.empty() || !words.rows.empty() || argc < 3) {
            std::fprintf(stderr, "sequence-lister-bench: moved FIGURES...\n");
            return 2;
        }
        return moved_plans(figures_from(words.figures));
    }
    if (mode == "fit") {
        const mode_words words = words_of(argc, argv, 2);
        if (!words.figures.empty()) {
            std::fprintf(stderr, "sequence-lister-bench: fit [PAIRS] [N:MAX...]\n");
            return 2;
        }
        return fit_figures(argv[0], words.pairs, words.rows);
    }
    if (argc == 3 && mode == "refit")
        return refit_figures(argv[2]);
    const struct {
        const char* mode;
        floor_kind kind;
    } floors[] = {{"fill-floor", floor_kind::fill},
                  {"store-floor", floor_kind::store},
                  {"write-floor", floor_kind::write}};
    for (const auto& floor : floors) {
        if ((argc == 4 || argc == 5) && mode == floor.mode) {
            const long long lines = number(argv[2], 0, std::int64_t{1} << 40, "LINES");
            const auto width = static_cast<std::size_t>(
                number(argv[3], static_cast<long long>(LINE_END.size()) + 1, 32, "WIDTH"));
            if (argc == 5) {
                const bool asked = std::string(argv[4]) == "asked";
                const std::size_t pipe_bytes =
                    asked ? wanted_pipe_bytes(machine_cache_bytes)
                          : static_cast<std::size_t>(number(argv[4], 0, INT_MAX, "PIPE_BYTES"));
                static_cast<void>(widen_pipe(1 /* standard output */, pipe_bytes));
            }
            run_floor(1 /* standard output */, floor.kind, lines, width);
            return 0;
        }
    }
    if (argc > 3 || (argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0])))) {
        std::fprintf(stderr,
                     "usage: sequence-lister-bench [RUNS [CALL_NS]] | plan N MAX [CACHE_BYTES] "
                     "[FIGURES...] | force N MAX shared|own ENDING COPIES | check [PAIRS] "
                     "[N:MAX...] [FIGURES...] | moved FIGURES... | fit [PAIRS] [N:MAX...] | "
                     "refit TIMES | per-digit N MAX | fill-floor|store-floor|write-floor LINES "
                     "WIDTH [PIPE_BYTES|asked]\n");
        return 2;
    }
    const auto runs = static_cast<int>(argc > 1 ? number(argv[1], 1, 1000, "RUNS") : 3);
    call_wait_ns = static_cast<long>(argc > 2 ? number(argv[2], 0, 1'000'000, "CALL_NS") : 0);
    if (call_wait_ns > 0)
        output_use_write_call(dear_write);

    const int null_fd = open(NULL_DEVICE, NULL_FLAGS);
    std::FILE* null_file = fdopen(null_fd, "w");
    if (null_fd < 0 || null_file == nullptr)
        return 2;
    output_redirect(null_fd, OUTPUT_CAPACITY);

    std::printf(
        "best of %d runs into %s; spread is (slowest - best) / best; the ratio is "
        "to the fill floor of the same bytes, which writes 1 MiB a call\n",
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
    // Every maximum from 3 to n at every n from 20 to 30, where the plan's choices differ the
    // most; maxima 1 and 2 list too few lines to time. The per-digit walk, which takes seconds a
    // run beyond n = 23, is timed at n = 23, max 23.
    std::vector<listing_size> pairs;
    for (int n = 20; n <= MAX_SEQUENCE_LENGTH; ++n) {
        for (int max = 3; max <= n; ++max)
            pairs.push_back({n, max});
    }
    for (const listing_size p : pairs) {
        sequence_length = p.length;
        max_imbalance = p.max_imbalance;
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
            runs, [&] { run_floor(null_fd, floor_kind::fill, lines, line_width(p.length)); });
        report("engine", p.length, p.max_imbalance, lines, engine, fill.best, calls);
        report("fill", p.length, p.max_imbalance, lines, fill, fill.best, 0);
        if (p.length == 23 && p.max_imbalance == 23) {
            const timing slow = time_runs(runs, [&] {
                long count = 0;
                list_per_digit(null_file, digits, 1, 0, count);
                std::fflush(null_file);
            });
            report("per-digit", p.length, p.max_imbalance, lines, slow, fill.best, 0);
            std::printf("%-10s %3d %4d %11s %10.1f x\n", "speed-up", p.length, p.max_imbalance, "",
                        slow.best / engine.best);
        }
    }

    // Every size from n = 12 on, at max n, 10 and 5, plan and all, as the program lists them: a
    // short listing is repeated until a run takes at least about 8 ms, so that its cost a line
    // can be seen beside that of the longest.
    std::printf(
        "\nby size: the whole listing, its plan included; 'size' rows, each with its "
        "fill floor\n");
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
                    run_floor(null_fd, floor_kind::fill, lines, line_width(n));
            });
            report("size", n, max, lines * repeats, engine, fill.best,
                   calls * static_cast<std::size_t>(repeats));
            report("size-fill", n, max, lines * repeats, fill, fill.best, 0);
        }
    }
    return 0;
}
