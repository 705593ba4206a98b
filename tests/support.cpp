/*
 * Starts the program under test with standard streams chosen by the test, feeds and drains those
 * streams, and turns what comes back into text and an exit code that can be compared. A run goes
 * from start_with_input, which makes the pipes and writes the input, to read_all on both outputs
 * and wait_program, which ends the process's use. Separate versions for Windows and POSIX lie
 * under the shared helpers. Beside them, output can be captured inside this process, expected
 * listings are built by brute force, and a timer interrupts system calls. The write function and
 * the interruption count are shared by the whole process, so captures must not overlap.
 */
#include "support.h"

#include "output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__) || defined(__NetBSD__) || defined(__OpenBSD__)
#include <util.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <libutil.h>
#else
#include <pty.h>
#endif
#endif

namespace {

// The command that starts the program, and then the arguments.
std::vector<std::string> command_words(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{SEQUENCE_LISTER_COMMAND};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

#ifndef _WIN32
// The tests write to programs that may have stopped reading: a pipe gone is then a failed write,
// not the end of the test. The programs themselves start with SIGPIPE as each test says.
const bool broken_pipes_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
#endif

}  // namespace

#ifdef _WIN32

// The flag for SIGPIPE has no effect here, so it is left unnamed. The caller owns the returned
// process handle until wait_program closes it.
program_process start_program(int in_fd, int out_fd, int err_fd, bool,
                              const std::vector<std::string>& arguments)
{
    // The words quoted, as the C runtime splits a command line; none of them holds a quote.
    std::string command_line;
    for (const std::string& word : command_words(arguments))
        command_line += (command_line.empty() ? "\"" : " \"") + word + "\"";

    // The program inherits the three handles it is given and no other descriptor of this process:
    // open_pipe makes every end uninheritable.
    HANDLE given[3] = {nullptr, nullptr, nullptr};
    const int fds[3] = {in_fd, out_fd, err_fd};
    for (int i = 0; i < 3; ++i) {
        // A negative descriptor leaves its handle null, so the program starts without that stream.
        // The duplicates are made inheritable, unlike the ends they copy.
        if (fds[i] >= 0)
            DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fds[i])),
                            GetCurrentProcess(), &given[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = given[0];
    startup.hStdOutput = given[1];
    startup.hStdError = given[2];
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &started);
    // This process must drop its inheritable duplicates: a write end kept open here would keep a
    // reader of the pipe from ever seeing its end.
    for (const HANDLE handle : given)
        if (handle != nullptr)
            CloseHandle(handle);
    EXPECT_TRUE(ok) << "CreateProcess failed for " << command_line << ": " << GetLastError();
    if (!ok)
        return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

int wait_program(program_process process, int timeout_seconds, long* peak_kib)
{
    if (process == nullptr)
        return -1;
    int status = -1;
    // Termination is only requested by TerminateProcess, so a second wait sees the process gone
    // before its handle is used further. The status then stays -1.
    if (WaitForSingleObject(process, static_cast<DWORD>(timeout_seconds) * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process, 255);
        WaitForSingleObject(process, INFINITE);
        ADD_FAILURE() << "the program was still running after " << timeout_seconds << " s";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        status = static_cast<int>(code);
    }
    // Memory counters can still be read after the process has ended, but only while its handle is
    // open, so this comes before CloseHandle.
    PROCESS_MEMORY_COUNTERS memory{};
    if (peak_kib != nullptr && K32GetProcessMemoryInfo(process, &memory, sizeof memory))
        *peak_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process);
    return status;
}

int exit_code(int status) { return status; }

// Binary mode keeps carriage returns as the program wrote them, which from_text_mode relies on to
// check line ends.
bool open_pipe(int ends[2]) { return _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }

long read_some(int fd, char* data, std::size_t size)
{
    // The C runtime takes an unsigned count and refuses one above INT_MAX; a larger request is cut
    // down and simply gives a shorter read.
    return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

namespace {

long write_some(int fd, const char* data, std::size_t size)
{
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

}  // namespace

#else

// Does not return: either the program replaces this process, or it exits with 127, as a shell does
// for a command not found. _exit leaves out the exit handlers and stdio buffers copied from the
// parent by fork.
void exec_program(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = command_words(arguments);
    // These pointers lead into the strings of words, which must stay unchanged until execvp.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

program_process start_program(int in_fd, int out_fd, int err_fd, bool ignore_sigpipe,
                              const std::vector<std::string>& arguments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, STDIN_FILENO);
        // A negative out_fd starts the program with standard output closed, not merely sent
        // nowhere.
        if (out_fd < 0)
            close(STDOUT_FILENO);
        else
            dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // Pipe ends copied by fork are closed here. If the program kept the write end of its own
        // input, it would never see that input end.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // An ignored signal stays ignored across exec, and this process ignores SIGPIPE, so the
        // default has to be put back explicitly.
        signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        exec_program(arguments);
    }
    EXPECT_GT(pid, 0) << "fork failed";
    return pid;
}

int wait_program(program_process pid, int timeout_seconds, long* peak_kib)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    rusage usage{};
    // With WNOHANG, wait4 gives 0 while the program still runs, so the loop polls every 2 ms until
    // the deadline.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child is still waited for, so that it does not remain as a zombie.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program was still running after " << timeout_seconds << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (peak_kib != nullptr) {
#ifdef __APPLE__
        *peak_kib = usage.ru_maxrss / 1024;  // bytes on macOS
#else
        *peak_kib = usage.ru_maxrss;  // KiB on Linux and the BSDs
#endif
    }
    return status;
}

// Gives -1 both for a run that timed out and for a program ended by a signal, so neither can pass
// for an exit code.
int exit_code(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool open_pipe(int ends[2]) { return pipe(ends) == 0; }

bool open_terminal(int& controller, int& terminal)
{
    return openpty(&controller, &terminal, nullptr, nullptr, nullptr) == 0;
}

long read_some(int fd, char* data, std::size_t size) { return read(fd, data, size); }

namespace {

long write_some(int fd, const char* data, std::size_t size) { return write(fd, data, size); }

}  // namespace

#endif

// One write may take only part of the data: if 4 bytes of "20 20\n" are taken, the next call gets
// "0\n". An interrupted write is repeated; any other failure, or a write of nothing, gives false.
bool write_fully(int fd, std::string_view data)
{
    while (!data.empty()) {
        const long written = write_some(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int open_null_device()
{
#ifdef _WIN32
    return open("NUL", O_WRONLY | O_BINARY);
#else
    return open("/dev/null", O_WRONLY);
#endif
}

// Takes over fd and closes it. A read error other than an interruption ends the text, and what
// arrived before it is returned.
std::string read_all(int fd)
{
    std::string text;
    char chunk[65536];
    long size;
    while ((size = read_some(fd, chunk, sizeof chunk)) != 0) {
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            break;
        text.append(chunk, static_cast<std::size_t>(size));
    }
    close(fd);
    return text;
}

// On Windows "a\r\nb" becomes "a\nb", and a bare "\n" fails the test; elsewhere the text passes
// through unchanged.
std::string from_text_mode(std::string text)
{
#ifdef _WIN32
    std::string lines;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'))
            ADD_FAILURE() << "a line end without its carriage return at byte " << at;
        lines += text[at];
    }
    return lines;
#else
    return text;
#endif
}

std::string to_text_mode(std::string_view text)
{
#ifdef _WIN32
    std::string written;
    for (const char c : text) {
        if (c == '\n')
            written += '\r';
        written += c;
    }
    return written;
#else
    return std::string(text);
#endif
}

program_run run_program(std::string_view input, const std::vector<std::string>& arguments)
{
    // All the input is written before the reader threads exist, so it must be input the program
    // can take without first having its output drained.
    const started_program started = start_with_input(input, arguments);
    if (started.out < 0)
        return {};
    // Both streams are read as they come, so that neither fills its pipe and stalls the program;
    // a program that does not end in a minute is killed, which ends them.
    program_run run;
    std::thread out_reader([&] { run.out = from_text_mode(read_all(started.out)); });
    std::thread err_reader([&] { run.err = from_text_mode(read_all(started.err)); });
    run.status = wait_program(started.process, 60);
    // The threads write into run, so both must have finished before it is returned.
    out_reader.join();
    err_reader.join();
    return run;
}

std::string mask_time(const std::string& out)
{
    // The pattern also checks the number's form: "0", "12" and "0.25" are masked, while "0.50" or
    // "007" stays as it is and shows up as a difference in the comparison.
    static const std::regex time_line(R"(Time used = (0|[1-9][0-9]*)(\.[0-9]*[1-9])? seconds\.)");
    return std::regex_replace(out, time_line, "Time used = <T> seconds.");
}

namespace {

// Where the write call of captured_output puts what it is given.
std::string* captured = nullptr;

// A write call that takes every piece whole, into captured: no system call, so that listings of
// many small calls are quick to capture, under an emulator too.
std::ptrdiff_t capture_write(int, const iovec* pieces, std::size_t count)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        captured->append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        bytes += pieces[i].iov_len;
    }
    return static_cast<std::ptrdiff_t>(bytes);
}

}  // namespace

std::string captured_output(const std::function<void()>& body, std::size_t capacity)
{
    output_redirect(STANDARD_OUTPUT, capacity);  // what was buffered goes where it was bound
    std::string text;
    captured = &text;
    const write_call previous = output_use_write_call(capture_write);
    body();
    // The flush must come before the old write call returns, or lines still buffered from body
    // would miss the captured text.
    output_flush();
    output_use_write_call(previous);
    captured = nullptr;
    output_redirect(STANDARD_OUTPUT, OUTPUT_CAPACITY);
    return text;
}

// Tries every ending of the prefix and keeps the lines where no beginning has counts of ones and
// zeros differing by more than max. For n = 3 and max = 1, 001 is dropped because 00 reaches -2,
// while 010 runs through -1, 0, -1 and stays.
std::string brute_force_listing(int n, int max, const std::string& prefix)
{
    std::string listing;
    int imbalance = 0;
    for (const char digit : prefix) {
        imbalance += digit == '1' ? 1 : -1;
        if (imbalance < -max || imbalance > max)
            return listing;
    }
    const int rest = n - static_cast<int>(prefix.size());
    // The prefix must not be longer than n, and rest must be below the width of unsigned long for
    // the shift to be defined. Counting upwards, with the highest bit as the first digit, gives
    // the lines in lexicographic order.
    for (unsigned long bits = 0; bits < (1ul << rest); ++bits) {
        std::string line = prefix;
        int after = imbalance;
        bool within = true;
        for (int place = rest - 1; place >= 0; --place) {
            const bool one = (bits >> place) & 1;
            line += one ? '1' : '0';
            after += one ? 1 : -1;
            within = within && after >= -max && after <= max;
        }
        if (within)
            listing += line + '\n';
    }
    return listing;
}

// The caller receives the process, to pass to wait_program, and the read ends of both outputs, to
// close or hand to read_all. After a pipe failure both descriptors are -1.
started_program start_with_input(std::string_view input, const std::vector<std::string>& arguments)
{
    int in[2], out[2], err[2];
    if (!open_pipe(in) || !open_pipe(out) || !open_pipe(err)) {
        ADD_FAILURE() << "pipe failed";
        return {{}, -1, -1};
    }
    const program_process process = start_program(in[0], out[1], err[1], false, arguments);
    // Only the program may hold these ends now; with out[1] or err[1] still open here, read_all
    // would wait forever.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    write_fully(in[1], input);
    // Closing the write end is what gives the program the end of its input.
    close(in[1]);
    return {process, out[0], err[0]};
}

std::string name_of(call_kind calls)
{
    return calls == call_kind::gathered ? "gathered" : "contiguous";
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

#ifndef _WIN32
namespace {

// Counts over the whole process and is not reset by a new timer. It is atomic because the handler
// changes it while other code may read it.
std::atomic<int> timer_interruptions{0};

void count_interruption(int) { ++timer_interruptions; }

}  // namespace

interrupting_timer::interrupting_timer()
{
    // The flags stay zero, so SA_RESTART is not set and a blocked read returns with EINTR instead
    // of being resumed by the system.
    struct sigaction action {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(SIGALRM, &action, &previous_), 0);
    itimerval every_millisecond{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_millisecond, nullptr);
}

interrupting_timer::~interrupting_timer()
{
    itimerval off{};
    // The timer stops before the old handler returns: by default SIGALRM ends the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
}

int interrupting_timer::interruptions() { return timer_interruptions.load(); }

void interrupting_timer::spare_this_thread()
{
    // The alarm is sent to the process and may land in any thread that does not block it. Blocking
    // it in helper threads leaves it to the thread whose reads are to be interrupted.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}
#endif

#ifdef __linux__
std::vector<memory_mapping> memory_mappings(const std::string& process)
{
    std::ifstream report("/proc/" + process + "/smaps");
    std::vector<memory_mapping> mappings;
    for (std::string line; std::getline(report, line);) {
        std::istringstream fields(line);
        memory_mapping mapping{};
        char dash = 0;
        // A mapping's first line starts with two hexadecimal addresses joined by a dash; the lines
        // after it describe that mapping. "AnonHugePages:" also begins with a hexadecimal digit,
        // but then comes "n" and no address, so it is not taken for a new mapping.
        if (fields >> std::hex >> mapping.first >> dash >> mapping.end && dash == '-') {
            mappings.push_back(mapping);
            continue;
        }
        if (mappings.empty())
            continue;
        const std::size_t colon = line.find(':');
        std::istringstream value(line.substr(colon + 1));
        if (line.rfind("AnonHugePages:", 0) == 0) {
            value >> mappings.back().huge_page_bytes;
            // The report counts in kB: 2048 becomes 2097152 bytes.
            mappings.back().huge_page_bytes *= 1024;
        } else if (line.rfind("VmFlags:", 0) == 0) {
            for (std::string flag; value >> flag;)
                mappings.back().flags.push_back(flag);
        }
    }
    return mappings;
}
#endif
