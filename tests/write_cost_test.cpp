// What a call of the system costs, as the program measures it when it starts: a write of no
// bytes, which no reader may see, bounded in number and time, and the plan that follows from it.

#include "enumerator.h"
#include "listing_plan.h"
#include "output.h"
#include "support.h"
#include "write_cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

namespace {

// The empty writes made so far by the writes below, how long each of them waits first, and how
// long the first one, and the last that a measure may make, wait where that is longer.
int empty_writes = 0;
std::chrono::nanoseconds each_takes{0};
std::chrono::nanoseconds first_takes{0};
std::chrono::nanoseconds last_takes{0};

long counted_empty_write(int) noexcept
{
    const int made = empty_writes++;
    const auto wait = made == 0                    ? std::max(first_takes, each_takes)
                      : made == WRITE_MEASURES - 1 ? std::max(last_takes, each_takes)
                                                   : each_takes;
    if (wait.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    return 0;
}

long failing_empty_write(int) noexcept
{
    ++empty_writes;
    return -1;
}

// Measures a write of no bytes into the null device through write, with each call, the first
// and the last taking as long as given: the figure, and the calls made.
std::uint64_t measured_through(empty_write write, std::chrono::nanoseconds first,
                               std::chrono::nanoseconds each,
                               std::chrono::nanoseconds last = std::chrono::nanoseconds{0})
{
    const int fd = open_null_device();
    EXPECT_GE(fd, 0);
    empty_writes = 0;
    first_takes = first;
    each_takes = each;
    last_takes = last;
    const std::uint64_t ps = measure_write_ps(fd, write);
    first_takes = std::chrono::nanoseconds{0};
    each_takes = std::chrono::nanoseconds{0};
    last_takes = std::chrono::nanoseconds{0};
    close(fd);
    return ps;
}

TEST(write_cost, keeps_to_its_bound_of_calls)
{
    // WRITE_MEASURES calls at the most, the first always; one, where one takes longer than the
    // bound of time; one, and no figure, where it fails. Never measured on Windows.
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    const struct {
        const char* name;
        empty_write write;
        nanoseconds each;
        int least_calls;
        int most_calls;
        bool measured;
    } cases[] = {
        {"quick", counted_empty_write, nanoseconds{0}, 1, WRITE_MEASURES, true},
        {"past the bound", counted_empty_write, microseconds{30}, 1, 1, true},
        {"failing", failing_empty_write, nanoseconds{0}, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t ps = measured_through(c.write, nanoseconds{0}, c.each);
#ifdef _WIN32
        EXPECT_EQ(ps, 0U);
        EXPECT_EQ(empty_writes, 0);
        static_cast<void>(c);
#else
        EXPECT_GE(empty_writes, c.least_calls);
        EXPECT_LE(empty_writes, c.most_calls);
        EXPECT_EQ(ps > 0, c.measured);
#endif
    }
}

TEST(write_cost, takes_the_least_of_its_calls)
{
    // A first call of 8 us and quick ones after it, or quick ones and a last of 8 us: a figure
    // below 8 us, from the quick ones; calls of 30 us: a figure of 30 us or more.
#if defined(_WIN32)
    GTEST_SKIP() << "a write of no bytes is not measured on Windows";
#elif defined(SEQUENCE_LISTER_EMULATED)
    GTEST_SKIP() << "under an emulator each reading of the clock is a call of its own, of tens of "
                    "microseconds, and no figure is quick";
#else
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    // A busy machine can hold a call past the bound of time, and then fewer calls are made: a
    // measure is made again, a few times at the most, until it makes the calls that it needs.
    const auto measured_in = [](int calls, nanoseconds first, nanoseconds last) {
        std::uint64_t ps = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            ps = measured_through(counted_empty_write, first, nanoseconds{0}, last);
            if (empty_writes >= calls)
                break;
        }
        return ps;
    };
    EXPECT_LT(measured_in(2, microseconds{8}, nanoseconds{0}), 8'000'000U);
    EXPECT_GE(empty_writes, 2);
    EXPECT_LT(measured_in(WRITE_MEASURES, nanoseconds{0}, microseconds{8}), 8'000'000U);
    EXPECT_EQ(empty_writes, WRITE_MEASURES) << "the slow write was never made";
    EXPECT_GE(measured_through(counted_empty_write, nanoseconds{0}, microseconds{30}), 30'000'000U);
#endif
}

#ifndef _WIN32

// Whatever can be read from fd now, without waiting.
std::string readable_now(int fd)
{
    std::string text;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0)
            return text;
        char chunk[256];
        const ssize_t size = read(fd, chunk, sizeof chunk);
        if (size <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(size));
    }
}

TEST(write_cost, is_measured_where_a_write_of_nothing_shows_nothing)
{
    // Into a pipe, a file, a terminal and the null device, the system's own writes of no bytes:
    // a figure, and nothing for a reader. A pipe's reader then sees its end at once.
    int pipe_ends[2];
    ASSERT_TRUE(open_pipe(pipe_ends));
    const std::uint64_t into_pipe = measure_write_ps(pipe_ends[1]);
    EXPECT_GT(into_pipe, 0U);
    close(pipe_ends[1]);
    char byte;
    EXPECT_EQ(read(pipe_ends[0], &byte, 1), 0) << "the pipe holds something";
    close(pipe_ends[0]);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_GT(measure_write_ps(fileno(file)), 0U);
    EXPECT_EQ(lseek(fileno(file), 0, SEEK_END), 0) << "the file holds something";
    std::fclose(file);

    int controller = -1;
    int terminal = -1;
    ASSERT_TRUE(open_terminal(controller, terminal));
    EXPECT_GT(measure_write_ps(terminal), 0U);
    EXPECT_EQ(readable_now(controller), "");
    close(terminal);
    close(controller);

    const int null_device = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_device, 0);
    EXPECT_GT(measure_write_ps(null_device), 0U);
    close(null_device);
}

TEST(write_cost, is_not_measured_where_a_write_of_nothing_could_be_seen)
{
    // A socket may take a write of no bytes as a datagram of its own: none is made, and no
    // figure. Nor into a descriptor that is not open.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagrams" : "a stream");
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, type, 0, ends), 0);
        empty_writes = 0;
        each_takes = std::chrono::nanoseconds{0};
        EXPECT_EQ(measure_write_ps(ends[0], counted_empty_write), 0U);
        EXPECT_EQ(measure_write_ps(ends[0]), 0U);
        EXPECT_EQ(empty_writes, 0);
        char byte;
        EXPECT_EQ(recv(ends[1], &byte, 1, MSG_DONTWAIT), -1) << "the socket was sent something";
        close(ends[0]);
        close(ends[1]);
    }
    int pipe_ends[2];
    ASSERT_TRUE(open_pipe(pipe_ends));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    empty_writes = 0;
    EXPECT_EQ(measure_write_ps(pipe_ends[1], counted_empty_write), 0U);
    EXPECT_EQ(empty_writes, 0) << "a write was made to a descriptor that is not open";
    EXPECT_EQ(measure_write_ps(pipe_ends[1]), 0U);
}

TEST(write_cost, program_writes_no_datagram_of_its_own)
{
    // The whole program, its standard output a datagram socket: every datagram holds bytes.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    int input[2];
    ASSERT_TRUE(open_pipe(input));
    ASSERT_TRUE(write_fully(input[1], "3 1\n"));
    close(input[1]);
    const program_process process = start_program(input[0], ends[0], ends[0]);
    close(input[0]);
    close(ends[0]);
    EXPECT_EQ(exit_code(wait_program(process, 60)), 0);
    int datagrams = 0;
    for (;;) {
        char datagram[1 << 16];
        const ssize_t size = recv(ends[1], datagram, sizeof datagram, MSG_DONTWAIT);
        if (size < 0)
            break;
        EXPECT_GT(size, 0) << "an empty datagram, after " << datagrams;
        ++datagrams;
    }
    EXPECT_GT(datagrams, 0);
    close(ends[1]);
}

#endif

TEST(write_cost, is_what_the_plan_weighs_its_calls_by)
{
    // A dear call gives a plan of fewer calls, a cheap one a plan of smaller tables: at n = 16,
    // max 10, one shared table of 10 digits in 22 copies where a write costs 10 us, in 2 where it
    // costs what the code takes, and in one where it costs 50 ns.
    const auto plan_where_a_write_costs = [](std::uint64_t ps) {
        plan_request request{.size = {.length = 16, .max_imbalance = 10},
                             .line_end = "\n",
                             .kind_of_call = call_kind::gathered,
                             .machine = {.cache = std::size_t{1} << 20, .huge_pages = true}};
        request.figures.write_ps = ps;
        return cheapest_plan(request);
    };
    const plan_candidate dear = plan_where_a_write_costs(10'000'000);
    const plan_candidate code = plan_where_a_write_costs(MODEL_FIGURES.write_ps);
    const plan_candidate cheap = plan_where_a_write_costs(50'000);
    EXPECT_LT(dear.cost.call_count, code.cost.call_count);
    EXPECT_LT(plan_bytes(cheap.plan, cheap.tables), plan_bytes(code.plan, code.tables));
    EXPECT_EQ(dear.plan.copies, 22U);
    EXPECT_EQ(cheap.plan.copies, 1U);
}

TEST(write_cost, as_measured_is_what_the_program_plans_with)
{
    // The program's listing is planned for machine_write_ps, measured as it starts: set dear, the
    // listing makes fewer calls than set cheap.
    sequence_length = 16;
    max_imbalance = 10;
    const int sink = open_null_device();
    ASSERT_GE(sink, 0);
    const std::uint64_t measured = machine_write_ps;
    const auto calls_where_a_write_costs = [&](std::uint64_t ps) {
        machine_write_ps = ps;
        output_redirect(sink, OUTPUT_CAPACITY);
        const std::size_t before = output_calls();
        std::int32_t digits[DIGIT_SLOTS];
        list_sequences(digits, 1, 0);
        output_flush();
        const std::size_t calls = output_calls() - before;
        output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
        return calls;
    };
    EXPECT_LT(calls_where_a_write_costs(10'000'000), calls_where_a_write_costs(50'000));
    machine_write_ps = measured;
    close(sink);
}

}  // namespace
