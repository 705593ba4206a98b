#include "write_cost.h"

#include "steady_clock.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int STANDARD_OUTPUT = 1;

}  // namespace

#ifdef _WIN32

// Never called there, where measure_write_ps makes no write: the default that it is declared with.
long system_empty_write(int) { return -1; }

std::uint64_t measure_write_ps(int, empty_write) { return 0; }

#else

long system_empty_write(int fd)
{
    const char nothing = 0;
    return static_cast<long>(::write(fd, &nothing, 0));
}

std::uint64_t measure_write_ps(int fd, empty_write write)
{
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISSOCK(status.st_mode))
        return 0;
    std::uint64_t least = UINT64_MAX;
    const std::uint64_t start = steady_ns();
    for (int made = 0; made < WRITE_MEASURES; ++made) {
        const std::uint64_t before = steady_ns();
        if (write(fd) < 0)
            return 0;
        const std::uint64_t after = steady_ns();
        least = after - before < least ? after - before : least;
        if (after - start >= WRITE_MEASURE_BOUND_NS)
            break;
    }
    return least * 1000;
}

#endif

// write(2) throws only to cancel a thread, and the program has none but its first.
std::uint64_t machine_write_ps = measure_write_ps(STANDARD_OUTPUT);  // NOLINT(cert-err58-cpp)
