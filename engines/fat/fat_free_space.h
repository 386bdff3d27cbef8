#pragma once
// Free space of a FAT12/16/32 volume: its free FAT entries counted one by one. The FSInfo
// sector's free count is left aside: many systems leave it stale.

#include "platform/source.h"

#include <cstdint>

// free_bytes: free clusters times the cluster size. 0, or -1 when source holds no FAT volume
// (the boot sector must be at its start) or the FAT cannot be read.
int fat_free_bytes(const source_c &source, uint64_t &free_bytes);
