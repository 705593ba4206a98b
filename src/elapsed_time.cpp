#include "output.h"
#include "sequence_lister.h"

#include <chrono>

namespace {

// Hundredths of a second on the steady clock, which wall-clock adjustments never move.
std::uint64_t steady_centiseconds() noexcept
{
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch);
    return static_cast<std::uint64_t>(milliseconds.count()) / (1000 / TICKS_PER_SECOND);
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
