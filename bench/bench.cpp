// Throughput of the listing into the null device: the program's engine against the same bytes put
// down by memset (the fill floor, the most that storing them can cost) at every maximum from 3 to
// n for n = 20 to 30, and the walk that prints one formatted call per digit; then the listing at
// every size from n = 12 to 30, its plan included, against its fill floor. Lines end as the
// platform's text ends them: "\r\n" on Windows.
//
//   sequence-lister-bench [RUNS [CALL_NS]]         the table: best of RUNS (default 3), the spread;
//                                                  with CALL_NS, every write call of the engine and
//                                                  of the floor first waits that many nanoseconds,
//                                                  as calls cost on a machine where they are dear
//   sequence-lister-bench per-digit N MAX          the per-digit walk's listing on standard output
//   sequence-lister-bench fill-floor LINES WIDTH   the fill floor's lines on standard output
//   sequence-lister-bench store-floor LINES WIDTH  as many lines, one 32-byte store each
//   sequence-lister-bench write-floor LINES WIDTH  as many bytes from one prebuilt block
// The last four are for timing whole processes beside the program.

#include "cache_size.h"
#include "enumerator.h"
#include "output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char* const NULL_DEVICE = "NUL";
constexpr int NULL_FLAGS = O_WRONLY | O_BINARY;
#else
const char* const NULL_DEVICE = "/dev/null";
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

void run_floor(int fd, floor_kind kind, long lines, std::size_t width)
{
    alignas(64) static char block[(1 << 20) + 32];
    char images[2][32];
    for (int k = 0; k < 2; ++k) {
        std::memset(images[k], '0' + k, sizeof images[k]);
        std::memcpy(images[k] + width - LINE_END.size(), LINE_END.data(), LINE_END.size());
    }
    const long per_block = static_cast<long>((1 << 20) / width);
    for (long done = 0, blocks = 0; done < lines; ++blocks) {
        const long take = std::min(per_block, lines - done);
        const std::size_t size = static_cast<std::size_t>(take) * width;
        if (kind == floor_kind::fill) {
            std::memset(block, '0' + static_cast<int>(blocks & 1), size);
        } else if (kind == floor_kind::store || done == 0) {
            char* out = block;
            for (long i = 0; i < take; ++i, out += width)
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

}  // namespace

int main(int argc, char** argv)
{
    system_call = output_use_write_call(nullptr);
    int digits[DIGIT_SLOTS];
    if (argc == 4 && std::strcmp(argv[1], "per-digit") == 0) {
        sequence_length = std::atoi(argv[2]);
        max_imbalance = std::atoi(argv[3]);
        if (sequence_length < 1 || sequence_length > MAX_SEQUENCE_LENGTH || max_imbalance < 1 ||
            max_imbalance > sequence_length)
            return 2;
        long count = 0;
        list_per_digit(stdout, digits, 1, 0, count);
        return 0;
    }
    const struct {
        const char* mode;
        floor_kind kind;
    } floors[] = {{"fill-floor", floor_kind::fill},
                  {"store-floor", floor_kind::store},
                  {"write-floor", floor_kind::write}};
    for (const auto& floor : floors) {
        if (argc == 4 && std::strcmp(argv[1], floor.mode) == 0) {
            const long lines = std::atol(argv[2]);
            const long width = std::atol(argv[3]);
            if (lines < 0 || width < 2 || width > 32)
                return 2;
            run_floor(1 /* standard output */, floor.kind, lines, static_cast<std::size_t>(width));
            return 0;
        }
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    call_wait_ns = argc > 2 ? std::atol(argv[2]) : 0;
    if (argc > 3 || runs < 1 || call_wait_ns < 0) {
        std::fprintf(stderr,
                     "usage: sequence-lister-bench [RUNS [CALL_NS]] | per-digit N MAX | "
                     "fill-floor|store-floor|write-floor LINES WIDTH\n");
        return 2;
    }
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
    std::printf("one write of a byte to %s: %.2f us, %ld ns of it waited\n", NULL_DEVICE,
                call_cost(null_fd), call_wait_ns);
    std::printf(
        "second-level cache that the system reports, which the listing is planned for: "
        "%zu bytes (0: none, planned as %zu)\n",
        machine_cache_bytes, DEFAULT_CACHE);
    std::printf("%-10s %3s %4s %11s %10s %8s %9s %8s %9s %9s\n", "listing", "n", "max", "lines",
                "ns/line", "GB/s", "spread", "x fill", "calls", "KiB/call");
    // Every maximum from 3 to n at every n from 20 to 30, where the plan's choices differ the
    // most; maxima 1 and 2 list too few lines to time. The per-digit walk, which takes seconds a
    // run beyond n = 23, is timed at n = 23, max 23.
    struct pair {
        int n;
        int max;
    };
    std::vector<pair> pairs;
    for (int n = 20; n <= MAX_SEQUENCE_LENGTH; ++n) {
        for (int max = 3; max <= n; ++max)
            pairs.push_back({n, max});
    }
    for (const pair p : pairs) {
        sequence_length = p.n;
        max_imbalance = p.max;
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
        const timing fill =
            time_runs(runs, [&] { run_floor(null_fd, floor_kind::fill, lines, line_width(p.n)); });
        report("engine", p.n, p.max, lines, engine, fill.best, calls);
        report("fill", p.n, p.max, lines, fill, fill.best, 0);
        if (p.n == 23 && p.max == 23) {
            const timing slow = time_runs(runs, [&] {
                long count = 0;
                list_per_digit(null_file, digits, 1, 0, count);
                std::fflush(null_file);
            });
            report("per-digit", p.n, p.max, lines, slow, fill.best, 0);
            std::printf("%-10s %3d %4d %11s %10.1f x\n", "speed-up", p.n, p.max, "",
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
