// The pipe that a long listing goes into: widened to the size asked for where it is smaller, never
// made smaller, left alone where the listing is short or the output is no pipe, and a refusal that
// changes nothing but the speed.

#include "cache_size.h"
#include "enumerator.h"
#include "output.h"
#include "pipe_size.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;

TEST(pipe_size, wanted_is_the_cache_within_its_bounds)
{
    const struct {
        std::size_t cache;
        std::size_t wanted;
    } cases[] = {
        {0, MOST_PIPE_BYTES},  // none reported
        {1, LEAST_PIPE_BYTES},  // no core's cache, but what the system says
        {256 * KIB - 1, LEAST_PIPE_BYTES},
        {256 * KIB, 256 * KIB},  // older Intel cores
        {512 * KIB - 1, 256 * KIB},  // rounded down to a power of two
        {512 * KIB, 512 * KIB},  // Zen 2 and 3
        {768 * KIB, 512 * KIB},
        {MIB - 1, 512 * KIB},
        {MIB, MIB},  // Zen 4 and 5
        {2 * MIB, MOST_PIPE_BYTES},  // recent Xeons: no more than a user may ask for
        {SIZE_MAX, MOST_PIPE_BYTES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cache);
        EXPECT_EQ(wanted_pipe_bytes(c.cache), c.wanted);
    }
}

// A pipe as the calls below show it: the bytes it holds, the most that a request may ask for
// before it is refused with EPERM, the error of every other refusal (0 for none), and the error
// of a read of its size (0 for none).
struct made_up_pipe {
    int held = 0;
    int most = 0;
    int refusal = 0;
    int size_error = 0;
};

made_up_pipe made_up;

// The calls made of it: the reads of its size, and the sizes asked for.
int sizes_read = 0;
std::vector<int> asked;

// The calls of a new pipe as given.
void make_up(const made_up_pipe& pipe)
{
    made_up = pipe;
    sizes_read = 0;
    asked.clear();
}

int made_up_size(int)
{
    ++sizes_read;
    if (made_up.size_error != 0) {
        errno = made_up.size_error;
        return -1;
    }
    return made_up.held;
}

int made_up_resize(int, int bytes)
{
    asked.push_back(bytes);
    if (bytes > made_up.most || made_up.refusal != 0) {
        errno = bytes > made_up.most ? EPERM : made_up.refusal;
        return -1;
    }
    made_up.held = bytes;
    return bytes;
}

constexpr pipe_calls MADE_UP_CALLS = {made_up_size, made_up_resize};

TEST(pipe_size, asks_for_less_only_where_more_is_not_permitted)
{
    // Asked for 1 MiB: given it; refused past 256 KiB, halved down to it; refused every size,
    // halved down to what it holds; another refusal, or a size that cannot be read, is the end
    // of it. A pipe of the size asked for, or larger, is never asked.
    constexpr int K = 1024;
    const struct {
        const char* name;
        made_up_pipe pipe;
        std::size_t bytes;
        std::size_t widened;
        std::vector<int> asks;
    } cases[] = {
        {"given", {.held = 64 * K, .most = 1024 * K}, MIB, MIB, {1024 * K}},
        {"permitted less",
         {.held = 64 * K, .most = 256 * K},
         MIB,
         256 * KIB,
         {1024 * K, 512 * K, 256 * K}},
        {"permitted nothing",
         {.held = 64 * K, .most = 0},
         MIB,
         64 * KIB,
         {1024 * K, 512 * K, 256 * K, 128 * K}},
        {"busy", {.held = 64 * K, .most = 1024 * K, .refusal = EBUSY}, MIB, 64 * KIB, {1024 * K}},
        {"no such call", {.most = 1024 * K, .size_error = ENOSYS}, MIB, 0, {}},
        {"as large", {.held = 1024 * K, .most = 4096 * K}, MIB, MIB, {}},
        {"larger", {.held = 2048 * K, .most = 4096 * K}, MIB, 2 * MIB, {}},
        {"past INT_MAX",
         {.held = 64 * K, .most = 1 << 30},
         SIZE_MAX,
         std::size_t{INT_MAX / 2},
         {INT_MAX, INT_MAX / 2}},
    };
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_up(c.pipe);
        const std::size_t widened = widen_pipe(ends[1], c.bytes, MADE_UP_CALLS);
#ifdef _WIN32
        static_cast<void>(widened);
        EXPECT_EQ(sizes_read, 0) << "Windows has no call that widens a pipe";
        EXPECT_TRUE(asked.empty());
#else
        EXPECT_EQ(widened, c.widened);
        EXPECT_EQ(asked, c.asks);
#endif
    }
    close(ends[0]);
    close(ends[1]);
}

#ifndef _WIN32

TEST(pipe_size, makes_no_call_where_the_output_is_no_pipe)
{
    // A file, a terminal, a socket, the null device and a descriptor that is not open: no call,
    // and nothing widened.
    std::vector<std::pair<const char*, int>> outputs;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    outputs.emplace_back("a file", fileno(file));
    int controller = -1;
    int terminal = -1;
    ASSERT_TRUE(open_terminal(controller, terminal));
    outputs.emplace_back("a terminal", terminal);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    outputs.emplace_back("a socket", sockets[0]);
    const int null_device = open_null_device();
    ASSERT_GE(null_device, 0);
    outputs.emplace_back("the null device", null_device);
    int closed[2];
    ASSERT_TRUE(open_pipe(closed));
    close(closed[0]);
    close(closed[1]);
    outputs.emplace_back("not open", closed[1]);

    for (const auto& [name, fd] : outputs) {
        SCOPED_TRACE(name);
        make_up({.held = 64 * 1024, .most = 1 << 20});
        EXPECT_EQ(widen_pipe(fd, MIB, MADE_UP_CALLS), 0U);
        EXPECT_EQ(sizes_read, 0);
        EXPECT_TRUE(asked.empty());
    }
    std::fclose(file);
    close(terminal);
    close(controller);
    close(sockets[0]);
    close(sockets[1]);
    close(null_device);
}

#endif

TEST(pipe_size, a_listing_that_the_default_pipe_takes_whole_pays_no_call)
{
    // Readied for DEFAULT_PIPE_BYTES, the output makes no call; for a byte more, it asks.
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));
    output_redirect(ends[1], OUTPUT_CAPACITY);
    const pipe_calls system = output_use_pipe_calls(MADE_UP_CALLS);
    make_up({.held = 64 * 1024, .most = 1 << 20});
    output_ready_for(DEFAULT_PIPE_BYTES, MIB);
    EXPECT_EQ(sizes_read, 0);
    output_ready_for(DEFAULT_PIPE_BYTES + 1, MIB);
#ifdef _WIN32
    EXPECT_EQ(sizes_read, 0);
#else
    EXPECT_EQ(asked, std::vector<int>{1 << 20});
#endif
    output_use_pipe_calls(system);
    output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    close(ends[0]);
    close(ends[1]);
}

TEST(pipe_size, a_refused_pipe_changes_no_byte_of_the_listing)
{
    // Every request refused, as where the user's pipes already hold their share of memory: the
    // listing through the pipe as it was, byte for byte.
    sequence_length = 16;
    max_imbalance = 5;
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));
    std::string got;
    std::thread reader([&] { got = read_all(ends[0]); });
    output_redirect(ends[1], OUTPUT_CAPACITY);
    const pipe_calls system = output_use_pipe_calls(MADE_UP_CALLS);
    make_up({.held = 64 * 1024, .most = 0});
    std::int32_t digits[DIGIT_SLOTS];
    const std::int32_t count_before = sequence_count;
    list_sequences(digits, 1, 0);
    output_flush();
    const std::int32_t listed = sequence_count - count_before;
    output_use_pipe_calls(system);
    output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    close(ends[1]);
    reader.join();
#ifndef _WIN32
    EXPECT_FALSE(asked.empty()) << "the listing did not ask";
#endif
    const std::string expected = to_text_mode(brute_force_listing(16, 5));
    EXPECT_EQ(first_difference(got, expected), "");
    EXPECT_EQ(static_cast<std::size_t>(listed) * (16 + LINE_END.size()), expected.size());
}

#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)

TEST(pipe_size, the_system_widens_a_pipe_and_never_narrows_one)
{
    // A new pipe widened to 512 KiB; then asked for 256 KiB, it keeps its 512.
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));
    ASSERT_LT(fcntl(ends[1], F_GETPIPE_SZ), 512 * 1024);
    EXPECT_EQ(widen_pipe(ends[1], 512 * KIB), 512 * KIB);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), 512 * 1024);
    EXPECT_EQ(widen_pipe(ends[1], 256 * KIB), 512 * KIB);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), 512 * 1024);
    close(ends[0]);
    close(ends[1]);
}

// The bytes of the program's pipe once its listing has begun, for a run of input, the pipe first
// widened by its reader to reader_bytes where that is more than 0; and the run's status and
// standard error.
struct piped_run {
    int pipe_bytes = 0;
    int status = -1;
    std::string err;
};

piped_run run_into_pipe(const std::string& input, int reader_bytes)
{
    piped_run run;
    int in[2];
    int out[2];
    int err[2];
    EXPECT_TRUE(open_pipe(in) && open_pipe(out) && open_pipe(err));
    EXPECT_TRUE(write_fully(in[1], input));
    close(in[1]);
    if (reader_bytes > 0) {
        EXPECT_GE(fcntl(out[0], F_SETPIPE_SZ, reader_bytes), reader_bytes);
    }
    const program_process process = start_program(in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The prompts, then the first line of the listing, which begins with a digit.
    const std::string head = BANNER + "Input n = \nInput maximum |#1(t) - #0(t)| = \n";
    std::string seen;
    static char chunk[1 << 16];
    long size;
    while (seen.size() <= head.size() && (size = read_some(out[0], chunk, sizeof chunk)) > 0)
        seen.append(chunk, static_cast<std::size_t>(size));
    EXPECT_GT(seen.size(), head.size());
    run.pipe_bytes = fcntl(out[0], F_GETPIPE_SZ);
    while (read_some(out[0], chunk, sizeof chunk) > 0) {
    }
    close(out[0]);
    run.err = read_all(err[0]);
    run.status = exit_code(wait_program(process, 120));
    return run;
}

TEST(pipe_size, the_program_widens_its_pipe_for_a_long_listing)
{
    // n = 20, max 20, 22 MB: the pipe that the machine's cache asks for, from the first line on;
    // n = 12, max 12, 53 KB, which the pipe takes whole: the pipe left as it was made.
    const int default_bytes = [] {
        int ends[2];
        EXPECT_TRUE(open_pipe(ends));
        const int bytes = fcntl(ends[0], F_GETPIPE_SZ);
        close(ends[0]);
        close(ends[1]);
        return bytes;
    }();
    const piped_run long_run = run_into_pipe("20 20\n", 0);
    EXPECT_EQ(long_run.pipe_bytes, static_cast<int>(wanted_pipe_bytes(second_level_cache_bytes())));
    EXPECT_EQ(long_run.status, 0);
    EXPECT_EQ(long_run.err, "");
    const piped_run short_run = run_into_pipe("12 12\n", 0);
    EXPECT_EQ(short_run.pipe_bytes, default_bytes);
    EXPECT_EQ(short_run.status, 0);
}

TEST(pipe_size, the_program_keeps_a_pipe_that_its_reader_widened)
{
    // A reader's pipe wider than the program asks for stays as wide. Past pipe-max-size a reader
    // needs the privilege to widen it so; where it has none (and the cache asks for 1 MiB, the
    // most there is), a pipe of the size asked for, which the program must leave as it is too.
    const auto wanted = static_cast<int>(wanted_pipe_bytes(second_level_cache_bytes()));
    int probe[2];
    ASSERT_TRUE(open_pipe(probe));
    const int wider = fcntl(probe[0], F_SETPIPE_SZ, 2 * wanted) >= 2 * wanted ? 2 * wanted : wanted;
    close(probe[0]);
    close(probe[1]);
    const piped_run run = run_into_pipe("20 20\n", wider);
    EXPECT_EQ(run.pipe_bytes, wider);
    EXPECT_EQ(run.status, 0);
}

#endif

}  // namespace
