// A whole small FAT12 or FAT16 volume from the input.

#include "fuzz/fat/fat_scan_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int drives = init_sector_layer();
    (void)drives;
    sector_layer_attach(0, std::make_unique<memory_source_c>(data, size));
    fuzz_fat_scan(size / fat_sector_bytes, UINT64_MAX);
    return 0;
}
