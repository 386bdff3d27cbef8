/*
 * Plans, without writing, how to mend a FAT32, exFAT or NTFS volume's boot sector from its backup
 * copy, or the backup from the boot sector. plan_boot_mend tries each kind. For each candidate
 * sector size, mend_kind reads both copies in search_sector_size units and checks them with the
 * signature's quick test plus fields particular to that kind. The first size where either copy
 * fits goes to mend, which picks the direction and fills the writes and the sentence.
 */
#include "partition/boot_mend.h"

#include "partition/signatures/fs_signature.h"

#include <QStringList>
#include <cstring>
#include <vector>

namespace {

// out is sized before the read, so it holds count zeroed sectors even when the read fails. The
// bound stops sector times the sector size from wrapping.
bool read_sectors(const source_c &drive, uint64_t sector, uint64_t count, QByteArray &out)
{
    out = QByteArray(qsizetype(count * search_sector_size), '\0');
    return sector <= UINT64_MAX / search_sector_size && drive.read_exact(sector * search_sector_size, out.data(), size_t(out.size()));
}

// Matches by exact name and gives null when there is none, which looks_valid treats as invalid.
const fs_signature_s *signature(const char *name)
{
    for (const fs_signature_s *sig : fs_signatures())
        if (std::strcmp(sig->name, name) == 0)
            return sig;
    return nullptr;
}

// Needs at least one search sector, so the quick test reads inside bytes.
bool looks_valid(const fs_signature_s *sig, const QByteArray &bytes)
{
    return sig && bytes.size() >= qsizetype(search_sector_size) &&
           sig->quick(reinterpret_cast<const uint8_t *>(bytes.constData()));
}

// The exFAT boot checksum over the first eleven sectors of a boot region (bytes_per_sector each),
// leaving out the volume flags and the percent-in-use byte, must fill the twelfth sector.
bool exfat_region_valid(const QByteArray &region, uint32_t bytes_per_sector)
{
    // The region must be exactly twelve of its own sectors and pass the exFAT quick test before
    // any summing.
    if (region.size() != qsizetype(12 * bytes_per_sector) || !looks_valid(signature("exFAT"), region))
        return false;
    const auto *b = reinterpret_cast<const uint8_t *>(region.constData());
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 11 * bytes_per_sector; ++i) {
        if (i == 106 || i == 107 || i == 112)
            continue;
        // Rotates the sum right by one bit, then adds the byte: a sum of 3 becomes 0x80000001 plus
        // the byte.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b[i];
    }
    // Every 4-byte word of the twelfth sector must equal the sum, which is 128 words for 512-byte
    // sectors.
    for (uint32_t i = 11 * bytes_per_sector; i < 12 * bytes_per_sector; i += 4)
        if (sig_le32(b + i) != sum)
            return false;
    return true;
}

int mend(const QByteArray &primary, bool primary_ok, uint64_t primary_sector, const QByteArray &backup, bool backup_ok,
         uint64_t backup_sector, const QString &name, QList<repair_write_s> &writes, QString *what)
{
    // Two valid copies that differ fall through to the primary_ok case, so the boot sector wins
    // and the backup is overwritten.
    if (primary_ok && backup_ok && primary == backup) {
        *what = QStringLiteral("the %1 boot sector and its backup are both intact").arg(name);
        return boot_mend_intact;
    }
    if (backup_ok && !primary_ok) {
        // Write offsets are in bytes, so the sector number is scaled by search_sector_size.
        writes = {{primary_sector * search_sector_size, backup}};
        *what = QStringLiteral("the %1 boot sector at sector %2 is written from its intact backup at sector %3")
                    .arg(name)
                    .arg(primary_sector)
                    .arg(backup_sector);
        return boot_mend_ok;
    }
    if (primary_ok) {
        writes = {{backup_sector * search_sector_size, primary}};
        *what = QStringLiteral("the %1 backup boot sector at sector %2 is written from the intact boot sector at "
                               "sector %3")
                    .arg(name)
                    .arg(backup_sector)
                    .arg(primary_sector);
        return boot_mend_ok;
    }
    *what = QStringLiteral("neither copy of the %1 boot sector is valid").arg(name);
    // writes stays empty here.
    return boot_mend_unknown;
}

} // namespace

namespace {

// Returns unknown with *what left empty when no sector size fits or a read fails. plan_boot_mend
// takes an empty *what as a reason to try the next kind.
int mend_kind(const source_c &drive, const partition_item_s &p, const QString &kind, QList<repair_write_s> &writes,
              QString *what)
{
    const uint64_t start = p.start_sector;
    if (kind == QLatin1String("NTFS")) {
        // The copy is the volume's last sector (of its own size); the search's extent ends with it.
        const fs_signature_s *sig = signature("NTFS");
        // Tries 512, 1024, 2048 and 4096 bytes per sector, which is 1, 2, 4 or 8 search sectors
        // each.
        for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
            const uint64_t per = bps / search_sector_size;
            // Stops once the partition cannot hold both copies, since larger sizes would not fit
            // either.
            if (p.end_sector + 1 < start + 2 * per)
                break;
            // A partition from 2048 to 206847 puts the copy at 206847 for 512-byte sectors, and at
            // 206840 for 4096-byte sectors.
            const uint64_t at = p.end_sector + 1 - per;
            QByteArray primary, backup;
            if (!read_sectors(drive, start, per, primary) || !read_sectors(drive, at, per, backup))
                return boot_mend_unknown;
            const auto fits = [&](const QByteArray &s) {
                const auto *b = reinterpret_cast<const uint8_t *>(s.constData());
                // The total-sectors field at 0x28 leaves out the copy, so start plus that total
                // must land exactly on it: 2048 + 204799 = 206847.
                return looks_valid(sig, s) && sig_le16(b + 0x0B) == bps && start + sig_le64(b + 0x28) * per == at;
            };
            if (fits(primary) || fits(backup))
                return mend(primary, fits(primary), start, backup, fits(backup), at, QStringLiteral("NTFS"), writes, what);
        }
    } else if (kind == QLatin1String("exFAT")) {
        const fs_signature_s *sig = signature("exFAT");
        // Shifts 9 to 12 are 512 to 4096 bytes per sector. Byte 108 must hold the same shift, and
        // the backup region follows the main one directly.
        for (uint32_t shift = 9; shift <= 12; ++shift) {
            const uint64_t per = (uint64_t{1} << shift) / search_sector_size;
            QByteArray primary, backup;
            if (!read_sectors(drive, start, 12 * per, primary) || !read_sectors(drive, start + 12 * per, 12 * per, backup))
                return boot_mend_unknown;
            const auto fits = [&](const QByteArray &r) {
                return looks_valid(sig, r) && uint8_t(r[108]) == shift && exfat_region_valid(r, 1u << shift);
            };
            if (fits(primary) || fits(backup))
                return mend(primary, fits(primary), start, backup, fits(backup), start + 12 * per, QStringLiteral("exFAT"),
                            writes, what);
        }
    } else if (kind == QLatin1String("FAT32")) {
        // The copy sits where the boot sector's field at byte 50 says, six sectors in by custom.
        const fs_signature_s *sig = signature("FAT");
        for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
            const uint64_t per = bps / search_sector_size;
            QByteArray primary, backup;
            if (!read_sectors(drive, start, per, primary))
                return boot_mend_unknown;
            const auto *b = reinterpret_cast<const uint8_t *>(primary.constData());
            // The bytes-per-sector field at 11 must match, and the 16-bit FAT size at 22 must be
            // zero, as it is on FAT32.
            const bool primary_ok = looks_valid(sig, primary) && sig_le16(b + 11) == bps && sig_le16(b + 22) == 0;
            // The backup's place is taken from field 50 only from a valid primary, and only when
            // it lies inside the reserved sectors counted at 14; otherwise it is 6.
            const uint64_t index = primary_ok && sig_le16(b + 50) > 0 && sig_le16(b + 50) < sig_le16(b + 14)
                                       ? sig_le16(b + 50)
                                       : 6;
            if (!read_sectors(drive, start + index * per, per, backup))
                return boot_mend_unknown;
            const auto *c = reinterpret_cast<const uint8_t *>(backup.constData());
            // The backup must name its own place in field 50.
            const bool backup_ok = looks_valid(sig, backup) && sig_le16(c + 11) == bps && sig_le16(c + 22) == 0 &&
                                   sig_le16(c + 50) == index;
            if (primary_ok || backup_ok)
                return mend(primary, primary_ok, start, backup, backup_ok, start + index * per, QStringLiteral("FAT32"),
                            writes, what);
        }
    }
    return boot_mend_unknown;
}

} // namespace

int plan_boot_mend(const source_c &drive, const partition_item_s &p, QList<repair_write_s> &writes, QString *what)
{
    QString ignored;
    // A null what points at a local string, so the sentences below need no checks.
    if (!what)
        what = &ignored;
    // Cleared so that an unknown result leaves no writes.
    writes.clear();
    // The name the search gave comes first; a partition of an intact table whose boot sector is
    // damaged has none, so every kind that keeps a copy is tried.
    QStringList kinds{QStringLiteral("NTFS"), QStringLiteral("exFAT"), QStringLiteral("FAT32")};
    // removeOne is true only for one of the three names, and prepend then moves it first: "exFAT"
    // gives exFAT, NTFS, FAT32.
    if (kinds.removeOne(p.fs_name))
        kinds.prepend(p.fs_name);
    for (const QString &kind : kinds) {
        what->clear();
        const int rc = mend_kind(drive, p, kind, writes, what);
        // A kind that is absent leaves *what empty and the loop goes on. A result, or a sentence
        // explaining a failure, ends it.
        if (rc != boot_mend_unknown || !what->isEmpty())
            return rc;
    }
    *what = QStringLiteral("no FAT32, exFAT or NTFS boot sector or backup copy of one was found for the partition at "
                           "sector %1")
                .arg(p.start_sector);
    return boot_mend_unknown;
}
