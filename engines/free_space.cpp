/*
 * Sends a free-space request to the engine that reads the named file system, and counts the clear
 * bits of an allocation bitmap.
 */
#include "engines/free_space.h"

#include "engines/exfat/exfat_free_space.h"
#include "engines/ext/ext_free_space.h"
#include "engines/fat/fat_free_space.h"
#include "engines/ntfs/ntfs_free_space.h"

#include <bit>

int volume_free_bytes(const QString &file_system, std::unique_ptr<source_c> source, uint64_t &free_bytes)
{
    free_bytes = 0;
    if (!source)
        return -1;
    if (file_system == QLatin1String("FAT12") || file_system == QLatin1String("FAT16") ||
        file_system == QLatin1String("FAT32"))
        return fat_free_bytes(*source, free_bytes);
    if (file_system == QLatin1String("exFAT"))
        return exfat_free_bytes(*source, free_bytes);
    // Only the NTFS reader takes ownership of the source; the other readers borrow it, and it is
    // destroyed when this function returns.
    if (file_system == QLatin1String("NTFS"))
        return ntfs_free_bytes(std::move(source), free_bytes);
    if (file_system == QLatin1String("ext2") || file_system == QLatin1String("ext3") ||
        file_system == QLatin1String("ext4"))
        return ext_free_bytes(*source, free_bytes);
    return -1;
}

uint64_t count_zero_bits(const uint8_t *data, uint64_t bits)
{
    uint64_t ones = 0;
    const uint64_t whole = bits / 8;
    for (uint64_t i = 0; i < whole; ++i)
        ones += uint64_t(std::popcount(data[i]));
    // A trailing partial byte counts only its low bits: with bits 11, whole is 1 and rest is 3, so
    // the mask is 0x07.
    if (const unsigned rest = unsigned(bits % 8))
        ones += uint64_t(std::popcount(unsigned(data[whole]) & ((1u << rest) - 1)));
    return bits - ones;
}
