// Throughput of the listing into /dev/null: the program's engine, the same walk printing one
// formatted call per digit, and a floor of one 32-byte store a line.
//
//   sequence-lister-bench [RUNS]                 the table: best of RUNS (default 5), the spread
//   sequence-lister-bench per-digit N MAX        the per-digit walk's listing on standard output
//   sequence-lister-bench store-floor LINES WIDTH  the store floor's lines on standard output
//   sequence-lister-bench write-floor LINES WIDTH  as many bytes from one prebuilt block
// The last three are for timing whole processes beside the program.

#include "output.h"
#include "sequence_lister.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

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

// The least work that puts lines of the same width into memory: one 32-byte store a line, two
// alternating lines, 1 MiB blocks written out. Built for the same processors as the engine.
// Without store, one block built once is written again and again: the cost of write(2) alone.
[[gnu::target_clones("avx2", "default")]]
void store_floor(int fd, long lines, std::size_t width, bool store = true)
{
    alignas(64) static char block[(1 << 20) + 64];
    char images[2][32];
    for (int k = 0; k < 2; ++k) {
        std::memset(images[k], '0' + k, sizeof images[k]);
        images[k][width - 1] = '\n';
    }
    const long per_block = static_cast<long>((1 << 20) / width);
    for (long done = 0; done < lines;) {
        const long take = std::min(per_block, lines - done);
        if (store || done == 0) {
            char* out = block;
            for (long i = 0; i < take; ++i, out += width)
                std::memcpy(out, images[((done + i) >> 3) & 1], 32);
        }
        for (std::size_t size = static_cast<std::size_t>(take) * width, sent = 0; sent < size;) {
            const ssize_t written = write(fd, block + sent, size - sent);
            if (written <= 0)
                std::exit(2);
            sent += static_cast<std::size_t>(written);
        }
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

void report(const char* name, int n, int max, long lines, const timing& t)
{
    const double bytes = static_cast<double>(lines) * (n + 1);
    std::printf("%-10s %3d %4d %11ld %10.3f %8.2f %8.1f%%\n", name, n, max, lines,
                t.best * 1e9 / static_cast<double>(lines), bytes / t.best / 1e9,
                (t.worst - t.best) / t.best * 100);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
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
    const bool store_mode = argc == 4 && std::strcmp(argv[1], "store-floor") == 0;
    if (store_mode || (argc == 4 && std::strcmp(argv[1], "write-floor") == 0)) {
        const long lines = std::atol(argv[2]);
        const long width = std::atol(argv[3]);
        if (lines < 0 || width < 2 || width > 32)
            return 2;
        store_floor(STDOUT_FILENO, lines, static_cast<std::size_t>(width), store_mode);
        return 0;
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 2 || runs < 1) {
        std::fprintf(stderr, "usage: sequence-lister-bench [RUNS] | per-digit N MAX | "
                             "store-floor LINES WIDTH | write-floor LINES WIDTH\n");
        return 2;
    }

    const int null_fd = open("/dev/null", O_WRONLY);
    std::FILE* null_file = fdopen(null_fd, "w");
    if (null_fd < 0 || null_file == nullptr)
        return 2;
    output_redirect(null_fd, OUTPUT_CAPACITY);

    std::printf("best of %d runs into /dev/null; spread is (slowest - best) / best\n", runs);
    std::printf("%-10s %3s %4s %11s %10s %8s %9s\n", "listing", "n", "max", "lines", "ns/line",
                "GB/s", "spread");
    struct pair {
        int n;
        int max;
        bool per_digit;  // the per-digit walk takes seconds a run beyond n = 23
    };
    for (const pair p : {pair{23, 23, true}, {28, 28, false}, {30, 30, false}, {30, 5, false}}) {
        sequence_length = p.n;
        max_imbalance = p.max;
        long lines = 0;
        const timing engine = time_runs(runs, [&] {
            sequence_count = 0;
            list_sequences(digits, 1, 0);
            output_flush();
            lines = sequence_count;
        });
        report("engine", p.n, p.max, lines, engine);
        if (p.per_digit) {
            const timing slow = time_runs(runs, [&] {
                long count = 0;
                list_per_digit(null_file, digits, 1, 0, count);
                std::fflush(null_file);
            });
            report("per-digit", p.n, p.max, lines, slow);
            std::printf("%-10s %3d %4d %11s %10.1f x\n", "speed-up", p.n, p.max, "",
                        slow.best / engine.best);
        }
        report("floor", p.n, p.max, lines, time_runs(runs, [&] {
                   store_floor(null_fd, lines, static_cast<std::size_t>(p.n) + 1);
               }));
    }
    return 0;
}
