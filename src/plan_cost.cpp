#include "plan_cost.h"

#include "ending_tables.h"

#include <algorithm>
#include <numeric>

namespace {

// A small page of table memory, and a huge one.
constexpr std::uint64_t PAGE_BYTES = 4096;
constexpr std::uint64_t HUGE_PAGE_BYTES = std::uint64_t{2} << 20;

// The whole number nearest below the square root of x.
constexpr std::uint64_t square_root(std::uint64_t x) noexcept
{
    std::uint64_t root = 0;
    for (std::uint64_t bit = std::uint64_t{1} << 31; bit > 0; bit >>= 1) {
        if ((root + bit) * (root + bit) <= x)
            root += bit;
    }
    return root;
}

// 1.6 / tables^0.75 in thousandths, at most all of them.
constexpr std::uint64_t share_permille(std::size_t tables) noexcept
{
    const std::uint64_t root = square_root(std::uint64_t{tables} << 32);  // 16 bits of fraction
    const std::uint64_t fourth_root = square_root(root << 16);
    return std::min<std::uint64_t>(1000, (std::uint64_t{1600} << 32) / (root * fourth_root));
}

// The shares for every number of tables that a listing can have, one for each imbalance from -30
// to 30, worked out once.
struct batch_shares {
    std::uint64_t permille[62];
};

constexpr batch_shares work_out_batch_shares()
{
    batch_shares shares{};
    for (std::size_t tables = 1; tables < 62; ++tables)
        shares.permille[tables] = share_permille(tables);
    return shares;
}

constexpr batch_shares BATCH_SHARES = work_out_batch_shares();

constexpr std::size_t CACHE_LINE_BYTES = 64;

// The stores of size bytes at start in each line, of lines of a width whose greatest common
// divisor with 64 is step, that span two cache lines, in thousandths of one a line: the lines'
// offsets in a cache line repeat every 64 lines, each multiple of step step times, and those
// stores span two whose offset, start more than a multiple of step, lies past 64 - size.
constexpr std::uint64_t spanning_permille(std::size_t step, std::size_t start, std::size_t size)
{
    const std::size_t past = CACHE_LINE_BYTES - size + 1;
    const std::size_t first = past + (start % step + step - past % step) % step;
    if (first >= CACHE_LINE_BYTES)
        return 0;
    return std::uint64_t{step} * ((CACHE_LINE_BYTES - 1 - first) / step + 1) * 1000 /
           CACHE_LINE_BYTES;
}

// The split stores of every width and prefix, as split_stores_permille gives them, worked out
// once: a width counts by its remainder from 64, and a prefix of a store or more by where its
// last store starts in a cache line, so that slot is the prefix's length below STORE_DIGITS and
// STORE_DIGITS more than that start above.
constexpr std::size_t SPLIT_SLOTS = STORE_DIGITS + CACHE_LINE_BYTES;

constexpr std::size_t split_slot(std::size_t prefix_length)
{
    return prefix_length < STORE_DIGITS
               ? prefix_length
               : STORE_DIGITS + (prefix_length - STORE_DIGITS) % CACHE_LINE_BYTES;
}

struct split_stores {
    std::uint16_t permille[CACHE_LINE_BYTES][SPLIT_SLOTS];
};

constexpr split_stores work_out_split_stores()
{
    split_stores split{};
    for (std::size_t width = 0; width < CACHE_LINE_BYTES; ++width) {
        const std::size_t step = std::gcd(width, CACHE_LINE_BYTES);
        for (std::size_t slot = 0; slot < SPLIT_SLOTS; ++slot) {
            std::uint64_t permille = 0;
            if (slot >= STORE_DIGITS) {
                permille = spanning_permille(step, slot - STORE_DIGITS, STORE_DIGITS);
            } else if (slot >= 2) {
                const std::size_t size = slot >= STORE_DIGITS / 2 ? STORE_DIGITS / 2 : 2;
                permille =
                    spanning_permille(step, 0, size) + spanning_permille(step, slot - size, size);
            }
            split.permille[width][slot] = static_cast<std::uint16_t>(permille);
        }
    }
    return split;
}

constexpr split_stores SPLIT_STORES = work_out_split_stores();

}  // namespace

std::uint64_t split_stores_permille(std::size_t width, std::size_t prefix_length) noexcept
{
    return SPLIT_STORES.permille[width % CACHE_LINE_BYTES][split_slot(prefix_length)];
}

std::uint64_t batch_share_permille(std::size_t tables, std::size_t copies) noexcept
{
    const std::uint64_t share = BATCH_SHARES.permille[std::clamp<std::size_t>(tables, 1, 61)];
    return std::min<std::uint64_t>(1000, copies >= 3 ? share * 6 / 5 : share);
}

namespace {

// The share of a candidate's tables' bytes that is rewritten between two rewrites of one copy,
// in thousandths: all of a shared table's, and a batch's share of tables of their own.
std::uint64_t rewritten_share_permille(const candidate_work& work) noexcept
{
    return work.shared ? 1000 : batch_share_permille(work.table_count, work.copies);
}

// The rewrites of a candidate's lines, into cost, its memory_bytes set, share_permille of those
// bytes rewritten between two rewrites of one copy (rewritten_share_permille). Tables of their own
// rewrite the lines that they list; one shared table is rewritten whole for each prefix, with the
// lines that its imbalance does not list. Between two rewrites of one copy, the others of a
// shared table are all rewritten, and those of tables of their own rewritten by one batch, its
// share of them. A shared table's copies are rewritten in turn, each after all the others, so
// they stay in the cache until together they fill what is left of it to them; tables of their
// own are rewritten as the walk asks for them, the middle imbalances often and the edges seldom,
// so the edges' lines leave the cache long before that.
void cost_rewrites(const candidate_work& work, std::uint64_t share_permille,
                   const plan_machine& machine, const model_figures& figures,
                   plan_cost& cost) noexcept
{
    const std::uint64_t rewritten_between = cost.memory_bytes * share_permille / 1000;
    const std::uint64_t known = planned_cache(machine.cache);
    const auto towards = [](std::uint64_t bytes, std::uint64_t from, std::uint64_t to) {
        return (std::clamp(bytes, from, to) - from) * 1000 / (to - from);
    };
    // The cache is not the tables' alone: beside them it holds the pieces of the call being
    // gathered, the walk, the stack and what the system's call touches, and on a core that runs
    // two threads, whatever the other one runs, on a shared machine another's work, in spells.
    // Where those take two fifths of it, copies that fill two thirds come back from memory at
    // every rewrite: so a shared table's rise begins at three fifths of the cache, and that of
    // tables of their own, whose edges leave the cache first, at three tenths
    // (doc/performance.md, "What is left to a shared table").
    const std::uint64_t rise_from = work.shared ? known * 3 / 5 : known * 3 / 10;
    cost.to_cache_permille = towards(rewritten_between, rise_from, known);
    cost.past_cache_permille = towards(rewritten_between, known, 2 * known);
    cost.past_twice_cache_permille = towards(rewritten_between, 2 * known, 4 * known);
    cost.rewritten_lines = work.shared ? work.prefixes * work.table_lines : work.listed_lines;
    const std::uint64_t split = split_stores_permille(work.line_bytes, work.prefix_length);
    // The rise in thousandths of a picosecond a line, summed over the lines before it is rounded,
    // so that a few bytes past where one of its parts begins cost more than none.
    const std::uint64_t rise_ps_permille =
        figures.rewrite_to_cache_ps * cost.to_cache_permille +
        figures.rewrite_past_cache_ps * cost.past_cache_permille +
        figures.rewrite_past_twice_cache_ps * cost.past_twice_cache_permille;
    cost.rewrites_ps =
        cost.rewritten_lines * (figures.rewrite_ps + figures.split_store_ps * split / 1000) +
        cost.rewritten_lines * rise_ps_permille / 1000;
}

// A candidate's calls, into cost, its memory_bytes set, and share_permille as above. A batch
// takes one copy for each prefix until its table has none left; a shared table's batch is so
// copies prefixes, and one of tables of their own carries its share of their bytes. Either way a
// call takes no more than OUTPUT_GATHER pieces. Where calls do not gather, they are those counted.
void cost_calls(const candidate_work& work, std::uint64_t share_permille,
                const model_figures& figures, plan_cost& cost) noexcept
{
    const std::uint64_t batches =
        work.shared
            ? (work.prefixes + work.copies - 1) / work.copies
            : work.listed_lines * work.line_bytes * 1000 / (share_permille * cost.memory_bytes) + 1;
    cost.call_count = work.kind_of_call == call_kind::contiguous
                          ? work.call_count
                          : std::max(batches, (work.pieces + OUTPUT_GATHER - 1) / OUTPUT_GATHER);
    cost.calls_ps = calls_cost_ps(cost.call_count, figures);
    cost.staged_ps = staged_cost_ps(work.staged_bytes, figures);
}

// A candidate's pages, first touched, and its lines laid out and copied, into cost, its
// memory_bytes set.
void cost_memory(const candidate_work& work, const plan_machine& machine,
                 const model_figures& figures, plan_cost& cost) noexcept
{
    cost.huge_pages = machine.huge_pages && wants_huge_pages(cost.memory_bytes);
    const std::uint64_t page_bytes = cost.huge_pages ? HUGE_PAGE_BYTES : PAGE_BYTES;
    cost.page_count = (cost.memory_bytes + page_bytes - 1) / page_bytes;
    cost.pages_ps = cost.page_count * (cost.huge_pages ? figures.huge_page_ps : figures.page_ps);
    cost.laid_out_ps = std::uint64_t{work.table_lines} *
                       (figures.laid_out_line_ps + (work.copies - 1) * figures.copied_line_ps);
}

}  // namespace

plan_cost cost_of(const candidate_work& work, const plan_machine& machine,
                  const model_figures& figures) noexcept
{
    plan_cost cost{};
    cost.memory_bytes = std::uint64_t{work.table_lines} * work.line_bytes * work.copies;
    const std::uint64_t share_permille = rewritten_share_permille(work);
    cost_rewrites(work, share_permille, machine, figures, cost);
    cost_calls(work, share_permille, figures, cost);
    cost.further_pieces = work.pieces - std::min(work.pieces, work.prefixes);
    cost.pieces_ps = cost.further_pieces * figures.piece_ps;
    cost.prefixes_ps = work.prefixes * figures.prefix_ps;
    cost_memory(work, machine, figures, cost);
    return cost;
}

std::uint64_t least_with_more_copies(const plan_cost& cost, std::uint64_t fewest_calls_ps,
                                     const model_figures& figures) noexcept
{
    const std::uint64_t pages_ps =
        cost.huge_pages ? cost.pages_ps : std::min(cost.pages_ps, figures.huge_page_ps);
    return cost.rewrites_ps + cost.laid_out_ps + cost.prefixes_ps + cost.pieces_ps + pages_ps +
           fewest_calls_ps;
}

std::uint64_t fewest_contiguous_calls(const candidate_work& work, std::uint64_t busiest) noexcept
{
    const std::uint64_t block = std::max<std::uint64_t>(
        STAGING_BYTES, std::uint64_t{work.table_lines} * work.line_bytes * work.copies);
    const std::uint64_t listed_bytes = work.listed_lines * work.line_bytes;
    return std::max((listed_bytes + block - 1) / block, fewest_batches(busiest, work.copies));
}
