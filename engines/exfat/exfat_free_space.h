#pragma once
// Free space of an exFAT volume: the clear bits of its allocation bitmap.

#include "platform/source.h"

#include <cstdint>

// free_bytes: clusters the bitmap leaves free times the cluster size. 0, or -1 when source holds
// no exFAT volume or its bitmap cannot be read whole.
int exfat_free_bytes(const source_c &source, uint64_t &free_bytes);
