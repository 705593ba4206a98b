// The second-level cache that the listing is planned for: each system's answer read as it is
// given, and the system's answer, as the program reads it, held to the processor's own. A wrong
// figure changes no byte of the listing, only its speed, so nothing else would see it.

#include "cache_size.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PROCESSOR_ANSWERS_CPUID
#include <cpuid.h>
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

TEST(cache_size, reads_the_answer_of_sysconf)
{
    // -1 is sysconf's "no answer", and a cache of 0 bytes is none; neither is a size.
    const struct {
        long answer;
        std::size_t bytes;
    } cases[] = {{-1, 0}, {0, 0}, {-2, 0}, {1, 1}, {262144, 262144}, {2097152, 2097152}};
    for (const auto& c : cases)
        EXPECT_EQ(cache_bytes_of_sysconf(c.answer), c.bytes) << c.answer;
}

TEST(cache_size, reads_the_answer_of_sysctl_in_either_width)
{
    // The count is 32 bits on some systems and 64 on others, in the machine's own byte order:
    // only the answer's size tells which.
    const std::uint32_t narrow = 512u << 10;
    const std::uint64_t wide = std::uint64_t{2} << 20;
    const std::uint64_t past_32_bits = (std::uint64_t{1} << 32) + (1u << 20);
    std::uint64_t buffer = 0;
    const auto answer = [&buffer](const void* value, std::size_t size) {
        std::memcpy(&buffer, value, size);
        return cache_bytes_of_sysctl(&buffer, size);
    };
    EXPECT_EQ(answer(&narrow, sizeof narrow), narrow);
    EXPECT_EQ(answer(&wide, sizeof wide), wide);
    if (sizeof(std::size_t) >= sizeof past_32_bits)
        EXPECT_EQ(answer(&past_32_bits, sizeof past_32_bits), past_32_bits);
    else
        EXPECT_EQ(answer(&past_32_bits, sizeof past_32_bits), SIZE_MAX);
    EXPECT_EQ(answer(&wide, 2), 0U);
    EXPECT_EQ(answer(&wide, 0), 0U);
}

#if defined(_WIN32)

// One record of GetLogicalProcessorInformationEx's answer: a cache, or a relationship of another
// kind; size, where given, is what the record says of itself.
struct record_made {
    LOGICAL_PROCESSOR_RELATIONSHIP relationship;
    BYTE level;
    PROCESSOR_CACHE_TYPE type;
    DWORD bytes;
    std::optional<DWORD> size;
};

// The records laid out one after another, each its own size, as the system lays them out; cut to
// cut_to bytes where that is given.
std::vector<char> records_of(const std::vector<record_made>& made,
                             std::optional<std::size_t> cut_to = {})
{
    std::vector<char> answer;
    for (const record_made& m : made) {
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record{};
        record.Relationship = m.relationship;
        record.Size = m.size.value_or(static_cast<DWORD>(sizeof record));
        // A cache's fields, or what a record of another relationship holds in their place.
        record.Cache.Level = m.level;
        record.Cache.Type = m.type;
        record.Cache.CacheSize = m.bytes;
        record.Cache.LineSize = m.relationship == RelationCache ? 64 : 0;
        const auto* bytes = reinterpret_cast<const char*>(&record);
        answer.insert(answer.end(), bytes, bytes + sizeof record);
    }
    if (cut_to)
        answer.resize(*cut_to);
    return answer;
}

TEST(cache_size, reads_the_records_of_windows)
{
    // A processor's caches as Windows lists them: level 1 for data and for instructions, level 2
    // unified, level 3; the first level-2 cache that holds data is the answer. The walk stops at
    // a record of size 0, which would hold it in place forever, at one that runs past the
    // answer, which it would read beyond, and at one shorter than a record's header, past which
    // no header can be told; and it reads no cache from a record too short to hold one. No
    // Windows answers so, but the walk is bounded for any answer.
    const record_made l1_data{RelationCache, 1, CacheData, 48 << 10, {}};
    const record_made l1_code{RelationCache, 1, CacheInstruction, 32 << 10, {}};
    const record_made l2{RelationCache, 2, CacheUnified, 1 << 20, {}};
    const record_made l2_data{RelationCache, 2, CacheData, 512 << 10, {}};
    const record_made l2_code{RelationCache, 2, CacheInstruction, 256 << 10, {}};
    const record_made l3{RelationCache, 3, CacheUnified, 32 << 20, {}};
    const record_made core{RelationProcessorCore, 0, CacheUnified, 0, {}};
    record_made empty = l1_code;
    empty.size = 0;
    record_made overlong = l1_code;
    overlong.size = 1 << 20;
    const std::size_t record = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX);
    constexpr std::size_t header = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Cache);
    // A cache record too short to hold its type, after a record of another relationship whose
    // bytes there read as a level-2 cache's: read as a cache, it would be that cache, from what
    // the record before it left.
    const record_made reads_as_l2{RelationProcessorCore, 2, CacheUnified, 2 << 20, {}};
    record_made short_cache{RelationCache, 2, CacheUnified, 512 << 10, {}};
    short_cache.size = static_cast<DWORD>(header + offsetof(CACHE_RELATIONSHIP, Type));
    // A record shorter than its header, 4 bytes: stepped over by its own size, the next header
    // would be read from its own size field and the 4 bytes after, which here say a record of
    // another relationship, one record long, followed by a level-2 cache.
    std::vector<char> stepped_into = records_of({l2});
    {
        std::vector<char> start(4 + record, '\0');
        const auto relationship = static_cast<std::uint32_t>(RelationCache);
        const std::uint32_t size = 4;
        const auto misread_size = static_cast<std::uint32_t>(record);
        std::memcpy(start.data(), &relationship, 4);
        std::memcpy(start.data() + 4, &size, 4);
        std::memcpy(start.data() + 8, &misread_size, 4);
        stepped_into.insert(stepped_into.begin(), start.begin(), start.end());
    }
    const struct {
        const char* name;
        std::vector<char> answer;
        std::size_t bytes;
    } cases[] = {
        {"every level", records_of({l1_data, l1_code, l2, l3}), 1 << 20},
        {"level 2 first", records_of({l2, l1_data}), 1 << 20},
        {"after another relationship", records_of({core, l1_data, l2}), 1 << 20},
        {"level 2 for instructions, then for data", records_of({l2_code, l2_data}), 512 << 10},
        {"no level 2", records_of({l1_data, l1_code, l3}), 0},
        {"only another relationship", records_of({core}), 0},
        {"no records", {}, 0},
        {"a record of size 0 first", records_of({l1_data, empty, l2}), 0},
        {"a record past the end first", records_of({l1_data, overlong, l2}), 0},
        {"cut inside the level-2 record", records_of({l1_data, l1_code, l2}, 3 * record - 8), 0},
        {"cut inside a record's header", records_of({l1_data, l2}, record + 4), 0},
        {"a cache record too short for its type",
         records_of({reads_as_l2, short_cache}, record + short_cache.size.value()), 0},
        {"a record shorter than its header, but not empty", stepped_into, 0},
    };
    for (const auto& c : cases) {
        // Copied into memory of its own, so that a read past the answer is a read past the
        // allocation, which the sanitizers catch.
        std::vector<char> answer(c.answer);
        EXPECT_EQ(cache_bytes_of_records(answer.data(), answer.size()), c.bytes) << c.name;
    }
}

#endif

#if defined(PROCESSOR_ANSWERS_CPUID)

// The second-level cache as the processor itself describes it, 0 where it describes none; no
// answer for a processor whose description is not known here. AMD (and Hygon) give it in leaf
// 0x80000006, in KiB, with an associativity of 0 for none; Intel walks its caches in leaf 4.
std::optional<std::size_t> processor_cache_bytes()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
        return {};
    const unsigned highest = eax;
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    const std::string name = vendor;
    if (name == "AuthenticAMD" || name == "HygonGenuine") {
        if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) < 0x80000006 ||
            __get_cpuid(0x80000006, &eax, &ebx, &ecx, &edx) == 0)
            return {};
        return (ecx & 0xf000) == 0 ? 0 : std::size_t{ecx >> 16} << 10;
    }
    if (name == "GenuineIntel" && highest >= 4) {
        for (unsigned index = 0;; ++index) {
            __cpuid_count(4, index, eax, ebx, ecx, edx);
            const unsigned type = eax & 0x1f;  // 0 none left, 1 data, 2 instructions, 3 unified
            if (type == 0)
                return 0;
            if (((eax >> 5) & 7) == 2 && type != 2)
                return std::size_t{(ebx >> 22) + 1} * (((ebx >> 12) & 0x3ff) + 1) *
                       ((ebx & 0xfff) + 1) * (std::size_t{ecx} + 1);
        }
    }
    return {};
}

#endif

// The second-level cache that the system itself reports, by a way of its own beside the
// program's, where the system may report none though the processor has one: on Windows its older
// call, whose records are of one size; elsewhere the C library. No answer where it reports none.
std::optional<std::size_t> system_cache_bytes()
{
#if defined(_WIN32)
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(256);
    DWORD size = static_cast<DWORD>(records.size() * sizeof records[0]);
    if (!GetLogicalProcessorInformation(records.data(), &size))
        return {};
    records.resize(size / sizeof records[0]);
    for (const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& r : records) {
        if (r.Relationship == RelationCache && r.Cache.Level == 2 &&
            r.Cache.Type != CacheInstruction)
            return r.Cache.Size;
    }
    return {};
#elif defined(_SC_LEVEL2_CACHE_SIZE)
    const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return bytes > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(bytes)) : std::nullopt;
#else
    return {};
#endif
}

#if !defined(PROCESSOR_ANSWERS_CPUID)

// The second-level cache that Linux describes in /sys for the first processor: a test may read
// the file, the program may not. No answer where it describes none.
std::optional<std::size_t> sys_cache_bytes()
{
    for (int index = 0; index < 16; ++index) {
        const std::string folder =
            "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream level_file(folder + "level"), type_file(folder + "type"),
            size_file(folder + "size");
        int level = 0;
        std::string type, size;
        if (!(level_file >> level && type_file >> type && size_file >> size))
            continue;
        if (level != 2 || type == "Instruction")
            continue;
        const std::size_t number = std::stoul(size);
        return size.ends_with('M') ? number << 20 : size.ends_with('K') ? number << 10 : number;
    }
    return {};
}

#endif

TEST(cache_size, is_the_cache_that_the_processor_describes)
{
    const std::size_t program = second_level_cache_bytes();
    const std::optional<std::size_t> system = system_cache_bytes();
#if defined(PROCESSOR_ANSWERS_CPUID)
    const std::optional<std::size_t> processor = processor_cache_bytes();
    const char* const source = "cpuid";
#else
    const std::optional<std::size_t> processor = sys_cache_bytes();
    const char* const source = "/sys/devices/system/cpu/cpu0/cache";
#endif
    if (!processor || *processor == 0)
        GTEST_SKIP() << source << " describes no second-level cache to compare with; the program"
                     << " reports " << program;
    if (!system) {
        // As under Wine, whose answer holds no cache records, and glibc on processors other than
        // x86, which do not say: the program has nothing to plan for, and says so with 0.
        EXPECT_EQ(program, 0U);
        GTEST_SKIP() << "the system reports no second-level cache where " << source << " describes "
                     << *processor << " bytes: the program's 0 is right";
    }
    EXPECT_EQ(program, *processor)
        << "as " << source << " describes it; the system reports " << *system;
}

TEST(cache_size, is_planned_for_as_the_system_reported_it_at_the_start)
{
    EXPECT_EQ(machine_cache_bytes, second_level_cache_bytes());
}

}  // namespace
