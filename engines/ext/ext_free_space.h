#pragma once
// Free space of an ext2/3/4 volume counted from its block bitmaps (the superblock's free count
// is only brought up to date at unmount).

#include "platform/source.h"

#include <cstdint>

// 0, or -1 when source holds no ext volume or its bitmaps cannot be read.
int ext_free_bytes(const source_c &source, uint64_t &free_bytes);
