// The dialogue at a console: each prompt on the screen before the program waits, and the typing
// echoed by the terminal, through a pseudo-terminal.

#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include <poll.h>
#include <unistd.h>
#if defined(__APPLE__) || defined(__NetBSD__) || defined(__OpenBSD__)
#include <util.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <libutil.h>
#else
#include <pty.h>
#endif

namespace {

// Reads from the terminal's controller side until the text so far ends with want, or the
// program closes the terminal. Returns everything read.
std::string read_until(int fd, std::string& transcript, const std::string& want)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (want.empty() || transcript.size() < want.size() ||
           transcript.compare(transcript.size() - want.size(), want.size(), want) != 0) {
        pollfd ready{fd, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&ready, 1, 1000) < 0)
            break;
        if (ready.revents == 0)
            continue;
        char chunk[4096];
        const ssize_t size = read(fd, chunk, sizeof chunk);
        if (size <= 0)
            break;  // EIO: the program has closed its side
        transcript.append(chunk, static_cast<std::size_t>(size));
    }
    return transcript;
}

std::string without_carriage_returns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

TEST(console, shows_each_prompt_before_waiting_and_echoes_the_typing)
{
    int controller = -1;
    const pid_t pid = forkpty(&controller, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << "forkpty failed";
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        exec_program();
    }

    // Typing only once a prompt is seen: a prompt left in the buffer would stall this test.
    std::string transcript;
    read_until(controller, transcript, "Input n = ");
    ASSERT_TRUE(transcript.ends_with("Input n = ")) << transcript;
    write_fully(controller, "3\n");
    read_until(controller, transcript, "Input maximum |#1(t) - #0(t)| = ");
    ASSERT_TRUE(transcript.ends_with("Input maximum |#1(t) - #0(t)| = ")) << transcript;
    write_fully(controller, "1\n");
    read_until(controller, transcript, "");
    close(controller);

    // The terminal echoes the typed digits and turns each line end into "\r\n".
    EXPECT_EQ(mask_time(without_carriage_returns(transcript)),
              BANNER + "Input n = 3\n\nInput maximum |#1(t) - #0(t)| = 1\n\n" +
                  "010\n011\n100\n101\nn=3\n4 sequences\nTime used = <T> seconds.\n");
    EXPECT_EQ(exit_code(wait_program(pid, 20)), 0);
}

}  // namespace
