// The map of what a file system holds in use, read for a deep scan of the free space only, from a
// volume made of the input: its first byte picks the file system the volume list would name, the
// rest is the volume. Every offset asked about afterwards is answered.

#include "engines/carve/raw_recovery_free.h"
#include "platform/source.h"

#include <QString>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const names[] = {"FAT12", "FAT16", "FAT32", "exFAT", "NTFS", "ext2", "ext4", "btrfs"};
    const QString file_system = QString::fromLatin1(names[data[0] % (sizeof names / sizeof *names)]);
    auto source = std::make_shared<memory_source_c>(data + 1, size - 1);
    raw_used_map_c map;
    if (map.read(file_system, source) != 0) {
        if (!map.empty())
            __builtin_trap(); // a map that could not be read holds nothing in use
        return 0;
    }
    (void)map.free_bytes();
    for (uint64_t at = 0; at < source->size() + 4096; at += 509)
        (void)map.in_use(at);
    (void)map.in_use(UINT64_MAX);
    return 0;
}
