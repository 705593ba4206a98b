/*
 * Finds the size in bytes of the second-level cache once, at start-up, and keeps it in a global.
 * The platform chosen at compile time decides which system query runs, and a separate function
 * turns that query's raw answer into a byte count. A failed query or an answer that cannot be used
 * comes out as 0.
 */
#include "cache_size.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <unistd.h>
#endif

// Set during static initialization, so an initializer in another source file may run earlier and
// read 0.
std::size_t machine_cache_bytes = second_level_cache_bytes();

std::size_t cache_bytes_of_sysconf(long answer) noexcept
{
    // sysconf reports failure as -1, which the cast alone would turn into an enormous size.
    return answer > 0 ? static_cast<std::size_t>(answer) : 0;
}

std::size_t cache_bytes_of_sysctl(const void* value, std::size_t size) noexcept
{
    // The length of the answer tells its type: 4 bytes are read as 32 bits, 8 as 64, and another
    // length gives 0.
    if (size == sizeof(std::uint32_t)) {
        std::uint32_t bytes;
        std::memcpy(&bytes, value, sizeof bytes);
        return bytes;
    }
    if (size == sizeof(std::uint64_t)) {
        std::uint64_t bytes;
        std::memcpy(&bytes, value, sizeof bytes);
        // Where size_t has 32 bits, a plain cast would turn 4 GiB into 0; this clamps it to
        // SIZE_MAX.
        return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX));
    }
    return 0;
}

#if defined(_WIN32)
std::size_t cache_bytes_of_records(const void* records, std::size_t size) noexcept
{
    // Each record is read by copying it out, so that an answer needs no alignment of its own.
    const auto* bytes = static_cast<const char*>(records);
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record;
    constexpr std::size_t HEADER = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Cache);
    constexpr std::size_t CACHE_RECORD =
        HEADER + offsetof(CACHE_RELATIONSHIP, Type) + sizeof(PROCESSOR_CACHE_TYPE);
    for (std::size_t at = 0; size - at >= HEADER;) {
        std::memcpy(&record, bytes + at, HEADER);
        // A Size of 0 would loop forever, and one beyond the remaining bytes would make size - at
        // wrap.
        if (record.Size < HEADER || record.Size > size - at)
            return 0;
        std::memcpy(&record, bytes + at, std::min<std::size_t>(record.Size, sizeof record));
        // Requiring CACHE_RECORD bytes keeps fields left over from an earlier, longer record from
        // being read. The first match wins.
        if (record.Relationship == RelationCache && record.Size >= CACHE_RECORD &&
            record.Cache.Level == 2 && record.Cache.Type != CacheInstruction)
            return record.Cache.CacheSize;
        at += record.Size;
    }
    return 0;
}
#endif

std::size_t second_level_cache_bytes() noexcept
{
#if defined(_WIN32)
    // Room for the caches of a few hundred processors; where they need more, nothing answers.
    alignas(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX) static char buffer[1 << 16];
    DWORD size = sizeof buffer;
    if (!GetLogicalProcessorInformationEx(
            RelationCache, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer),
            &size))
        return 0;
    return cache_bytes_of_records(buffer, std::min<std::size_t>(size, sizeof buffer));
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    char value[sizeof(std::uint64_t)] = {};
    std::size_t size = sizeof value;
    if (sysctlbyname("hw.l2cachesize", value, &size, nullptr, 0) != 0)
        return 0;
    return cache_bytes_of_sysctl(value, size);
#elif defined(_SC_LEVEL2_CACHE_SIZE)
    return cache_bytes_of_sysconf(sysconf(_SC_LEVEL2_CACHE_SIZE));
#else
    return 0;
#endif
}
