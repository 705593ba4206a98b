// Standard streams as another program may hand them over: left non-blocking, or not readable at
// all. A stream left non-blocking is waited on, and the run is the one a blocking stream gives; a
// read that fails is reported as the read error it is, not taken as the end of the input.
// An interrupted read is read again. Left out on Windows, which has neither non-blocking pipes of
// this kind nor poll(2), nor the signals and interval timers that interrupt a read.

#include "input.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string prompts = "Input n = \nInput maximum |#1(t) - #0(t)| = \n";

void set_non_blocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

TEST(standard_output, left_non_blocking_is_waited_on_for_a_slow_reader)
{
    // 22 MB that the reader takes 64 KiB every half millisecond: the pipe is full far more often
    // than not, and every write that finds it so would fail with EAGAIN without the wait.
    int in[2], out[2], err[2];
    ASSERT_TRUE(open_pipe(in) && open_pipe(out) && open_pipe(err));
    set_non_blocking(out[1]);
    const program_process process = start_program(in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    write_fully(in[1], "20 20\n");
    close(in[1]);

    std::string received;
    char chunk[1 << 16];
    long size;
    while ((size = read_some(out[0], chunk, sizeof chunk)) != 0) {
        if (size > 0)
            received.append(chunk, static_cast<std::size_t>(size));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(out[0]);
    EXPECT_EQ(read_all(err[0]), "");
    EXPECT_EQ(exit_code(wait_program(process, 120)), 0);
    const std::string expected = BANNER + prompts + brute_force_listing(20, 20) +
                                 "n=20\n1048576 sequences\nTime used = <T> seconds.\n";
    EXPECT_EQ(first_difference(mask_time(received), expected), "");
}

// How standard input is handed over, and what the run then prints.
enum class source { non_blocking_answered_late, directory };

struct input_case {
    const char* name;
    source input;
    std::string expected_out;
    std::string expected_err;
    int expected_code;
};

void PrintTo(const input_case& c, std::ostream* os) { *os << c.name; }

class standard_input : public testing::TestWithParam<input_case> {};

TEST_P(standard_input, is_waited_on_or_reported)
{
    const input_case& c = GetParam();
    int in[2] = {-1, -1}, out[2], err[2];
    ASSERT_TRUE(open_pipe(out) && open_pipe(err));
    if (c.input == source::directory) {
        in[0] = open(".", O_RDONLY);  // read(2) fails with EISDIR
        ASSERT_GE(in[0], 0);
    } else {
        ASSERT_TRUE(open_pipe(in));
        set_non_blocking(in[0]);
    }
    const program_process process = start_program(in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (in[1] >= 0) {
        // Long enough for the program to find the pipe empty and give up, if it did not wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        write_fully(in[1], "3 1\n");
        close(in[1]);
    }
    std::string out_text;
    std::thread out_reader([&] { out_text = read_all(out[0]); });
    EXPECT_EQ(read_all(err[0]), c.expected_err);
    out_reader.join();
    EXPECT_EQ(mask_time(out_text), c.expected_out);
    EXPECT_EQ(exit_code(wait_program(process, 60)), c.expected_code);
}

INSTANTIATE_TEST_SUITE_P(
    cases, standard_input,
    testing::Values(input_case{"non_blocking_answered_late", source::non_blocking_answered_late,
                               BANNER + prompts + "010\n011\n100\n101\n" +
                                   "n=3\n4 sequences\nTime used = <T> seconds.\n",
                               "", 0},
                    // No value was given, so none is rejected: the prompt, then the error.
                    input_case{"directory", source::directory, BANNER + "Input n = ",
                               "sequence-lister: read error: Is a directory\n", 1}),
    case_name{});

TEST(standard_input, ends_once_for_good)
{
    // A number that runs to the end of the input is taken whole; after that end, what comes later
    // is not read, as formatted extraction leaves a stream at its end. Here a file that grows
    // where standard input's offset stands: it is written through a descriptor of its own, which
    // does not move that offset, so that a reader that read again would find " 5". In a process
    // of its own, since the input stays ended.
    char path[] = "/tmp/sequence-lister-input-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    const int grower = open(path, O_WRONLY | O_APPEND);
    unlink(path);
    ASSERT_GE(grower, 0);
    ASSERT_TRUE(write_fully(file, "  12"));
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    EXPECT_EXIT(
        {
            dup2(file, STDIN_FILENO);
            const std::int32_t first = read_integer();
            write_fully(grower, " 5\n");  // after the end that the read has seen
            const std::int32_t second = read_integer();
            std::fprintf(stderr, "%d %d\n", first, second);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^12 0\n$");
    close(grower);
    close(file);
}

TEST(standard_input, read_interrupted_by_a_signal_is_read_again)
{
    // The reads of standard input, in this process: a writer slow to send two numbers, in parts,
    // while a timer interrupts the reads waiting for it (EINTR) again and again. An interrupted
    // read is neither the end of the input nor a read error.
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));
    const int kept_input = dup(STDIN_FILENO);
    ASSERT_GE(kept_input, 0);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    close(ends[0]);
    std::int32_t first = 0;
    std::int32_t second = 0;
    {
        const interrupting_timer timer;
        std::thread writer([&] {
            interrupting_timer::spare_this_thread();
            for (const char* part : {" 2", "7\t-", "5\n"}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                write_fully(ends[1], part);
            }
            close(ends[1]);
        });
        first = read_integer();
        second = read_integer();
        writer.join();
    }
    dup2(kept_input, STDIN_FILENO);
    close(kept_input);

    EXPECT_EQ(first, 27);
    EXPECT_EQ(second, -5);
    EXPECT_GT(interrupting_timer::interruptions(), 10);
}

}  // namespace
