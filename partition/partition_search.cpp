// The search walk of partition_repair_c.
#include "partition/gpt_table.h"
#include "partition/partition_repair.h"
#include "partition/signatures/fs_signature.h"
#include "platform/drives.h"
#include "platform/fs_probe_source.h"

#include <vector>

namespace {

constexpr uint64_t read_bytes = partition_repair_c::read_sectors * search_sector_size;

// libblkid's verdict on a find, where it can give one: false when it sees another file system, or
// none where the whole range was probed. The label comes from it too.
bool confirmed(const source_c &source, const fs_signature_s &sig, fs_match_s &m, QString *label)
{
    if (m.from_backup)
        return true; // the primary structure is damaged: nothing there for libblkid to see
    filesystem_info_s info;
    bool complete = false;
    const int rc = platform_probe_source_filesystem(source, m.start_sector * search_sector_size,
                                                    m.sectors * search_sector_size, info, &complete);
    if (rc == 0) {
        bool known = false;
        for (const char *const *t = sig.blkid_types; *t; ++t)
            known = known || info.file_system == QLatin1String(*t);
        if (!known)
            return false;
        *label = info.label;
        if (sig.blkid_types[0] == QLatin1String("ext2"))
            m.fs_name = info.file_system; // ext2/3/4 as libblkid tells them apart
        return true;
    }
    return !(rc == 1 && complete);
}

// The bytes every signature starts from, tested in one go so that the common sector (data, zeros)
// costs four loads and no calls: a boot signature at 510, "XFSB" at 0, the ext magic at 56, the
// btrfs magic at 64.
inline bool may_hold_signature(const uint8_t *s)
{
    return (s[510] == 0x55 && s[511] == 0xAA) || (s[0] == 'X' && s[1] == 'F') || (s[0x38] == 0x53 && s[0x39] == 0xEF) ||
           (s[0x40] == '_' && s[0x41] == 'B');
}

} // namespace

int partition_repair_c::search_partitions(const drive_item_s &drive)
{
    const std::unique_ptr<source_c> source = platform_open_drive(drive.device_path);
    if (!source) {
        result_ = search_open_failed;
        return -1;
    }
    const uint32_t sector_size = drive.geometry && drive.geometry->bytes_per_sector == 4096 ? 4096 : 512;
    return search_source(*source, drive.size_bytes, sector_size);
}

void partition_repair_c::read_gpt(const source_c &source, uint64_t size_bytes, uint32_t sector_size)
{
    gpt_table_s primary, backup;
    const uint64_t sectors = size_bytes / sector_size;
    const bool has_primary = gpt_read(source, 1, sector_size, sectors, primary) == 0;
    const bool has_backup = sectors > 1 && gpt_read(source, sectors - 1, sector_size, sectors, backup) == 0;
    QMutexLocker locker(&lock_);
    gpt_sector_size_ = sector_size;
    gpt_ = has_primary ? primary : backup;
    gpt_state_ = has_primary && has_backup ? gpt_intact
                 : has_primary            ? gpt_backup_damaged
                 : has_backup             ? gpt_primary_damaged
                                          : gpt_none;
}

// The partitions of a valid GPT, each named by the file system libblkid sees at its start.
void partition_repair_c::list_gpt(const source_c &source)
{
    const gpt_table_s table = gpt();
    const uint64_t per_sector = gpt_sector_size() / search_sector_size;
    for (const gpt_entry_s &e : table.partitions) {
        if (e.last_lba < e.first_lba || e.last_lba >= UINT64_MAX / per_sector)
            continue;
        partition_item_s item;
        item.start_sector = e.first_lba * per_sector;
        item.end_sector = (e.last_lba + 1) * per_sector - 1;
        filesystem_info_s info;
        bool complete = false;
        if (platform_probe_source_filesystem(source, item.start_sector * search_sector_size,
                                             (item.end_sector - item.start_sector + 1) * search_sector_size, info,
                                             &complete) == 0) {
            item.fs_name = info.file_system;
            item.label = info.label;
        } else {
            item.fs_name = QStringLiteral("GPT ") + gpt_guid_text(e.type).left(8);
        }
        item.partition_type = mbr_type_for(item.fs_name);
        append_partition(item);
    }
}

int partition_repair_c::search_source(const source_c &source, uint64_t size_bytes, uint32_t sector_size)
{
    progress_ = 0.0;
    read_gpt(source, size_bytes, sector_size);
    if (gpt_state() != gpt_none) {
        // A valid table (either copy) says where the partitions are; what it lists is the answer.
        list_gpt(source);
        progress_ = 1.0;
        result_ = search_complete;
        return 0;
    }
    const uint64_t total = size_bytes / search_sector_size;
    std::vector<uint8_t> buffer(read_bytes);
    uint64_t next = 0;  // first sector not yet looked at
    uint64_t floor = 0; // a new find may not start before this: the end of the last one
    while (next < total) {
        if (stop_.load()) {
            result_ = search_stopped; // progress stays where the stop found it
            return 0;
        }
        const uint64_t want = std::min<uint64_t>(read_sectors, total - next);
        const int64_t got = source.read_at(next * search_sector_size, buffer.data(), want * search_sector_size);
        if (got < 0) {
            next += want; // an unreadable stretch: go on behind it
        } else if (got < int64_t(search_sector_size)) {
            break;
        } else {
            const uint64_t count = uint64_t(got) / search_sector_size;
            uint64_t i = 0;
            bool moved = false;
            for (; i < count && !moved; ++i) {
                const uint8_t *sector = buffer.data() + i * search_sector_size;
                if (!may_hold_signature(sector))
                    continue;
                for (const fs_signature_s *sig : fs_signatures()) {
                    fs_match_s m;
                    if (!sig->quick(sector) || !sig->examine(source, next + i, sector, m))
                        continue;
                    // Finds of size 0, inside an earlier find or wrapping around are no partitions.
                    if (m.sectors == 0 || m.start_sector < floor || m.sectors > UINT64_MAX - m.start_sector)
                        continue;
                    QString label;
                    if (!confirmed(source, *sig, m, &label))
                        continue;
                    partition_item_s item;
                    item.fs_name = m.fs_name;
                    item.partition_type = m.mbr_type;
                    item.start_sector = m.start_sector;
                    item.end_sector = m.start_sector + m.sectors - 1;
                    item.label = label;
                    item.from_backup = m.from_backup;
                    append_partition(item);
                    // The whole extent of the find is skipped: its backups and anything inside it
                    // that looks like a boot sector belong to it.
                    floor = next = m.start_sector + m.sectors;
                    moved = true;
                    break;
                }
            }
            if (!moved)
                next += count;
        }
        progress_ = std::min(1.0, static_cast<double>(next) / static_cast<double>(total));
    }
    progress_ = 1.0;
    result_ = search_complete;
    return 0;
}
