/*
 * Takes heap figures from the allocator in use, AddressSanitizer's counters or glibc's mallinfo2,
 * and physical memory from the kernel, and turns a physical total into the history's budget.
 */
#include "engine/memorystatus.h"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" std::size_t __sanitizer_get_heap_size();
#endif

namespace vz {

int64_t ProcessHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer replaces malloc; glibc's figures then stay at 0.
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#endif
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.uordblks) + static_cast<int64_t>(mi.hblkhd);
}

int64_t ProcessAddressSpaceBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<int64_t>(__sanitizer_get_heap_size());
#endif
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.arena) + static_cast<int64_t>(mi.hblkhd);
}

int64_t TotalPhysicalBytes() {
  struct sysinfo si {};
  // sysinfo counts RAM in units of mem_unit bytes; a unit of 0 is taken as 1, so totalram then
  // counts bytes.
  if (sysinfo(&si) == 0 && si.totalram > 0)
    return static_cast<int64_t>(si.totalram) * static_cast<int64_t>(si.mem_unit == 0 ? 1 : si.mem_unit);
  int64_t total = 0;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long long kb = 0;
      if (std::sscanf(line, "MemTotal: %lld kB", &kb) == 1) {
        total = static_cast<int64_t>(kb) * 1024;
        break;
      }
    }
    std::fclose(f);
  }
  return total;
}

// 8 GiB gives 8388608 - 102400 = 8286208 KB and a budget of 7457587 KB; a total of 0 gives -92160,
// so the result can be negative.
int64_t HistoryMemoryBudgetKB(int64_t totalPhysicalBytes) { return (totalPhysicalBytes - 104857600) / 1024 * 90 / 100; }

}  // namespace vz
