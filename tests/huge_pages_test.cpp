// Advice on the pages that back memory: taken on Linux, where it decides whether a first touch
// brings in one huge page or a small one, and turned away elsewhere; the memory's bytes never
// change.

#include "huge_pages.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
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

#endif

}  // namespace
