#pragma once
// Where a sparse image file holds data: the holes between reads as zeros and need not be read.

#include "platform/source.h"

#include <cstdint>

// The first byte at or after pos of whole (a source reading a file or device from its first byte)
// that may hold data; source.size() when only a hole follows. pos itself where the medium cannot
// tell (a block device, a container format, a file system without holes).
uint64_t platform_next_data(const source_c &whole, uint64_t pos);
