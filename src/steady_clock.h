// The steady clock that the program reads, which wall-clock adjustments never move. Elsewhere
// than on Windows, the C library's clock_gettime(2): then a program that reads its input and
// times its listing needs nothing of the C++ runtime's library, whose loading took 1.2 million
// instructions a run, as much as the whole listing takes at n = 16. Windows links its runtime in.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <chrono>
#else
#include <time.h>
#endif

// Nanoseconds on that clock, from some start of its own.
[[nodiscard]] inline std::uint64_t steady_ns() noexcept
{
#ifdef _WIN32
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_start).count());
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec);
#endif
}
