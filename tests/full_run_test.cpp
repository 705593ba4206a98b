// The largest run there is: n = 30 with maximum 30, 2^30 lines of 31 bytes, read back whole.

#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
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
    int in[2], out[2], err[2];
    ASSERT_TRUE(open_pipe(in));
    ASSERT_TRUE(open_pipe(out));
    ASSERT_TRUE(open_pipe(err));
#ifdef F_SETPIPE_SZ
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // a wider pipe moves the 33 GB in a fraction of the time
#endif
    const program_process process = start_program(in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    write_fully(in[1], "30 30\n");
    close(in[1]);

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
    while ((size = read_some(out[0], chunk, sizeof chunk)) > 0) {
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
    close(out[0]);
    close(err[0]);

    EXPECT_EQ(first_mismatch, -1);
    EXPECT_EQ(checked, lines);
    EXPECT_EQ(mask_time(from_text_mode(tail)),
              "n=30\n1073741824 sequences\nTime used = <T> seconds.\n");
    long peak_kib = 0;
    EXPECT_EQ(exit_code(wait_program(process, 600, &peak_kib)), 0);
    // Nothing is kept between lines: the memory stays small whatever the length of the listing.
    EXPECT_LE(peak_kib, 16 * 1024);
}

}  // namespace
