// The search walk of partition_repair_c.
#include "partition/ebr_chain.h"
#include "partition/foreign_label.h"
#include "partition/gpt_table.h"
#include "partition/partition_choice.h"
#include "partition/partition_repair.h"
#include "partition/signatures/fs_signature.h"
#include "platform/disk_probe.h"
#include "platform/drive_write.h"
#include "platform/drives.h"
#include "platform/fs_probe_source.h"
#include "platform/sparse_data.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace {

constexpr uint64_t read_bytes = partition_repair_c::read_sectors * search_sector_size;

enum verdict_e { verdict_rejected, verdict_unknown, verdict_confirmed };

// libblkid's verdict on a find, where it can give one: rejected when it sees another file system,
// or none where the whole range was probed. The label comes from it too.
verdict_e probe_find(const source_c &source, const fs_signature_s &sig, fs_match_s &m, QString *label)
{
    if (m.from_backup)
        return verdict_unknown; // the primary structure is damaged: nothing there for libblkid to see
    filesystem_info_s info;
    bool complete = false;
    const int rc = platform_probe_source_filesystem(source, m.start_sector * search_sector_size,
                                                    m.sectors * search_sector_size, info, &complete);
    if (rc == 0) {
        bool known = false;
        for (const char *const *t = sig.blkid_types; *t; ++t)
            known = known || info.file_system == QLatin1String(*t);
        if (!known)
            return verdict_rejected;
        *label = info.label;
        if (sig.blkid_types[0] == QLatin1String("ext2"))
            m.fs_name = info.file_system; // ext2/3/4 as libblkid tells them apart
        return verdict_confirmed;
    }
    return rc == 1 && complete ? verdict_rejected : verdict_unknown;
}

// A find and the evidence gathered for it while the walk goes on.
struct candidate_s {
    const fs_signature_s *sig = nullptr;
    partition_item_s item;
    bool confirmed = false; // libblkid sees this file system at its start
    int copies = 0;         // further copies of its structure seen (backups, mirrors)
    uint64_t reach = 0;     // the furthest sector holding one of them
    QByteArray identity;    // its UUID or serial number
};

// The finds of one walk, and where each is in the list by signature, start and end.
struct finds_s {
    std::vector<candidate_s> list;
    std::map<std::tuple<const fs_signature_s *, uint64_t, uint64_t>, size_t> index;
};

// Most finds and table sectors one walk keeps: bounds the work of weighing them.
constexpr size_t max_candidates = choice_max_candidates;
constexpr qsizetype max_table_entries = 4096;

// How well each find is attested, for the choice between finds that overlap.
QList<choice_candidate_s> weigh(const std::vector<candidate_s> &found, const QList<table_entry_s> &tables)
{
    QList<choice_candidate_s> out;
    for (const candidate_s &c : found) {
        choice_candidate_s w;
        w.item = c.item;
        w.reach = c.reach;
        w.weight = 1.0 + (c.confirmed ? 2.0 : 0.0) + (c.copies > 0 ? 1.0 : 0.0);
        // A surviving table entry that starts it, better one of its exact size.
        double table = 0.0;
        const uint64_t sectors = c.item.end_sector - c.item.start_sector + 1;
        for (const table_entry_s &t : tables) {
            if (t.start != c.item.start_sector)
                continue;
            table = std::max(table, t.sectors == sectors ? 2.0 : 1.0);
            if (t.table_sector != 0)
                w.item.ebr_sector = t.table_sector;
        }
        w.weight += table;
        out.append(w);
    }
    return out;
}

// The bytes every signature starts from, tested in one go so that the common sector (data, zeros)
// costs four loads and no calls: a boot signature at 510, "XFSB" at 0, the ext magic at 56, the
// btrfs magic at 64.
inline bool may_hold_signature(const uint8_t *s)
{
    return (s[510] == 0x55 && s[511] == 0xAA) || (s[0] == 'X' && s[1] == 'F') || (s[0x38] == 0x53 && s[0x39] == 0xEF) ||
           (s[0x40] == '_' && s[0x41] == 'B');
}

// Tries the signatures on one sector: a new find is probed and added (true), a further copy of
// one already found counts as evidence for it.
bool examine_sector(const source_c &source, uint64_t at, const uint8_t *sector, finds_s &found)
{
    for (const fs_signature_s *sig : fs_signatures()) {
        fs_match_s m;
        if (!sig->quick(sector) || !sig->examine(source, at, sector, m))
            continue;
        // Finds of size 0 or wrapping around are no partitions.
        if (m.sectors == 0 || m.sectors > UINT64_MAX - m.start_sector)
            continue;
        const uint64_t end = m.start_sector + m.sectors - 1;
        const auto known = found.index.find({sig, m.start_sector, end});
        if (known != found.index.end()) {
            candidate_s &c = found.list[known->second];
            ++c.copies;
            c.reach = std::max(c.reach, at);
            return false;
        }
        // A copy whose primary did not hold up as a file system does not bring it back.
        if (m.copy || found.list.size() >= max_candidates)
            return false;
        QString label;
        const verdict_e verdict = probe_find(source, *sig, m, &label);
        if (verdict == verdict_rejected)
            return false;
        candidate_s c;
        c.sig = sig;
        c.confirmed = verdict == verdict_confirmed;
        c.reach = at;
        c.item.fs_name = m.fs_name;
        c.item.partition_type = m.mbr_type;
        c.item.start_sector = m.start_sector;
        c.item.end_sector = end;
        c.item.label = label;
        c.item.from_backup = m.from_backup;
        c.identity = m.identity;
        c.item.fs_sector_size = m.sector_size;
        found.index[{sig, m.start_sector, end}] = found.list.size();
        found.list.push_back(c);
        return true;
    }
    return false;
}

// Finds that begin inside a file system libblkid confirmed at its start are part of it, not
// partitions of their own: a copy of its superblock or boot sector (in its journal, in an image of
// itself stored in it: the same UUID or serial number), or anything before the furthest of its own
// backup structures (a disk image stored in it, a journal block). They are left out of the list.
void drop_nested(std::vector<candidate_s> &list)
{
    std::vector<char> nested(list.size(), 0);
    for (const candidate_s &p : list) {
        if (!p.confirmed || p.item.from_backup)
            continue;
        for (size_t i = 0; i < list.size(); ++i) {
            const candidate_s &q = list[i];
            if (q.item.start_sector <= p.item.start_sector || q.item.start_sector > p.item.end_sector)
                continue;
            const bool same = !q.identity.isEmpty() && q.sig == p.sig && q.identity == p.identity;
            if (same || p.reach >= q.item.start_sector)
                nested[i] = 1;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!nested[i])
            list[kept++] = list[i];
    list.resize(kept);
}

} // namespace

int partition_repair_c::search_partitions(const drive_item_s &drive)
{
    const std::unique_ptr<source_c> source = platform_open_drive(drive.device_path);
    if (!source) {
        result_ = search_open_failed;
        return -1;
    }
    uint32_t sector_size = drive.geometry && drive.geometry->bytes_per_sector == 4096 ? 4096 : 512;
    if (!platform_is_block_device(drive.device_path)) {
        // An image file holds the sector size it was made with: the one asked for, or 4096 when
        // its GPT was made for that.
        gpt_table_s table;
        const uint64_t big = drive.size_bytes / 4096;
        if (const uint32_t forced = forced_sector_size())
            sector_size = forced == 4096 ? 4096 : 512;
        else if (gpt_read(*source, 1, 4096, big, table) == 0 || (big > 1 && gpt_read(*source, big - 1, 4096, big, table) == 0))
            sector_size = 4096;
    }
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

namespace {

// A partition of an intact table, named by the file system libblkid sees at its start.
partition_item_s table_item(const source_c &source, uint64_t start, uint64_t end, const QString &otherwise)
{
    partition_item_s item;
    item.start_sector = start;
    item.end_sector = end;
    item.in_table = true;
    filesystem_info_s info;
    bool complete = false;
    if (platform_probe_source_filesystem(source, start * search_sector_size, (end - start + 1) * search_sector_size,
                                         info, &complete) == 0) {
        item.fs_name = info.file_system;
        item.label = info.label;
    } else {
        item.fs_name = otherwise;
    }
    item.partition_type = mbr_type_for(item.fs_name);
    return item;
}

} // namespace

// The partitions of a valid GPT.
QList<partition_item_s> partition_repair_c::list_gpt(const source_c &source)
{
    const gpt_table_s table = gpt();
    const uint64_t per_sector = gpt_sector_size() / search_sector_size;
    QList<partition_item_s> out;
    for (const gpt_entry_s &e : table.partitions) {
        if (e.last_lba < e.first_lba || e.last_lba >= UINT64_MAX / per_sector)
            continue;
        out.append(table_item(source, e.first_lba * per_sector, (e.last_lba + 1) * per_sector - 1,
                              QStringLiteral("GPT ") + gpt_guid_text(e.type).left(8)));
    }
    return out;
}

int partition_repair_c::select_additions(const QList<int> &numbers)
{
    QMutexLocker locker(&lock_);
    for (int n : numbers)
        if (n < 1 || n > partitions_.size() || !partitions_[n - 1].addition)
            return -1;
    additions_ = numbers;
    return 0;
}

QList<partition_item_s> partition_repair_c::selected_additions() const
{
    QMutexLocker locker(&lock_);
    QList<partition_item_s> out;
    for (int n : additions_)
        if (n >= 1 && n <= partitions_.size())
            out.append(partitions_[n - 1]);
    std::sort(out.begin(), out.end(), [](const partition_item_s &a, const partition_item_s &b) {
        return a.start_sector < b.start_sector;
    });
    return out;
}

int partition_repair_c::select_partitions(const QList<int> &numbers)
{
    QMutexLocker locker(&lock_);
    for (int n : numbers)
        if (n < 1 || n > partitions_.size())
            return -1;
    for (qsizetype i = 0; i < partitions_.size(); ++i)
        partitions_[i].chosen = numbers.contains(int(i + 1));
    return mark_overlaps(partitions_) ? 1 : 0;
}

int partition_repair_c::search_source(const source_c &source, uint64_t size_bytes, uint32_t sector_size)
{
    progress_ = 0.0;
    read_gpt(source, size_bytes, sector_size);
    const uint64_t total = size_bytes / search_sector_size;
    // An intact table says where its partitions are: they are listed as it gives them, and only
    // its free gaps are searched, for partitions deleted from it.
    QList<partition_item_s> table;
    std::vector<std::pair<uint64_t, uint64_t>> covered; // sectors not searched, ascending
    if (gpt_state() != gpt_none) {
        table = list_gpt(source);
        const gpt_table_s t = gpt();
        const uint64_t per = gpt_sector_size() / search_sector_size;
        if (t.first_usable > 0)
            covered.push_back({0, t.first_usable * per - 1});
        if ((t.last_usable + 1) * per < total)
            covered.push_back({(t.last_usable + 1) * per, total - 1});
    } else {
        disk_label_s label;
        std::vector<uint8_t> first(sector_size);
        const bool protective = source.read_exact(0, first.data(), first.size()) && mbr_has_protective_entry(first.data());
        // A label of another kind that libblkid takes for an MBR (PC-98) lists no partitions here.
        if (!protective && foreign_disk_label(source).isEmpty() &&
            platform_probe_disk_label(source, sector_size, label) == 0 && label.type == QLatin1String("dos"))
            for (const disk_label_entry_s &e : label.entries)
                if (!e.extended && e.sectors > 0 && e.start <= UINT64_MAX - e.sectors)
                    table.append(table_item(source, e.start, e.start + e.sectors - 1,
                                            QStringLiteral("unknown")));
    }
    for (const partition_item_s &p : table)
        covered.push_back({p.start_sector, p.end_sector});
    std::sort(covered.begin(), covered.end());
    for (const partition_item_s &p : table)
        append_partition(p);

    std::vector<uint8_t> buffer(read_bytes);
    finds_s found;
    QList<table_entry_s> tables;
    uint64_t next = 0; // first sector not yet looked at
    size_t skip = 0;   // the first covered range that may lie ahead
    bool stopped = false;
    while (next < total) {
        if (stop_.load()) {
            stopped = true;
            break;
        }
        while (skip < covered.size() && covered[skip].second < next)
            ++skip;
        if (skip < covered.size() && covered[skip].first <= next) {
            next = covered[skip].second + 1;
            progress_ = std::min(1.0, static_cast<double>(next) / static_cast<double>(total));
            continue;
        }
        // A hole of a sparse image reads as zeros, which hold no signature: go on at its end.
        if (const uint64_t data = platform_next_data(source, next * search_sector_size) / search_sector_size; data > next) {
            next = std::min(data, total);
            progress_ = std::min(1.0, static_cast<double>(next) / static_cast<double>(total));
            continue;
        }
        uint64_t want = std::min<uint64_t>(read_sectors, total - next);
        if (skip < covered.size())
            want = std::min(want, covered[skip].first - next);
        const int64_t got = source.read_at(next * search_sector_size, buffer.data(), want * search_sector_size);
        if (got < 0) {
            next += want; // an unreadable stretch: go on behind it
        } else if (got < int64_t(search_sector_size)) {
            break;
        } else {
            const uint64_t count = uint64_t(got) / search_sector_size;
            if (next == 0)
                tables.append(mbr_remnants(buffer.data()));
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t *sector = buffer.data() + i * search_sector_size;
                if (!may_hold_signature(sector))
                    continue;
                table_entry_s entry;
                if (tables.size() < max_table_entries && ebr_parse(sector, next + i, entry)) {
                    tables.append(entry);
                    continue;
                }
                if (examine_sector(source, next + i, sector, found))
                    append_partition(found.list.back().item);
            }
            next += count;
        }
        progress_ = std::min(1.0, static_cast<double>(next) / static_cast<double>(total));
    }
    // Every find but those inside a confirmed file system stays in the list; the choice marks
    // the set the repair writes. The page reads the list again when the thread has finished.
    drop_nested(found.list);
    QList<partition_item_s> list = choose_partitions(weigh(found.list, tables), total);
    if (!table.isEmpty()) {
        // With an intact table the chosen finds that meet none of its partitions are deleted
        // partitions to add; the table itself is what stays chosen. A GPT with a damaged copy is
        // restored first.
        const gpt_state_e state = gpt_state();
        const bool addable = state == gpt_intact || state == gpt_none;
        for (partition_item_s &p : list) {
            bool meets = false;
            for (const partition_item_s &t : table)
                meets = meets || (p.start_sector <= t.end_sector && t.start_sector <= p.end_sector);
            p.addition = addable && p.chosen && !meets;
            p.overlapping = p.overlapping || meets;
            p.chosen = false;
        }
        list.append(table);
        std::stable_sort(list.begin(), list.end(), [](const partition_item_s &a, const partition_item_s &b) {
            return a.start_sector != b.start_sector ? a.start_sector < b.start_sector : a.end_sector < b.end_sector;
        });
    }
    {
        QMutexLocker locker(&lock_);
        partitions_ = list;
    }
    if (stopped) {
        result_ = search_stopped; // progress stays where the stop found it
        return 0;
    }
    progress_ = 1.0;
    result_ = search_complete;
    return 0;
}
