// Shared by the tests: the built program run as a user would run it, output captured in-process,
// and an independent listing to compare with.
#pragma once

#include "output.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

// A started program: its process ID, or on Windows its process handle.
#ifdef _WIN32
using program_process = void*;
#else
using program_process = pid_t;
#endif

// The descriptor that the output layer writes to unless it is told otherwise.
inline constexpr int STANDARD_OUTPUT = 1;

// The two lines that every run begins with.
inline const std::string BANNER =
    "This program lists all sequences of n 0/1 numbers such that\n"
    "at each t=1,...n, |#1(t) - #0(t)| <= 2.\n";

// What a finished run of the program left behind.
struct program_run {
    std::string out;  // on Windows, with each "\r\n" that the C runtime writes read back as "\n"
    std::string err;
    int status = -1;  // as wait_program reports it
};

#ifndef _WIN32
// Replaces this process with the program and the given arguments, started through the emulator
// where the build is for another machine.
[[noreturn]] void exec_program(const std::vector<std::string>& arguments = {});
#endif

// Runs the program with input on standard input and the given arguments; standard output and
// standard error are collected. Fails the test if the run takes longer than a minute.
program_run run_program(std::string_view input, const std::vector<std::string>& arguments = {});

// Starts the program on the given descriptors, which it gets as its only ones. A negative out_fd
// starts it with standard output closed; ignore_sigpipe starts it with SIGPIPE ignored, as some
// shells and services do (Windows has no SIGPIPE).
program_process start_program(int in_fd, int out_fd, int err_fd, bool ignore_sigpipe = false,
                              const std::vector<std::string>& arguments = {});

// Waits for the program to end, at most timeout_seconds; a program still running then is killed
// and the test fails. Returns its status: waitpid's, or on Windows the exit code. Gives the peak
// resident memory in KiB through peak_kib if it is given.
int wait_program(program_process process, int timeout_seconds, long* peak_kib = nullptr);

// The exit code of a normal exit, or -1 for a process that did not exit by itself.
int exit_code(int status);

// Opens a pipe, ends[0] to read and ends[1] to write, without any text translation; false if it
// cannot.
bool open_pipe(int ends[2]);

#ifndef _WIN32
// Opens a pseudo-terminal: controller, the side that a terminal emulator holds, and terminal, the
// side that a program reads and writes; false where none can be had. Not on Windows.
bool open_terminal(int& controller, int& terminal);
#endif

// Reads at most size bytes from fd into data: the bytes read, 0 at the end, negative on error.
long read_some(int fd, char* data, std::size_t size);

// Writes all of data to fd; false if fd stops taking it.
bool write_fully(int fd, std::string_view data);

// The null device, open for writing, for listings too long to keep; negative where it cannot be.
int open_null_device();

// Everything that fd gives until its end; fd is then closed.
std::string read_all(int fd);

// The program's text as written on Linux: on Windows the C runtime's text mode writes each "\n"
// as "\r\n", and this turns them back, failing the test at a line end without its "\r".
std::string from_text_mode(std::string text);

// Text as the program writes it: on Windows with "\r\n" for each "\n".
std::string to_text_mode(std::string_view text);

// The time figure replaced by <T>, once it has been checked to be a plain %g number.
std::string mask_time(const std::string& out);

// Everything written through the output layer while body runs, with a buffer of capacity bytes,
// taken whole by a write call of its own, in memory; the calls are counted as any others.
std::string captured_output(const std::function<void()>& body, std::size_t capacity);

// Every string of n digits that begins with prefix and whose prefixes all keep
// |ones - zeros| <= max, one per line, in increasing order, found by testing every string.
std::string brute_force_listing(int n, int max, const std::string& prefix = "");

// A program started on pipes, its input written and closed: its process and the read ends of its
// standard output and standard error.
struct started_program {
    program_process process;
    int out;
    int err;
};

// Starts the program with input on standard input, a few bytes that fit a pipe, and the given
// arguments; out is negative where the pipes cannot be made.
started_program start_with_input(std::string_view input,
                                 const std::vector<std::string>& arguments = {});

// Names each case of a parameterised test after the case's own name field.
struct case_name {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return param.param.name;
    }
};

#ifndef _WIN32
// While it lives, interrupts this process every millisecond with SIGALRM, whose handler asks for
// no call to be restarted, so that a call that blocks fails with EINTR or returns short; then
// stops, and puts back the signal's action. Not on Windows, which has no such signals or timers.
class interrupting_timer {
  public:
    interrupting_timer();
    ~interrupting_timer();
    interrupting_timer(const interrupting_timer&) = delete;
    interrupting_timer& operator=(const interrupting_timer&) = delete;

    // The interruptions so far.
    static int interruptions();

    // Keeps the interruptions off the calling thread: for the thread that feeds or drains the one
    // that is interrupted.
    static void spare_this_thread();

  private:
    struct sigaction previous_ {};
};
#endif

// Where two listings part: empty if they are the same, else the first line that differs in each.
std::string first_difference(std::string_view got, std::string_view expected);

// The kind of a write call, as the tests' traces name it.
std::string name_of(call_kind calls);

#ifdef __linux__
// One mapping of this process's memory, as /proc/self/smaps reports it.
struct memory_mapping {
    std::uintptr_t first;  // the address of its first byte
    std::uintptr_t end;  // the address just past its last byte
    long long huge_page_bytes;  // backed by huge pages ("AnonHugePages")
    std::vector<std::string> flags;  // "VmFlags": "hg" where huge pages were advised, "nh" small
};

// Every mapping of a process's memory, in order of address: of this one, "self", or of the one
// with that process ID; none where the system reports none.
std::vector<memory_mapping> memory_mappings(const std::string& process = "self");
#endif
