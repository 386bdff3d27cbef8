#pragma once
// The found-index records the engines leave behind and the models, the recovery worker and the
// command line walk after a scan has ended.

#include "engines/found_rows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>

// FAT: every directory and file, live or deleted, keyed by first cluster. When two entries claim one cluster both are kept: the second
// under a key above every cluster number (fat_spare_key_base and up).
struct fat_entry_s {
    uint32_t first_cluster = 0; // equals the key; 0 only for the root
    uint32_t data_cluster = 0;  // the entry's own first cluster on the disk
    uint32_t parent_cluster = 0;
    uint32_t size = 0;
    int64_t modified_time = 0; // seconds since 1970, read as local time; 0 when invalid
    int64_t created_time = 0;
    uint8_t attributes = 0; // FAT attribute byte, 0x40 added for a deleted entry
    uint8_t in_deleted_dir = 0;
    uint8_t condition = 0;   // found_condition_e
    uint8_t name_lost = 0;   // a deleted 8.3 name whose first character is lost: listed name incomplete
    // Long name, or 8.3 name with "#" for a first character truly lost; held apart (most names
    // are short, and every live file is indexed).
    QString name;
    uint8_t has_files = 0;
    QList<fat_entry_s *> children;

    QString name_text() const { return name; }
};
constexpr uint8_t fat_attr_directory = 0x10;
constexpr uint8_t fat_attr_deleted = 0x40;
constexpr uint32_t fat_spare_key_base = 0x10000000;
// The folder that holds what was found in free directory clusters whose folder cannot be told:
// a key above every cluster number, listed in the root.
constexpr uint32_t fat_orphans_key = 0x0FFFFFFF;

// NTFS: the library's 576-byte record followed by the engine's own two members.
struct ntfs_record_s {
    int64_t record_number = 0;
    int64_t parent_record = 0;
    int64_t size = 0;
    int64_t created_time = 0;
    int64_t reserved32 = 0;
    int64_t modified_time = 0;
    uint32_t flags = 0; // 0x01 directory, 0x02 file, 0x80 deleted
    uint16_t sequence = 0;        // the record's sequence number (raised each time it is freed)
    uint16_t parent_sequence = 0; // the sequence number in the parent reference
    char16_t name[260] = {};
};
static_assert(sizeof(ntfs_record_s) == 576, "the NTFS record is 576 bytes");
constexpr uint32_t ntfs_flag_directory = 0x01;
constexpr uint32_t ntfs_flag_file = 0x02;
constexpr uint32_t ntfs_flag_deleted = 0x80;
constexpr uint32_t ntfs_flag_name_made_up = 0x40; // no $FILE_NAME survived: "lost_file_<record>"
constexpr int64_t ntfs_root_record = 5;
constexpr int64_t ntfs_last_system_record = 11; // records 0..11 are the volume's own
// The folder that holds deleted entries whose parent is gone or was reused: a key beyond every
// MFT record number (they have 48 bits), listed in the root.
constexpr int64_t ntfs_orphans_record = int64_t(1) << 48;
// A named data stream ("file:stream") is a file of its own beside its file, keyed above every
// record number and the orphans folder: its place among the record's named streams plus 2 in
// bits 48 and up, the record number below.
constexpr int64_t ntfs_stream_key(int64_t record, int ordinal) { return (int64_t(ordinal + 2) << 48) | record; }
// A further name of a file (a hard link: another $FILE_NAME with its own folder) is a row of its
// own that reads the record's data, keyed from bit 61 up: its place among the further names in
// bits 48 to 60, the record number below.
constexpr int64_t ntfs_link_key(int64_t record, int ordinal) { return (int64_t(1) << 61) | (int64_t(ordinal) << 48) | record; }
constexpr bool ntfs_is_link_key(int64_t key) { return key >= (int64_t(1) << 61); }
constexpr size_t ntfs_max_links = 4096; // NTFS allows 1024 names per file
constexpr bool ntfs_is_stream_key(int64_t key) { return key >= (int64_t(2) << 48) && !ntfs_is_link_key(key); }
constexpr int64_t ntfs_key_record(int64_t key) { return key & ((int64_t(1) << 48) - 1); }
constexpr int ntfs_key_stream(int64_t key) { return int(key >> 48) - 2; }

struct ntfs_entry_s : ntfs_record_s {
    uint8_t has_files = 0;
    uint8_t condition = 0; // found_condition_e: set for deleted files after the scan
    QList<ntfs_entry_s *> children;

    QString name_text() const { return QString::fromUtf16(name); }
};

// exFAT: every directory and file, live or deleted, keyed by the place of its entry set (byte
// offset of the file entry on the volume / 32), which empty files have too.
struct exfat_entry_s {
    int64_t id = 0;        // equals the key; 0 only for the root
    int64_t parent_id = 0;
    uint32_t first_cluster = 0;
    uint64_t size = 0;         // data length
    uint64_t valid_size = 0;   // valid data length: bytes beyond it read as zeros
    int64_t created_time = 0;  // seconds since 1970 UTC; 0 when invalid
    int64_t modified_time = 0;
    int64_t accessed_time = 0;
    uint8_t created_10ms = 0;  // 0..199 beyond the even second
    uint8_t modified_10ms = 0;
    uint16_t attributes = 0;   // exFAT attributes (0x10 directory)
    uint8_t flags = 0;         // exfat_flag_*
    uint8_t has_files = 0;
    QString name; // held apart: most names are short, and every live file is indexed
    QList<exfat_entry_s *> children;

    QString name_text() const { return name; }
    bool is_directory() const { return attributes & 0x10; }
};
constexpr uint8_t exfat_entry_deleted = 0x01;      // its set's in-use bits are clear, or it lies below a deleted directory
constexpr uint8_t exfat_entry_no_fat_chain = 0x02; // its clusters are contiguous
constexpr uint8_t exfat_entry_in_deleted_dir = 0x04;
constexpr uint8_t exfat_entry_doubtful = 0x08;     // the set checksum failed, or its clusters overlap a deleted entry's and which wrote last is not known
constexpr uint8_t exfat_entry_overwritten = 0x10;  // deleted, and its first cluster is in use again
constexpr uint8_t exfat_entry_name_incomplete = 0x20; // its name entries were lost: the name is what survives, or made up
// What the flags tell about a found entry; overwritten says most about its data.
inline found_condition_e exfat_condition(uint8_t flags)
{
    return (flags & exfat_entry_overwritten)       ? condition_overwritten
        : (flags & exfat_entry_name_incomplete) ? condition_name_incomplete
        : (flags & exfat_entry_doubtful)        ? condition_doubtful
                                                : condition_ok;
}
// The folder that holds what was found in free directory clusters whose folder cannot be told:
// a key beyond every entry place, listed in the root.
constexpr int64_t exfat_orphans_id = int64_t(1) << 62;

// Deep scan: one carved file (32 bytes, the same bytes as a scan-file record).
struct raw_entry_s {
    int64_t index = 0;  // position in records when reported
    int64_t offset = 0; // byte offset of the first byte on the volume
    int64_t size = 0;
    char extension[8] = {}; // without the dot, zero-padded; 8 characters have no terminator

    QString extension_text() const
    {
        return QString::fromLatin1(extension, static_cast<qsizetype>(qstrnlen(extension, sizeof extension)));
    }
};
static_assert(sizeof(raw_entry_s) == 32, "the scan-file record is 32 bytes");
