// The processor's second-level cache, as the system reports it, for the plan of the listing: the
// tables that are rewritten over and over stay within it. The listing is the same whatever it is.
#pragma once

#include <cstddef>

// The bytes of one core's second-level cache as the system reports it:
// GetLogicalProcessorInformationEx on Windows, sysctlbyname on macOS and the BSDs, sysconf where
// the C library answers (glibc); 0 where nothing answers. No file is read.
std::size_t second_level_cache_bytes();
