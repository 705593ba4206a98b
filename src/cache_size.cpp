#include "cache_size.h"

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

std::size_t second_level_cache_bytes()
{
#if defined(_WIN32)
    // Room for the caches of a few hundred processors; where they need more, nothing answers.
    alignas(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX) static char buffer[1 << 16];
    DWORD size = sizeof buffer;
    if (!GetLogicalProcessorInformationEx(
            RelationCache, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer),
            &size))
        return 0;
    for (DWORD at = 0; at < size;) {
        const auto* info =
            reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer + at);
        if (info->Size == 0)
            break;
        if (info->Relationship == RelationCache && info->Cache.Level == 2 &&
            info->Cache.Type != CacheInstruction)
            return info->Cache.CacheSize;
        at += info->Size;
    }
    return 0;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    // 32 bits on some systems, 64 on others: the size that comes back says which.
    char value[sizeof(std::uint64_t)] = {};
    std::size_t size = sizeof value;
    if (sysctlbyname("hw.l2cachesize", value, &size, nullptr, 0) != 0)
        return 0;
    if (size == sizeof(std::uint32_t)) {
        std::uint32_t bytes;
        std::memcpy(&bytes, value, sizeof bytes);
        return bytes;
    }
    std::uint64_t bytes;
    std::memcpy(&bytes, value, sizeof bytes);
    return size == sizeof bytes ? static_cast<std::size_t>(bytes) : 0;
#elif defined(_SC_LEVEL2_CACHE_SIZE)
    const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
#else
    return 0;
#endif
}
