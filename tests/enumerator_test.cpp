// The listing itself: every qualifying sequence, once, in increasing order, with its count.

#include "output.h"
#include "sequence_lister.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <unistd.h>

namespace {

struct listing {
    std::string text;
    std::int32_t count;
};

listing list_all(std::int32_t n, std::int32_t max, std::size_t capacity = OUTPUT_CAPACITY)
{
    sequence_length = n;
    max_imbalance = max;
    sequence_count = 0;
    std::int32_t digits[DIGIT_SLOTS];
    const std::string text = captured_output([&] { list_sequences(digits, 1, 0); }, capacity);
    return {text, sequence_count};
}

TEST(enumerator, matches_brute_force_for_every_small_length_and_maximum)
{
    for (int n = 1; n <= 16; ++n) {
        for (int max = 1; max <= n; ++max) {
            SCOPED_TRACE("n=" + std::to_string(n) + " max=" + std::to_string(max));
            const std::string expected = brute_force_listing(n, max);
            const listing got = list_all(n, max);
            ASSERT_EQ(first_difference(got.text, expected), "");
            const std::size_t width = static_cast<std::size_t>(n) + 1;
            EXPECT_EQ(static_cast<std::size_t>(got.count), expected.size() / width);
        }
    }
}

TEST(enumerator, counts_match_the_table)
{
    // Rows: the maximum, from 1; columns: n, from 1; zero where max > n.
    const int counts[4][8] = {
        {2, 2, 4, 4, 8, 8, 16, 16},
        {0, 4, 6, 12, 18, 36, 54, 108},
        {0, 0, 8, 14, 28, 48, 96, 164},
        {0, 0, 0, 16, 30, 60, 110, 220},
    };
    for (int max = 1; max <= 4; ++max)
        for (int n = max; n <= 8; ++n)
            EXPECT_EQ(list_all(n, max).count, counts[max - 1][n - 1]) << "n=" << n << " max=" << max;
}

TEST(enumerator, lists_the_documented_examples)
{
    EXPECT_EQ(list_all(1, 1).text, "0\n1\n");
    EXPECT_EQ(list_all(4, 1).text, "0101\n0110\n1001\n1010\n");
    EXPECT_EQ(list_all(3, 2).text, "001\n010\n011\n100\n101\n110\n");
    EXPECT_EQ(list_all(3, 3).text, "000\n001\n010\n011\n100\n101\n110\n111\n");
    const listing five = list_all(5, 2);
    EXPECT_EQ(five.count, 18);
    EXPECT_TRUE(five.text.starts_with("00101\n"));
    EXPECT_TRUE(five.text.ends_with("11010\n"));
}

TEST(enumerator, output_is_the_same_across_every_buffer_boundary)
{
    // Small buffers put the flushes inside lines' blocks at every offset.
    for (const std::size_t capacity : {32, 33, 47, 64, 100, 257, 1000, 4096, 65537}) {
        for (const auto& [n, max] : {std::pair{16, 16}, {16, 3}, {13, 13}, {9, 2}, {2, 1}}) {
            SCOPED_TRACE("capacity=" + std::to_string(capacity) + " n=" + std::to_string(n) +
                         " max=" + std::to_string(max));
            const std::string got = list_all(n, max, capacity).text;
            ASSERT_EQ(first_difference(got, brute_force_listing(n, max)), "");
        }
    }
}

// The first and the last line of a listing too large to keep, read as it is written.
struct ends {
    std::string first;
    std::string last;
    std::int32_t count;
};

ends list_ends(std::int32_t n, std::int32_t max)
{
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    const std::size_t width = static_cast<std::size_t>(n) + 1;
    ends seen{};
    std::thread reader([&] {
        std::string window;  // the tail of what has arrived, at least the last whole line
        char chunk[1 << 16];
        ssize_t size;
        while ((size = read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
            window.append(chunk, static_cast<std::size_t>(size));
            if (seen.first.empty() && window.size() >= width)
                seen.first = window.substr(0, width);
            if (window.size() > 4 * width)
                window.erase(0, window.size() - 2 * width);
        }
        if (window.size() >= width)
            seen.last = window.substr(window.size() - width);
    });
    sequence_length = n;
    max_imbalance = max;
    sequence_count = 0;
    std::int32_t digits[DIGIT_SLOTS];
    output_redirect(pipe_ends[1], OUTPUT_CAPACITY);
    list_sequences(digits, 1, 0);
    output_redirect(STDOUT_FILENO, OUTPUT_CAPACITY);
    close(pipe_ends[1]);
    reader.join();
    close(pipe_ends[0]);
    seen.count = sequence_count;
    return seen;
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(enumerator, begins_and_ends_right_at_length_30)
{
    const ends one = list_ends(30, 1);
    EXPECT_EQ(one.first, repeat("01", 15) + "\n");
    EXPECT_EQ(one.last, repeat("10", 15) + "\n");
    EXPECT_EQ(one.count, 1 << 15);

    const ends two = list_ends(30, 2);
    EXPECT_EQ(two.first, "00" + repeat("10", 14) + "\n");
    EXPECT_EQ(two.last, "11" + repeat("01", 14) + "\n");
    EXPECT_EQ(two.count, 4 * 4782969);  // 4 * 3^14
}

TEST(enumerator, keeps_counting_on_top_of_the_count_so_far)
{
    sequence_length = 3;
    max_imbalance = 1;
    sequence_count = 10;
    std::int32_t digits[DIGIT_SLOTS];
    captured_output([&] { list_sequences(digits, 1, 0); }, OUTPUT_CAPACITY);
    EXPECT_EQ(sequence_count, 14);
}

}  // namespace
