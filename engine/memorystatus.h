#pragma once
// Memory figures for the history's budget: the bytes the process heap holds
// and the machine's physical memory, and the window's budget formula.

#include <cstdint>

namespace vz {

// Bytes allocated from the process heap (glibc mallinfo2: uordblks + hblkhd;
// large planes are mmapped and appear only in hblkhd). The plane allocator
// goes through operator new, so planes are counted.
int64_t ProcessHeapBytes();

// Bytes of address space the process heap has taken from the system
// (mallinfo2: arena + hblkhd), free blocks inside it included.
int64_t ProcessAddressSpaceBytes();

// Total physical memory in bytes (sysinfo; MemTotal of /proc/meminfo when
// sysinfo fails; 0 when neither answers).
int64_t TotalPhysicalBytes();

// The history budget in KB the main window gives the engine:
// ((total - 104 857 600) div 1024) x 90 div 100, truncating toward zero.
int64_t HistoryMemoryBudgetKB(int64_t totalPhysicalBytes);

}  // namespace vz
