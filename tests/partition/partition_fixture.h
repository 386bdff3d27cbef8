#pragma once
// Fixtures for the partition tests: hand-made boot sectors on a sparse in-memory drive, and real
// disk images built with sfdisk, mkfs.fat and mkntfs whose partition table is then wiped.

#include "partition/partition_item.h"
#include "platform/source.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>

// NTFS boot sector with the given 64-bit total-sectors field, 4 KiB clusters and $MFT at cluster 4
// (sector 32 of the volume).
QByteArray fake_ntfs_boot(uint64_t total_sectors);
// The start of an MFT record ("FILE"), to put where fake_ntfs_boot says $MFT is.
QByteArray fake_mft_record();
// A FAT boot sector whose parameter block holds together for a volume of total_sectors sectors of
// one sector per cluster, laid out for FAT of fat_bits (12, 16 or 32) bits; the FAT32 layout keeps
// its backup boot sector at 6, the first FAT begins at sector 32 (FAT32) or 1.
QByteArray fake_fat_boot(int fat_bits, uint32_t total_sectors);
// The first sector of a FAT: media byte 0xF8 and all-ones bits.
QByteArray fake_fat_start(int fat_bits);
// A zero sector with the signature 0x55 0xAA.
QByteArray fake_signed_sector();

// A drive of any size that is zero except for the sectors put into it. Reads can be made to fail
// from a byte offset on, and a hook sees every read before it is served.
class sector_map_source_c final : public source_c {
public:
    explicit sector_map_source_c(uint64_t size) : size_(size) {}
    void put(uint64_t sector, const QByteArray &bytes); // bytes: one or more whole sectors
    // Reads touching [from, until) fail.
    void fail_between(uint64_t from, uint64_t until = UINT64_MAX)
    {
        fail_from_ = from;
        fail_until_ = until;
    }
    std::function<void(uint64_t pos)> on_read;
    mutable int reads = 0;

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    uint64_t size() const override { return size_; }
    QString description() const override { return QStringLiteral("sector map"); }

private:
    uint64_t size_;
    uint64_t fail_from_ = UINT64_MAX;
    uint64_t fail_until_ = UINT64_MAX;
    QMap<uint64_t, QByteArray> sectors_;
};

struct image_part_s {
    QString fs;          // "fat12", "fat16", "fat32", "ntfs", "exfat", "ext4", "btrfs" or "xfs"; "extended"
                         // for an MBR's extended partition (not formatted; the parts after it are
                         // its logical partitions)
    uint64_t start = 0;  // sector
    uint64_t sectors = 0;
    QString label;       // empty: "PART"
};

// The MBR type sfdisk writes for a part of that kind ("7", "c", "e", "1", "83", "5").
QString image_part_mbr_type(const QString &fs);

// Builds folder/name of size bytes with a partition table (sfdisk label "dos" or "gpt") holding
// parts, formats each part with its mkfs, then zeroes sector 0 when wipe_sector0 is set. Returns
// the path, or an empty string with the failing step in *error.
QString build_disk_image(const QString &folder, const QString &name, qint64 size,
                         const QList<image_part_s> &parts, QString *error,
                         const QString &table = QStringLiteral("dos"), bool wipe_sector0 = true);

// Copies sectors [start, start + count) of image into a file of its own.
bool extract_range(const QString &image, uint64_t start, uint64_t count, const QString &out);

// SHA-1 of a whole file.
QByteArray file_hash(const QString &path);
// Hash of everything but the sector ranges given (512-byte sectors, first and last inclusive),
// which a repair may write. Skipped ranges hash as their length alone.
QByteArray hash_outside(const QString &path, QList<QPair<qint64, qint64>> skip);
// The table as `sfdisk -d` lists it, from its "label:" line on (the image's own path left out).
QByteArray sfdisk_dump(const QString &image);

// Checks the file system of one partition extracted from image with its own fsck (read-only).
// device_sectors, when larger than the partition, is the size the file system records: the
// extracted partition is padded with zeros to it, so that a file system made larger than its
// partition is checked for what its partition holds.
void check_file_system(const QString &image, const image_part_s &p, const QString &folder,
                       uint64_t device_sectors = 0);

// A search's list as text: "*fs:start-end" for a chosen partition, "~fs:start-end" for an
// alternative that overlaps a chosen one, "fs:start-end" for any other, separated by spaces.
QString describe_choice(const QList<partition_item_s> &list);
