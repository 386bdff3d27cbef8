#pragma once
// The backup a partition table repair leaves before writing: every byte range it overwrites, with
// the identity of the drive it was taken from, in one file that `repair --undo` writes back.
//
// The identity is what makes an undo safe: the drive's size and logical sector size, its serial
// number where it has one, the SHA-256 of a few sectors the repair does not touch (witnesses) and
// the SHA-256 of what the repair wrote, which the drive must still hold. A SHA-256 over the whole
// file catches a damaged or shortened backup.
//
// File layout (little-endian): "VORNPTBK", version (u32, 2), drive size (u64), sector size (u32),
// serial (u16 length, UTF-8), drive node (u16 length, UTF-8), SHA-256 of the written bytes (32),
// witness count (u32) and per witness: offset (u64), length (u32), SHA-256 (32); range count (u32)
// and per range: offset (u64), length (u32), the bytes; last the SHA-256 of everything before it.

#include "platform/source.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

class output_dir_c;

struct backup_range_s {
    uint64_t offset = 0;
    QByteArray bytes;
};

struct backup_witness_s {
    uint64_t offset = 0;
    uint32_t length = 0;
    QByteArray sha256;
};

struct drive_identity_s {
    uint64_t size_bytes = 0;
    uint32_t sector_size = 512;
    QString serial;           // empty for image files and drives without one
    QString node;             // where the backup was taken; said in messages, never compared
    QList<backup_witness_s> witnesses;
};

struct repair_backup_s {
    drive_identity_s drive;
    QByteArray written_sha256; // written_digest() of what the repair wrote over the ranges
    QList<backup_range_s> ranges; // what the ranges held before
};

// Why a file is not a backup that may be written.
enum backup_read_e : int {
    backup_ok = 0,
    backup_unreadable = -1, // cannot be opened or read
    backup_not_backup = -2, // no backup of this program at all
    backup_old_format = -3, // an older backup without checksum and drive identity
    backup_damaged = -4,    // the checksum does not match: changed or cut short
    backup_newer = -5,      // a format version this program does not know
};

// The sentence for a backup_read_e, naming path.
QString backup_read_text(int result, const QString &path);

// File name of a backup of drive_node made at when: partition-backup-<drive>-<time>.bin, the drive
// reduced to letters, digits, '.', '-' and '_'.
QString repair_backup_name(const QString &drive_node, const QDateTime &when);

// The file's bytes, and the backup back from them. parse_repair_backup returns a backup_read_e;
// everything it accepts encodes to exactly the bytes it was read from.
QByteArray encode_repair_backup(const repair_backup_s &backup);
int parse_repair_backup(const QByteArray &data, repair_backup_s &out);

// Saves backup into a new file in folder; *path receives its path. 0, or -1.
int save_repair_backup(const QString &folder, const repair_backup_s &backup, QString *path);
// The same in an opened (and judged) folder: the file is made below that handle.
int save_repair_backup(const output_dir_c &folder, const repair_backup_s &backup, QString *path);
// Reads a backup file. A backup_read_e.
int load_repair_backup(const QString &path, repair_backup_s &out);

// The backups in folder that were taken from drive_node, newest first.
QStringList repair_backups_of(const QString &folder, const QString &drive_node);

// SHA-256 over offset, length and bytes of each range in turn.
QByteArray written_digest(const QList<backup_range_s> &ranges);

// Identity of drive (size_bytes long, logical sectors of sector_size) for a repair that writes
// ranges. Its witness sectors: the sectors at the byte offsets given (the first sector of each
// partition: boot sectors carry a volume's serial number, so they tell two drives with the same
// layout apart), then four spread over the drive, each moved on past any written range; 16 at
// most. 0, or -1 when a witness cannot be read.
int read_drive_identity(const source_c &drive, uint64_t size_bytes, uint32_t sector_size, const QString &serial,
                        const QList<backup_range_s> &ranges, const QList<uint64_t> &witness_offsets,
                        drive_identity_s &out);

// Whether backup belongs to drive as it is now: same size, sector size and serial, the same
// witness sectors, and the ranges holding what the repair wrote. Empty when it does; otherwise the
// sentence that says what differs.
QString backup_mismatch(const repair_backup_s &backup, const source_c &drive, uint64_t size_bytes,
                        uint32_t sector_size, const QString &serial);
