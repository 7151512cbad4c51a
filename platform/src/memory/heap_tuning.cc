#include "memory/heap_tuning.h"

#include <malloc.h>

namespace quillon::platform {

void keep_freed_memory_for_reuse() {
  // Blocks up to 256 MiB come from the heap rather than their own mappings, and the heap is trimmed
  // only when 512 MiB at its top are free.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

}  // namespace quillon::platform
