#pragma once
// The backup a partition table repair leaves before writing: every byte range it overwrites, with
// the drive's size, in one file that `repair --undo` writes back.
//
// File layout (little-endian): "VORNPTBK", version (u32, 1), range count (u32), drive size (u64),
// then per range: byte offset (u64), length (u32), the bytes. A file of exactly 512 bytes is an
// older backup of sector 0 alone.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>

struct backup_range_s {
    uint64_t offset = 0;
    QByteArray bytes;
};

// File name of a backup of drive_node made at when: partition-backup-<drive>-<time>.bin, the drive
// reduced to letters, digits, '.', '-' and '_'.
QString repair_backup_name(const QString &drive_node, const QDateTime &when);

// Saves ranges into a new file in folder; *path receives its path. 0, or -1.
int save_repair_backup(const QString &folder, const QString &drive_node, uint64_t drive_size,
                       const QList<backup_range_s> &ranges, QString *path);

// Reads a backup. *drive_size is 0 for an older sector-0 file, which records none. 0, or -1 when
// the file is unreadable or not a well-formed backup.
int load_repair_backup(const QString &path, uint64_t *drive_size, QList<backup_range_s> &ranges);
// The same over the file's bytes.
int parse_repair_backup(const QByteArray &data, uint64_t *drive_size, QList<backup_range_s> &ranges);
