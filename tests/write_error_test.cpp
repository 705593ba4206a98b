// Output that cannot be written ends the run at once with status 1 and one line on standard error;
// output that can be written arrives whole, however the writes are broken up.

#include "output.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

// How the program's standard output fails.
enum class sink { device_full, closed, reader_leaves_at_once, reader_leaves_after_prompts };

struct failure_case {
    const char* name;
    sink target;
    const char* input;
    bool ignore_sigpipe;
    // The expected standard error and exit code; a signal number where the program is to be
    // ended by one (never on Windows, which has no signals of that kind).
    const char* expected_err;
    int expected_code;
    int expected_signal;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class write_failure : public testing::TestWithParam<failure_case> {};

// Runs the program with its standard output failing as c says; returns its standard error and
// its status.
std::pair<std::string, int> run_failing(const failure_case& c, int out_fd)
{
    int in[2], err[2], out[2] = {-1, -1};
    EXPECT_TRUE(open_pipe(in));
    EXPECT_TRUE(open_pipe(err));
    if (c.target == sink::reader_leaves_at_once || c.target == sink::reader_leaves_after_prompts) {
        EXPECT_TRUE(open_pipe(out));
        out_fd = out[1];
    }
    const program_process process = start_program(in[0], out_fd, err[1], c.ignore_sigpipe);
    close(in[0]);
    close(err[1]);
    if (out_fd >= 0)
        close(out_fd);

    if (c.target == sink::reader_leaves_after_prompts) {
        // Both prompts get through; the output after them has nowhere to go.
        write_fully(in[1], std::string(c.input).substr(0, std::strcspn(c.input, " ")) + "\n");
        std::string seen;
        const std::string last_prompt = "Input maximum |#1(t) - #0(t)| = ";
        char chunk[4096];
        while (!seen.ends_with(last_prompt)) {
            const long size = read_some(out[0], chunk, sizeof chunk);
            if (size <= 0)
                break;
            seen.append(chunk, static_cast<std::size_t>(size));
        }
        close(out[0]);
        write_fully(in[1], std::strchr(c.input, ' ') + 1);
    } else {
        if (c.target == sink::reader_leaves_at_once)
            close(out[0]);
        write_fully(in[1], c.input);
    }
    close(in[1]);

    std::string error_text = from_text_mode(read_all(err[0]));
    return {error_text, wait_program(process, 20)};
}

TEST_P(write_failure, ends_the_run_at_once)
{
    const failure_case& c = GetParam();
    int out_fd = -1;
    if (c.target == sink::device_full) {
        out_fd = open("/dev/full", O_WRONLY);
        if (out_fd < 0)
            GTEST_SKIP() << "this system has no /dev/full";
    }
    const auto [error_text, status] = run_failing(c, out_fd);
    EXPECT_EQ(error_text, c.expected_err);
#ifndef _WIN32
    if (c.expected_signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.expected_signal);
        return;
    }
#endif
    EXPECT_EQ(exit_code(status), c.expected_code);
}

const char* const no_space = "sequence-lister: write error: No space left on device\n";
const char* const bad_fd = "sequence-lister: write error: Bad file descriptor\n";
const char* const broken_pipe = "sequence-lister: write error: Broken pipe\n";

const failure_case failure_cases[] = {
    {"device_full", sink::device_full, "30 30", false, no_space, 1, 0},
    {"closed", sink::closed, "30 30", false, bad_fd, 1, 0},
    {"pipe_gone_sigpipe_ignored", sink::reader_leaves_at_once, "30 30", true, broken_pipe, 1, 0},
    {"pipe_gone_at_final_flush_sigpipe_ignored", sink::reader_leaves_after_prompts, "1 1", true,
     broken_pipe, 1, 0},
    {"pipe_gone_during_listing_sigpipe_ignored", sink::reader_leaves_after_prompts, "30 30", true,
     broken_pipe, 1, 0},
#ifdef _WIN32
    // Windows has no SIGPIPE: a reader that leaves is a write error like any other.
    {"pipe_gone", sink::reader_leaves_at_once, "30 30", false, broken_pipe, 1, 0},
    {"pipe_gone_at_final_flush", sink::reader_leaves_after_prompts, "1 1", false, broken_pipe, 1,
     0},
#else
    // With SIGPIPE at its default, a reader that leaves ends the program quietly.
    {"pipe_gone_sigpipe_default", sink::reader_leaves_at_once, "30 30", false, "", 0, SIGPIPE},
    {"pipe_gone_at_final_flush_sigpipe_default", sink::reader_leaves_after_prompts, "1 1", false,
     "", 0, SIGPIPE},
#endif
};

INSTANTIATE_TEST_SUITE_P(cases, write_failure, testing::ValuesIn(failure_cases), case_name{});

#ifndef _WIN32
// Left out on Windows, which has neither the signals nor the interval timers that this needs.
TEST(output, survives_interrupted_and_short_writes)
{
    // A slow reader keeps the pipe full, so that writes block; a timer without SA_RESTART
    // interrupts them, some before anything is written (EINTR) and some part way (a short write).
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string expected;
    for (int i = 0; expected.size() < std::size_t{6} << 20; ++i)
        expected += std::to_string(i) + '\n';

    // Half through the buffer, half the way the listing goes, gathered from where it lies: in
    // more pieces than one call takes, some of them empty, so that calls end inside a piece and
    // between pieces.
    const std::size_t half = expected.size() / 2;
    std::vector<std::span<const char>> pieces;
    for (std::size_t at = half; at < expected.size(); at += 1500) {
        pieces.push_back(
            std::span(expected).subspan(at, std::min<std::size_t>(1500, expected.size() - at)));
        if (pieces.size() % 100 == 0)
            pieces.emplace_back();
    }
    ASSERT_GT(pieces.size(), 2 * OUTPUT_GATHER);

    std::string received;
    std::thread reader([&] {
        interrupting_timer::spare_this_thread();  // the signals are for the writer
        char chunk[16384];
        ssize_t size;
        while ((size = read(ends[0], chunk, sizeof chunk)) != 0) {
            if (size < 0)
                continue;  // EINTR
            received.append(chunk, static_cast<std::size_t>(size));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    {
        const interrupting_timer timer;
        output_redirect(ends[1], OUTPUT_CAPACITY);
        output_text(std::string_view(expected).substr(0, half));
        output_write(pieces);
        output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    }
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_GT(interrupting_timer::interruptions(), 10);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}
#endif

// What each call of a scripted write does: fail with error, or take at most most bytes.
struct scripted_call {
    int error;
    std::size_t most;
};

std::vector<scripted_call> script;
std::size_t calls_made = 0;
std::string taken;  // the bytes that the calls took, in order

// Carries out the next call of the script, and once it has run out, takes everything.
std::ptrdiff_t scripted_write(int, const iovec* pieces, std::size_t count)
{
    const scripted_call call =
        calls_made < script.size() ? script[calls_made] : scripted_call{0, SIZE_MAX};
    ++calls_made;
    if (call.error != 0) {
        errno = call.error;
        return -1;
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < count && written < call.most; ++i) {
        const std::size_t size = std::min(pieces[i].iov_len, call.most - written);
        taken.append(static_cast<const char*>(pieces[i].iov_base), size);
        written += size;
    }
    return static_cast<std::ptrdiff_t>(written);
}

// Text through the buffer, then pieces gathered from where they lie, some of them empty, all
// through the scripted write; the last call takes all that is left.
void write_through_script(const std::vector<scripted_call>& calls, const std::string& text,
                          const std::vector<std::span<const char>>& pieces)
{
    script = calls;
    calls_made = 0;
    taken.clear();
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));  // empty, so that a wait for room ends at once
    output_redirect(ends[1], 64);
    output_use_write_call(scripted_write);
    output_text(text);
    output_write(pieces);
    output_use_write_call(nullptr);
    output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    close(ends[0]);
    close(ends[1]);
}

struct outcome_case {
    const char* name;
    std::vector<scripted_call> calls;
};

void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }

class write_outcome : public testing::TestWithParam<outcome_case> {};

TEST_P(write_outcome, is_gone_through_and_every_byte_arrives_once)
{
    const std::string text(100, 't');
    const std::string listing = "0101\n0110\n1001\n1010\n";
    const std::span<const char> lines(listing);
    const std::vector<std::span<const char>> pieces{
        lines.subspan(0, 10), {}, lines.subspan(10, 5), lines.subspan(15)};
    write_through_script(GetParam().calls, text, pieces);
    EXPECT_EQ(taken, text + listing);
    EXPECT_GT(calls_made, GetParam().calls.size());  // the script was carried out to its end
}

const outcome_case outcome_cases[] = {
    {"interrupted", {{EINTR, 0}, {0, 10}, {EINTR, 0}, {EINTR, 0}}},
    // Calls that end inside the buffer, inside a piece, and where a piece ends.
    {"short", {{0, 1}, {0, 63}, {0, 7}, {0, 3}, {0, 5}, {0, 1}}},
#ifndef _WIN32  // where a stream left non-blocking is waited on
    {"would_block", {{EAGAIN, 0}, {0, 30}, {EWOULDBLOCK, 0}, {0, 75}, {EAGAIN, 0}}},
#endif
    {"all_at_once", {}},
};

INSTANTIATE_TEST_SUITE_P(cases, write_outcome, testing::ValuesIn(outcome_cases), case_name{});

struct failed_call_case {
    const char* name;
    scripted_call call;
    std::string message;
};

void PrintTo(const failed_call_case& c, std::ostream* os) { *os << c.name; }

class failed_call : public testing::TestWithParam<failed_call_case> {};

TEST_P(failed_call, ends_the_process_with_the_error)
{
    const failed_call_case& c = GetParam();
    // After a call that went through, so that the failure is not only that of a first call.
    EXPECT_EXIT(write_through_script({{0, 50}, c.call}, std::string(100, 't'), {}),
                testing::ExitedWithCode(1), "sequence-lister: write error: " + c.message);
}

const failed_call_case failed_call_cases[] = {
    // Were it tried again, a call that takes nothing would be tried forever.
    {"takes_nothing", {0, 0}, std::strerror(ENOSPC)},
    {"input_output_error", {EIO, 0}, std::strerror(EIO)},
    {"no_room", {ENOSPC, 0}, std::strerror(ENOSPC)},
#ifdef _WIN32  // where a stream is never left non-blocking
    {"would_block", {EAGAIN, 0}, std::strerror(EAGAIN)},
#endif
};

INSTANTIATE_TEST_SUITE_P(cases, failed_call, testing::ValuesIn(failed_call_cases), case_name{});

TEST(output, gathers_many_pieces_into_each_call)
{
    // Lines in runs, as a listing's tables give them: one after another in memory, or with gaps
    // between them, in many more pieces than one call takes. Each call must carry many of them,
    // never one piece a call: Windows, without writev(2), joins adjacent pieces and copies short
    // ones into one block.
    std::string lines;
    for (int i = 0; lines.size() < std::size_t{1} << 20; ++i)
        lines += std::to_string(1000000 + i) + "\n";
    for (const std::size_t gap : {std::size_t{0}, std::size_t{8}}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        std::vector<std::span<const char>> pieces;
        std::string expected;
        for (std::size_t at = 0; at + 40 <= lines.size(); at += 40 + gap) {
            pieces.push_back(std::span(lines).subspan(at, 40));
            expected.append(lines, at, 40);
        }
        std::size_t calls = 0;
        EXPECT_EQ(captured_output(
                      [&] {
                          const std::size_t before = output_calls();
                          output_write(pieces);
                          calls = output_calls() - before;
                      },
                      OUTPUT_CAPACITY),
                  expected);
        EXPECT_LE(calls, (pieces.size() + OUTPUT_GATHER - 1) / OUTPUT_GATHER);
    }
}

// Pieces of a source whose every byte differs from its neighbours, with their bytes in order.
struct pieces_case {
    const char* name;
    std::vector<std::span<const char>> pieces;
    std::size_t calls;  // that the system's own call makes of them, where it is the same everywhere
};

std::vector<pieces_case> pieces_cases(const std::string& source)
{
    const auto piece = [&source](std::size_t at, std::size_t size) {
        return std::span(source).subspan(at, size);
    };
    std::vector<pieces_case> cases;
    // One after another in memory, 900 KB in all: one call, as writev(2) takes them and as
    // Windows joins them.
    cases.push_back({"adjacent", {}, 1});
    for (std::size_t at = 0; at < 300 * 3000; at += 3000)
        cases.back().pieces.push_back(piece(at, 3000));
    // Short, with gaps between them, 200 KB in all: one call, writev(2)'s or Windows' copy of
    // them into one block.
    cases.push_back({"apart", {}, 1});
    for (std::size_t at = 0; at < 200 * 1024; at += 1024)
        cases.back().pieces.push_back(piece(at, 1000));
    // Short and apart, a long one, adjacent ones, an empty one and short ones again, past what
    // one block of copies holds.
    cases.push_back({"mixed", {}, 0});
    std::vector<std::span<const char>>& mixed = cases.back().pieces;
    for (std::size_t at = 0; at < 100 * 5000; at += 5000)
        mixed.push_back(piece(at, 4000));
    mixed.push_back(piece(600000, 100000));
    for (std::size_t at = 700000; at < 800000; at += 10000)
        mixed.push_back(piece(at, 10000));
    mixed.push_back(piece(800000, 0));
    for (std::size_t at = 810000; at < 1010000; at += 2000)
        mixed.push_back(piece(at, 1500));
    return cases;
}

TEST(output, the_systems_own_call_writes_each_piece_in_order)
{
    // Through the call that the program itself makes, into a file: each piece's own bytes, where
    // the call takes them from where they lie and where it copies them first.
    std::string source(std::size_t{1} << 20, '\0');
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>('!' + (i * 7 + i / 251) % 90);
    for (const pieces_case& c : pieces_cases(source)) {
        SCOPED_TRACE(c.name);
        std::string expected;
        for (const std::span<const char> p : c.pieces)
            expected.append(p.data(), p.size());
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
#ifdef _WIN32
        const int fd = _fileno(file);
#else
        const int fd = fileno(file);
#endif
        output_redirect(fd, OUTPUT_CAPACITY);
        const std::size_t before = output_calls();
        output_write(c.pieces);
        const std::size_t calls = output_calls() - before;
        output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
        std::string got(expected.size() + 1, '\0');
        std::rewind(file);
        got.resize(std::fread(got.data(), 1, got.size(), file));
        std::fclose(file);
        EXPECT_EQ(first_difference(got, expected), "");
        if (c.calls > 0) {
            EXPECT_EQ(calls, c.calls);
        }
    }
}

TEST(output, long_formatted_text_arrives_whole)
{
    const std::string long_text(5000, 'x');
    const std::size_t capacities[] = {1, 255, 256, 4096, 8192};
    for (const std::size_t capacity : capacities) {
        EXPECT_EQ(captured_output([&] { output_format("<%s>", long_text.c_str()); }, capacity),
                  "<" + long_text + ">")
            << "capacity " << capacity;
    }
}

}  // namespace
