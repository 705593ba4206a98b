// The time line and the tick counter behind it.

#include "output.h"
#include "sequence_lister.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

struct time_case {
    std::uint32_t start;
    std::uint32_t end;
    const char* figure;
};

TEST(report_time, prints_the_span_in_seconds)
{
    const time_case cases[] = {
        {0, 0, "0"},
        {7, 7, "0"},  // both readings in one hundredth
        {100, 101, "0.01"},
        {0, 123, "1.23"},
        {0, 150, "1.5"},
        {5, 6005, "60"},
        {0, 12345678, "123457"},  // six significant digits
        {0, 100000000, "1e+06"},
        {0xFFFFFFFFu, 0, "0.01"},  // the counter wrapped between the readings
        {0xFFFFFF9Cu, 50, "1.5"},
    };
    for (const time_case& c : cases) {
        EXPECT_EQ(captured_output([&] { report_time(c.start, c.end); }, OUTPUT_CAPACITY),
                  to_text_mode(std::string("\nTime used = ") + c.figure + " seconds.\n"))
            << c.start << " to " << c.end;
    }
}

TEST(read_ticks, counts_real_time_in_hundredths)
{
    // Sleeping takes no processor time, so a processor-time clock would not move here. The span
    // between the readings lies between what an independent clock saw inside them and around
    // them, give or take where the milliseconds and hundredths fall: a counter of another unit is
    // far outside, however long a loaded machine makes the sleep.
    using clock = std::chrono::steady_clock;
    const clock::time_point before_start = clock::now();
    const std::uint32_t start = read_ticks();
    const clock::time_point after_start = clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const clock::time_point before_end = clock::now();
    const std::uint32_t end = read_ticks();
    const clock::time_point after_end = clock::now();

    const auto hundredths = [](clock::duration span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 10;
    };
    const auto elapsed = static_cast<long long>(end - start);
    EXPECT_GE(elapsed, hundredths(before_end - after_start) - 1);
    EXPECT_LE(elapsed, hundredths(after_end - before_start) + 2);
    EXPECT_GE(elapsed, 11);
}

}  // namespace
