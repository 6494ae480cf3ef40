// How the process's allocator keeps freed memory, set once at start before any thread runs.
//
// The list commands build lists and JSON texts of several MiB per call and free them right after. With glibc's
// starting thresholds such blocks are mapped from the kernel and handed back to it on every call (or the heap
// grows and is trimmed again), and faulting the fresh pages in costs more than building the list itself. Blocks
// below 16 MiB therefore come from the heap, and up to 32 MiB of free memory at the top of a heap stay with the
// process. glibc raises its own thresholds this far once it has freed a block of that size; this sets them from
// the start instead of leaving them to the order in which blocks happen to be freed.
//
// Every thread that allocates gets a heap of its own, up to eight per core, and each heap keeps what was freed at
// its top: after a synchronisation and a few searches (whose parts run on threads of their own) some twenty heaps
// held 3 to 14 MiB each, about 50 MiB in all, most of it free. Four heaps serve the program's threads as fast
// (small blocks come from each thread's cache without a lock) and keep a quarter of that.
//
// What a busy thread keeps at the top of its heap it may keep for as long as it lives: glibc trims a thread heap's
// top while a block of 64 KiB or more in that heap is freed with the top above the trim threshold. A thread that
// has been idle for a while gives its top back with `heap_spitze_zurueckgeben`.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace korbel {

inline constexpr int zuteilung_mmap_ab = 16 << 20;
inline constexpr int zuteilung_trimmen_ab = 32 << 20;
inline constexpr int zuteilung_heaps = 4;

namespace zuteilung_intern {
inline std::atomic<bool> eingestellt{false};
}  // namespace zuteilung_intern

inline void zuteilung_einstellen() noexcept {
  mallopt(M_MMAP_THRESHOLD, zuteilung_mmap_ab);
  mallopt(M_TRIM_THRESHOLD, zuteilung_trimmen_ab);
  mallopt(M_ARENA_MAX, zuteilung_heaps);
  zuteilung_intern::eingestellt = true;
}

/// Gives the free top of the calling thread's heap back to the system (and free pages inside every heap), for a
/// thread that has done its work and is about to wait a long time. Does nothing unless `zuteilung_einstellen` set
/// the thresholds: glibc's own ones move with the blocks it frees and cannot be put back.
inline void heap_spitze_zurueckgeben() noexcept {
  if (!zuteilung_intern::eingestellt) return;
  // The threshold is the process's: one thread at a time lowers it for the one free that trims its heap.
  static std::mutex sperre;
  std::lock_guard lock(sperre);
  mallopt(M_TRIM_THRESHOLD, 0);
  // 64 KiB and more freed into a thread heap make glibc look at that heap's top; below the mapping threshold, so
  // the block comes from this thread's heap.
  // (Through a volatile pointer: the compiler would drop an allocation that is freed unused.)
  void* volatile block = std::malloc(128 << 10);
  std::free(block);
  mallopt(M_TRIM_THRESHOLD, zuteilung_trimmen_ab);
  malloc_trim(0);
}

}  // namespace korbel
