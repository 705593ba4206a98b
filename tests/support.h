// Shared by the tests: the built program run as a user would run it, output captured in-process,
// and an independent listing to compare with.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <sys/types.h>

// What a finished run of the program left behind.
struct program_run {
    std::string out;
    std::string err;
    int status = -1;  // as waitpid reports it
};

// Replaces this process with the program and the given arguments, started through the emulator
// where the build is for another machine.
[[noreturn]] void exec_program(const std::vector<std::string>& arguments = {});

// Runs the program with input on standard input and the given arguments; standard output and
// standard error are collected. Fails the test if the run takes longer than a minute.
program_run run_program(std::string_view input, const std::vector<std::string>& arguments = {});

// Starts the program on the given descriptors. A negative out_fd starts it with standard output
// closed; ignore_sigpipe starts it with SIGPIPE ignored, as some shells and services do.
pid_t start_program(int in_fd, int out_fd, int err_fd, bool ignore_sigpipe = false,
                    const std::vector<std::string>& arguments = {});

// Waits for the program to end, at most timeout_seconds; a program still running then is killed
// and the test fails. Returns the waitpid status, and the peak resident memory in KiB through
// peak_kib if it is given.
int wait_program(pid_t pid, int timeout_seconds, long* peak_kib = nullptr);

// The exit code of a normal exit, or -1 for a process that did not exit by itself.
int exit_code(int status);

// Writes all of data to fd; false if fd stops taking it.
bool write_fully(int fd, std::string_view data);

// The time figure replaced by <T>, once it has been checked to be a plain %g number.
std::string mask_time(const std::string& out);

// Everything written through the output layer while body runs, with a buffer of capacity bytes.
std::string captured_output(const std::function<void()>& body, std::size_t capacity);

// Every string of n digits whose prefixes all keep |ones - zeros| <= max, one per line, in
// increasing order, found by testing all 2^n strings.
std::string brute_force_listing(int n, int max);

// Names each case of a parameterised test after the case's own name field.
struct case_name {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return param.param.name;
    }
};

// Where two listings part: empty if they are the same, else the first line that differs in each.
std::string first_difference(std::string_view got, std::string_view expected);
