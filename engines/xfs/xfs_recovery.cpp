#include "engines/xfs/xfs_recovery.h"

#include "engines/block_claims.h"
#include "engines/found_index.h"
#include "engines/xfs/xfs_layout.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

Q_LOGGING_CATEGORY(lc_xfs, "vorn.xfs", QtWarningMsg)

namespace {

int64_t parent_of(const xfs_entry_s &e) { return e.parent_id; }

// What the tree needs of an inode; the rest is read again when a file is written.
struct inode_info_s {
    uint16_t mode = 0;
    bool allocated = false;
    bool checksum_ok = true;
    uint32_t generation = 0;
    uint64_t size = 0;
    int64_t mtime = 0, crtime = 0;
};

// A name left in the free space of a folder block: the folder's inode number, the entry.
struct name_seen_s {
    uint64_t folder = 0; // 0: the block does not tell
    xfs_dirent_s entry;
};

uint16_t mode_of_ftype(uint8_t ftype)
{
    switch (ftype) {
    case xfs_ftype_directory: return 0x4000;
    case xfs_ftype_symlink: return 0xA000;
    case xfs_ftype_regular: return 0x8000;
    default: return 0x8000;
    }
}

found_row_s row_of(const xfs_entry_s &e, int64_t parent_id, const QString &parent_path)
{
    found_row_s row;
    row.id = e.id;
    row.parent_id = parent_id;
    row.name = e.name_text();
    row.path = parent_path + QLatin1Char('/') + row.name;
    row.size = e.size;
    row.modified_time = e.modified_time;
    row.created_time = e.created_time;
    row.directory = e.is_directory();
    row.deleted = e.deleted;
    row.condition = e.condition != condition_ok ? found_condition_e(e.condition)
        : e.checksum_bad                        ? condition_doubtful
                                                : condition_ok;
    return row;
}

// Freed folder blocks are looked for in at most this much free space: all of each small free
// extent, the first and last edge_blocks (counted in 4 KiB) of a large one.
constexpr uint64_t max_free_scanned = uint64_t(1) << 30;
constexpr uint64_t edge_blocks = 1024;
// Free pieces closer than this are read in one request.
constexpr uint64_t gap_bytes = uint64_t(256) << 10;

} // namespace

xfs_recovery_c::xfs_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

xfs_recovery_c::~xfs_recovery_c()
{
    set_stop(stop_discard);
    wait();
}

void xfs_recovery_c::set_volume(const volume_item_s &volume)
{
    volume_item_ = volume;
    orphans_name_ = orphans_folder_name();
}

void xfs_recovery_c::reset()
{
    reset_counters();
    index_.clear();
    reasons_.clear();
    const QMutexLocker lock(&lock_);
    volume_.reset();
    source_.reset();
    free_.clear();
    deleted_data_.clear();
    damaged_ = false;
    log_read_ = false;
}

void xfs_recovery_c::run()
{
    std::unique_ptr<source_c> source = open_volume(volume_item_);
    if (!source)
        qCDebug(lc_xfs, "cannot open %s", qPrintable(volume_item_.volume_name));
    scan_source(std::move(source));
}

void xfs_recovery_c::scan_source(std::unique_ptr<source_c> source)
{
    // A pause or stop asked for between start() and here holds (reset() before a scan clears them).
    const int32_t pause = pause_.load(), stop = stop_.load();
    reset();
    pause_.store(pause);
    stop_.store(stop);
    const QMutexLocker lock(&lock_);
    source_ = std::move(source);
    volume_ = std::make_unique<xfs_volume_c>();
    open_result_ = source_ ? volume_->open(*source_) : xfs_err_io;
    if (open_result_ != xfs_ok) {
        qCDebug(lc_xfs, "no usable XFS superblock (%d)", open_result_);
        volume_.reset();
        source_.reset();
        root_id_ = 0;
        finish_index();
        progress_.store(1.0);
        return;
    }
    root_id_ = int64_t(volume_->super().root_inode);
    if (!volume_->super().checksum_ok)
        damaged_ = true;
    scan_volume();
    finish_index();
    progress_.store(1.0);
}

void xfs_recovery_c::scan_volume()
{
    const xfs_volume_c &vol = *volume_;
    const xfs_super_s &sb = vol.super();
    const unsigned agino_bits = unsigned(sb.agblk_log) + sb.inopb_log;

    QElapsedTimer timer;
    timer.start();
    // Pass 1: every inode of the allocated chunks, in use or freed.
    std::unordered_map<uint64_t, inode_info_s> inodes;
    bool stopped = false;
    vol.walk_inodes([&](uint64_t ino, const uint8_t *raw, bool allocated) {
        if ((scanned_.fetch_add(1) & 1023) == 0) {
            progress_.store(0.4 * double(ino >> agino_bits) / double(sb.ag_count));
            if (!keep_going()) {
                stopped = true;
                return false;
            }
        }
        xfs_inode_s inode;
        if (!vol.parse_inode(raw, ino, inode, false))
            return true;
        if (allocated && inode.mode == 0)
            return true;
        inode_info_s info;
        info.mode = inode.mode;
        info.allocated = allocated;
        info.checksum_ok = inode.checksum_ok;
        info.generation = inode.generation;
        info.size = inode.size;
        info.mtime = inode.mtime;
        info.crtime = inode.crtime;
        inodes.emplace(ino, info);
        return true;
    }, damaged_);
    if (stopped)
        return;

    qCDebug(lc_xfs, "inodes: %zu in %lld ms", inodes.size(), timer.restart());
    // Pass 2: the live tree from the root down, each folder read once.
    int64_t next_extra = xfs_extra_base;
    std::vector<name_seen_s> names;
    xfs_entry_s root;
    root.id = root_id_;
    root.parent_id = root_id_;
    root.inode = sb.root_inode;
    root.mode = 0x4000;
    if (const auto r = inodes.find(sb.root_inode); r != inodes.end()) {
        root.modified_time = r->second.mtime;
        root.created_time = r->second.crtime;
    }
    index_.insert(root_id_, root);
    std::deque<uint64_t> folders{sb.root_inode};
    std::unordered_set<uint64_t> read_folders;
    while (!folders.empty()) {
        if (!keep_going())
            return;
        const uint64_t dir = folders.front();
        folders.pop_front();
        if (!read_folders.insert(dir).second)
            continue;
        xfs_inode_s inode;
        xfs_dir_block_s entries;
        if (vol.read_inode(dir, inode) != xfs_ok || !inode.is_directory() ||
            vol.read_directory(inode, entries, damaged_) != xfs_ok) {
            damaged_ = true;
            continue;
        }
        if (!entries.checksum_ok)
            index_[int64_t(dir)].checksum_bad = 1;
        for (xfs_dirent_s &d : entries.live) {
            const auto info = inodes.find(d.inode);
            if (info == inodes.end() || !info->second.allocated) {
                damaged_ = true; // an entry naming an inode the inode tree does not hold in use
                continue;
            }
            const bool is_dir = (info->second.mode & 0xF000) == 0x4000;
            xfs_entry_s e;
            e.id = int64_t(d.inode);
            e.parent_id = int64_t(dir);
            e.inode = d.inode;
            e.mode = info->second.mode;
            e.size = is_dir ? 0 : info->second.size;
            e.modified_time = info->second.mtime;
            e.created_time = info->second.crtime;
            e.checksum_bad = !info->second.checksum_ok;
            e.name = d.name;
            if (index_.contains(e.id)) {
                if (is_dir)
                    continue; // a folder has one name: a second one is a loop
                e.link_of = e.id;
                e.id = next_extra++;
            } else if (is_dir) {
                folders.push_back(d.inode);
            }
            index_.insert(e.id, e);
            found_.fetch_add(1);
        }
        for (xfs_dirent_s &d : entries.removed)
            names.push_back({dir, std::move(d)});
    }

    // Pass 3: the log's copies of inodes and folders, then folder blocks the volume freed (a
    // folder removed, or one that shrank) that reached the disk.
    qCDebug(lc_xfs, "live tree: %lld entries in %lld ms", qint64(index_.size()), timer.restart());
    xfs_log_c log;
    bool log_damaged = false;
    log_read_ = log.read(vol, log_damaged, [&inodes](uint64_t ino) {
                    const auto info = inodes.find(ino);
                    return info == inodes.end() || !info->second.allocated;
                }) == xfs_ok;
    qCDebug(lc_xfs, "log: %zu records, %zu names, %zu inodes in %lld ms", log.records(), log.names().size(),
            log.with_data().size(), timer.restart());
    for (const xfs_log_name_s &n : log.names())
        names.push_back({n.folder, n.entry});
    progress_.store(0.5);
    if (!keep_going())
        return;
    QHash<uint64_t, int64_t> folder_of_inode;
    bool free_damaged = false;
    vol.free_extents(free_, free_damaged);
    damaged_ = damaged_ || free_damaged;
    std::vector<name_seen_s> freed_names;
    {
        std::vector<uint8_t> buffer;
        uint64_t scanned = 0;
        const uint64_t bs = sb.block_size, dbs = sb.dir_block_size;
        constexpr uint64_t chunk_bytes = uint64_t(1) << 20;
        // Freed folder blocks lie among blocks in use, or at the edges of a large free extent
        // they were merged into; the middle of a large one has mostly never been written.
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        const uint64_t edge = std::max<uint64_t>(1, edge_blocks * 4096 / bs);
        for (const auto &[start, count] : free_) {
            if (count <= 2 * edge) {
                ranges.emplace_back(start, count);
            } else {
                ranges.emplace_back(start, edge);
                ranges.emplace_back(start + count - edge, edge);
            }
        }
        // Pieces of at most a window each; pieces close together are read at once (most freed
        // blocks lie alone between files).
        const uint64_t window = std::max<uint64_t>(1, chunk_bytes / bs), gap = std::max<uint64_t>(1, gap_bytes / bs);
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
        uint64_t total = 0;
        for (const auto &[start, count] : ranges)
            for (uint64_t at = 0; at < count; at += window) {
                pieces.emplace_back(start + at, std::min(window, count - at));
                total += pieces.back().second * bs;
            }
        total = std::min(total, max_free_scanned);
        const uint64_t per = std::max<uint64_t>(1, dbs / bs);
        for (size_t p = 0; p < pieces.size() && scanned < max_free_scanned;) {
            if (!keep_going())
                return;
            const uint64_t first = pieces[p].first;
            uint64_t end = first + pieces[p].second;
            size_t q = p + 1;
            while (q < pieces.size() && pieces[q].first >= end && pieces[q].first - end <= gap &&
                   pieces[q].first + pieces[q].second - first <= window)
                end = pieces[q].first + pieces[q].second, ++q;
            buffer.resize(size_t((end - first) * bs));
            if (source_->read_exact(first * bs, buffer.data(), buffer.size())) {
                for (size_t k = p; k < q; ++k)
                    for (uint64_t b = pieces[k].first - first; b + per <= pieces[k].first + pieces[k].second - first; ++b) {
                        const uint8_t *block = buffer.data() + b * bs;
                        const uint32_t magic = xfs_be32(block);
                        if (magic != xfs_dir_block_magic && magic != xfs_dir_data_magic &&
                            magic != xfs_dir_block_magic_v5 && magic != xfs_dir_data_magic_v5)
                            continue;
                        xfs_dir_block_s found;
                        if (!vol.parse_dir_block(block, size_t(dbs), found))
                            continue;
                        for (xfs_dirent_s &d : found.live)
                            freed_names.push_back({found.owner, std::move(d)});
                        for (xfs_dirent_s &d : found.removed)
                            freed_names.push_back({found.owner, std::move(d)});
                    }
            }
            for (size_t k = p; k < q; ++k)
                scanned += pieces[k].second * bs;
            p = q;
            progress_.store(0.5 + 0.4 * double(std::min(scanned, total)) / double(std::max<uint64_t>(total, 1)));
        }
    }
    qCDebug(lc_xfs, "freed folder blocks: %zu names in %lld ms", freed_names.size(), timer.restart());
    names.insert(names.end(), std::make_move_iterator(freed_names.begin()), std::make_move_iterator(freed_names.end()));

    // Pass 4: a removed entry for each name whose inode is free now. A number in use belongs to
    // a live file (this one moved or renamed, or a new file that took the number): no entry.
    for (auto it = index_.cbegin(); it != index_.cend(); ++it)
        if (it->is_directory() && !it->link_of)
            folder_of_inode.insert(it->inode, it.key());
    std::unordered_set<std::string> seen;
    std::vector<std::pair<int64_t, uint64_t>> parent_folder; // (entry, folder inode)
    auto in_use = [&inodes](uint64_t ino) {
        const auto info = inodes.find(ino);
        return info != inodes.end() && info->second.allocated;
    };
    // Names of removed files by inode number (the first, and whether there were others): where
    // two names share one, which life of the number the logged copy was cannot be told.
    std::unordered_map<uint64_t, std::pair<QByteArray, bool>> names_of;
    for (const name_seen_s &n : names) {
        if (n.entry.ftype == xfs_ftype_directory || in_use(n.entry.inode))
            continue;
        const auto [it, fresh] = names_of.try_emplace(n.entry.inode, n.entry.name, false);
        if (!fresh && it->second.first != n.entry.name)
            it->second.second = true;
    }
    for (const name_seen_s &n : names) {
        if (in_use(n.entry.inode))
            continue;
        const auto info = inodes.find(n.entry.inode);
        const bool is_dir = n.entry.ftype == xfs_ftype_directory;
        if (is_dir && folder_of_inode.contains(n.entry.inode))
            continue; // one place for each removed folder
        std::string key(reinterpret_cast<const char *>(&n.folder), sizeof n.folder);
        key.append(reinterpret_cast<const char *>(&n.entry.inode), sizeof n.entry.inode);
        key.append(n.entry.name.constData(), size_t(n.entry.name.size()));
        if (!seen.insert(std::move(key)).second)
            continue;
        xfs_entry_s e;
        e.id = index_.contains(int64_t(n.entry.inode)) ? next_extra++ : int64_t(n.entry.inode);
        e.inode = n.entry.inode;
        e.mode = mode_of_ftype(n.entry.ftype);
        e.deleted = 1;
        e.name = n.entry.name;
        if (info != inodes.end()) {
            e.modified_time = info->second.mtime;
            e.created_time = info->second.crtime;
        }
        // Freeing an inode raises its generation by one: a logged copy of the life that ended
        // there has the one below.
        const auto logged = log.with_data().find(n.entry.inode);
        if (!is_dir && logged != log.with_data().end() &&
            (info == inodes.end() || info->second.generation == uint32_t(logged->second.generation + 1))) {
            // The kernel clears a removed inode's size and extent list on the disk; the log's
            // newest copy of it in use still tells them.
            xfs_log_inode_s copy = logged->second;
            bool map_damaged = false;
            if (!copy.root_children.empty()) {
                // A removed file's block-map tree blocks are freed but not cleared: read while
                // they still carry its owner and checksum.
                vol.read_bmbt(n.entry.inode, copy.root_level, copy.root_children, copy.nblocks, copy.extents, map_damaged,
                              [&](uint64_t fsblock, uint8_t *buffer) {
                    // A tree block freed before it was ever written in place is in the log alone.
                    uint64_t linear = 0;
                    if (!vol.linear_block(fsblock, linear))
                        return false;
                    const auto b = log.tree_blocks().find(linear * sb.block_size / 512);
                    if (b == log.tree_blocks().end() || b->second.size() != sb.block_size)
                        return false;
                    std::copy(b->second.begin(), b->second.end(), buffer);
                    return true;
                });
                std::sort(copy.extents.begin(), copy.extents.end(),
                          [](const xfs_extent_s &a, const xfs_extent_s &b) { return a.logical < b.logical; });
            }
            e.mode = copy.mode;
            e.size = copy.size;
            e.modified_time = copy.mtime;
            if (copy.crtime)
                e.created_time = copy.crtime;
            uint64_t covered = uint64_t(copy.local.size());
            bool on_volume = true, reused = false;
            for (const xfs_extent_s &x : copy.extents) {
                uint64_t linear = 0;
                if (!vol.extent_on_volume(x) || !vol.linear_block(x.physical, linear)) {
                    on_volume = false;
                    continue;
                }
                covered = std::max(covered, (x.logical + x.count) * sb.block_size);
                reused = reused || !all_free(linear, x.count);
            }
            if (!on_volume || map_damaged) {
                e.condition = condition_partial;
                reasons_.insert(e.id, QStringLiteral("its logged block list is damaged"));
            } else if (reused) {
                e.condition = condition_overwritten;
                reasons_.insert(e.id, QStringLiteral("some of its blocks belong to another file now"));
            } else if (covered < e.size) {
                e.condition = condition_partial;
                reasons_.insert(e.id, QStringLiteral("the log holds only part of its block list"));
            } else if (names_of[n.entry.inode].second) {
                e.condition = condition_doubtful;
                reasons_.insert(e.id, QStringLiteral("another removed file had the same inode number"));
            }
            deleted_data_.emplace(e.id, std::move(copy));
        } else if (!is_dir) {
            // The kernel clears a removed inode's size and extent list, and the log no longer
            // holds a copy: the name and times are what is left, the bytes cannot be told.
            e.condition = condition_partial;
            reasons_.insert(e.id, QStringLiteral("its block list was cleared when it was removed"));
        } else {
            folder_of_inode.insert(n.entry.inode, e.id);
        }
        index_.insert(e.id, e);
        parent_folder.emplace_back(e.id, n.folder);
        found_.fetch_add(1);
    }
    // Blocks two removed files claim hold what the later one wrote.
    std::vector<block_claim_s> claims;
    uint64_t newest = 0;
    for (const auto &[id, copy] : deleted_data_)
        newest = std::max(newest, copy.lsn);
    for (const auto &[id, copy] : deleted_data_)
        for (const xfs_extent_s &x : copy.extents) {
            uint64_t linear = 0;
            if (vol.extent_on_volume(x) && vol.linear_block(x.physical, linear))
                claims.push_back({linear, x.count, newest - copy.lsn, id, false, false});
        }
    for (const block_claim_loss_s &loss : block_claims_lost(std::move(claims))) {
        xfs_entry_s &e = index_[loss.id];
        if (e.condition == condition_overwritten || e.condition == condition_partial)
            continue;
        e.condition = loss.sure ? condition_overwritten : condition_doubtful;
        reasons_.insert(loss.id, loss.sure ? QStringLiteral("a file removed later wrote over some of its blocks")
                                           : QStringLiteral("a file removed about the same time claims some of its blocks"));
    }
    for (const auto &[id, folder] : parent_folder) {
        const int64_t parent = folder ? folder_of_inode.value(folder, xfs_orphans_id) : xfs_orphans_id;
        index_[id].parent_id = parent == id ? xfs_orphans_id : parent;
    }
    // A removed folder whose chain of parents loops is moved to the orphans folder.
    for (auto it = index_.begin(); it != index_.end(); ++it) {
        if (!it->deleted)
            continue;
        int64_t at = it->parent_id;
        for (qsizetype steps = 0; steps <= index_.size(); ++steps) {
            if (at == root_id_ || at == xfs_orphans_id)
                break;
            if (at == it.key() || steps == index_.size()) {
                it->parent_id = xfs_orphans_id;
                break;
            }
            const auto p = index_.constFind(at);
            if (p == index_.constEnd()) {
                it->parent_id = xfs_orphans_id;
                break;
            }
            at = p->parent_id;
        }
    }
    qCDebug(lc_xfs, "removed entries placed in %lld ms", timer.restart());
    progress_.store(0.95);
}

bool xfs_recovery_c::all_free(uint64_t linear, uint64_t count) const
{
    // The free extents are sorted and never adjacent (the tree merges neighbours): the run must
    // lie inside the one that starts at or before it.
    auto it = std::upper_bound(free_.begin(), free_.end(), std::make_pair(linear, UINT64_MAX));
    if (it == free_.begin())
        return false;
    --it;
    return linear >= it->first && linear + count <= it->first + it->second;
}

void xfs_recovery_c::finish_index()
{
    if (!index_.contains(root_id_)) {
        xfs_entry_s root;
        root.id = root_id_;
        root.mode = 0x4000;
        index_.insert(root_id_, root);
    }
    index_[root_id_].parent_id = root_id_;
    bool orphans = false;
    for (const xfs_entry_s &e : std::as_const(index_))
        orphans |= e.parent_id == xfs_orphans_id;
    if (orphans) {
        xfs_entry_s folder;
        folder.id = xfs_orphans_id;
        folder.parent_id = root_id_;
        folder.mode = 0x4000;
        folder.deleted = 1;
        folder.name = orphans_name_.toUtf8();
        index_.insert(xfs_orphans_id, folder);
    }
    const int64_t root = root_id_;
    link_children(index_, parent_of, [root](int64_t key, const xfs_entry_s &) { return key == root; });
    mark_has_files(index_, parent_of, [](const xfs_entry_s &e) { return !e.is_directory(); });
}

int32_t xfs_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    const auto it = index_.constFind(id);
    if (it == index_.constEnd() || it->is_directory())
        return -1;
    const xfs_entry_s &entry = it.value();
    const QMutexLocker lock(&lock_);
    if (!volume_ || !source_)
        return -1;
    const xfs_volume_c &vol = *volume_;
    uint64_t size = 0;
    QByteArray local;
    std::vector<xfs_extent_s> extents;
    bool partial = false;
    const bool deleted = entry.deleted;
    if (deleted) {
        const auto d = deleted_data_.find(id);
        if (d == deleted_data_.end()) {
            out.set_error(reasons_.value(id, QStringLiteral("its block list was cleared when it was removed")));
            return -1;
        }
        size = d->second.size;
        local = d->second.local;
        // The logged list as the volume's own map is checked: on the volume, in order, apart.
        std::vector<xfs_extent_s> logged = d->second.extents;
        std::sort(logged.begin(), logged.end(), [](const xfs_extent_s &a, const xfs_extent_s &b) { return a.logical < b.logical; });
        uint64_t next = 0;
        for (const xfs_extent_s &x : logged) {
            if (x.logical < next || !vol.extent_on_volume(x)) {
                partial = true;
                continue;
            }
            extents.push_back(x);
            next = x.logical + x.count;
        }
        partial = partial || entry.condition == condition_partial || entry.condition == condition_overwritten;
        if (out.open() != 0)
            return -1;
    } else {
        xfs_inode_s inode;
        if (vol.read_inode(entry.inode, inode) != xfs_ok)
            return -1;
        if (out.open() != 0)
            return -1;
        size = inode.size;
        if (inode.format == xfs_fmt_local)
            local = vol.data_fork(inode);
        else {
            bool damaged = false;
            partial = vol.map_extents(inode, extents, damaged) != xfs_ok || damaged;
        }
    }
    out.set_modified_time(entry.modified_time);
    if (!local.isEmpty()) {
        const uint64_t n = std::min<uint64_t>(size, uint64_t(local.size()));
        if (!out.write(local.constData(), n))
            return -1;
        return n == size && !partial ? 0 : recover_partial;
    }
    const uint64_t bs = vol.super().block_size;
    uint64_t written = 0;
    auto zeros_to = [&](uint64_t end) {
        end = std::min(end, size);
        if (end > written) {
            if (!out.zeros(end - written))
                return false;
            written = end;
        }
        return true;
    };
    constexpr uint64_t chunk_blocks = 256;
    std::vector<uint8_t> buffer;
    for (const xfs_extent_s &e : extents) {
        if (e.logical >= (size + bs - 1) / bs)
            break;
        if (!zeros_to(e.logical * bs))
            return -1;
        for (uint64_t i = 0; i < e.count && written < size; i += chunk_blocks) {
            const uint64_t n = std::min(chunk_blocks, e.count - i);
            const uint64_t want = std::min(n * bs, size - written);
            if (e.unwritten) {
                if (!zeros_to(written + want))
                    return -1;
                continue;
            }
            buffer.assign(size_t(n * bs), 0);
            if (!vol.read_blocks(e.physical + i, n, buffer.data())) {
                // Block by block: what can be read is kept, the rest reads as zeros.
                for (uint64_t k = 0; k < n; ++k)
                    if (!vol.read_blocks(e.physical + i + k, 1, buffer.data() + k * bs)) {
                        std::fill(buffer.begin() + ptrdiff_t(k * bs), buffer.begin() + ptrdiff_t((k + 1) * bs), uint8_t(0));
                        partial = true;
                    }
            }
            if (deleted) {
                // Blocks now in use hold another file's bytes: zeros instead.
                uint64_t linear = 0;
                if (vol.linear_block(e.physical + i, linear) && !all_free(linear, n))
                    for (uint64_t k = 0; k < n; ++k)
                        if (!all_free(linear + k, 1)) {
                            std::fill(buffer.begin() + ptrdiff_t(k * bs), buffer.begin() + ptrdiff_t((k + 1) * bs), uint8_t(0));
                            partial = true;
                        }
            }
            if (!out.write(buffer.data(), want))
                return -1;
            written += want;
        }
    }
    if (!zeros_to(size))
        return -1;
    return partial ? recover_partial : 0;
}

int32_t xfs_recovery_c::get_file_path(int64_t id, QString &path)
{
    return found_entry_path(index_, id, root_id_, volume_item_.mount_point, parent_of,
                            [](const xfs_entry_s &e) { return e.name_text(); }, path);
}

QList<found_row_s> xfs_recovery_c::found_rows()
{
    const auto root = index_.constFind(root_id_);
    if (root == index_.constEnd())
        return {};
    QList<found_row_s> rows = found_tree_rows(*root, [](const xfs_entry_s *a, const xfs_entry_s *b) {
        return a->name != b->name ? a->name < b->name : a->id < b->id;
    }, row_of);
    for (found_row_s &row : rows)
        if (const auto why = reasons_.constFind(row.id); why != reasons_.constEnd())
            row.reason = *why;
    return rows;
}
