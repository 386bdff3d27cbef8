#pragma once
// Free space of an NTFS volume: the clear bits of $Bitmap, one bit per cluster.

#include "platform/source.h"

#include <cstdint>
#include <memory>

// free_bytes: clusters $Bitmap leaves free times the cluster size. 0, or -1 when source holds no
// NTFS volume or the bitmap cannot be read whole.
int ntfs_free_bytes(std::unique_ptr<source_c> source, uint64_t &free_bytes);
