// Advice on the pages that back memory: taken on Linux, where it decides whether a first touch
// brings in one huge page or a small one, and turned away elsewhere; the memory's bytes never
// change.

#include "ending_tables.h"
#include "huge_pages.h"
#include "listing_plan.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Two huge pages of memory for each test, touched by none before it.
constexpr std::size_t REGION_BYTES = std::size_t{4} << 20;
alignas(HUGE_PAGE_ALIGNMENT) char kept_region[REGION_BYTES];

// Writes a byte to each small page.
void touch(char* memory, std::size_t bytes)
{
    for (std::size_t at = 0; at < bytes; at += 4096)
        memory[at] = static_cast<char>(at >> 12);
}

TEST(huge_pages, advice_leaves_every_byte_as_it_was)
{
    touch(kept_region, REGION_BYTES);
    for (const bool huge : {true, false, true}) {
        advise_huge_pages(kept_region, REGION_BYTES, huge);
        for (std::size_t at = 0; at < REGION_BYTES; ++at)
            ASSERT_EQ(kept_region[at], at % 4096 == 0 ? static_cast<char>(at >> 12) : 0) << at;
    }
}

// Under qemu-user the advice goes to the emulator, which takes every piece of it and reports its
// own pages in /proc/self/smaps: what the system does with the advice shows only where the tests
// run on it.
#if defined(__linux__) && !defined(SEQUENCE_LISTER_EMULATED)

alignas(HUGE_PAGE_ALIGNMENT) char huge_region[REGION_BYTES];
alignas(HUGE_PAGE_ALIGNMENT) char small_region[REGION_BYTES];

// The bytes of huge pages that back the mapping which holds memory; -1 where the system reports
// no such mapping.
long long huge_page_bytes_at(const void* memory)
{
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    for (const memory_mapping& mapping : memory_mappings()) {
        if (mapping.first <= address && address < mapping.end)
            return mapping.huge_page_bytes;
    }
    return -1;
}

// The times that the system has given small pages where huge ones were advised, as it ran short
// of them; -1 where it does not say.
long long huge_pages_fallen_short()
{
    std::ifstream counts("/proc/vmstat");
    for (std::string line; std::getline(counts, line);) {
        if (line.rfind("thp_fault_fallback ", 0) == 0)
            return std::stoll(line.substr(line.find(' ') + 1));
    }
    return -1;
}

// Whether the system backs memory with huge pages on advice: "madvise" or "always" chosen.
bool huge_pages_on_advice()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(mode, modes);
    return modes.find("[madvise]") != std::string::npos ||
           modes.find("[always]") != std::string::npos;
}

TEST(huge_pages, advice_is_taken_and_decides_the_pages)
{
    ASSERT_TRUE(advise_huge_pages(huge_region, REGION_BYTES, true));
    ASSERT_TRUE(advise_huge_pages(small_region, REGION_BYTES, false));
    const long long short_before = huge_pages_fallen_short();
    touch(huge_region, REGION_BYTES);
    touch(small_region, REGION_BYTES);
    if (!huge_pages_on_advice())
        GTEST_SKIP() << "the system backs no memory with huge pages";
    if (huge_pages_fallen_short() != short_before)
        GTEST_SKIP() << "the system ran short of huge pages";
    const long long huge = huge_page_bytes_at(huge_region);
    const long long small = huge_page_bytes_at(small_region);
    if (huge < 0 || small < 0)
        GTEST_SKIP() << "the system reports no pages of this process's memory";
    // Small pages, where advised, stay small even where the system backs all memory with huge
    // pages unasked.
    EXPECT_GT(huge, 0);
    EXPECT_EQ(small, 0);
}

TEST(huge_pages, back_the_tables_of_the_programs_long_listing)
{
    // The program, in a process of its own, lists n = 30, max 30 into a pipe that is read only
    // until the listing's first bytes: its tables are laid out by then, and the program waits on
    // the pipe. Their memory, a mapping of its own once advised, starts on a huge page and is
    // backed by huge pages: it is only where the advice came before the tables were first
    // touched.
    if (!huge_pages_on_advice())
        GTEST_SKIP() << "the system backs no memory with huge pages";
    const long long short_before = huge_pages_fallen_short();
    const started_program program = start_with_input("30 30\n");
    ASSERT_GE(program.out, 0);
    const std::string dialogue = BANNER + "Input n = \n" + "Input maximum |#1(t) - #0(t)| = \n";
    std::string seen;
    char chunk[1 << 12];
    for (long got;
         seen.size() <= dialogue.size() && (got = read_some(program.out, chunk, sizeof chunk)) > 0;)
        seen.append(chunk, static_cast<std::size_t>(got));
    const std::vector<memory_mapping> mappings = memory_mappings(std::to_string(program.process));
    close(program.out);  // the program ends on the broken pipe
    wait_program(program.process, 60);
    close(program.err);
    ASSERT_GT(seen.size(), dialogue.size()) << "the listing never began: " << seen;
    if (huge_pages_fallen_short() != short_before)
        GTEST_SKIP() << "the system ran short of huge pages";
    if (mappings.empty())
        GTEST_SKIP() << "the system reports no pages of the program's memory";

    // Other mappings may be of the same size by chance, but not advised.
    std::vector<memory_mapping> tables;
    for (const memory_mapping& mapping : mappings) {
        if (mapping.end - mapping.first == TABLE_MEMORY &&
            std::find(mapping.flags.begin(), mapping.flags.end(), "hg") != mapping.flags.end())
            tables.push_back(mapping);
    }
    ASSERT_EQ(tables.size(), 1U) << "no mapping of the table memory's size advised huge pages";
    EXPECT_EQ(tables[0].first % HUGE_PAGE_ALIGNMENT, 0U) << std::hex << tables[0].first;
    EXPECT_GT(tables[0].huge_page_bytes, 0);
}

TEST(huge_pages, advice_on_memory_not_mapped_is_turned_away)
{
    void* const mapped =
        mmap(nullptr, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(munmap(mapped, REGION_BYTES), 0);
    EXPECT_FALSE(advise_huge_pages(mapped, 4096, true));
    EXPECT_FALSE(advise_huge_pages(mapped, 4096, false));
}

#elif !defined(__linux__)

TEST(huge_pages, advice_is_turned_away_where_the_system_has_none)
{
    EXPECT_FALSE(advise_huge_pages(kept_region, REGION_BYTES, true));
    EXPECT_FALSE(advise_huge_pages(kept_region, REGION_BYTES, false));
}

TEST(huge_pages, are_never_costed_where_the_system_has_none)
{
    // Windows, macOS and the BSDs take no advice: a plan costed on huge pages there would take a
    // first touch of its tables for a trap a huge page, where it is one a small page. The program's
    // own listing is planned on small pages, whatever its tables' size.
    EXPECT_FALSE(plan_machine{}.huge_pages);
    for (const auto& [n, max] : {std::pair{30, 30}, {26, 10}}) {
        const plan_candidate chosen = cheapest_plan({.size = {.length = n, .max_imbalance = max}});
        EXPECT_FALSE(chosen.cost.huge_pages) << "n=" << n << " max=" << max;
        EXPECT_EQ(chosen.cost.page_count, (plan_bytes(chosen.plan, chosen.tables) + 4095) / 4096);
    }
}

#endif

}  // namespace
