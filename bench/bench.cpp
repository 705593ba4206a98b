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
//   sequence-lister-bench plan N MAX [CACHE_BYTES] the plan that the program takes, and every
//                                                  candidate with its modelled cost, term by term
//   sequence-lister-bench force N MAX shared|own ENDING COPIES
//                                                  the listing with that plan on standard output
//   sequence-lister-bench fit [RUNS]               a grid of plans forced and timed as processes,
//                                                  and the model's figures fitted to them; the
//                                                  times go to standard error as they are taken
//   sequence-lister-bench refit TIMES              the fit again, from the times that fit printed
//   sequence-lister-bench per-digit N MAX          the per-digit walk's listing on standard output
//   sequence-lister-bench fill-floor LINES WIDTH   the fill floor's lines on standard output
//   sequence-lister-bench store-floor LINES WIDTH  as many lines, one 32-byte store each
//   sequence-lister-bench write-floor LINES WIDTH  as many bytes from one prebuilt block
// force and the floors are for timing whole processes beside the program.

#include "cache_size.h"
#include "ending_tables.h"
#include "enumerator.h"
#include "output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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

// Sets n and the maximum, as the program accepts them; false where it would not.
bool accept(int n, int max)
{
    if (n < 1 || n > MAX_SEQUENCE_LENGTH || max < 1 || max > n)
        return false;
    sequence_length = n;
    max_imbalance = max;
    return true;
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
std::pair<int, int> length_and_maximum(const char* n_text, const char* max_text)
{
    const auto n = static_cast<int>(number(n_text, 1, MAX_SEQUENCE_LENGTH, "N"));
    return {n, static_cast<int>(number(max_text, 1, n, "MAX"))};
}

const char* layout_name(bool shared) { return shared ? "shared" : "own"; }

// What the program asks a plan for, on a machine whose second-level cache holds cache bytes.
plan_request program_request(std::size_t cache) { return {.machine = {.cache = cache}}; }

// The candidate that the program takes for listing n and max whole.
plan_candidate program_plan(std::size_t cache)
{
    return cheapest_plan(1, 0, program_request(cache));
}

// Calls visit with every candidate of the model for listing n and max whole, for this system's
// calls, on a machine whose second-level cache holds cache bytes. Where calls do not gather,
// those that cost up to twice the plan: counting the calls of all of them takes minutes.
void each_candidate(std::size_t cache, const std::function<void(const plan_candidate&)>& visit)
{
    const std::uint64_t bound_ps = SYSTEM_CALLS == call_kind::gathered
                                       ? UINT64_MAX
                                       : 2 * program_plan(cache).cost.total_ps() + 1;
    const auto call = [&](const plan_candidate& c) { visit(c); };
    for_each_candidate(1, 0, program_request(cache), bound_ps,
                       callback_ref<const plan_candidate&>(call));
}

// The plan that the program takes for n and max where the system reports cache bytes of
// second-level cache, and below it every candidate of the model, cheapest first: what each is
// counted to do, and what that costs, term by term.
int print_plan(int n, int max, std::size_t cache)
{
    accept(n, max);
    const plan_candidate chosen = program_plan(cache);
    const plan_machine machine = program_request(cache).machine;
    const bool gathered = SYSTEM_CALLS == call_kind::gathered;
    std::printf(
        "n=%d max=%d; a second-level cache of %zu bytes reported, planned as %zu; %s "
        "calls; tables of %zu KiB or more %s\n",
        n, max, cache, planned_cache(cache), gathered ? "gathered" : "contiguous",
        HUGE_PAGES_FROM >> 10,
        machine.huge_pages ? "on huge pages" : "on small pages, as smaller ones");
    std::printf("plan: %s, endings of %d digits, %zu %s of %zu %s, %llu bytes\n",
                layout_name(chosen.plan.shared), chosen.plan.ending_length, chosen.plan.copies,
                chosen.plan.copies == 1 ? "copy" : "copies", chosen.work.tables,
                chosen.work.tables == 1 ? "table" : "tables",
                static_cast<unsigned long long>(plan_bytes(chosen.plan, chosen.tables)));
    std::printf("\nthe model's candidates, within the %zu KiB of table memory%s, cheapest first.\n",
                TABLE_MEMORY >> 10, gathered ? "" : ", up to twice the plan's cost");
    std::printf(
        "counted: the KiB of every copy of its tables; the prefixes walked; the pieces, "
        "runs of lines, that they list;\n"
        "  the calls, %s\n",
        gathered ? "reckoned by the model from the batches and pieces (~)"
                 : "counted as the output layer makes them");
    std::printf(
        "cost, in us: in all, and its rewrites, prefixes, further pieces, calls, pages, "
        "lines laid out and copied, and KiB copied before their call\n\n");
    std::vector<plan_candidate> candidates;
    each_candidate(cache, [&](const plan_candidate& c) { candidates.push_back(c); });
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.cost.total_ps() < b.cost.total_ps(); });
    std::printf("%-6s %6s %6s | %9s %10s %10s %9s | %9s %9s %9s %9s %9s %9s %9s %9s\n", "layout",
                "ending", "copies", "KiB", "prefixes", "pieces", "calls", "total", "rewrites",
                "prefixes", "pieces", "calls", "pages", "laid-out", "staged");
    for (const plan_candidate& c : candidates) {
        const auto us = [](std::uint64_t ps) { return static_cast<double>(ps) / 1e6; };
        std::printf(
            "%-6s %6d %6zu | %9.1f %10llu %10llu %8llu%s | %9.0f %9.0f %9.0f %9.0f %9.0f "
            "%9.0f %9.0f %9.0f\n",
            layout_name(c.plan.shared), c.plan.ending_length, c.plan.copies,
            static_cast<double>(c.cost.memory_bytes) / 1024,
            static_cast<unsigned long long>(c.work.prefixes),
            static_cast<unsigned long long>(c.work.pieces),
            static_cast<unsigned long long>(c.cost.call_count), gathered ? "~" : " ",
            us(c.cost.total_ps()), us(c.cost.rewrites_ps), us(c.cost.prefixes_ps),
            us(c.cost.pieces_ps), us(c.cost.calls_ps), us(c.cost.pages_ps), us(c.cost.laid_out_ps),
            us(c.cost.staged_ps));
    }
    return 0;
}

// Lists n and max on standard output as the program does, but with the plan given: its layout,
// "shared" or "own", the digits of its endings and its copies. A plan that cannot be had is
// refused, with the reason.
int force_plan(int n, int max, bool shared, int ending, int copies)
{
    accept(n, max);
    const listing_plan plan{
        {shared, ending, line_width(n), LINE_END}, static_cast<std::size_t>(copies), SYSTEM_CALLS};
    int digits[DIGIT_SLOTS];
    const tables_fit fit = list_sequences_as(digits, 1, 0, plan);
    output_flush();
    const char* const why[] = {"",
                               "endings longer than the line or than the tables take",
                               "more tables than may be had",
                               "more runs than may be had",
                               "more lines than the table memory holds",
                               "more copies than may be had"};
    if (fit != tables_fit::yes) {
        std::fprintf(stderr, "force: no such plan: %s\n", why[static_cast<int>(fit)]);
        return 1;
    }
    return 0;
}

// One forced plan of the fit: what the model counts it to do, and the time it took.
struct fit_row {
    int n;
    int max;
    plan_candidate candidate;
    double seconds;
};

// The counts of a row that the model weighs by the figures that a fit finds, in order: rewrites,
// beside them where what is rewritten in between nears the cache, passes it and where all the
// tables are past twice it, prefixes, further pieces, calls and small pages; and 1, for what each
// run costs beside the listing, starting a process and planning.
constexpr int FITTED_TERMS = 9;

void fitted_counts(const plan_candidate& c, double counts[FITTED_TERMS])
{
    const auto lines = static_cast<double>(c.cost.rewritten_lines);
    const auto share = [lines](std::uint64_t permille) {
        return lines * static_cast<double>(permille) / 1000;
    };
    counts[0] = lines;
    counts[1] = share(c.cost.to_cache_permille);
    counts[2] = share(c.cost.past_cache_permille);
    counts[3] = share(c.cost.past_twice_cache_permille);
    counts[4] = static_cast<double>(c.work.prefixes);
    counts[5] = static_cast<double>(c.cost.further_pieces);
    counts[6] = static_cast<double>(c.cost.call_count);
    counts[7] = c.cost.huge_pages ? 0 : static_cast<double>(c.cost.page_count);
    counts[8] = 1e12;  // a second, in picoseconds
}

// The figures of the model that fit the rows best, by least squares on the relative error, the
// huge pages and the lines laid out and copied kept as they are, and what a run costs beside the
// listing, in seconds.
std::pair<model_figures, double> fitted_figures(const std::vector<fit_row>& rows)
{
    constexpr int terms = FITTED_TERMS;
    double normal[terms][terms + 1] = {};
    for (const fit_row& r : rows) {
        double counts[terms];
        fitted_counts(r.candidate, counts);
        const plan_cost& cost = r.candidate.cost;
        const double fixed = static_cast<double>(cost.laid_out_ps + cost.staged_ps +
                                                 (cost.huge_pages ? cost.pages_ps : 0)) *
                             1e-12;
        const double weight = 1 / (r.seconds * r.seconds);
        for (int i = 0; i < terms; ++i) {
            for (int j = 0; j < terms; ++j)
                normal[i][j] += weight * counts[i] * counts[j] * 1e-24;
            normal[i][terms] += weight * counts[i] * 1e-12 * (r.seconds - fixed);
        }
    }
    // Gaussian elimination, with the largest pivot of each column.
    for (int col = 0; col < terms; ++col) {
        int pivot = col;
        for (int row = col + 1; row < terms; ++row) {
            if (std::abs(normal[row][col]) > std::abs(normal[pivot][col]))
                pivot = row;
        }
        std::swap(normal[col], normal[pivot]);
        for (int row = 0; row < terms; ++row) {
            if (row == col || normal[col][col] == 0)
                continue;
            const double factor = normal[row][col] / normal[col][col];
            for (int k = col; k <= terms; ++k)
                normal[row][k] -= factor * normal[col][k];
        }
    }
    const auto solved = [&](int i) {
        return normal[i][i] != 0 ? normal[i][terms] / normal[i][i] : 0;
    };
    const auto figure = [&](int i) {
        return static_cast<std::uint64_t>(std::max(0.0, solved(i) + 0.5));
    };
    return {{.rewrite_ps = figure(0),
             .rewrite_to_cache_ps = figure(1),
             .rewrite_past_cache_ps = figure(2),
             .rewrite_past_twice_cache_ps = figure(3),
             .prefix_ps = figure(4),
             .piece_ps = figure(5),
             .call_ps = figure(6),
             .page_ps = figure(7),
             .huge_page_ps = MODEL_FIGURES.huge_page_ps,
             .laid_out_line_ps = MODEL_FIGURES.laid_out_line_ps,
             .copied_line_ps = MODEL_FIGURES.copied_line_ps,
             .staged_kib_ps = MODEL_FIGURES.staged_kib_ps},
            solved(8)};
}

// The seconds that one run of command takes, as a whole process, the best of runs.
double process_seconds(const std::string& command, int runs)
{
    return time_runs(runs,
                     [&] {
                         if (std::system(command.c_str()) != 0)
                             std::exit(2);
                     })
        .best;
}

// Prints the figures of the model fitted to the rows beside those of the code, and how far each
// is from each time.
int report_fit(const std::vector<fit_row>& rows)
{
    const std::pair<model_figures, double> fit = fitted_figures(rows);
    const model_figures& fitted = fit.first;
    const double per_run = fit.second;
    const model_figures& code = MODEL_FIGURES;
    std::printf("figure (ps)                in the code      fitted here\n");
    const struct {
        const char* name;
        std::uint64_t code;
        std::uint64_t fitted;
    } figures[] = {{"rewrite", code.rewrite_ps, fitted.rewrite_ps},
                   {"rewrite_to_cache", code.rewrite_to_cache_ps, fitted.rewrite_to_cache_ps},
                   {"rewrite_past_cache", code.rewrite_past_cache_ps, fitted.rewrite_past_cache_ps},
                   {"rewrite_past_twice_cache", code.rewrite_past_twice_cache_ps,
                    fitted.rewrite_past_twice_cache_ps},
                   {"prefix", code.prefix_ps, fitted.prefix_ps},
                   {"piece", code.piece_ps, fitted.piece_ps},
                   {"call", code.call_ps, fitted.call_ps},
                   {"page", code.page_ps, fitted.page_ps}};
    // The lines laid out and copied are kept as the code has them.
    for (const auto& f : figures)
        std::printf("%-26s %12llu %16llu\n", f.name, static_cast<unsigned long long>(f.code),
                    static_cast<unsigned long long>(f.fitted));
    std::printf("beside the listing, a run took %.2f ms\n", per_run * 1e3);
    std::printf("\n%3s %4s %-7s %6s %6s %10s %10s %8s %10s %8s\n", "n", "max", "layout", "ending",
                "copies", "timed ms", "code ms", "off", "fitted ms", "off");
    for (const fit_row& r : rows) {
        const auto model_ms = [&](const model_figures& f) {
            return static_cast<double>(
                       cost_of(r.candidate.work, program_request(machine_cache_bytes).machine, f)
                           .total_ps()) /
                       1e9 +
                   per_run * 1e3;
        };
        const double timed = r.seconds * 1e3;
        std::printf("%3d %4d %-7s %6d %6zu %10.1f %10.1f %7.1f%% %10.1f %7.1f%%\n", r.n, r.max,
                    layout_name(r.candidate.plan.shared), r.candidate.plan.ending_length,
                    r.candidate.plan.copies, timed, model_ms(code),
                    (model_ms(code) / timed - 1) * 100, model_ms(fitted),
                    (model_ms(fitted) / timed - 1) * 100);
    }
    return 0;
}

// Times a grid of plans, each forced by this program as a whole process of its own into the null
// device, as a user's run would list, the best of runs each: at each (n, max) of the grid the
// cheapest copies of each layout and ending length around the plan's, and twice and four times
// as many. Then prints the figures of the model fitted to them beside those of the code, and how
// far each is from each time.
int fit_model(const char* self, int runs)
{
    const std::pair<int, int> grid[] = {{30, 3},  {30, 5},  {30, 7},  {30, 9},  {30, 10},
                                        {30, 11}, {30, 13}, {30, 16}, {30, 20}, {30, 30},
                                        {27, 6},  {27, 10}, {27, 27}, {24, 8},  {24, 24}};
    std::vector<fit_row> rows;
    for (const auto& [n, max] : grid) {
        accept(n, max);
        const plan_candidate chosen = program_plan(machine_cache_bytes);
        // The cheapest copies of each layout and ending length within two digits of the plan's,
        // and twice and four times as many, where they fit: the memory from a fraction of the
        // cache to several times it.
        std::vector<plan_candidate> all;
        each_candidate(machine_cache_bytes, [&](const plan_candidate& c) {
            if (std::abs(c.plan.ending_length - chosen.plan.ending_length) <= 2)
                all.push_back(c);
        });
        std::vector<plan_candidate> picked;
        for (const plan_candidate& c : all) {
            bool cheapest = true;
            for (const plan_candidate& other : all) {
                cheapest = cheapest && !(other.plan.shared == c.plan.shared &&
                                         other.plan.ending_length == c.plan.ending_length &&
                                         other.cost.total_ps() < c.cost.total_ps());
            }
            if (!cheapest)
                continue;
            for (const std::size_t times : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
                for (const plan_candidate& more : all) {
                    if (more.plan.shared == c.plan.shared &&
                        more.plan.ending_length == c.plan.ending_length &&
                        more.plan.copies == c.plan.copies * times)
                        picked.push_back(more);
                }
            }
        }
        for (const plan_candidate& c : picked) {
            const std::string command = std::string("\"") + self + "\" force " + std::to_string(n) +
                                        " " + std::to_string(max) + " " +
                                        layout_name(c.plan.shared) + " " +
                                        std::to_string(c.plan.ending_length) + " " +
                                        std::to_string(c.plan.copies) + " >" + NULL_DEVICE;
            const double seconds = process_seconds(command, runs);
            rows.push_back({n, max, c, seconds});
            std::fprintf(stderr, "timed n=%d max=%d %s %d digits, %zu copies: %.3f ms\n", n, max,
                         layout_name(c.plan.shared), c.plan.ending_length, c.plan.copies,
                         seconds * 1e3);
        }
    }
    return report_fit(rows);
}

// The rows of an earlier fit, from the lines that it printed on standard error as it timed them,
// each with what the model counts its plan to do.
int refit_from(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        std::fprintf(stderr, "refit: cannot read %s\n", path);
        return 1;
    }
    std::vector<fit_row> rows;
    int n = 0;
    int max = 0;
    char layout[8] = {};
    int ending = 0;
    std::size_t copies = 0;
    double ms = 0;
    while (std::fscanf(file, " timed n=%d max=%d %7s %d digits, %zu copies: %lf ms", &n, &max,
                       layout, &ending, &copies, &ms) == 6) {
        if (!accept(n, max))
            continue;
        const bool shared = std::strcmp(layout, "shared") == 0;
        each_candidate(machine_cache_bytes, [&](const plan_candidate& c) {
            if (c.plan.shared == shared && c.plan.ending_length == ending &&
                c.plan.copies == copies)
                rows.push_back({n, max, c, ms / 1e3});
        });
    }
    std::fclose(file);
    return report_fit(rows);
}

}  // namespace

int main(int argc, char** argv)
{
    system_call = output_use_write_call(nullptr);
    int digits[DIGIT_SLOTS];
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "per-digit") {
        const auto [n, max] = length_and_maximum(argv[2], argv[3]);
        accept(n, max);
        long count = 0;
        list_per_digit(stdout, digits, 1, 0, count);
        return 0;
    }
    if ((argc == 4 || argc == 5) && mode == "plan") {
        const auto [n, max] = length_and_maximum(argv[2], argv[3]);
        const std::size_t cache =
            argc == 5
                ? static_cast<std::size_t>(number(argv[4], 0, std::int64_t{1} << 40, "CACHE_BYTES"))
                : machine_cache_bytes;
        return print_plan(n, max, cache);
    }
    if (argc == 7 && mode == "force") {
        const auto [n, max] = length_and_maximum(argv[2], argv[3]);
        const std::string layout = argv[4];
        if (layout != "shared" && layout != "own") {
            std::fprintf(stderr, "sequence-lister-bench: the layout is shared or own, not \"%s\"\n",
                         argv[4]);
            return 2;
        }
        return force_plan(n, max, layout == "shared",
                          static_cast<int>(number(argv[5], 0, n, "ENDING")),
                          static_cast<int>(number(argv[6], 1, MAX_COPIES, "COPIES")));
    }
    const struct {
        const char* mode;
        floor_kind kind;
    } floors[] = {{"fill-floor", floor_kind::fill},
                  {"store-floor", floor_kind::store},
                  {"write-floor", floor_kind::write}};
    for (const auto& floor : floors) {
        if (argc == 4 && mode == floor.mode) {
            const long long lines = number(argv[2], 0, std::int64_t{1} << 40, "LINES");
            const auto width = static_cast<std::size_t>(
                number(argv[3], static_cast<long long>(LINE_END.size()) + 1, 32, "WIDTH"));
            run_floor(1 /* standard output */, floor.kind, lines, width);
            return 0;
        }
    }
    if ((argc == 2 || argc == 3) && mode == "fit")
        return fit_model(argv[0],
                         argc == 3 ? static_cast<int>(number(argv[2], 1, 100, "RUNS")) : 3);
    if (argc == 3 && mode == "refit")
        return refit_from(argv[2]);
    if (argc > 3 || (argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0])))) {
        std::fprintf(stderr,
                     "usage: sequence-lister-bench [RUNS [CALL_NS]] | plan N MAX [CACHE_BYTES] | "
                     "force N MAX shared|own ENDING COPIES | fit [RUNS] | refit TIMES | "
                     "per-digit N MAX | fill-floor|store-floor|write-floor LINES WIDTH\n");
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
