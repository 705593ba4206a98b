#include "output.h"
#include "sequence_lister.h"

#include <cstdint>

#ifdef _WIN32
#include <chrono>
#else
#include <time.h>
#endif

namespace {

// Milliseconds on a steady clock, which wall-clock adjustments never move. Elsewhere than on
// Windows, the C library's clock_gettime(2): then a program that reads its input and times its
// listing needs nothing of the C++ runtime's library, whose loading took 1.2 million
// instructions a run, as much as the whole listing takes at n = 16. Windows links its runtime in.
std::uint64_t steady_milliseconds() noexcept
{
#ifdef _WIN32
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
#endif
}

// Hundredths of a second on that clock.
std::uint64_t steady_centiseconds() noexcept
{
    return steady_milliseconds() / (1000 / TICKS_PER_SECOND);
}

const std::uint64_t program_start = steady_centiseconds();

}  // namespace

std::uint32_t read_ticks()
{
    return static_cast<std::uint32_t>(steady_centiseconds() - program_start);
}

void report_time(std::uint32_t start_ticks, std::uint32_t end_ticks)
{
    // Unsigned subtraction, so a counter that wraps between the readings still gives the span.
    const std::uint32_t elapsed = end_ticks - start_ticks;
    output_format("\nTime used = %g seconds.\n", static_cast<double>(elapsed) / TICKS_PER_SECOND);
}
