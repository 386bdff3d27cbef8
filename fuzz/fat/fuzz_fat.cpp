// A whole small FAT12 or FAT16 volume from the input: the scan, and the count of free clusters.

#include "engines/fat/fat_free_space.h"
#include "fuzz/fat/fat_scan_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int drives = init_sector_layer();
    (void)drives;
    sector_layer_attach(0, std::make_unique<memory_source_c>(data, size));
    fuzz_fat_scan(size / fat_sector_bytes, UINT64_MAX);
    uint64_t free_bytes = 0;
    (void)fat_free_bytes(memory_source_c(data, size), free_bytes);
    return 0;
}
