/*
 * Reads and writes MBR tables with extended partition chains. ebr_parse tests one sector as an
 * EBR, and mbr_remnants lists the entries left in a sector 0. build_msdos_table writes a new MBR,
 * plus one EBR per logical partition, for a recovered partition list. mbr_add_partitions adds
 * partitions to an existing table: as primaries in free slots, or linked into an extended
 * partition's chain, which it reads through the caller's reader and caches. Both return 0 with
 * writes as byte offsets and 512-byte sectors, or -1, and write nothing themselves.
 */
#include "partition/ebr_chain.h"

#include "partition/mbr_table.h"
#include "partition/signatures/fs_signature.h"

#include <QMap>
#include <algorithm>
#include <cstring>

namespace {

// The three MBR type bytes that mark an extended partition.
bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool all_zero(const uint8_t *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Stores v little-endian, low byte first.
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One 16-byte entry: first sector relative_start after its base, count sectors long, at absolute
// sectors first .. last (for the CHS fields).
void put_entry(uint8_t *e, int32_t type, uint64_t relative_start, uint64_t count, uint64_t first, uint64_t last,
               uint32_t heads, uint32_t spt)
{
    // The CHS fields come from absolute sectors, while the LBA fields take relative_start and
    // count, cast to 32 bits. Byte 0 is set to 0, so the entry is never marked bootable.
    const auto chs_first = lba_to_chs(first, heads, spt);
    const auto chs_last = lba_to_chs(last, heads, spt);
    e[0] = 0;
    std::memcpy(e + 1, chs_first.data(), 3);
    e[4] = static_cast<uint8_t>(type);
    std::memcpy(e + 5, chs_last.data(), 3);
    put_le32(e + 8, static_cast<uint32_t>(relative_start));
    put_le32(e + 12, static_cast<uint32_t>(count));
}

} // namespace

// Sector 0 is the MBR, so at 0 is refused. On any false, entry is left untouched.
bool ebr_parse(const uint8_t *s, uint64_t at, table_entry_s &entry)
{
    if (at == 0 || s[510] != 0x55 || s[511] != 0xAA)
        return false;
    const uint8_t *first = s + mbr_entry_offset, *next = first + mbr_entry_size;
    // Entries 3 and 4 are unused in every EBR; the boot flags are 0 or 0x80.
    if (!all_zero(next + mbr_entry_size, 2 * mbr_entry_size) || (first[0] & 0x7F) || (next[0] & 0x7F))
        return false;
    const uint32_t rel = sig_le32(first + 8), count = sig_le32(first + 12);
    // The first entry must describe a real, non-extended partition, so an EBR with an empty first
    // entry is refused here.
    if (first[4] == 0 || is_extended(first[4]) || rel == 0 || count == 0)
        return false;
    // The second entry is either all zero (the last link) or a link with an extended type, a
    // nonzero offset and a nonzero size.
    if (!all_zero(next, mbr_entry_size) &&
        (!is_extended(next[4]) || sig_le32(next + 8) == 0 || sig_le32(next + 12) == 0))
        return false;
    entry.table_sector = at;
    // The start is relative to this EBR's own sector.
    entry.start = at + rel;
    entry.sectors = count;
    entry.type = first[4];
    return true;
}

// Keeps any entry with a type, start and count, extended ones included. The 0x55AA signature is
// not checked.
QList<table_entry_s> mbr_remnants(const uint8_t *sector0)
{
    QList<table_entry_s> out;
    for (int i = 0; i < mbr_entry_count; ++i) {
        const uint8_t *e = sector0 + mbr_entry_offset + i * mbr_entry_size;
        const uint32_t start = sig_le32(e + 8), count = sig_le32(e + 12);
        if (e[4] != 0 && start != 0 && count != 0)
            out.append({0, start, count, e[4]});
    }
    return out;
}

// Each logical partition must start after the one before it ends, so partitions is expected in
// sector order.
int build_msdos_table(const QByteArray &sector0, const QList<partition_item_s> &partitions, uint64_t disk_sectors,
                      uint32_t heads, uint32_t sectors_per_track, QList<repair_write_s> &writes,
                      QList<partition_item_s> &entries)
{
    QByteArray mbr = sector0;
    // Only a 512-byte sector 0 is accepted.
    if (mbr.size() != 512)
        return -1;
    auto *s0 = reinterpret_cast<uint8_t *>(mbr.data());
    const qsizetype n = partitions.size();
    // The logical partitions run from the first one a surviving EBR describes to the last; past
    // four partitions at most three primaries stay in front of them.
    qsizetype first_logical = n;
    // Every partition from the first one with a surviving EBR onward becomes logical.
    for (qsizetype i = 0; i < n && first_logical == n; ++i)
        if (partitions[i].ebr_sector != 0)
            first_logical = i;
    // With six partitions and no EBR, first_logical becomes 3, so three primaries plus the
    // extended entry fill the four slots.
    if (n > mbr_entry_count)
        first_logical = std::min<qsizetype>(first_logical, mbr_entry_count - 1);
    // Four or fewer partitions and no EBR give a plain MBR with no chain.
    if (first_logical >= n) {
        if (build_mbr(s0, partitions, heads, sectors_per_track) != mbr_ok)
            return -1;
        writes = {{0, mbr}};
        entries = partitions;
        return 0;
    }
    QList<uint64_t> ebrs;
    for (qsizetype i = first_logical; i < n; ++i) {
        const partition_item_s &p = partitions[i];
        const uint64_t prev_end = i > 0 ? partitions[i - 1].end_sector : 0;
        // Needs at least one free sector between partitions for the EBR: a previous end of 1000
        // and a start of 1001 fails.
        if (p.start_sector <= prev_end + 1 || p.end_sector < p.start_sector)
            return -1; // no free sector for its EBR
        uint64_t ebr = p.ebr_sector;
        if (ebr <= prev_end || ebr >= p.start_sector)
            ebr = p.start_sector >= 2048 && p.start_sector - 2048 > prev_end ? p.start_sector - 2048 : prev_end + 1;
        ebrs.append(ebr);
    }
    partition_item_s extended;
    extended.fs_name = QStringLiteral("extended");
    extended.partition_type = extended_partition_type;
    extended.start_sector = ebrs.first();
    // Reaches the disk's end, or the last partition if that is further, and is capped at 2^32 - 1
    // sectors long.
    extended.end_sector = std::max(disk_sectors ? disk_sectors - 1 : 0, partitions.last().end_sector);
    extended.end_sector = std::min<uint64_t>(extended.end_sector, extended.start_sector + UINT32_MAX - 1);
    // Fails if the cap cuts off the last partition or the end passes 32 bits.
    if (extended.end_sector < partitions.last().end_sector || extended.end_sector > UINT32_MAX)
        return -1;

    QList<partition_item_s> primaries = partitions.mid(0, first_logical);
    primaries.append(extended);
    if (build_mbr(s0, primaries, heads, sectors_per_track) != mbr_ok)
        return -1;
    QList<repair_write_s> out{{0, mbr}};
    for (qsizetype k = 0; k < ebrs.size(); ++k) {
        const partition_item_s &p = partitions[first_logical + k];
        QByteArray sector(512, '\0');
        auto *s = reinterpret_cast<uint8_t *>(sector.data());
        // A logical entry's start is relative to its own EBR.
        put_entry(s + mbr_entry_offset, p.partition_type, p.start_sector - ebrs[k], p.end_sector - p.start_sector + 1,
                  p.start_sector, p.end_sector, heads, sectors_per_track);
        if (k + 1 < ebrs.size()) {
            const partition_item_s &q = partitions[first_logical + k + 1];
            // A link entry's start is relative to the extended partition's start, and it spans
            // from the next EBR to the next partition's end.
            put_entry(s + mbr_entry_offset + mbr_entry_size, extended_partition_type, ebrs[k + 1] - extended.start_sector,
                      q.end_sector - ebrs[k + 1] + 1, ebrs[k + 1], q.end_sector, heads, sectors_per_track);
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        out.append({ebrs[k] * search_sector_size, sector});
    }
    writes = out;
    // entries mirrors the new table: the primaries, the extended entry, then the logical
    // partitions.
    entries = primaries;
    entries.append(partitions.mid(first_logical));
    return 0;
}

namespace {

// One link of an EBR chain: where the EBR is, the logical partition it describes (0 sectors for
// an empty first EBR) and the next EBR (0: the last).
struct link_s {
    uint64_t ebr = 0, start = 0, sectors = 0, next = 0;
};

} // namespace

// Additions are applied one after another to one copy of the MBR and the cached EBRs, so each
// addition sees the ones before it.
int mbr_add_partitions(const QByteArray &sector0, uint32_t sector_size, const ebr_reader_f &read,
                       const QList<partition_item_s> &additions, uint32_t heads, uint32_t sectors_per_track,
                       QList<repair_write_s> &writes, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return -1;
    };
    // Sizes below 512 give per 0 and are refused, as is a sector0 whose size differs from
    // sector_size.
    const uint64_t per = sector_size / search_sector_size;
    if (per == 0 || sector0.size() != qsizetype(sector_size))
        return fail(QStringLiteral("sector 0 cannot be read"));
    QByteArray mbr = sector0;
    auto *s0 = reinterpret_cast<uint8_t *>(mbr.data());
    // The EBRs as they will be: those read from the drive, changed by earlier additions.
    QMap<uint64_t, QByteArray> ebrs;
    // Each EBR is read once. Later calls return the cached copy, including changes made for
    // earlier additions.
    const auto ebr_at = [&](uint64_t sector) -> uint8_t * {
        if (!ebrs.contains(sector)) {
            QByteArray bytes(512, '\0');
            if (!read(sector, reinterpret_cast<uint8_t *>(bytes.data())))
                return nullptr;
            ebrs.insert(sector, bytes);
        }
        return reinterpret_cast<uint8_t *>(ebrs[sector].data());
    };
    QList<uint64_t> changed;
    for (const partition_item_s &p : additions) {
        // Must align to the drive's sectors: with per 8, a partition from 2048 to 206847 gives
        // 2048 % 8 = 0 and 206848 % 8 = 0.
        if (p.end_sector < p.start_sector || p.start_sector % per || (p.end_sector + 1) % per)
            return fail(QStringLiteral("the %1 partition at sector %2 does not begin and end on a boundary of "
                                       "%3-byte sectors")
                            .arg(p.fs_name)
                            .arg(p.start_sector)
                            .arg(sector_size));
        // Converts to drive sectors: 2048 to 206847 with per 8 becomes 256 to 25855.
        const uint64_t first = p.start_sector / per, last = (p.end_sector + 1) / per - 1;
        if (last > UINT32_MAX)
            return fail(QStringLiteral("the %1 partition at sector %2 lies beyond what an MBR can address")
                            .arg(p.fs_name)
                            .arg(p.start_sector));
        // The primary entries: one it overlaps is a clash, an extended one holding it takes it in.
        int free_slot = -1;
        uint64_t ext_start = 0;
        for (int i = 0; i < mbr_entry_count; ++i) {
            const uint8_t *e = s0 + mbr_entry_offset + i * mbr_entry_size;
            const uint64_t start = sig_le32(e + 8), count = sig_le32(e + 12);
            // Empty slots are skipped for overlap, and the first one is kept for a new primary.
            if (e[4] == 0 || count == 0) {
                if (free_slot < 0)
                    free_slot = i;
                continue;
            }
            const uint64_t end = start + count - 1;
            // An extended entry holds the partition only if it starts strictly before it, which
            // leaves room for the first EBR.
            if (is_extended(e[4]) && start < first && last <= end) {
                ext_start = start;
            } else if (first <= end && start <= last) {
                return fail(QStringLiteral("the %1 partition at sector %2 overlaps entry %3 of the table")
                                .arg(p.fs_name)
                                .arg(p.start_sector)
                                .arg(i + 1));
            }
        }
        partition_item_s q = p;
        q.start_sector = first;
        q.end_sector = last;
        // Not inside an extended partition: it becomes a primary in the first free slot, where the
        // relative start is the absolute one.
        if (ext_start == 0) {
            if (free_slot < 0)
                return fail(QStringLiteral("all four primary entries of the MBR are in use"));
            uint8_t *e = s0 + mbr_entry_offset + free_slot * mbr_entry_size;
            put_entry(e, p.partition_type, first, last - first + 1, first, last, heads, sectors_per_track);
            continue;
        }
        if (per != 1)
            return fail(QStringLiteral("logical partitions are added on drives of 512-byte sectors only"));
        // The chain, in order; each link must lie further on than the one before.
        QList<link_s> chain;
        // Links are followed from the first EBR for at most 256, and each next offset is relative
        // to ext_start.
        for (uint64_t at = ext_start; at != 0 && chain.size() < 256;) {
            const uint8_t *s = ebr_at(at);
            if (!s)
                return fail(QStringLiteral("the extended boot record at sector %1 cannot be read").arg(at));
            link_s link;
            link.ebr = at;
            const uint8_t *e1 = s + mbr_entry_offset, *e2 = e1 + mbr_entry_size;
            // A sector without a valid first entry stays a link of 0 sectors, as an empty first
            // EBR does.
            if (s[510] == 0x55 && s[511] == 0xAA && e1[4] != 0 && sig_le32(e1 + 12) != 0) {
                link.start = at + sig_le32(e1 + 8);
                link.sectors = sig_le32(e1 + 12);
            }
            if (s[510] == 0x55 && s[511] == 0xAA && is_extended(e2[4]) && sig_le32(e2 + 8) != 0)
                link.next = ext_start + sig_le32(e2 + 8);
            if (!chain.isEmpty() && link.ebr <= chain.last().ebr)
                break; // a loop or a link backwards: the chain ends here
            chain.append(link);
            at = link.next;
        }
        qsizetype prev = -1;
        for (qsizetype k = 0; k < chain.size(); ++k) {
            const link_s &l = chain[k];
            // Any logical partition that shares a sector with the new one refuses it.
            if (l.sectors && first <= l.start + l.sectors - 1 && l.start <= last)
                return fail(QStringLiteral("the %1 partition at sector %2 overlaps the logical partition at sector %3")
                                .arg(p.fs_name)
                                .arg(p.start_sector)
                                .arg(l.start));
            // prev ends at the last link whose EBR lies before the new partition, and the new one
            // is linked after it.
            if (l.ebr < first)
                prev = k;
        }
        if (prev < 0)
            return fail(QStringLiteral("the %1 partition at sector %2 lies before the extended partition's first "
                                       "boot record")
                            .arg(p.fs_name)
                            .arg(p.start_sector));
        uint8_t *before = ebr_at(chain[prev].ebr);
        // Fills the empty first EBR's partition entry in place and leaves its link entry as it
        // was.
        if (chain[prev].sectors == 0 && chain[prev].ebr == ext_start) {
            // The empty first EBR of an extended partition whose logical partitions are all gone.
            put_entry(before + mbr_entry_offset, p.partition_type, first - ext_start, last - first + 1, first, last,
                      heads, sectors_per_track);
            before[510] = 0x55;
            before[511] = 0xAA;
            changed.append(ext_start);
            continue;
        }
        // The next EBR in the chain must lie past the new partition's end.
        if (prev + 1 < chain.size() && chain[prev + 1].ebr <= last)
            return fail(QStringLiteral("the %1 partition at sector %2 runs into the extended boot record at sector %3")
                            .arg(p.fs_name)
                            .arg(p.start_sector)
                            .arg(chain[prev + 1].ebr));
        // Its own EBR goes where its old one was, else 2048 sectors before it as partitioning tools
        // place them, else right behind the logical partition before it.
        const uint64_t prev_end = chain[prev].sectors ? chain[prev].start + chain[prev].sectors - 1 : chain[prev].ebr;
        uint64_t at = p.ebr_sector;
        // Same placement as in build_msdos_table. A previous end of 1000 and a first sector of
        // 2500 put the EBR at 1001.
        if (at <= prev_end || at >= first)
            at = first >= 2048 && first - 2048 > prev_end ? first - 2048 : prev_end + 1;
        if (at >= first)
            return fail(QStringLiteral("there is no free sector before the %1 partition at sector %2 for its "
                                       "extended boot record")
                            .arg(p.fs_name)
                            .arg(p.start_sector));
        QByteArray fresh(512, '\0');
        auto *n = reinterpret_cast<uint8_t *>(fresh.data());
        put_entry(n + mbr_entry_offset, p.partition_type, first - at, last - first + 1, first, last, heads,
                  sectors_per_track);
        // The new EBR takes over the old link entry, so the chain continues to the EBR that used
        // to follow prev.
        std::memcpy(n + mbr_entry_offset + mbr_entry_size, before + mbr_entry_offset + mbr_entry_size, mbr_entry_size);
        n[510] = 0x55;
        n[511] = 0xAA;
        // prev's link now points to the new EBR, relative to ext_start, and covers it through the
        // new partition's end.
        put_entry(before + mbr_entry_offset + mbr_entry_size, extended_partition_type, at - ext_start, last - at + 1,
                  at, last, heads, sectors_per_track);
        // Cached, so a later addition's walk finds the new link.
        ebrs.insert(at, fresh);
        changed.append(chain[prev].ebr);
        changed.append(at);
    }
    QList<repair_write_s> out{{0, mbr}};
    // Each changed EBR is written once, in sector order, after the MBR.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (uint64_t at : changed)
        out.append({at * search_sector_size, ebrs.value(at)});
    writes = out;
    return 0;
}
