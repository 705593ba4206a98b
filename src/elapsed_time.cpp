#include "output.h"
#include "sequence_lister.h"

#include "steady_clock.h"

#include <cstdint>

namespace {

// Hundredths of a second on the steady clock.
std::uint64_t steady_centiseconds() noexcept
{
    return steady_ns() / (1'000'000'000 / TICKS_PER_SECOND);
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
