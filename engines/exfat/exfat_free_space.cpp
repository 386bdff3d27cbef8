#include "engines/exfat/exfat_free_space.h"

#include "engines/exfat/exfat_volume.h"
#include "engines/free_space.h"

int exfat_free_bytes(const source_c &source, uint64_t &free_bytes)
{
    free_bytes = 0;
    exfat_volume_s vol;
    if (exfat_open(vol, source) != exfat_ok)
        return -1;
    // The volume loads the bitmap only when it covers every cluster; without one nothing is known.
    const uint64_t clusters = vol.g.cluster_count;
    if (vol.bitmap.size() < (clusters + 7) / 8)
        return -1;
    free_bytes = count_zero_bits(vol.bitmap.data(), clusters) * vol.g.cluster_bytes;
    return 0;
}
