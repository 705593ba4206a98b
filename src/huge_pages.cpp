/*
 * Turns the page choice into one madvise(2) call where both flags are defined.
 */
#include "huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

bool advise_huge_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes,
                       [[maybe_unused]] bool huge) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    // Advice stays on the range, so a false must undo an earlier true.
    return madvise(memory, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE) == 0;
#else
    return false;
#endif
}
