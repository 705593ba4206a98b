#include "plans.h"

#include "arguments.h"
#include "cache_size.h"
#include "enumerator.h"
#include "listing_plan.h"
#include "output.h"
#include "pipe_size.h"
#include "write_cost.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#ifdef _WIN32
const char* const NULL_DEVICE = "NUL";
#else
const char* const NULL_DEVICE = "/dev/null";
#endif

namespace {

const char* layout_name(bool shared) { return shared ? "shared" : "own"; }

// A plan as force takes it: the layout, the digits of its endings and its copies.
std::string plan_words(const listing_plan& plan)
{
    return std::string(layout_name(plan.shared)) + " " + std::to_string(plan.ending_length) + " " +
           std::to_string(plan.copies);
}

// What the program asks a plan for, for the whole listing of that size, by the figures given,
// for a cache of cache bytes reported.
plan_request request_for(listing_size size, const model_figures& figures,
                         std::size_t cache = machine_cache_bytes)
{
    return {.size = size, .machine = {.cache = cache}, .figures = figures};
}

// Every candidate of the model for the listing as asked, cheapest first; where calls do not
// gather, those that cost up to twice the plan: counting the calls of all of them takes minutes.
std::vector<plan_candidate> candidates_of(const plan_request& request)
{
    const std::uint64_t bound_ps = SYSTEM_CALLS == call_kind::gathered
                                       ? UINT64_MAX
                                       : 2 * cheapest_plan(request).cost.total_ps() + 1;
    std::vector<plan_candidate> all;
    const auto keep = [&](const plan_candidate& c) {
        all.push_back(c);
        return bound_ps;
    };
    for_each_candidate(request, bound_ps, callback_ref<std::uint64_t(const plan_candidate&)>(keep));
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.cost.total_ps() < b.cost.total_ps();
    });
    return all;
}

double us(std::uint64_t ps) { return static_cast<double>(ps) / 1e6; }

// The median of some values, the mean of the middle two where they are even.
double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Whether a figure file's text names a figure: anything but white space and comments.
bool names_a_figure(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '#')
            at = std::min(text.find('\n', at), text.size());
        else if (std::isspace(static_cast<unsigned char>(text[at])) == 0)
            return true;
    }
    return false;
}

// The write of no bytes that the figures take, as the benchmark names it.
std::string write_figure(const model_figures& figures)
{
    char text[64];
    std::snprintf(text, sizeof text, "a write of no bytes %.2f us%s", us(figures.write_ps),
                  figures.write_ps == MODEL_FIGURES.write_ps ? ", the code's figure" : "");
    return text;
}

}  // namespace

model_figures figures_here()
{
    std::uint64_t measured_ps = 0;
    const int fd = open(NULL_DEVICE, O_WRONLY);
    if (fd >= 0) {
        measured_ps = measure_write_ps(fd);
        close(fd);
    }
    return with_measured_write(MODEL_FIGURES, measured_ps);
}

model_figures figures_from(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        if (is_number(word))
            refuse(word, "is a number where none is taken");
        if (is_row(word))
            refuse(word, "is a row N:MAX, which this mode does not take");
        if (word.find('=') != std::string::npos) {
            text.append(word).append("\n");
            continue;
        }
        std::ifstream file(word);
        if (!file)
            refuse(word, "is no figure file, and not name=value");
        const std::string contents{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
        model_figures none{};
        if (const std::string wrong = set_figures(contents, none); !wrong.empty())
            refuse(word, wrong);
        if (!names_a_figure(contents))
            refuse(word, "names no figure");
        text.append(contents).append("\n");
    }
    model_figures figures = figures_here();
    if (const std::string wrong = set_figures(text, figures); !wrong.empty())
        refuse("FIGURES", wrong);
    return figures;
}

int print_plan(listing_size size, std::size_t cache, const model_figures& figures)
{
    const plan_request request = request_for(size, figures, cache);
    const plan_candidate chosen = cheapest_plan(request);
    const bool gathered = SYSTEM_CALLS == call_kind::gathered;
    std::printf(
        "n=%d max=%d; a second-level cache of %zu bytes reported, planned as %zu; %s "
        "calls; tables of %zu KiB or more %s; %s\n",
        size.length, size.max_imbalance, cache, planned_cache(cache),
        gathered ? "gathered" : "contiguous", HUGE_PAGES_FROM >> 10,
        request.machine.huge_pages ? "on huge pages" : "on small pages, as smaller ones",
        write_figure(figures).c_str());
    std::printf(
        "plan: %s, endings of %d digits, %zu %s of %zu %s, %llu bytes; into a pipe, a "
        "listing of more than %zu KiB asks for one of %zu KiB\n",
        layout_name(chosen.plan.shared), chosen.plan.ending_length, chosen.plan.copies,
        chosen.plan.copies == 1 ? "copy" : "copies", chosen.work.table_count,
        chosen.work.table_count == 1 ? "table" : "tables",
        static_cast<unsigned long long>(plan_bytes(chosen.plan, chosen.tables)),
        DEFAULT_PIPE_BYTES >> 10, wanted_pipe_bytes(cache) >> 10);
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
    std::printf("%-6s %6s %6s | %9s %10s %10s %9s | %9s %9s %9s %9s %9s %9s %9s %9s\n", "layout",
                "ending", "copies", "KiB", "prefixes", "pieces", "calls", "total", "rewrites",
                "prefixes", "pieces", "calls", "pages", "laid-out", "staged");
    for (const plan_candidate& c : candidates_of(request)) {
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

int force_plan(listing_size size, bool shared, int ending, int copies)
{
    const listing_plan plan{
        {.shared = shared, .ending_length = ending, .size = size, .line_end = LINE_END},
        static_cast<std::size_t>(copies),
        SYSTEM_CALLS};
    int digits[DIGIT_SLOTS];
    const tables_fit fit = list_sequences_as(digits, 1, 0, plan);
    output_flush();
    const char* const why[] = {"",
                               "endings longer than the line or than the tables take",
                               "more tables than may be had",
                               "more runs than may be had",
                               "more lines than the table memory holds",
                               "more copies than may be had"};
    if (fit != tables_fit::yes)
        refuse(plan_words(plan),
               std::string("is no plan to be had: ") + why[static_cast<int>(fit)]);
    return 0;
}

namespace {

// A plan timed at a row, its time over that of the plan that the figures checked chose there:
// as it stands, confirmed where it was timed again, and as first timed.
struct timed_plan {
    listing_plan plan;
    double time;
    double first;
};

// A row of the check: the plans timed, the one chosen first.
struct checked_row {
    listing_size size;
    std::vector<timed_plan> timed;
};

// One run of a plan forced, as a whole process of self into the null device: its wall seconds.
double forced_seconds(const char* self, listing_size size, const listing_plan& plan)
{
    const std::string n = std::to_string(size.length);
    const std::string max = std::to_string(size.max_imbalance);
    const std::string ending = std::to_string(plan.ending_length);
    const std::string copies = std::to_string(plan.copies);
    const auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
    const std::string command = std::string("\"") + self + "\" force " + n + " " + max + " " +
                                plan_words(plan) + " >" + NULL_DEVICE;
    const bool ran = std::system(command.c_str()) == 0;
#else
    const char* arguments[] = {
        self,           "force",        n.c_str(), max.c_str(), layout_name(plan.shared),
        ending.c_str(), copies.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, NULL_DEVICE, O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    const bool ran = posix_spawnp(&child, self, &actions, nullptr,
                                  const_cast<char* const*>(arguments), environ) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
#endif
    if (!ran)
        refuse(self, "force " + n + " " + max + " " + plan_words(plan) + " did not run");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// The median of the time of a over that of b: pairs runs of a and b, a first, then as many b
// first, after one of each that is not counted.
double paired_ratio(const char* self, listing_size size, const listing_plan& a,
                    const listing_plan& b, int pairs)
{
    forced_seconds(self, size, a);
    forced_seconds(self, size, b);
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        const double first = forced_seconds(self, size, a);
        ratios.push_back(first / forced_seconds(self, size, b));
    }
    for (int i = 0; i < pairs; ++i) {
        const double first = forced_seconds(self, size, b);
        ratios.push_back(forced_seconds(self, size, a) / first);
    }
    return median_of(ratios);
}

// The most rivals that a plan is timed against at a row.
constexpr std::size_t MOST_RIVALS = 6;

// The nearest rivals of the cheapest candidate: the next two cheapest, and the cheapest of the
// other layout, of the endings a digit shorter and a digit longer, and of a copy fewer, a copy
// more and twice the copies; none twice, MOST_RIVALS at the most.
std::vector<listing_plan> rivals_of(const std::vector<plan_candidate>& candidates)
{
    const listing_plan& chosen = candidates.front().plan;
    std::vector<listing_plan> rivals;
    const auto take_first = [&](const auto& is_one) {
        for (const plan_candidate& c : candidates) {
            if (!is_one(c.plan) || same_choice(c.plan, chosen))
                continue;
            const bool again = std::any_of(rivals.begin(), rivals.end(),
                                           [&](const auto& r) { return same_choice(r, c.plan); });
            if (!again && rivals.size() < MOST_RIVALS)
                rivals.push_back(c.plan);
            return;
        }
    };
    take_first([](const listing_plan&) { return true; });
    take_first([&](const listing_plan& p) {
        return !std::any_of(rivals.begin(), rivals.end(),
                            [&](const auto& r) { return same_choice(r, p); });
    });
    take_first([&](const listing_plan& p) { return p.shared != chosen.shared; });
    for (const int digits : {-1, 1}) {
        take_first([&](const listing_plan& p) {
            return p.shared == chosen.shared && p.ending_length == chosen.ending_length + digits;
        });
    }
    for (const std::size_t copies : {chosen.copies - 1, chosen.copies + 1, 2 * chosen.copies}) {
        take_first([&](const listing_plan& p) {
            return p.shared == chosen.shared && p.ending_length == chosen.ending_length &&
                   p.copies == copies;
        });
    }
    return rivals;
}

// The record of a plan timed at a row, which refit reads back: its time as it stands.
void print_timed(listing_size size, const listing_plan& plan, double time)
{
    std::printf("timed\t%d\t%d\t%s\t%d\t%zu\t%.4f\n", size.length, size.max_imbalance,
                layout_name(plan.shared), plan.ending_length, plan.copies, time);
    std::fflush(stdout);
}

// A rival timed against the chosen plan at a row, and timed again where it beat the plan by more
// than REGRET_THRESHOLD, with pairs.confirm pairs.
timed_plan time_rival(const char* self, listing_size size, const listing_plan& chosen,
                      const listing_plan& rival, check_pairs pairs)
{
    const double first = 1 / paired_ratio(self, size, chosen, rival, pairs.first);
    print_timed(size, rival, first);
    if (pairs.confirm == 0 || first * REGRET_THRESHOLD >= 1)
        return {.plan = rival, .time = first, .first = first};
    const double confirmed = 1 / paired_ratio(self, size, chosen, rival, pairs.confirm);
    print_timed(size, rival, confirmed);
    return {.plan = rival, .time = confirmed, .first = first};
}

// Times the plan that the figures choose for the row and its rivals.
checked_row time_row(const char* self, listing_size size, const model_figures& figures,
                     check_pairs pairs)
{
    const std::vector<plan_candidate> candidates = candidates_of(request_for(size, figures));
    const listing_plan& chosen = candidates.front().plan;
    checked_row row{.size = size, .timed = {{.plan = chosen, .time = 1.0, .first = 1.0}}};
    print_timed(size, chosen, 1.0);
    for (const listing_plan& rival : rivals_of(candidates))
        row.timed.push_back(time_rival(self, size, chosen, rival, pairs));
    return row;
}

// The regret of the figures at a row: the time of the plan that they choose over the fastest
// timed, as the times stand or as first timed; 0 where they choose one not timed.
double regret_of(const checked_row& row, const model_figures& figures, bool as_first = false)
{
    const listing_plan chosen = cheapest_plan(request_for(row.size, figures)).plan;
    double fastest = std::numeric_limits<double>::max();
    double time = 0;
    for (const timed_plan& t : row.timed) {
        const double each = as_first ? t.first : t.time;
        fastest = std::min(fastest, each);
        if (same_choice(t.plan, chosen))
            time = each;
    }
    return time / fastest;
}

// The worst and the median regret of the figures over the rows, and the rows above
// REGRET_THRESHOLD; the worst is 0 where the figures choose a plan not timed at some row.
struct regrets {
    double worst;
    double median;
    double excess;  // in all, over 1
    std::vector<std::size_t> above;
};

regrets regrets_of(const std::vector<checked_row>& rows, const model_figures& figures,
                   bool as_first = false)
{
    regrets r{.worst = 1, .median = 1, .excess = 0, .above = {}};
    std::vector<double> each;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double regret = regret_of(rows[i], figures, as_first);
        if (regret == 0)
            return {.worst = 0,
                    .median = 0,
                    .excess = std::numeric_limits<double>::infinity(),
                    .above = {}};
        each.push_back(regret);
        r.worst = std::max(r.worst, regret);
        r.excess += regret - 1;
        if (regret > REGRET_THRESHOLD)
            r.above.push_back(i);
    }
    if (!each.empty())
        r.median = median_of(each);
    return r;
}

// A row as timed, for the reader: each rival's time over the plan chosen, as it stands.
void print_row(const checked_row& row, const model_figures& figures)
{
    std::printf("# n=%d max=%d: %s chosen;", row.size.length, row.size.max_imbalance,
                plan_words(row.timed.front().plan).c_str());
    for (std::size_t i = 1; i < row.timed.size(); ++i)
        std::printf(" %s %.3f;", plan_words(row.timed[i].plan).c_str(), row.timed[i].time);
    std::printf(" regret %.3f, at first %.3f\n", regret_of(row, figures),
                regret_of(row, figures, true));
}

// Times each row, and prints it as it is timed, below the legend of its records.
std::vector<checked_row> time_rows(const char* self, check_pairs pairs,
                                   const std::vector<listing_size>& rows,
                                   const model_figures& figures)
{
    std::printf(
        "# each plan chosen against its rivals, forced, as whole processes into %s, %d "
        "pair%s each way round, and a rival faster than it by more than %.2fx again "
        "with %d\n",
        NULL_DEVICE, pairs.first, pairs.first == 1 ? "" : "s", REGRET_THRESHOLD, pairs.confirm);
    std::printf(
        "# timed\tN\tMAX\tLAYOUT\tENDING\tCOPIES\tTIME: a plan timed at a row, TIME "
        "the median of its time over that of the plan chosen there, which is 1; a second "
        "record of a plan at a row confirms the first, and stands in its place\n");
    std::vector<checked_row> checked;
    for (const listing_size size : rows) {
        checked.push_back(time_row(self, size, figures, pairs));
        print_row(checked.back(), figures);
    }
    return checked;
}

// The rows, for the reader: " n=N max=MAX" each, or " none".
std::string rows_named(const std::vector<listing_size>& sizes)
{
    std::string text;
    for (const listing_size size : sizes)
        text += " n=" + std::to_string(size.length) + " max=" + std::to_string(size.max_imbalance);
    return text.empty() ? std::string(" none") : text;
}

// The regrets over the rows, at first and as they stand, for the reader and as a record.
void print_regrets(const std::vector<checked_row>& rows, const model_figures& figures)
{
    const regrets first = regrets_of(rows, figures, true);
    const regrets confirmed = regrets_of(rows, figures);
    const auto above = [&](const regrets& r) {
        std::vector<listing_size> sizes;
        for (const std::size_t i : r.above)
            sizes.push_back(rows[i].size);
        return rows_named(sizes);
    };
    std::printf("# %zu row%s: a row's regret is the time of the plan chosen over the fastest's\n",
                rows.size(), rows.size() == 1 ? "" : "s");
    std::printf("# at first: the worst %.3f, the median %.3f; above %.2f:%s\n", first.worst,
                first.median, REGRET_THRESHOLD, above(first).c_str());
    std::printf("# confirmed: the worst %.3f, the median %.3f; above %.2f:%s\n", confirmed.worst,
                confirmed.median, REGRET_THRESHOLD, above(confirmed).c_str());
    std::printf("# regrets\tROWS\tWORST_FIRST\tMEDIAN_FIRST\tWORST\tMEDIAN\n");
    std::printf("regrets\t%zu\t%.4f\t%.4f\t%.4f\t%.4f\n", rows.size(), first.worst, first.median,
                confirmed.worst, confirmed.median);
}

// Every maximum from 3 to n, at each n from first to 30.
std::vector<listing_size> every_max_from(int first)
{
    std::vector<listing_size> rows;
    for (int n = first; n <= MAX_SEQUENCE_LENGTH; ++n) {
        for (int max = 3; max <= n; ++max)
            rows.push_back({.length = n, .max_imbalance = max});
    }
    return rows;
}

// The grid of the check: n = 20 to 30 in steps of 2, and at each the three maxima from 3 to n
// whose two cheapest candidates lie closest by the model, and max 5, 10 and n.
std::vector<listing_size> check_grid(const model_figures& figures)
{
    std::vector<listing_size> grid;
    for (int n = 20; n <= MAX_SEQUENCE_LENGTH; n += 2) {
        std::vector<std::pair<double, int>> gaps;
        for (int max = 3; max <= n; ++max) {
            const std::vector<plan_candidate> c =
                candidates_of(request_for({.length = n, .max_imbalance = max}, figures));
            if (c.size() > 1)
                gaps.push_back({static_cast<double>(c[1].cost.total_ps()) /
                                    static_cast<double>(c[0].cost.total_ps()),
                                max});
        }
        std::sort(gaps.begin(), gaps.end());
        std::vector<int> maxima;
        for (std::size_t i = 0; i < gaps.size() && i < 3; ++i)
            maxima.push_back(gaps[i].second);
        for (const int max : {5, 10, n}) {
            if (std::find(maxima.begin(), maxima.end(), max) == maxima.end())
                maxima.push_back(max);
        }
        std::sort(maxima.begin(), maxima.end());
        for (const int max : maxima)
            grid.push_back({.length = n, .max_imbalance = max});
    }
    return grid;
}

// The figures that the fit moves: all but the write of no bytes, which is measured.
bool fitted(const figure_name& f) { return f.member != &model_figures::write_ps; }

// The record of the figures that a check chose by, which refit reads back, below its legend.
void print_figures_used(const model_figures& figures)
{
    bool given = false;
    for (const figure_name& f : FIGURE_NAMES)
        given = given || (fitted(f) && figures.*f.member != MODEL_FIGURES.*f.member);
    std::printf("# figures\tNAME=VALUE...: the figures checked, %s; the rest of them %s\n",
                write_figure(figures).c_str(), given ? "the code's but where given" : "the code's");
    std::string text = figures_text(figures);
    std::replace(text.begin(), text.end(), '\n', '\t');
    std::printf("figures\t%s\n", text.substr(0, text.size() - 1).c_str());
}

constexpr double FIT_STEPS[] = {0.25, 0.5, 1 / 1.4, 1 / 1.2, 1.2, 1.4, 2, 4};

// The figures with one of them moved by a step, to the nearest picosecond.
model_figures stepped(model_figures figures, const figure_name& f, double step)
{
    figures.*f.member =
        static_cast<std::uint64_t>(std::llround(static_cast<double>(figures.*f.member) * step));
    return figures;
}

// The most plans that a fit times beyond those of the check, where other figures choose them.
constexpr int MOST_MORE_TIMED = 40;

// The least that a figure's step must lower the regret in all, summed over the rows, to be
// kept: a pair's ratio moves by a few hundredths from one sitting to the next here, and a fit
// that takes every fall chases them (with 3 pairs, a line's rewrite went to four times its
// figure, for a fall of 0.02).
constexpr double LEAST_FALL = 0.05;

// What a fit times beyond the rows checked: the plans that the figures tried choose where none
// of that row's was timed, each against the row's plan chosen, up to MOST_MORE_TIMED of them.
struct more_timing {
    const char* self;  // none: nothing is timed
    int pairs;
    int timed = 0;
};

// Times, at the first row where the figures choose a plan not timed, that plan; false where
// there is none, or no more may be timed.
bool time_one_more(std::vector<checked_row>& rows, const model_figures& figures, more_timing& more)
{
    if (more.self == nullptr || more.timed == MOST_MORE_TIMED)
        return false;
    for (checked_row& row : rows) {
        if (regret_of(row, figures) > 0)
            continue;
        const listing_plan plan = cheapest_plan(request_for(row.size, figures)).plan;
        const double time =
            1 / paired_ratio(more.self, row.size, row.timed.front().plan, plan, more.pairs);
        row.timed.push_back({.plan = plan, .time = time, .first = time});
        print_timed(row.size, plan, time);
        ++more.timed;
        return true;
    }
    return false;
}

// The regret in all of the figures over the rows, infinite where they choose a plan not timed
// at some row and no more may be timed.
double excess_of(std::vector<checked_row>& rows, const model_figures& figures, more_timing& more)
{
    regrets r = regrets_of(rows, figures);
    while (r.worst == 0 && time_one_more(rows, figures, more))
        r = regrets_of(rows, figures);
    return r.excess;
}

// Fits the figures to the rows: from those given, each figure in turn moved by each step, kept
// where the regret in all falls by LEAST_FALL or more, until none does. Where self is given, a
// plan that some figures choose at a row and that was not timed is timed there, up to
// MOST_MORE_TIMED of them.
model_figures fit_to(std::vector<checked_row>& rows, const model_figures& start, const char* self,
                     int pairs)
{
    more_timing more{.self = self, .pairs = pairs};
    const auto excess = [&](const model_figures& figures) {
        return excess_of(rows, figures, more);
    };
    model_figures best = start;
    double least = excess(best);
    for (bool fell = true; fell;) {
        fell = false;
        for (const figure_name& f : FIGURE_NAMES) {
            if (!fitted(f))
                continue;
            for (const double step : FIT_STEPS) {
                const model_figures tried = stepped(best, f, step);
                const double e = excess(tried);
                if (e < least - LEAST_FALL) {
                    least = e;
                    best = tried;
                    fell = true;
                }
            }
        }
    }
    return best;
}

// Prints the fit: the figures as a figure file gives them, the regret before and after, the
// figures that the rows cannot resolve, and the plans that the fitted figures move.
int report_fit(const std::vector<checked_row>& rows, const model_figures& here,
               const model_figures& fitted_figures, bool with_write)
{
    std::string text = figures_text(fitted_figures);
    if (!with_write) {
        const std::string line = "write_ps=" + std::to_string(fitted_figures.write_ps) + "\n";
        text.erase(text.find(line), line.size());
        text += "# write_ps left out, so that the program measures its own: here " +
                std::to_string(fitted_figures.write_ps) + "\n";
    }
    std::printf(
        "# the figures fitted here, as a figure file gives them, from here to the next "
        "line of a row's regrets\n%s",
        text.c_str());
    std::printf("# with the figures here:\n");
    print_regrets(rows, here);
    std::printf("# with the figures fitted:\n");
    print_regrets(rows, fitted_figures);
    std::printf("# not resolved by these rows (the plans timed chosen alike from x%.2f to x%.0f):",
                FIT_STEPS[0], FIT_STEPS[std::size(FIT_STEPS) - 1]);
    const double least = regrets_of(rows, fitted_figures).excess;
    bool any = false;
    for (const figure_name& f : FIGURE_NAMES) {
        if (!fitted(f))
            continue;
        bool alike = true;
        for (const double step : FIT_STEPS) {
            const double e = regrets_of(rows, stepped(fitted_figures, f, step)).excess;
            alike = alike && (std::isinf(e) || std::abs(e - least) < 1e-9);
        }
        if (alike) {
            std::printf(" %s", f.name);
            any = true;
        }
    }
    std::printf("%s\n", any ? "" : " none");
    return moved_plans(here, fitted_figures);
}

}  // namespace

int check_plans(const char* self, check_pairs pairs, std::vector<listing_size> rows,
                const model_figures& figures)
{
    if (rows.empty())
        rows = check_grid(figures);
    print_figures_used(figures);
    const std::vector<checked_row> checked = time_rows(self, pairs, rows, figures);
    print_regrets(checked, figures);
    return 0;
}

int moved_plans(const model_figures& here, const model_figures& figures)
{
    const std::vector<listing_size> rows = every_max_from(12);
    std::size_t moved = 0;
    std::printf(
        "# plans that the figures move from those before, n = 12 to 30, max 3 to n; the "
        "model's cost of each, in us, by the figures before and by the figures given:\n");
    for (const listing_size size : rows) {
        const plan_request request = request_for(size, here);
        const plan_candidate before = cheapest_plan(request);
        const plan_candidate after = cheapest_plan(request_for(size, figures));
        if (same_choice(before.plan, after.plan))
            continue;
        ++moved;
        std::printf("# n=%d max=%d: %s (%.0f, %.0f) -> %s (%.0f, %.0f)\n", size.length,
                    size.max_imbalance, plan_words(before.plan).c_str(),
                    us(cost_of(before.work, request.machine, here).total_ps()),
                    us(cost_of(before.work, request.machine, figures).total_ps()),
                    plan_words(after.plan).c_str(),
                    us(cost_of(after.work, request.machine, here).total_ps()),
                    us(cost_of(after.work, request.machine, figures).total_ps()));
    }
    std::printf("# %zu of %zu plans move\n", moved, rows.size());
    return 0;
}

int time_moved_plans(const char* self, int pairs, std::vector<listing_size> rows,
                     const model_figures& here, const model_figures& figures)
{
    if (rows.empty())
        rows = every_max_from(20);
    std::printf(
        "# each plan that the figures move, forced against the plan that it replaces, as "
        "whole processes into %s, %d pair%s each way round: the median of its time over "
        "that of the plan before\n",
        NULL_DEVICE, pairs, pairs == 1 ? "" : "s");
    std::vector<double> ratios;
    double worst = 0;
    listing_size worst_at{};
    std::vector<listing_size> above;
    std::size_t faster = 0;
    for (const listing_size size : rows) {
        const listing_plan before = cheapest_plan(request_for(size, here)).plan;
        const listing_plan after = cheapest_plan(request_for(size, figures)).plan;
        if (same_choice(before, after))
            continue;
        const double ratio = paired_ratio(self, size, after, before, pairs);
        std::printf("# n=%d max=%d: %s -> %s: %.3f\n", size.length, size.max_imbalance,
                    plan_words(before).c_str(), plan_words(after).c_str(), ratio);
        std::fflush(stdout);
        ratios.push_back(ratio);
        if (ratio > worst) {
            worst = ratio;
            worst_at = size;
        }
        if (ratio > REGRET_THRESHOLD)
            above.push_back(size);
        if (ratio * REGRET_THRESHOLD < 1)
            ++faster;
    }
    std::printf("# %zu of %zu rows move", ratios.size(), rows.size());
    if (!ratios.empty())
        std::printf(
            "; the worst %.3f (n=%d max=%d), the median %.3f; above %.2f:%s; faster by "
            "more than %.0f%%: %zu",
            worst, worst_at.length, worst_at.max_imbalance, median_of(ratios), REGRET_THRESHOLD,
            rows_named(above).c_str(), (REGRET_THRESHOLD - 1) * 100, faster);
    std::printf("\n");
    return 0;
}

int fit_figures(const char* self, check_pairs pairs, std::vector<listing_size> rows,
                bool with_write)
{
    const model_figures here = figures_here();
    if (rows.empty())
        rows = check_grid(here);
    print_figures_used(here);
    std::vector<checked_row> checked = time_rows(self, pairs, rows, here);
    return report_fit(checked, here, fit_to(checked, here, self, pairs.first), with_write);
}

namespace {

// The fields of a record, apart by tabs.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string field; std::getline(words, field, '\t');)
        fields.push_back(field);
    return fields;
}

// A record timed's plan and time, taken into the rows: "" where it is one, and otherwise what
// is wrong with it.
std::string take_timed(const std::vector<std::string>& fields, std::vector<checked_row>& rows)
{
    if (fields.size() != 7 || (fields[3] != "own" && fields[3] != "shared"))
        return "is no record timed N MAX LAYOUT ENDING COPIES TIME";
    long long n = 0;
    long long max = 0;
    long long ending = 0;
    long long copies = 0;
    if (!read_number(fields[1], 1, MAX_SEQUENCE_LENGTH, n))
        return whole_number("N", 1, MAX_SEQUENCE_LENGTH);
    if (!read_number(fields[2], 1, n, max))
        return whole_number("MAX", 1, n);
    if (!read_number(fields[4], 0, n, ending))
        return whole_number("ENDING", 0, n);
    if (!read_number(fields[5], 1, MAX_COPIES, copies))
        return whole_number("COPIES", 1, static_cast<long long>(MAX_COPIES));
    char* end = nullptr;
    const double time = std::strtod(fields[6].c_str(), &end);
    if (end == fields[6].c_str() || *end != '\0' || !(time > 0) || std::isinf(time))
        return "TIME is a ratio above 0, not \"" + fields[6] + "\"";
    const listing_size size{.length = static_cast<std::int32_t>(n),
                            .max_imbalance = static_cast<std::int32_t>(max)};
    const listing_plan plan{{.shared = fields[3] == "shared",
                             .ending_length = static_cast<std::int32_t>(ending),
                             .size = size,
                             .line_end = LINE_END},
                            static_cast<std::size_t>(copies),
                            SYSTEM_CALLS};
    auto row = std::find_if(rows.begin(), rows.end(), [&](const checked_row& r) {
        return r.size.length == size.length && r.size.max_imbalance == size.max_imbalance;
    });
    if (row == rows.end())
        row = rows.insert(rows.end(), checked_row{.size = size, .timed = {}});
    const auto again = std::find_if(row->timed.begin(), row->timed.end(),
                                    [&](const timed_plan& t) { return same_choice(t.plan, plan); });
    if (again == row->timed.end())
        row->timed.push_back({.plan = plan, .time = time, .first = time});
    else
        again->time = time;  // confirmed
    return "";
}

}  // namespace

int refit_figures(const char* path, bool with_write)
{
    std::ifstream file(path);
    if (!file)
        refuse(path, "cannot be read");
    std::vector<checked_row> rows;
    model_figures checked_by = figures_here();
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        const std::string where = std::string(path) + ":" + std::to_string(number);
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::vector<std::string> fields = fields_of(line);
        if (fields.front() == "figures") {
            std::string text;
            for (std::size_t i = 1; i < fields.size(); ++i)
                text += fields[i] + "\n";
            if (const std::string wrong = set_figures(text, checked_by); !wrong.empty())
                refuse(where, wrong);
        } else if (fields.front() == "timed") {
            if (const std::string wrong = take_timed(fields, rows); !wrong.empty())
                refuse(where, wrong);
        } else if (fields.front() != "regrets") {
            refuse(where, "is no record of check's: figures, timed or regrets, or a # comment");
        }
    }
    if (rows.empty())
        refuse(path, "has no records timed");
    print_figures_used(checked_by);
    for (const checked_row& row : rows)
        print_row(row, checked_by);
    return report_fit(rows, checked_by, fit_to(rows, checked_by, nullptr, 0), with_write);
}
