/*
 * Recovers earlier inode copies, block-map tree blocks and folder names from the XFS internal log
 * without replaying it. read scans every sector of the log area for record headers that pass its
 * checks and sorts them by sequence number. It then reads each record whole, wrapping round the
 * ring, puts back the first word of each data sector, splits the record into operations and joins
 * those per transaction id. A committed transaction goes to take_items, which hands inode items to
 * take_inode and buffer items to take_buffer; both feed names to add_name. read resets the results
 * and sets volume_ and wanted_, which the item methods read, so it comes before any take_items
 * call.
 */
#include "engines/xfs/xfs_log.h"

#include "engines/xfs/xfs_layout.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// Log items are written in the byte order of the machine that wrote them; these are the
// little-endian machines'. A record from a big-endian one fails the type checks and is skipped.
uint16_t le16(const char *p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t le32(const char *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const char *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Each record's header sector starts with this word; header fields are read big-endian, unlike the
// items' fields.
constexpr uint32_t record_magic = 0xFEEDBABE;
constexpr size_t bb = 512;
constexpr int rec_cycle = 4, rec_version = 8, rec_len = 12, rec_lsn = 16, rec_num_logops = 40, rec_cycle_data = 44,
              rec_size = 320;
// A header sector holds the first words of 64 data sectors (32 KiB); longer records carry extra
// header sectors, each holding 64 more words from byte 4.
constexpr uint32_t cycle_slots = 64;       // cycle words a header sector keeps
constexpr uint32_t max_record = 256u << 10; // the largest log buffer
// The log is read only up to 2 GiB, whatever its size.
constexpr uint64_t max_log_bytes = uint64_t(2) << 30;

constexpr uint8_t op_start = 0x01, op_commit = 0x02, op_was_continued = 0x08;
constexpr uint8_t client_transaction = 0x69, client_log = 0xaa;

constexpr uint16_t item_inode = 0x123b, item_buffer = 0x123c;
// take_items needs at least this many bytes in an inode item's format region before reading it.
constexpr size_t inode_format_bytes = 52; // the 32-bit layout; the 64-bit one has 4 bytes more
constexpr uint32_t ilog_ddata = 0x02, ilog_dext = 0x04, ilog_dbroot = 0x08;
// A logged core must hold at least the v2 core's 100 bytes.
constexpr size_t log_dinode_min = 100;
// Byte offset of the dirty-chunk bitmap in a buffer item's format region; each bit stands for 128
// bytes of the buffer.
constexpr size_t buf_format_map = 20;
constexpr size_t buf_chunk = 128;
// An unfinished transaction is dropped, and the log marked damaged, once its regions pass 64 MiB.
constexpr size_t max_transaction = size_t(64) << 20;

// lsn keeps the cycle in its high 32 bits and the record's sector in its low 32, so no two records
// share one.
struct record_s {
    uint64_t lsn = 0;
    uint64_t at = 0; // its header's sector in the log
    uint32_t len = 0;
    uint32_t header_sectors = 1;
};

} // namespace

// damaged is only ever set to true, so the caller clears it first. Returns xfs_err_format when the
// log start is zero or maps to no position; otherwise xfs_ok, even if every record failed.
int xfs_log_c::read(const xfs_volume_c &volume, bool &damaged, std::function<bool(uint64_t)> wanted)
{
    volume_ = &volume;
    wanted_ = std::move(wanted);
    with_data_.clear();
    names_.clear();
    name_keys_.clear();
    tree_blocks_.clear();
    records_ = 0;
    const xfs_super_s &sb = volume.super();
    uint64_t start = 0;
    if (!sb.log_start || !volume.block_position(sb.log_start, start))
        return xfs_err_format;
    // Example: 2560 blocks of 4096 bytes give 10 MiB, which is 20480 sectors.
    const uint64_t log_bytes = std::min<uint64_t>(uint64_t(sb.log_blocks) * sb.block_size, max_log_bytes);
    const uint64_t sectors = log_bytes / bb;
    const source_c &source = volume.source();

    // Pass 1: every record header in the ring.
    std::vector<record_s> records;
    std::vector<uint8_t> chunk;
    constexpr uint64_t chunk_sectors = 8192;
    for (uint64_t s = 0; s < sectors; s += chunk_sectors) {
        const uint64_t n = std::min(chunk_sectors, sectors - s);
        // Zero-filled so that a short read leaves no bytes of the previous chunk to be taken for
        // headers.
        chunk.assign(size_t(n * bb), 0);
        // A log cut short (a truncated image) is read as far as it goes.
        const int64_t got = source.read_at(start + s * bb, chunk.data(), chunk.size());
        // A failed read skips just these 4 MiB. A short read scans what came, and a read that
        // returned nothing ends the pass.
        if (got < 0) {
            damaged = true;
            continue;
        }
        if (uint64_t(got) < chunk.size()) {
            damaged = true;
            if (got == 0)
                break;
        }
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t *h = chunk.data() + k * bb;
            if (xfs_be32(h) != record_magic)
                continue;
            const uint32_t version = xfs_be32(h + rec_version), len = xfs_be32(h + rec_len);
            const uint64_t lsn = xfs_be64(h + rec_lsn);
            // A header counts only with version 1 or 2, a length from 1 byte to 256 KiB, and an
            // lsn whose cycle matches the cycle field and whose sector is the one it sits in, so a
            // header copy found elsewhere fails.
            if ((version != 1 && version != 2) || len == 0 || len > max_record || (lsn >> 32) != xfs_be32(h + rec_cycle) ||
                uint32_t(lsn) != s + k)
                continue;
            record_s r;
            r.lsn = lsn;
            r.at = s + k;
            r.len = len;
            // Example: a size of 65536 gives 2 header sectors; 262144 gives 8, the cap.
            const uint32_t size = xfs_be32(h + rec_size);
            if (version == 2 && size > cycle_slots * bb)
                r.header_sectors = std::min<uint32_t>((size + cycle_slots * bb - 1) / (cycle_slots * bb), max_record / (cycle_slots * bb));
            records.push_back(r);
        }
    }
    // In lsn order, later copies overwrite earlier ones in with_data_ and tree_blocks_, and a
    // transaction's operations arrive in the order they were written.
    std::sort(records.begin(), records.end(), [](const record_s &a, const record_s &b) { return a.lsn < b.lsn; });

    // Pass 2: the records in order, their operations joined per transaction.
    struct transaction_s {
        std::vector<QByteArray> regions;
        size_t bytes = 0;
    };
    std::unordered_map<uint32_t, transaction_s> open;
    std::vector<uint8_t> header, data;
    // Example: with 20480 sectors, reading 3 sectors from 20479 takes one at 20479 and two from 0.
    auto read_ring = [&](uint64_t sector, uint64_t count, uint8_t *out) {
        // A record may run past the ring's end and go on at its start.
        while (count) {
            sector %= sectors;
            const uint64_t n = std::min(count, sectors - sector);
            if (!source.read_exact(start + sector * bb, out, size_t(n * bb)))
                return false;
            out += n * bb;
            sector += n;
            count -= n;
        }
        return true;
    };
    for (const record_s &r : records) {
        // Example: 65536 bytes need 128 data sectors and so two header sectors; a record whose
        // header sectors cannot cover its data is dropped.
        const uint64_t data_sectors = (r.len + bb - 1) / bb;
        if (data_sectors > uint64_t(r.header_sectors) * cycle_slots) {
            damaged = true;
            continue;
        }
        header.resize(size_t(r.header_sectors) * bb);
        data.resize(size_t(data_sectors * bb));
        if (!read_ring(r.at, r.header_sectors, header.data()) || !read_ring(r.at + r.header_sectors, data_sectors, data.data())) {
            damaged = true;
            continue;
        }
        // Each data sector's first word back from where the header keeps it.
        for (uint64_t i = 0; i < data_sectors; ++i) {
            const uint64_t h = i / cycle_slots, slot = i % cycle_slots;
            const uint8_t *from = h == 0 ? header.data() + rec_cycle_data + slot * 4 : header.data() + h * bb + 4 + slot * 4;
            std::memcpy(data.data() + i * bb, from, 4);
        }
        // Counts records read whole, whatever their operations turn out to be.
        ++records_;
        const uint32_t ops = xfs_be32(header.data() + rec_num_logops);
        size_t p = 0;
        // Each operation is a 12-byte header (transaction id, length, client byte, flags byte)
        // followed by its region; the loop ends early when no header fits in the record's length.
        for (uint32_t op = 0; op < ops && p + 12 <= r.len; ++op) {
            const uint32_t tid = xfs_be32(data.data() + p), len = xfs_be32(data.data() + p + 4);
            const uint8_t client = data[p + 8], flags = data[p + 9];
            p += 12;
            // A region running past the record ends that record's operations and marks damage.
            if (len > r.len - p) {
                damaged = true;
                break;
            }
            const QByteArray region(reinterpret_cast<const char *>(data.data() + p), qsizetype(len));
            p += len;
            if (client != client_transaction && client != client_log)
                continue;
            // A start drops any unfinished transaction left under the same id.
            if (flags & op_start)
                open.erase(tid);
            transaction_s &t = open[tid];
            if (len) {
                // An item split over records arrives as a continued operation and is appended to
                // the region it began.
                if ((flags & op_was_continued) && !t.regions.empty())
                    t.regions.back().append(region);
                else
                    t.regions.push_back(region);
                t.bytes += len;
            }
            // Transactions never committed by the end of the log stay in open and are dropped.
            if (flags & op_commit) {
                take_items(t.regions, r.lsn);
                open.erase(tid);
            } else if (t.bytes > max_transaction) {
                damaged = true;
                open.erase(tid);
            }
        }
    }
    return xfs_ok;
}

// Each item begins with a format region whose first two little-endian words are its type and its
// region count, format included. Regions under 24 bytes, unknown types and counts past the end are
// stepped over one at a time; a known item is skipped whole, even when its format region is too
// short to read.
void xfs_log_c::take_items(const std::vector<QByteArray> &regions, uint64_t lsn)
{
    for (size_t i = 0; i < regions.size();) {
        const QByteArray &r = regions[i];
        if (r.size() < 24) {
            ++i;
            continue;
        }
        char head[4];
        std::copy_n(r.cbegin(), 4, head);
        const uint16_t type = le16(head), count = le16(head + 2);
        if ((type != item_inode && type != item_buffer) || count == 0 || count > regions.size() - i) {
            ++i;
            continue;
        }
        if (type == item_inode && size_t(r.size()) >= inode_format_bytes)
            take_inode(regions, i, lsn);
        else if (type == item_buffer)
            take_buffer(regions, i);
        i += count;
    }
}

// Region at holds the format (region count, logged-field flags, data fork size, inode number),
// at+1 the inode core and at+2 the data fork. A later copy replaces an earlier one only if it
// passes every check below, so with_data_ keeps the newest copy that describes data.
void xfs_log_c::take_inode(const std::vector<QByteArray> &regions, size_t at, uint64_t lsn)
{
    const char *f = regions[at].constData();
    const uint16_t count = le16(f + 2);
    const uint32_t fields = le32(f + 4);
    const uint16_t dsize = le16(f + 10);
    const uint64_t ino = le64(f + 16);
    uint64_t pos = 0;
    if (count < 2 || !volume_->inode_position(ino, pos))
        return;
    const QByteArray &core = regions[at + 1];
    if (size_t(core.size()) < log_dinode_min || le16(core.constData()) != xfs_inode_magic)
        return;
    const char *c = core.constData();
    xfs_log_inode_s copy;
    copy.lsn = lsn;
    copy.mode = le16(c + xfs_di_mode);
    const uint8_t version = uint8_t(c[xfs_di_version]);
    copy.format = uint8_t(c[xfs_di_format]);
    copy.size = le64(c + xfs_di_size);
    copy.generation = le32(c + xfs_di_gen);
    const uint64_t flags2 = version == 3 && core.size() >= xfs_di_flags2 + 8 ? le64(c + xfs_di_flags2) : 0;
    // Example for big timestamps: 3,700,000,000,000,000,000 ns is 3,700,000,000 s, and less
    // 2,147,483,648 gives 1,552,516,352. Otherwise the first 32 bits are signed seconds since
    // 1970.
    auto seconds = [flags2](const char *t) {
        if (flags2 & xfs_diflag2_bigtime)
            return int64_t(le64(t) / 1000000000u) - xfs_bigtime_epoch_offset;
        return int64_t(int32_t(le32(t)));
    };
    copy.mtime = seconds(c + xfs_di_mtime);
    if (version == 3 && core.size() >= xfs_di_crtime + 8)
        copy.crtime = seconds(c + xfs_di_crtime);
    copy.nblocks = le64(c + xfs_di_nblocks);
    // A freed inode (mode 0), or one logged without its data fork, yields nothing.
    if (copy.mode == 0 || count < 3 || dsize == 0 || !(fields & (ilog_ddata | ilog_dext | ilog_dbroot)))
        return;
    const bool is_dir = (copy.mode & 0xF000) == 0x4000;
    // Folders pass whatever wanted_ says: add_name checks each entry's inode instead.
    if (!is_dir && wanted_ && !wanted_(ino))
        return;
    const QByteArray &fork = regions[at + 2];
    // dsize is bounded by the region's real size, so no read goes past it.
    const size_t fork_size = std::min<size_t>(dsize, size_t(fork.size()));
    const auto *d = reinterpret_cast<const uint8_t *>(fork.constData());
    if (copy.format == xfs_fmt_local && (fields & ilog_ddata)) {
        if (is_dir) {
            // A short-form folder as it was then: its names, removed since or not.
            xfs_dir_block_s entries;
            // A short-form folder's size is its byte length in the fork, so it bounds the parse
            // too.
            volume_->parse_short_form(d, std::min<size_t>(fork_size, size_t(copy.size)), entries);
            for (xfs_dirent_s &e : entries.live)
                add_name(ino, lsn, std::move(e));
            return;
        }
        copy.local = fork.left(qsizetype(fork_size));
    } else if (copy.format == xfs_fmt_extents && (fields & ilog_dext)) {
        // Each packed extent takes 16 bytes.
        xfs_unpack_extents(d, fork_size / 16, copy.extents);
    } else if (copy.format == xfs_fmt_btree && (fields & ilog_dbroot)) {
        // The root as the kernel holds it: a tree block's header, keys, then pointers after as
        // many keys as the root's size could hold.
        const size_t hdr = volume_->super().v5 ? xfs_lbtree_header_v5 : xfs_lbtree_header;
        if (fork_size < hdr + 16)
            return;
        // Level and key count are big-endian at 4 and 6. Example: a v5 fork of 336 bytes has room
        // for (336 − 72) / 16 = 16 keys, so the pointers start at 72 + 128 = 200.
        const uint16_t level = xfs_be16(d + 4), n = xfs_be16(d + 6);
        const size_t most = (fork_size - hdr) / 16;
        if (level == 0 || level > xfs_max_btree_levels || n == 0 || n > most)
            return;
        for (uint16_t i = 0; i < n; ++i)
            copy.root_children.push_back(xfs_be64(d + hdr + most * 8 + size_t(i) * 8));
        // The children sit one level below the root.
        copy.root_level = uint16_t(level - 1);
    } else {
        return;
    }
    // Folders, empty files and copies with no data location are not kept.
    if (is_dir || copy.size == 0 || (copy.extents.empty() && copy.local.isEmpty() && copy.root_children.empty()))
        return;
    with_data_[ino] = std::move(copy);
}

// The format region holds the region count at 2, the size in 512-byte sectors at 6, the disk
// address at 8, the bitmap word count at 16 and the bitmap at 20. Only buffers one filesystem
// block or one folder block long are used.
void xfs_log_c::take_buffer(const std::vector<QByteArray> &regions, size_t at)
{
    const QByteArray &fmt = regions[at];
    const char *f = fmt.constData();
    const uint16_t count = le16(f + 2);
    const uint64_t bytes = uint64_t(le16(f + 6)) * bb;
    const uint32_t map_words = le32(f + 16);
    const xfs_super_s &sb = volume_->super();
    const uint64_t daddr = le64(f + 8);
    if ((bytes != sb.dir_block_size && bytes != sb.block_size) || buf_format_map + size_t(map_words) * 4 > size_t(fmt.size()))
        return;
    // The logged 128-byte chunks at their places; the rest of the block is not known (a tree
    // block keeps what earlier copies logged).
    const auto earlier = bytes == sb.block_size ? tree_blocks_.find(daddr) : tree_blocks_.end();
    std::vector<uint8_t> block = earlier != tree_blocks_.end() ? earlier->second : std::vector<uint8_t>(size_t(bytes), 0);
    size_t region = at + 1;
    const size_t chunks = size_t(bytes / buf_chunk);
    // Each run of set bits is one logged region. Example: with bits 0–1 and 5 set, region at+1
    // fills bytes 0–255 and region at+2 fills bytes 640–767. The loop stops when the item's
    // regions run out.
    for (size_t bit = 0; bit < chunks && bit < size_t(map_words) * 32 && region < at + count;) {
        if (!((le32(f + buf_format_map + (bit / 32) * 4) >> (bit % 32)) & 1)) {
            ++bit;
            continue;
        }
        size_t run = 0;
        while (bit + run < chunks && bit + run < size_t(map_words) * 32 &&
               ((le32(f + buf_format_map + ((bit + run) / 32) * 4) >> ((bit + run) % 32)) & 1))
            ++run;
        const QByteArray &r = regions[region++];
        std::memcpy(block.data() + bit * buf_chunk, r.constData(), std::min<size_t>(size_t(r.size()), run * buf_chunk));
        bit += run;
    }
    const uint32_t magic = xfs_be32(block.data());
    // A block-map tree block replaces the one kept for its address, so its merged chunks carry
    // into the next copy.
    if (bytes == sb.block_size && magic == (sb.v5 ? xfs_bmbt_magic_v5 : xfs_bmbt_magic)) {
        tree_blocks_[daddr] = block;
        return;
    }
    if (bytes != sb.dir_block_size)
        return;
    if (magic != xfs_dir_block_magic && magic != xfs_dir_data_magic && magic != xfs_dir_block_magic_v5 &&
        magic != xfs_dir_data_magic_v5)
        return;
    // Only v5 folder blocks name their owner; v4 ones give 0. Names taken from buffers get lsn 0.
    const uint64_t owner = sb.v5 ? xfs_be64(block.data() + xfs_dir_owner) : 0;
    std::vector<xfs_dirent_s> found;
    volume_->scan_dir_entries(block.data(), block.size(), found);
    for (xfs_dirent_s &e : found)
        add_name(owner, 0, std::move(e));
}

// The key is the folder, the inode and the name as raw bytes, so a name seen again is not added
// and the first sighting's lsn stays. wanted_ is checked against the entry's inode, not the
// folder's.
void xfs_log_c::add_name(uint64_t folder, uint64_t lsn, xfs_dirent_s entry)
{
    if (wanted_ && !wanted_(entry.inode))
        return;
    // A folder block is logged again with each change: each name once.
    std::string key(reinterpret_cast<const char *>(&folder), sizeof folder);
    key.append(reinterpret_cast<const char *>(&entry.inode), sizeof entry.inode);
    key.append(entry.name.constData(), size_t(entry.name.size()));
    if (name_keys_.insert(std::move(key)).second)
        names_.push_back({folder, lsn, std::move(entry)});
}
