#include "appserver/net/freedmemory.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrel {

namespace {
std::atomic<qint64> GNoted{0};  // freed since the last Return
}  // namespace

void TFreedMemory::SetUp() {
#if defined(__GLIBC__)
  // Two arenas: threads that allocate at once mostly meet in their own
  // per-thread caches, not at the arenas' locks (bench_server's load figures
  // stay where they were), and what one thread freed serves the next one.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold, unlike glibc's own that rises to 32 MB with every long
  // buffer freed: a frame's or a reply's buffer is mapped of its own and
  // unmapped when freed, instead of staying in an arena.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

void TFreedMemory::Note(qint64 bytes) {
  // Small blocks are taken again by the next requests; only long ones leave
  // room in the arenas that nothing may use again.
  if (bytes >= kLong) GNoted.fetch_add(bytes, std::memory_order_relaxed);
}

bool TFreedMemory::Return() {
  if (GNoted.load(std::memory_order_relaxed) < kWorthReturning) return false;
  GNoted.exchange(0, std::memory_order_relaxed);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return true;
}

}  // namespace tavrel
