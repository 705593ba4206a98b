// The rule of a call that takes only bytes lying one after another, as Windows makes every call
// and as the plan counts them: a fault here makes each call on Windows other than the plan
// reckons it, and the listing is still right, so only these cases see it.

#include "output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t KiB = 1024;

// A piece at an offset into one memory.
struct piece_at {
    std::size_t offset;
    std::size_t bytes;
};

// The calls that the writer makes of the pieces, one after another, as write_all makes them when
// each call takes all that it is offered: each from the pieces that the last one left.
std::vector<contiguous_call> calls_made(const std::vector<piece_at>& pieces)
{
    static char memory[8 << 20];
    std::vector<iovec> left;
    for (const piece_at& p : pieces)
        left.push_back({memory + p.offset, p.bytes});
    std::vector<contiguous_call> calls;
    std::size_t first = 0;
    while (first < left.size()) {
        const contiguous_call call = contiguous_call_of(left.data() + first, left.size() - first);
        calls.push_back(call);
        for (std::size_t taken = call.bytes; taken > 0;) {
            const std::size_t take = std::min(taken, left[first].iov_len);
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + take;
            left[first].iov_len -= take;
            taken -= take;
            if (left[first].iov_len == 0)
                ++first;
        }
        while (first < left.size() && left[first].iov_len == 0)
            ++first;
    }
    return calls;
}

// The calls and the bytes copied first that the rule counts for the pieces, as one batch.
contiguous_calls counted(const std::vector<piece_at>& pieces)
{
    contiguous_calls rule;
    for (const piece_at& p : pieces)
        rule.piece(p.offset, p.bytes);
    rule.end_batch();
    return rule;
}

std::string text_of(const std::vector<contiguous_call>& calls)
{
    std::string text;
    for (const contiguous_call& c : calls)
        text += std::to_string(c.bytes) + (c.staged ? " copied, " : " in place, ");
    return text;
}

TEST(contiguous_calls, are_made_as_the_rule_says_at_its_limits)
{
    // Pieces one after another go out in place where they come to STAGED_PIECE bytes, or are all
    // that is left; otherwise they are copied into one block, up to STAGING_BYTES or the next
    // piece of STAGED_PIECE bytes or more. Each limit from both sides, and what the plan counts
    // is what the writer makes.
    constexpr std::size_t staged = STAGED_PIECE;
    constexpr std::size_t block = STAGING_BYTES;
    const struct {
        const char* name;
        std::vector<piece_at> pieces;
        std::vector<contiguous_call> calls;
    } cases[] = {
        {"one short piece, all that is left", {{0, 100}}, {{100, false}}},
        {"short pieces one after another, all that is left",
         {{0, 100}, {100, 200}, {300, 50}},
         {{350, false}}},
        {"held pieces of exactly STAGED_PIECE bytes go alone",
         {{0, staged - 8}, {staged - 8, 8}, {staged + 100, 10}},
         {{staged, false}, {10, false}}},
        {"held pieces a byte short of it are copied",
         {{0, staged - 9}, {staged - 9, 8}, {staged + 100, 10}},
         {{staged - 1 + 10, true}}},
        {"a piece of STAGED_PIECE bytes ends the block before it",
         {{0, 1000}, {2000, 1000}, {4000, staged}, {4000 + staged + 1, 10}},
         {{2000, true}, {staged, false}, {10, false}}},
        {"a piece a byte shorter is copied with it",
         {{0, 1000}, {2000, 1000}, {4000, staged - 1}},
         {{2000 + staged - 1, true}}},
        {"a block fills to STAGING_BYTES, and its last piece goes on in the next call",
         [] {
             std::vector<piece_at> apart;
             for (std::size_t at = 0; at < 10; ++at)
                 apart.push_back({at * 40 * KiB, 30 * KiB});
             return apart;
         }(),
         {{block, true}, {300 * KiB - block, true}}},
        {"a block's last piece goes on in place with the pieces that follow it",
         [] {
             std::vector<piece_at> apart;
             for (std::size_t at = 0; at < 9; ++at)
                 apart.push_back({at * 40 * KiB, 30 * KiB});
             // 270 KiB so far; the ninth piece's last 14 KiB and 20 KiB after it: 34 KiB.
             apart.push_back({8 * 40 * KiB + 30 * KiB, 20 * KiB});
             apart.push_back({2 << 20, 10});
             return apart;
         }(),
         {{block, true}, {34 * KiB, false}, {10, false}}},
        {"a block of exactly STAGING_BYTES, and nothing left over",
         [] {
             std::vector<piece_at> apart;
             for (std::size_t at = 0; at < 16; ++at)
                 apart.push_back({at * 20 * KiB, 16 * KiB});
             return apart;
         }(),
         {{block, true}}},
        {"a byte past the block",
         [] {
             std::vector<piece_at> apart;
             for (std::size_t at = 0; at < 16; ++at)
                 apart.push_back({at * 20 * KiB, 16 * KiB});
             apart.push_back({1 << 20, 1});
             return apart;
         }(),
         {{block, true}, {1, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<contiguous_call> made = calls_made(c.pieces);
        EXPECT_EQ(text_of(made), text_of(c.calls));
        const contiguous_calls rule = counted(c.pieces);
        std::uint64_t copied = 0;
        for (const contiguous_call& call : made)
            copied += call.staged ? call.bytes : 0;
        EXPECT_EQ(rule.calls(), made.size());
        EXPECT_EQ(rule.staged_bytes(), copied);
    }
}

TEST(contiguous_calls, make_of_pieces_apart_what_they_make_one_by_one)
{
    // The plan takes the runs between a prefix's first and last together, gathered once: the
    // calls and the bytes copied must be those of the same pieces taken one at a time, whatever
    // was held or copied before them, since another piece always follows them. Random pieces
    // about STAGED_PIECE and the block, in batches that begin adjacent and apart.
    std::mt19937 random(20270101);
    const auto size = [&random] {
        switch (random() % 4) {
        case 0:
            return std::size_t{1} + random() % 100;
        case 1:
            return STAGED_PIECE - 2 + random() % 4;
        case 2:
            return std::size_t{1} + random() % (2 * STAGED_PIECE);
        default:
            return std::size_t{1} + random() % STAGING_BYTES;
        }
    };
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        contiguous_calls one_by_one;
        contiguous_calls gathered;
        std::uintptr_t at = 0;
        for (auto i = random() % 6; i > 0; --i) {
            if (random() % 2 == 0)
                at += 1 + random() % 1000;  // apart from the piece before
            const std::size_t bytes = size();
            one_by_one.piece(at, bytes);
            gathered.piece(at, bytes);
            at += bytes;
        }
        pieces_apart apart;
        std::uint64_t long_pieces = 0;
        std::uint64_t short_bytes = 0;
        for (auto i = random() % 8; i > 0; --i) {
            at += 1 + random() % 1000;
            const std::size_t bytes = size();
            one_by_one.piece(at, bytes);
            apart.add(bytes);
            at += bytes;
            if (bytes >= STAGED_PIECE)
                ++long_pieces;
            else
                short_bytes += bytes;
        }
        gathered.apart(apart);
        EXPECT_EQ(apart.long_pieces(), long_pieces);
        EXPECT_EQ(apart.short_bytes(), short_bytes);
        at += 1 + random() % 1000;
        const std::size_t last = size();
        one_by_one.piece(at, last);
        gathered.piece(at, last);
        if (random() % 2 == 0) {
            one_by_one.piece(at + last, 10);
            gathered.piece(at + last, 10);
        }
        one_by_one.end_batch();
        gathered.end_batch();
        ASSERT_EQ(gathered.calls(), one_by_one.calls());
        ASSERT_EQ(gathered.staged_bytes(), one_by_one.staged_bytes());
    }
}

TEST(contiguous_calls, after_pieces_gathered_apart_join_no_later_piece_to_them)
{
    // Pieces gathered apart are laid out at offsets of their own, from 0: a step from them that
    // kept those offsets would join a later piece that happens to lie at one. From each state
    // that a batch may be in before them, pieces apart that end held or copied, then a piece at
    // each offset where those laid out apart end, against the same pieces one by one, where they
    // lie far from it.
    const std::vector<std::size_t> befores[] = {
        {}, {100}, {STAGED_PIECE + 5}, {STAGING_BYTES - 50}, {40, 70000}};
    const std::vector<std::size_t> aparts[] = {{STAGED_PIECE},
                                               {100, STAGED_PIECE + 1},
                                               {STAGED_PIECE, 10},
                                               {2 * STAGED_PIECE, 300, STAGED_PIECE}};
    constexpr std::uintptr_t far = std::uintptr_t{1} << 30;
    for (const std::vector<std::size_t>& before : befores) {
        for (const std::vector<std::size_t>& each : aparts) {
            std::vector<std::uintptr_t> ends;  // of the offsets laid out apart, and a byte on
            std::uintptr_t offset = 0;
            for (const std::size_t bytes : each) {
                offset += bytes;
                ends.push_back(offset);
                ends.push_back(++offset);
            }
            for (const std::uintptr_t next : ends) {
                SCOPED_TRACE(std::to_string(before.size()) + " before, " +
                             std::to_string(each.size()) + " apart, the next at " +
                             std::to_string(next));
                contiguous_calls one_by_one;
                contiguous_calls gathered;
                std::uintptr_t at = far;
                for (const std::size_t bytes : before) {
                    one_by_one.piece(at, bytes);
                    gathered.piece(at, bytes);
                    at += bytes;
                }
                pieces_apart apart;
                for (const std::size_t bytes : each) {
                    at += 7;
                    one_by_one.piece(at, bytes);
                    apart.add(bytes);
                    at += bytes;
                }
                gathered.apart(apart);
                one_by_one.piece(next, 20);
                gathered.piece(next, 20);
                one_by_one.end_batch();
                gathered.end_batch();
                EXPECT_EQ(gathered.calls(), one_by_one.calls());
                EXPECT_EQ(gathered.staged_bytes(), one_by_one.staged_bytes());
            }
        }
    }
}

TEST(contiguous_calls, of_pieces_apart_are_no_fewer_than_the_least_reckoned)
{
    // The plan's bound on the calls of the runs between a prefix's first and last: each long
    // piece apart goes out by itself, a call copies STAGING_BYTES at the most, and every short
    // one is copied, since a piece follows them.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        contiguous_calls rule;
        std::uint64_t long_pieces = 0;
        std::uint64_t short_bytes = 0;
        std::uintptr_t at = 0;
        for (auto i = random() % 40; i > 0; --i) {
            const std::size_t bytes = 1 + random() % (3 * STAGED_PIECE);
            rule.piece(at, bytes);
            at += bytes + 1;
            if (bytes >= STAGED_PIECE)
                ++long_pieces;
            else
                short_bytes += bytes;
        }
        rule.piece(at, 1 + random() % STAGING_BYTES);
        rule.end_batch();
        EXPECT_GE(rule.calls(), contiguous_calls::fewest_calls_apart(long_pieces, short_bytes));
        EXPECT_GE(rule.staged_bytes(), short_bytes);
    }
}

}  // namespace
