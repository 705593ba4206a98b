// The processor's second-level cache, as the system reports it, for the plan of the listing: the
// tables that are rewritten over and over stay within it. The listing is the same whatever it is.
#pragma once

#include <cstddef>

// The bytes of one core's second-level cache as the system reports it:
// GetLogicalProcessorInformationEx on Windows, sysctlbyname on macOS and the BSDs, sysconf where
// the C library answers (glibc); 0 where nothing answers. No file is read.
std::size_t second_level_cache_bytes() noexcept;

// The second-level cache that the program's listing is planned for: second_level_cache_bytes(),
// asked once, as the program starts. The tests and the benchmark set it to plan for another
// machine's.
extern std::size_t machine_cache_bytes;

// Each system's answer, as the cache's bytes, 0 for none. These take any answer, the system's or
// one made up, on every platform, so that each can be tried.

// sysconf(_SC_LEVEL2_CACHE_SIZE)'s answer: -1 (no answer) and 0 are none.
std::size_t cache_bytes_of_sysconf(long answer) noexcept;

// sysctlbyname's answer, size bytes from value: a count of 32 or 64 bits, as the system keeps it;
// an answer of any other size is none.
std::size_t cache_bytes_of_sysctl(const void* value, std::size_t size) noexcept;

#if defined(_WIN32)
// GetLogicalProcessorInformationEx's answer, size bytes of records from records: the size of the
// first level-2 cache that holds data (unified or data alone). None where no record says so
// before a record of size 0, or before one that runs past the answer's end.
std::size_t cache_bytes_of_records(const void* records, std::size_t size) noexcept;
#endif
