// The partition-table backup reader over arbitrary file bytes: whatever it accepts encodes back to
// exactly the same bytes, holds ranges inside the file with the lengths it claims, and can be
// checked against a drive (its identity and its ranges) without reading outside that drive.
#include "partition/repair_backup.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    repair_backup_s backup;
    const int rc = parse_repair_backup(bytes, backup);
    if (rc != backup_ok) {
        if (!backup.ranges.isEmpty() || backup_read_text(rc, QStringLiteral("f")).isEmpty())
            std::abort();
        return 0;
    }
    if (encode_repair_backup(backup) != bytes)
        std::abort();
    qsizetype total = 0;
    for (const backup_range_s &r : backup.ranges) {
        if (r.bytes.isEmpty() || r.offset > UINT64_MAX - uint64_t(r.bytes.size()))
            std::abort();
        total += r.bytes.size();
    }
    if (total > bytes.size())
        std::abort();
    // A small drive of the size the backup claims where it can: the checks read only inside it.
    const uint64_t drive_size = backup.drive.size_bytes <= 1 << 20 ? backup.drive.size_bytes : 1 << 20;
    memory_source_c drive(QByteArray(qsizetype(drive_size), '\0'));
    backup_mismatch(backup, drive, drive_size, backup.drive.sector_size, backup.drive.serial);
    return 0;
}
