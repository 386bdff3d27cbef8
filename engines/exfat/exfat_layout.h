#pragma once
// On-disk constants of exFAT and little-endian field readers.

#include <cstdint>

inline uint16_t exfat_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t exfat_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t exfat_le64(const uint8_t *p) { return uint64_t(exfat_le32(p)) | uint64_t(exfat_le32(p + 4)) << 32; }

// Boot region: twelve sectors (boot sector, eight extended boot sectors, OEM parameters, a
// reserved sector, the checksum sector), then the backup copy of the same twelve.
constexpr uint32_t exfat_boot_region_sectors = 12;
constexpr uint32_t exfat_checksum_sector = 11;

// Boot sector fields.
constexpr int exfat_bs_name = 3;               // "EXFAT   "
constexpr int exfat_bs_zero = 11;              // 53 bytes that must be zero
constexpr int exfat_bs_zero_length = 53;
constexpr int exfat_bs_volume_length = 72;     // u64, sectors
constexpr int exfat_bs_fat_offset = 80;        // u32, sectors
constexpr int exfat_bs_fat_length = 84;        // u32, sectors
constexpr int exfat_bs_heap_offset = 88;       // u32, sectors
constexpr int exfat_bs_cluster_count = 92;     // u32
constexpr int exfat_bs_root_cluster = 96;      // u32
constexpr int exfat_bs_volume_flags = 106;     // u16; left out of the boot checksum
constexpr int exfat_bs_sector_shift = 108;     // u8, 9..12
constexpr int exfat_bs_cluster_shift = 109;    // u8, sectors per cluster as a shift
constexpr int exfat_bs_fat_count = 110;        // u8, 1 or 2
constexpr int exfat_bs_percent_in_use = 112;   // u8; left out of the boot checksum
constexpr int exfat_bs_signature = 510;        // 0x55 0xAA

constexpr uint32_t exfat_first_cluster = 2;
constexpr uint32_t exfat_fat_bad = 0xFFFFFFF7;
constexpr uint32_t exfat_fat_end = 0xFFFFFFFF;
constexpr uint32_t exfat_max_clusters = 0xFFFFFFF5;
// The largest directory the format allows.
constexpr uint64_t exfat_max_directory_bytes = 256ull << 20;

// Directory entries: 32 bytes; the type's high bit means in use, bit 6 secondary.
constexpr uint32_t exfat_entry_bytes = 32;
constexpr uint8_t exfat_in_use = 0x80;
constexpr uint8_t exfat_type_end = 0x00;
constexpr uint8_t exfat_type_bitmap = 0x81;
constexpr uint8_t exfat_type_file = 0x85;
constexpr uint8_t exfat_type_stream = 0xC0;
constexpr uint8_t exfat_type_name = 0xC1;
constexpr uint8_t exfat_secondary = 0x40;

// File entry fields.
constexpr int exfat_file_secondary_count = 1;
constexpr int exfat_file_checksum = 2;          // u16 over the whole set, its own two bytes left out
constexpr int exfat_file_attributes = 4;        // u16
constexpr int exfat_file_created = 8;           // u32 timestamp
constexpr int exfat_file_modified = 12;
constexpr int exfat_file_accessed = 16;
constexpr int exfat_file_created_10ms = 20;     // u8, 0..199
constexpr int exfat_file_modified_10ms = 21;
constexpr int exfat_file_created_utc = 22;      // u8: bit 7 valid, bits 0..6 signed quarter hours
constexpr int exfat_file_modified_utc = 23;
constexpr int exfat_file_accessed_utc = 24;

// Stream extension fields.
constexpr int exfat_stream_flags = 1;           // bit 0 allocation possible, bit 1 no FAT chain
constexpr int exfat_stream_name_length = 3;     // u8, UTF-16 units
constexpr int exfat_stream_valid_length = 8;    // u64
constexpr int exfat_stream_first_cluster = 20;  // u32
constexpr int exfat_stream_data_length = 24;    // u64
constexpr uint8_t exfat_flag_no_fat_chain = 0x02;

// Allocation bitmap entry fields.
constexpr int exfat_bitmap_flags = 1;           // bit 0: second bitmap (second FAT)
constexpr int exfat_bitmap_first_cluster = 20;
constexpr int exfat_bitmap_length = 24;

constexpr int exfat_name_units_per_entry = 15;
constexpr int exfat_max_name_units = 255;
// A file, its stream extension and up to 17 name entries.
constexpr int exfat_max_secondary = 18;

constexpr uint16_t exfat_attr_read_only = 0x01;
constexpr uint16_t exfat_attr_hidden = 0x02;
constexpr uint16_t exfat_attr_system = 0x04;
constexpr uint16_t exfat_attr_directory = 0x10;
constexpr uint16_t exfat_attr_archive = 0x20;
