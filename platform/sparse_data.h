#pragma once
// Where a sparse image file holds data: the holes between reads as zeros and need not be read;
// and holes made where zeros are to be written.

#include "platform/source.h"

#include <cstdint>

// The first byte at or after pos of whole (a source reading a file or device from its first byte)
// that may hold data; source.size() when only a hole follows. pos itself where the medium cannot
// tell (a block device, a container format, a file system without holes).
uint64_t platform_next_data(const source_c &whole, uint64_t pos);

// Makes [pos, pos + len) of the plain file open as fd a hole (it then reads as zeros and takes no
// space), its size unchanged. false where the file is no plain file or its file system cannot
// punch holes: the caller writes the zeros instead.
bool platform_write_hole(int fd, uint64_t pos, uint64_t len);
