/*
 * Decides whether a partition holds a file system that begins at its first sector and fits inside
 * it. Each known signature is tried at the sector where its structure lies, counted from the
 * partition's start, and the first one that matches there and is not a copy decides the answer.
 * Such a match passes only if it came from a backup or libblkid also probes the partition's byte
 * range.
 */
#include "partition/fs_fit.h"

#include "partition/signatures/fs_signature.h"
#include "platform/fs_probe_source.h"

#include <QLatin1String>

namespace {

// The sector, counted from a file system's start, that holds its main structure.
uint64_t structure_sector(const fs_signature_s &sig)
{
    const QLatin1String name(sig.name);
    if (name == QLatin1String("ext"))
        return 2; // the superblock, 1024 bytes in
    // Every other signature is read at the partition's first sector.
    if (name == QLatin1String("btrfs"))
        return 128; // the superblock at 64 KiB
    return 0;
}

} // namespace

int fs_fits_partition(const source_c &drive, const partition_item_s &p, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return -1;
    };
    if (p.end_sector < p.start_sector)
        return fail(QStringLiteral("it ends before it begins"));
    // Inclusive range: start 2048, end 4095 gives 2048 sectors.
    const uint64_t sectors = p.end_sector - p.start_sector + 1;
    // The first sector is damaged here, so nothing is read; only the end its file system records
    // is compared.
    if (p.from_backup) {
        if (p.recorded_end_sector > p.end_sector)
            return fail(QStringLiteral("its %1 file system records an end at sector %2, past the partition's end")
                            .arg(p.fs_name)
                            .arg(p.recorded_end_sector));
        return 0;
    }
    for (const fs_signature_s *sig : fs_signatures()) {
        const uint64_t at = p.start_sector + structure_sector(*sig);
        uint8_t sector[search_sector_size];
        // A structure sector at or past the last sector cannot belong to this partition; an
        // unreadable sector or a failed quick test moves on to the next signature.
        if (at >= p.end_sector || !sig_read_sector(drive, at, sector) || !sig->quick(sector))
            continue;
        fs_match_s m;
        // A match that starts elsewhere, or is a backup copy, says nothing about this partition's
        // start.
        if (!sig->examine(drive, at, sector, m) || m.start_sector != p.start_sector || m.copy)
            continue;
        if (m.sectors > sectors)
            return fail(QStringLiteral("its %1 file system records %2 sectors, but the partition has %3")
                            .arg(m.fs_name)
                            .arg(m.sectors)
                            .arg(sectors));
        filesystem_info_s info;
        bool complete = false;
        if (m.from_backup ||
            platform_probe_source_filesystem(drive, p.start_sector * search_sector_size, sectors * search_sector_size,
                                             info, &complete) == 0)
            return 0;
        return fail(QStringLiteral("libblkid does not see the %1 file system at its start").arg(m.fs_name));
    }
    return fail(QStringLiteral("no file system begins at its first sector"));
}
