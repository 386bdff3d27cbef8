/*
 * Opens an ext volume from source and multiplies its bitmap count of free blocks by the block
 * size.
 */
#include "engines/ext/ext_free_space.h"

#include "engines/ext/ext_volume.h"

int ext_free_bytes(const source_c &source, uint64_t &free_bytes)
{
    // Zeroed first, so every failure returns -1 with free_bytes at 0.
    free_bytes = 0;
    ext_volume_c volume;
    if (volume.open(source) != ext_ok)
        return -1;
    const int64_t blocks = volume.count_free_blocks();
    if (blocks < 0)
        return -1;
    free_bytes = uint64_t(blocks) * volume.super().block_size;
    return 0;
}
