// Memory backed by the system's huge pages where it has them: a first touch of a page costs a
// trap into the system, and one huge page takes the place of 512 small ones.
#pragma once

#include <cstddef>

// The alignment that lets a system back memory with huge pages from its first byte: 2 MiB, a huge
// page of x86-64, AArch64 and RISC-V with 4 KiB pages, on Linux, which backs memory so on advice;
// elsewhere that of any object, as the system backs memory as it will.
#if defined(__linux__)
inline constexpr std::size_t HUGE_PAGE_ALIGNMENT = std::size_t{2} << 20;
#else
inline constexpr std::size_t HUGE_PAGE_ALIGNMENT = alignof(std::max_align_t);
#endif

// Advises the system to back the bytes from memory on, which is aligned to HUGE_PAGE_ALIGNMENT,
// with huge pages where they are first touched from now on, or, where huge is false, with small
// pages only. Returns whether the system took the advice; where it has no such advice, as off
// Linux, or the memory is not its own to advise on, it does not, and the memory is as it was.
// Either way the memory and what it holds are unchanged.
bool advise_huge_pages(void* memory, std::size_t bytes, bool huge) noexcept;
