// The partition-table backup reader over arbitrary file bytes: whatever it accepts must hold
// ranges inside the file's own bytes with the lengths it claims.
#include "partition/repair_backup.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    uint64_t drive_size = 0;
    QList<backup_range_s> ranges;
    if (parse_repair_backup(bytes, &drive_size, ranges) != 0)
        return 0;
    qsizetype total = 0;
    for (const backup_range_s &r : ranges) {
        if (r.bytes.isEmpty() || r.offset > UINT64_MAX - uint64_t(r.bytes.size()))
            std::abort();
        total += r.bytes.size();
    }
    if (total > bytes.size())
        std::abort();
    return 0;
}
