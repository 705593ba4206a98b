// Arbitrary bytes, read as two integers by the program's extraction and by the C++ library's:
// any input on which they part stops the fuzzer, and is kept as a crash file to be added to the
// seeds once mended.

#include "library_extraction.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!(program_reads(input) == library_reads(input)))
        __builtin_trap();
    return 0;
}
