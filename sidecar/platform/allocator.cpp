#include "sidecar/platform/allocator.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamsel::platform {

void keep_request_memory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the arenas rather than from mappings of their own, and an
  // arena gives memory back once 32 MiB of it lie free at its top: a request's structures
  // (some 20 MiB for a P&L walk of 100,000 trades) are reused warm instead of faulted in
  // afresh, while one large answer does not keep its memory for good.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace tamsel::platform
