// The rule of every call where the system has no writev(2), and a call takes only bytes that lie
// one after another (Windows): which pieces of a batch each call takes, and whether it copies
// them into one block first. The writer makes its calls by it, and the plan counts them by it.
#pragma once

#include <cstddef>
#include <cstdint>

// A call takes the pieces from the first that lie one after another, where they come to
// STAGED_PIECE bytes or are all that is left of the batch; and otherwise copies of the pieces from
// the first, up to STAGING_BYTES of them, the last perhaps in part, and up to the first piece of
// STAGED_PIECE bytes or more, copied into one block. Under Wine on an AMD EPYC, a call costs 1.7 us
// for 64 KiB, and 1.8 KB a call listed 100 times as slowly as the fill floor; at n = 30, 32 KiB in
// place of 64 KiB listed maximum 5 in 0.96 times the time, and 128 KiB in 1.14.
inline constexpr std::size_t STAGED_PIECE = std::size_t{32} << 10;
inline constexpr std::size_t STAGING_BYTES = std::size_t{256} << 10;
static_assert(STAGED_PIECE < STAGING_BYTES, "a short piece overfills a block by less than a block");

// One such call: its bytes, and whether they are copied into one block first.
struct contiguous_call {
    std::size_t bytes;
    bool staged;
};

class pieces_apart;

// The calls that the rule makes of a batch's pieces, fed to it one at a time, in order: the one
// place where the rule is written, for the writer, which makes each call as it comes, and for the
// plan, which counts them. A call is made once the pieces after it show where it ends, or at the
// batch's end.
class contiguous_calls {
  public:
    // The next piece: bytes bytes at `at`, an address or an offset into the same memory as every
    // other piece's.
    void piece(std::uintptr_t at, std::size_t bytes) noexcept;

    // Pieces that lie next to no other piece, neither each other nor those before and after them,
    // as gathered; another piece of the batch comes after them.
    void apart(const pieces_apart& pieces) noexcept;

    // The batch's end: what is held or copied goes out.
    void end_batch() noexcept;

    [[nodiscard]] std::uint64_t calls() const noexcept { return calls_; }

    // The bytes copied into a block before their call, in all.
    [[nodiscard]] std::uint64_t staged_bytes() const noexcept { return staged_bytes_; }

    // The first call made, once one has been.
    [[nodiscard]] contiguous_call first_call() const noexcept { return first_call_; }

    // The fewest calls that pieces apart make wherever they stand, long_pieces of them of
    // STAGED_PIECE bytes or more and the rest short_bytes in all: each long one goes out by
    // itself, and a call copies no more than STAGING_BYTES.
    [[nodiscard]] static constexpr std::uint64_t
    fewest_calls_apart(std::uint64_t long_pieces, std::uint64_t short_bytes) noexcept
    {
        return long_pieces + short_bytes / STAGING_BYTES;
    }

  private:
    void call(std::size_t bytes, bool staged) noexcept;
    void hold(std::uintptr_t at, std::size_t bytes) noexcept;
    void settle() noexcept;
    void stage(std::uintptr_t end, std::size_t bytes) noexcept;
    void stage_apart(std::uint64_t bytes) noexcept;
    void send_staged() noexcept;

    // Where no piece can begin: the end of pieces held that lie next to nothing that follows.
    static constexpr std::uintptr_t NOWHERE = UINTPTR_MAX;

    std::uint64_t calls_ = 0;
    std::uint64_t staged_bytes_ = 0;
    contiguous_call first_call_{};
    bool held_ = false;  // pieces one after another, not yet known to go out alone or copied
    std::size_t held_bytes_ = 0;
    std::uintptr_t held_end_ = 0;
    std::size_t staged_ = 0;  // copied into the block of the call to come; never with pieces held
};

// Pieces that lie next to no other piece, gathered one at a time for contiguous_calls::apart:
// what the rule makes of them depends only on the bytes copied before them, so they are gathered
// once and taken many times. The short ones before the first long one are copied after those
// bytes; from the first long one on, the calls are the same whatever came before.
class pieces_apart {
  public:
    void add(std::size_t bytes) noexcept;

    [[nodiscard]] std::uint64_t long_pieces() const noexcept { return long_pieces_; }

    // The bytes of the short ones, which are always copied.
    [[nodiscard]] std::uint64_t short_bytes() const noexcept { return short_bytes_; }

  private:
    friend class contiguous_calls;
    std::uint64_t long_pieces_ = 0;
    std::uint64_t short_bytes_ = 0;
    std::uint64_t short_before_long_ = 0;
    contiguous_calls from_long_;  // from nothing held or copied
    std::uintptr_t next_at_ = 0;  // a byte past the last piece, apart from it
};

// The rule's steps, here where the plan's count can inline them: a count walks millions of
// prefixes, each two pieces or more, and out of line it chose 2 to 7% more slowly where calls
// do not gather.

inline void contiguous_calls::piece(std::uintptr_t at, std::size_t bytes) noexcept
{
    if (held_ && at == held_end_) {
        held_bytes_ += bytes;
        held_end_ += bytes;
        return;
    }
    settle();
    if (staged_ == 0) {
        hold(at, bytes);
    } else if (bytes >= STAGED_PIECE) {
        send_staged();  // a long piece goes out in the call after the block
        hold(at, bytes);
    } else {
        stage(at + bytes, bytes);
    }
}

inline void contiguous_calls::call(std::size_t bytes, bool staged) noexcept
{
    if (calls_++ == 0)
        first_call_ = {bytes, staged};
}

inline void contiguous_calls::hold(std::uintptr_t at, std::size_t bytes) noexcept
{
    held_ = true;
    held_bytes_ = bytes;
    held_end_ = at + bytes;
}

// The pieces held meet one that does not follow them: they go out by themselves where they are
// long enough, and are copied otherwise.
inline void contiguous_calls::settle() noexcept
{
    if (!held_)
        return;
    held_ = false;
    if (held_bytes_ >= STAGED_PIECE) {
        call(held_bytes_, false);
    } else {
        staged_ = held_bytes_;
        staged_bytes_ += held_bytes_;
    }
}

// Copies a short piece that ends at end; what does not fit the block begins the next call.
inline void contiguous_calls::stage(std::uintptr_t end, std::size_t bytes) noexcept
{
    staged_ += bytes;
    staged_bytes_ += bytes;
    if (staged_ < STAGING_BYTES)
        return;
    const std::size_t rest = staged_ - STAGING_BYTES;
    staged_bytes_ -= rest;
    staged_ = 0;
    call(STAGING_BYTES, true);
    if (rest > 0)
        hold(end - rest, rest);
}

inline void contiguous_calls::apart(const pieces_apart& pieces) noexcept
{
    settle();
    stage_apart(pieces.short_before_long_);
    if (pieces.long_pieces_ == 0)
        return;
    if (staged_ > 0)
        send_staged();
    const contiguous_calls& after = pieces.from_long_;
    calls_ += after.calls_;
    staged_bytes_ += after.staged_bytes_;
    held_ = after.held_;
    held_bytes_ = after.held_bytes_;
    held_end_ = NOWHERE;
    staged_ = after.staged_;
}

inline void contiguous_calls::end_batch() noexcept
{
    if (held_)
        call(held_bytes_, false);
    else if (staged_ > 0)
        call(staged_, true);
    held_ = false;
    staged_ = 0;
}

// Copies short pieces that lie apart, bytes in all: as stage() copies them one by one, with what
// does not fit a block copied into the next, once the piece after it shows that it lies apart.
inline void contiguous_calls::stage_apart(std::uint64_t bytes) noexcept
{
    staged_bytes_ += bytes;
    std::uint64_t staged = staged_ + bytes;
    for (; staged >= STAGING_BYTES; staged -= STAGING_BYTES)
        call(STAGING_BYTES, true);
    staged_ = static_cast<std::size_t>(staged);
}

inline void contiguous_calls::send_staged() noexcept
{
    call(staged_, true);
    staged_ = 0;
}

inline void pieces_apart::add(std::size_t bytes) noexcept
{
    if (bytes >= STAGED_PIECE)
        ++long_pieces_;
    else
        short_bytes_ += bytes;
    if (long_pieces_ == 0) {
        short_before_long_ += bytes;
        return;
    }
    from_long_.piece(next_at_, bytes);
    next_at_ += bytes + 1;
}
