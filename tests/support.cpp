#include "support.h"

#include "output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

void exec_program(const std::vector<std::string>& arguments)
{
    static const char* const command[] = {SEQUENCE_LISTER_COMMAND};
    std::vector<char*> argv;
    for (const char* word : command)
        argv.push_back(const_cast<char*>(word));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

pid_t start_program(int in_fd, int out_fd, int err_fd, bool ignore_sigpipe,
                    const std::vector<std::string>& arguments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, STDIN_FILENO);
        if (out_fd < 0)
            close(STDOUT_FILENO);
        else
            dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        exec_program(arguments);
    }
    EXPECT_GT(pid, 0) << "fork failed";
    return pid;
}

int wait_program(pid_t pid, int timeout_seconds, long* peak_kib)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program was still running after " << timeout_seconds << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (peak_kib != nullptr)
        *peak_kib = usage.ru_maxrss;
    return status;
}

int exit_code(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool write_fully(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

program_run run_program(std::string_view input, const std::vector<std::string>& arguments)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = start_program(in[0], out[1], err[1], false, arguments);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // The inputs are a few bytes and fit the pipe, and a program that stops reading early may
    // close it: SIGPIPE here would end the test.
    signal(SIGPIPE, SIG_IGN);
    write_fully(in[1], input);
    close(in[1]);

    program_run run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(fds, 2, 60'000) <= 0) {
            ADD_FAILURE() << "the program wrote nothing for a minute";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            const ssize_t size = read(fds[i].fd, chunk, sizeof chunk);
            if (size > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(size));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    run.status = wait_program(pid, 60);
    return run;
}

std::string mask_time(const std::string& out)
{
    static const std::regex time_line(R"(Time used = (0|[1-9][0-9]*)(\.[0-9]*[1-9])? seconds\.)");
    return std::regex_replace(out, time_line, "Time used = <T> seconds.");
}

std::string captured_output(const std::function<void()>& body, std::size_t capacity)
{
    const int fd = memfd_create("captured-output", 0);
    EXPECT_GE(fd, 0) << "memfd_create failed";
    output_redirect(fd, capacity);
    body();
    output_redirect(STDOUT_FILENO, OUTPUT_CAPACITY);

    std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
    return text;
}

std::string brute_force_listing(int n, int max)
{
    std::string listing;
    for (unsigned long bits = 0; bits < (1ul << n); ++bits) {
        std::string line;
        int imbalance = 0;
        bool within = true;
        for (int place = n - 1; place >= 0; --place) {
            const bool one = (bits >> place) & 1;
            line += one ? '1' : '0';
            imbalance += one ? 1 : -1;
            within = within && imbalance >= -max && imbalance <= max;
        }
        if (within)
            listing += line + '\n';
    }
    return listing;
}

std::string first_difference(std::string_view got, std::string_view expected)
{
    if (got == expected)
        return "";
    const auto parting = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const std::size_t offset = static_cast<std::size_t>(parting.first - got.begin());
    const std::size_t line_start = got.substr(0, offset).rfind('\n') + 1;  // npos + 1 is 0
    const auto line_at = [&](std::string_view text) {
        return std::string(text.substr(line_start, text.find('\n', line_start) - line_start));
    };
    const auto line_number =
        std::count(got.begin(), got.begin() + static_cast<long>(line_start), '\n');
    return "line " + std::to_string(line_number + 1) + " at byte " + std::to_string(line_start) +
           ": got \"" + line_at(got) + "\", expected \"" + line_at(expected) + "\"";
}
