// How the process's allocator keeps freed memory, set once at start before any thread runs.
//
// The list commands build lists and JSON texts of several MiB per call and free them right after. With glibc's
// starting thresholds such blocks are mapped from the kernel and handed back to it on every call (or the heap
// grows and is trimmed again), and faulting the fresh pages in costs more than building the list itself. Blocks
// below 16 MiB therefore come from the heap, and up to 32 MiB of free memory at the top of a heap stay with the
// process. glibc raises its own thresholds this far once it has freed a block of that size; this sets them from
// the start instead of leaving them to the order in which blocks happen to be freed.
#pragma once

#include <malloc.h>

namespace korbel {

inline void zuteilung_einstellen() noexcept {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace korbel
