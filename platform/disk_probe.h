#pragma once
// What libblkid sees on a whole drive before its partition table is rewritten: the partition table
// it recognises at a given sector size, and every file-system, container or RAID signature with the
// byte where its magic lies.

#include "platform/source.h"

#include <QList>
#include <QString>
#include <cstdint>

struct disk_label_entry_s {
    int number = 0;           // partition number in the table (1..)
    uint64_t start = 0;       // 512-byte sectors, as libblkid reports them whatever the sector size
    uint64_t sectors = 0;
    bool extended = false;    // an extended partition (a container of logical ones)
    bool logical = false;     // a logical partition inside an extended one
};

struct disk_label_s {
    QString type;             // libblkid's name: "dos", "gpt", "mac", "sun", "sgi", "bsd", ...; empty: none
    uint32_t sector_size = 512;
    QList<disk_label_entry_s> entries;
};

struct disk_signature_s {
    QString type;             // "ext4", "crypto_LUKS", "linux_raid_member", ...
    QString usage;            // "filesystem", "crypto", "raid", "other"
    uint64_t offset = 0;      // byte offset of the magic on the drive
    uint64_t length = 0;      // bytes of the magic (at least 1)
};

// The partition table libblkid recognises on the drive read with logical sectors of sector_size
// bytes. 0 with out filled, 1 when there is none, -1 when the drive cannot be probed.
int platform_probe_disk_label(const source_c &drive, uint32_t sector_size, disk_label_s &out);

// Every superblock signature libblkid knows (file systems, encrypted containers, RAID and volume
// manager members, swap), also ones with a bad checksum, found on the whole drive. 0, or -1 when the
// drive cannot be probed.
int platform_find_disk_signatures(const source_c &drive, uint32_t sector_size, QList<disk_signature_s> &out);

// Human-readable names: "Apple partition map", "MBR", ... for a libblkid table type.
QString platform_label_name(const QString &type);
