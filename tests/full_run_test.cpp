// The largest run there is: n = 30 with maximum 30, 2^30 lines of 31 bytes, read back whole.

#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Steps a line of binary digits on to the next number.
void step(char* digits, std::size_t count)
{
    for (std::size_t place = count; place-- > 0;) {
        if (digits[place] == '0') {
            digits[place] = '1';
            return;
        }
        digits[place] = '0';
    }
}

TEST(full_run, lists_every_30_digit_string_in_counting_order)
{
#ifdef SEQUENCE_LISTER_SLOW_BUILD
    GTEST_SKIP() << "33 GB through the sanitizers or an emulator takes too long";
#endif
    // Through the pipe as the program widens it, as a user's reader gets it.
    const auto [process, out, err] = start_with_input("30 30\n");

    const std::string head =
        to_text_mode(BANNER + "Input n = \nInput maximum |#1(t) - #0(t)| = \n");
    constexpr std::size_t digits = 30;
    constexpr long lines = 1L << 30;

    // Line i is i in binary: the expected line is kept as a counter and stepped in place.
    std::string expected = std::string(digits, '0') + to_text_mode("\n");
    const std::size_t width = expected.size();
    bool head_seen = false;
    long checked = 0;
    long first_mismatch = -1;
    std::string pending;  // bytes that do not yet make a whole expected piece
    std::string tail;
    static char chunk[1 << 20];
    long size;
    while ((size = read_some(out, chunk, sizeof chunk)) > 0) {
        std::string_view data(chunk, static_cast<std::size_t>(size));
        if (!head_seen) {  // the head may end exactly where a read does
            const std::size_t take = std::min(head.size() - pending.size(), data.size());
            pending.append(data.substr(0, take));
            data.remove_prefix(take);
            if (pending.size() < head.size())
                continue;
            ASSERT_EQ(pending, head);
            pending.clear();
            head_seen = true;
        }
        while (checked < lines && !data.empty()) {
            if (pending.empty() && data.size() >= width) {
                if (first_mismatch < 0 && std::memcmp(data.data(), expected.data(), width) != 0)
                    first_mismatch = checked;
                data.remove_prefix(width);
            } else {
                const std::size_t take = std::min(width - pending.size(), data.size());
                pending.append(data.substr(0, take));
                data.remove_prefix(take);
                if (pending.size() < width)
                    break;
                if (first_mismatch < 0 && std::memcmp(pending.data(), expected.data(), width) != 0)
                    first_mismatch = checked;
                pending.clear();
            }
            ++checked;
            step(expected.data(), digits);
        }
        tail.append(data);
    }
    close(out);
    close(err);

    EXPECT_EQ(first_mismatch, -1);
    EXPECT_EQ(checked, lines);
    EXPECT_EQ(mask_time(from_text_mode(tail)),
              "n=30\n1073741824 sequences\nTime used = <T> seconds.\n");
    long peak_kib = 0;
    EXPECT_EQ(exit_code(wait_program(process, 600, &peak_kib)), 0);
    // Nothing is kept between lines: the memory stays small whatever the length of the listing.
    EXPECT_LE(peak_kib, 16 * 1024);
}

TEST(full_run, prints_every_byte_at_length_24)
{
    // 2^24 lines of 25 bytes, 26 with "\r\n" on Windows, through the whole program: its count
    // of bytes, which no line short or doubled would keep, and how it ends. Quick enough under
    // the sanitizers and an emulator.
    const auto [process, out, err] = start_with_input("24 24\n");
    long long bytes = 0;
    std::string tail;
    static char chunk[1 << 20];
    long size;
    while ((size = read_some(out, chunk, sizeof chunk)) > 0) {
        bytes += size;
        tail.append(chunk, static_cast<std::size_t>(size));
        if (tail.size() > 4096)
            tail.erase(0, tail.size() - 4096);
    }
    close(out);
    EXPECT_EQ(read_all(err), "");
    EXPECT_EQ(exit_code(wait_program(process, 600)), 0);
    // The last line, then the summary; the bytes are the texts around the listing and its lines.
    const std::string last_line = to_text_mode(std::string(24, '1') + "\n");
    const std::string summary = to_text_mode("n=24\n16777216 sequences\nTime used = ");
    const std::size_t at = tail.rfind(last_line + summary);
    ASSERT_NE(at, std::string::npos) << tail;
    EXPECT_TRUE(tail.ends_with(to_text_mode(" seconds.\n"))) << tail;
    const std::string head =
        to_text_mode(BANNER + "Input n = \nInput maximum |#1(t) - #0(t)| = \n");
    const auto after_listing = static_cast<long long>(tail.size() - at - last_line.size());
    EXPECT_EQ(bytes,
              static_cast<long long>(head.size() + (last_line.size() << 24)) + after_listing);
}

}  // namespace
