#pragma once
// Free space of a volume that is not mounted, read from its own file system: the FAT's free
// entries, the NTFS cluster bitmap, the exFAT allocation bitmap, the ext block bitmaps.

#include "platform/source.h"

#include <QString>
#include <cstdint>
#include <memory>

// Free bytes of the volume in source, whose file system is named as the volume list names it
// ("FAT12", "FAT16", "FAT32", "NTFS", "exFAT", "ext2", "ext3", "ext4"). 0, or -1 when no engine reads that file system
// or its structures cannot be read or do not add up.
int volume_free_bytes(const QString &file_system, std::unique_ptr<source_c> source, uint64_t &free_bytes);

// Zero bits among the first bits bits of data (bit 0 of a byte first).
uint64_t count_zero_bits(const uint8_t *data, uint64_t bits);
