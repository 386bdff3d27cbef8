#include "engines/ext/ext_recovery.h"

#include "engines/ext/ext_journal.h"
#include "engines/ext/ext_layout.h"
#include "engines/ext/ext_volume.h"
#include "engines/found_index.h"

#include <QLoggingCategory>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

Q_LOGGING_CATEGORY(lc_ext, "vorn.ext", QtWarningMsg)

namespace {

// Physical block of logical block index of a file, 0 when it falls in a hole.
uint64_t physical_of(const std::vector<ext_run_s> &runs, uint64_t index)
{
    auto it = std::upper_bound(runs.begin(), runs.end(), index,
                               [](uint64_t i, const ext_run_s &r) { return i < r.logical; });
    if (it == runs.begin())
        return 0;
    --it;
    return index < it->logical + it->count ? it->physical + (index - it->logical) : 0;
}

// The journal's blocks as its walk and the scan ask for them: a walk in journal order is read in
// large requests, a lone copy one block at a time; the blocks of the last request are kept.
class journal_reader_c {
public:
    std::vector<ext_run_s> runs; // the journal inode's blocks

    int read(const ext_volume_c &volume, uint64_t index, uint8_t *buffer)
    {
        const uint32_t bs = volume.super().block_size;
        if (index < first_ || index - first_ >= count_) {
            const uint64_t b = physical_of(runs, index);
            if (!b)
                return -1;
            // Read in journal order (the walk, or copies sorted by place), the blocks that follow
            // on disk as they follow in the journal come along, up to the window.
            const uint64_t most = std::max<uint64_t>(1, window_bytes / bs);
            uint64_t n = 1;
            if (index > last_ && index - last_ <= most)
                while (n < most && physical_of(runs, index + n) == b + n)
                    ++n;
            window_.resize(size_t(n) * bs);
            if (n > 1 && volume.read_blocks(b, n, window_.data()) != ext_ok)
                n = 1;
            count_ = 0;
            if (n == 1 && volume.read_block(b, window_.data()) != ext_ok)
                return -1;
            first_ = index;
            count_ = n;
        }
        std::copy_n(window_.data() + (index - first_) * bs, bs, buffer);
        last_ = index;
        return 0;
    }

private:
    static constexpr uint64_t window_bytes = 256u << 10;
    std::vector<uint8_t> window_;
    uint64_t first_ = 0, count_ = 0;
    uint64_t last_ = UINT64_MAX;
};

} // namespace

// The volume as the scan opened it, kept for write_file.
struct ext_scan_state_s {
    ext_volume_c volume;
    ext_journal_c journal;
    bool have_journal = false;
    journal_reader_c journal_reader;
    // Deleted files: the inode their data is read through (a journal copy when one was found).
    std::unordered_map<int64_t, ext_inode_s> deleted_inodes;
};

namespace {

int64_t parent_of(const ext_entry_s &e) { return e.parent_id; }

// A name seen in a folder block: the folder it was in and how fresh the copy was (0 the block on
// disk, then the journal's copies newest first).
struct name_seen_s {
    uint32_t inode = 0;
    uint32_t folder = 0;
    uint8_t file_type = 0;
    uint32_t rank = 0;
    QByteArray name;
};

// The type a folder entry gives an inode of this mode (0: no type to compare).
uint8_t file_type_of_mode(uint16_t mode)
{
    switch (mode & 0xF000) {
    case 0x8000: return ext_ft_regular;
    case 0x4000: return ext_ft_directory;
    case 0xA000: return ext_ft_symlink;
    default: return 0;
    }
}

// What the tree needs of an inode in use; the rest is read again when a file is written.
struct live_inode_s {
    uint16_t mode = 0;
    bool checksum_ok = true;
    uint32_t generation = 0;
    uint64_t size = 0;
    int64_t mtime = 0, crtime = 0, atime = 0;

    bool is_directory() const { return (mode & 0xF000) == 0x4000; }
};

// The inodes in use, in inode order (the tables are read in that order): looked up by
// bisection, without a node per inode.
class live_table_c {
public:
    void add(uint32_t ino, const live_inode_s &inode)
    {
        auto at = std::lower_bound(inodes_.begin(), inodes_.end(), ino,
                                   [](const auto &e, uint32_t key) { return e.first < key; });
        if (at != inodes_.end() && at->first == ino)
            return;
        inodes_.insert(at, {ino, inode});
    }
    const live_inode_s *find(uint32_t ino) const
    {
        auto at = std::lower_bound(inodes_.begin(), inodes_.end(), ino,
                                   [](const auto &e, uint32_t key) { return e.first < key; });
        return at != inodes_.end() && at->first == ino ? &at->second : nullptr;
    }
    size_t size() const { return inodes_.size(); }

private:
    std::vector<std::pair<uint32_t, live_inode_s>> inodes_;
};

live_inode_s live_of(const ext_inode_s &inode)
{
    return {inode.mode, inode.checksum_ok, inode.generation, inode.size, inode.mtime, inode.crtime, inode.atime};
}

ext_entry_s entry_of(uint32_t ino, const live_inode_s &inode)
{
    ext_entry_s e;
    e.id = ino;
    e.inode = ino;
    e.mode = inode.mode;
    e.size = inode.size;
    e.modified_time = inode.mtime;
    e.created_time = inode.crtime;
    e.accessed_time = inode.atime;
    if (!inode.checksum_ok)
        e.flags |= ext_entry_checksum_bad;
    return e;
}

ext_entry_s entry_of(const ext_inode_s &inode)
{
    ext_entry_s e = entry_of(inode.number, live_of(inode));
    e.deleted_time = inode.dtime;
    return e;
}

found_row_s row_of(const ext_entry_s &e, int64_t parent_id, const QString &parent_path)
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
    row.deleted = e.flags & ext_entry_deleted;
    row.condition = e.condition != condition_ok ? found_condition_e(e.condition)
        : (e.flags & ext_entry_checksum_bad)    ? condition_doubtful
                                                : condition_ok;
    return row;
}

bool is_dot_or_dotdot(const ext_dirent_s &d)
{
    return d.name[0] == '.' && (d.name_length == 1 || (d.name_length == 2 && d.name[1] == '.'));
}

uint32_t useful_pointers(const uint8_t *block, uint32_t bs)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i + 4 <= bs; i += 4)
        n += ext_le32(block + i) != 0;
    return n;
}

// Gives each deleted inode the freshest name seen for it, preferring names in folders that are
// indexed, and its folder; folders without a name go below the parent their ".." names. What
// cannot be tied to the root stays in the orphans folder.
void place_deleted(QHash<int64_t, ext_entry_s> &index, const std::vector<name_seen_s> &names,
                   const std::unordered_map<uint32_t, uint32_t> &dotdot)
{
    std::unordered_map<uint32_t, const name_seen_s *> chosen;
    for (const name_seen_s &n : names) {
        const auto it = index.constFind(n.inode);
        if (it == index.constEnd() || !(it->flags & ext_entry_deleted) || n.folder == n.inode)
            continue;
        const uint8_t type = file_type_of_mode(it->mode);
        if (n.file_type && type && n.file_type != type)
            continue;
        const name_seen_s *&best = chosen[n.inode];
        if (!best) {
            best = &n;
            continue;
        }
        const bool known = index.contains(n.folder), best_known = index.contains(best->folder);
        if (known != best_known ? known : n.rank < best->rank)
            best = &n;
    }
    for (const auto &[ino, n] : chosen) {
        ext_entry_s &e = index[ino];
        e.name = n->name;
        if (index.contains(n->folder))
            e.parent_id = n->folder;
    }
    // A removed file of which nothing is left (no name, no journal copy of its inode, the size
    // the kernel zeroed) says nothing a user could act on.
    for (auto it = index.begin(); it != index.end();) {
        const bool empty = (it->flags & ext_entry_deleted) && !(it->flags & ext_entry_from_journal) &&
            !it->is_directory() && it->size == 0 && it.key() < ext_nameonly_base && !chosen.count(uint32_t(it.key()));
        it = empty ? index.erase(it) : std::next(it);
    }
    for (const auto &[folder, parent] : dotdot) {
        auto it = index.find(folder);
        if (it != index.end() && it->parent_id == ext_orphans_id && !chosen.count(folder) && index.contains(parent) &&
            parent != folder)
            it->parent_id = parent;
    }
    // Every deleted entry must reach the root through folders; a loop of parents (two removed
    // folders naming each other) goes to the orphans. State: 0 unknown, 1 reaches, 2 does not.
    // The live tree reaches it by the way it was walked.
    std::unordered_map<int64_t, uint8_t> reaches;
    reaches[ext_root_id] = 1;
    reaches[ext_orphans_id] = 1;
    for (auto it = index.begin(); it != index.end(); ++it) {
        if (!(it->flags & ext_entry_deleted))
            continue;
        std::vector<int64_t> chain;
        int64_t id = it.key();
        uint8_t verdict = 0;
        for (;;) {
            const auto known = reaches.find(id);
            if (known != reaches.end()) {
                verdict = known->second;
                break;
            }
            const auto e = index.constFind(id);
            if (e == index.constEnd() || chain.size() > size_t(index.size())) {
                verdict = 2;
                break;
            }
            chain.push_back(id);
            id = e->parent_id;
        }
        for (int64_t c : chain)
            reaches[c] = verdict;
        if (verdict == 2 && (it->flags & ext_entry_deleted)) {
            it->parent_id = ext_orphans_id;
            reaches[it.key()] = 1;
        }
    }
    // Only removed inodes lie below a removed folder: their folder tells which were in one.
    for (auto it = index.begin(); it != index.end(); ++it) {
        if (!(it->flags & ext_entry_deleted) || it->parent_id == ext_orphans_id)
            continue;
        const auto p = index.constFind(it->parent_id);
        if (p != index.constEnd() && (p->flags & ext_entry_deleted))
            it->flags |= ext_entry_in_deleted_dir;
    }
}

} // namespace

// Reads the nodes of a deleted file's tree: the kernel emptied them when it freed the file, so
// the fullest of the journal's copies (newest first) and the block itself while it is free is
// taken.
static int read_deleted_node(ext_scan_state_s &state, uint64_t b, bool extent_node, uint8_t *buffer)
{
    ext_volume_c &vol = state.volume;
    const uint32_t bs = vol.super().block_size;
    std::vector<uint8_t> candidate(bs);
    int best = -1;
    auto weigh = [&](const uint8_t *p) {
        if (!extent_node)
            return int(useful_pointers(p, bs));
        if (ext_le16(p) != ext_extent_magic || ext_le16(p + 2) > ext_le16(p + 4))
            return -1;
        return int(ext_le16(p + 2));
    };
    if (state.have_journal) {
        if (const auto *copies = state.journal.copies_of(b)) {
            for (const ext_journal_copy_s &copy : *copies) {
                if (state.journal.read_copy(copy, candidate.data()) != 0)
                    continue;
                const int w = weigh(candidate.data());
                if (w > best) {
                    best = w;
                    std::copy(candidate.begin(), candidate.end(), buffer);
                }
            }
        }
    }
    if (!vol.block_in_use(b) && vol.read_block(b, candidate.data()) == ext_ok) {
        const int w = weigh(candidate.data());
        if (w > best) {
            best = w;
            std::copy(candidate.begin(), candidate.end(), buffer);
        }
    }
    return best >= 0 ? ext_ok : ext_err_broken;
}

ext_recovery_c::ext_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

ext_recovery_c::~ext_recovery_c()
{
    stop_.store(stop_discard);
    wait();
}

void ext_recovery_c::set_volume(const volume_item_s &volume)
{
    volume_item_ = volume;
    orphans_name_ = orphans_folder_name();
}

void ext_recovery_c::reset()
{
    reset_counters();
    index_.clear();
}

void ext_recovery_c::run()
{
    std::unique_ptr<source_c> source = open_volume(volume_item_);
    if (!source)
        qCDebug(lc_ext, "cannot open %s", qPrintable(volume_item_.volume_name));
    scan_source(std::move(source));
}

bool ext_recovery_c::keep_going() { return wait_while_paused() && stop_.load() == 0; }

void ext_recovery_c::scan_source(std::unique_ptr<source_c> source)
{
    reset();
    const QMutexLocker lock(&lock_);
    source_ = std::move(source);
    state_ = std::make_unique<ext_scan_state_s>();
    used_backup_ = false;
    journal_read_ = false;
    open_result_ = source_ ? state_->volume.open(*source_) : ext_err_io;
    if (open_result_ != ext_ok) {
        qCDebug(lc_ext, "no usable ext superblock (%d)", open_result_);
        source_.reset();
        state_.reset();
        finish_index();
        progress_.store(1.0);
        return;
    }
    used_backup_ = state_->volume.used_backup();
    if (used_backup_)
        qCDebug(lc_ext, "primary superblock damaged: reading a backup");
    open_journal();
    scan_volume();
    finish_index();
    progress_.store(1.0);
}

void ext_recovery_c::open_journal()
{
    ext_scan_state_s &state = *state_;
    ext_volume_c &vol = state.volume;
    const uint32_t ino = vol.super().journal_inum;
    ext_inode_s inode;
    if (ino == 0 || vol.read_inode(ino, inode) != ext_ok || !inode.is_regular())
        return;
    bool damaged = false;
    vol.map_blocks(inode, state.journal_reader.runs, damaged);
    const uint64_t blocks = inode.size / vol.super().block_size;
    if (state.journal_reader.runs.empty() || blocks == 0)
        return;
    ext_scan_state_s *s = &state;
    const int r = state.journal.open(vol.super().block_size, blocks, [s](uint64_t index, uint8_t *buffer) {
        return s->journal_reader.read(s->volume, index, buffer);
    });
    state.have_journal = r == 0;
    journal_read_ = state.have_journal;
    qCDebug(lc_ext, "journal: %s, %llu transactions", state.have_journal ? "read" : "unusable",
            static_cast<unsigned long long>(state.journal.transactions()));
}

void ext_recovery_c::scan_volume()
{
    ext_scan_state_s &state = *state_;
    ext_volume_c &vol = state.volume;
    const ext_super_s &sb = vol.super();
    const uint32_t bs = sb.block_size;
    const bool trust_unused = (sb.ro_compat & (ext_ro_compat_gdt_csum | ext_ro_compat_metadata_csum)) && !used_backup_;

    // Every inode in use and every deleted one, read table by table.
    live_table_c live;
    std::vector<ext_inode_s> deleted;
    std::vector<uint8_t> table;
    const auto &groups = vol.groups();
    for (uint32_t g = 0; g < groups.size(); ++g) {
        if (!keep_going())
            return;
        progress_.store(0.6 * g / groups.size());
        const ext_group_s &group = groups[g];
        if (!group.usable || ((group.flags & ext_bg_inode_uninit) && !used_backup_))
            continue;
        uint32_t count = sb.inodes_per_group;
        if (trust_unused && group.checksum_ok && group.itable_unused <= count)
            count -= group.itable_unused;
        const uint64_t first_ino = uint64_t(g) * sb.inodes_per_group + 1;
        const uint32_t per_chunk = std::max<uint32_t>(1, (256u << 10) / sb.inode_size);
        for (uint32_t at = 0; at < count; at += per_chunk) {
            const uint32_t n = std::min(per_chunk, count - at);
            const uint64_t byte = uint64_t(at) * sb.inode_size;
            table.resize(size_t(n) * sb.inode_size);
            if (!source_->read_exact(group.inode_table * bs + byte, table.data(), table.size()))
                continue; // an unreadable piece of table: its inodes are lost, the rest is read
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t ino = first_ino + at + i;
                if (ino > sb.inodes_count)
                    break;
                const uint8_t *raw = table.data() + size_t(i) * sb.inode_size;
                if (ext_le16(raw + ext_in_mode) == 0 && ext_le32(raw + ext_in_dtime) == 0)
                    continue;
                ext_inode_s inode;
                vol.parse_inode(uint32_t(ino), raw, inode);
                scanned_.fetch_add(1);
                if (inode.links > 0 && vol.inode_in_use(uint32_t(ino)))
                    live.add(uint32_t(ino), live_of(inode));
                else if (inode.deleted() && ino > ext_root_inode && !vol.inode_in_use(uint32_t(ino)))
                    deleted.push_back(std::move(inode));
            }
        }
    }
    qCDebug(lc_ext, "%zu inodes in use, %zu deleted", live.size(), deleted.size());

    std::vector<name_seen_s> names;
    std::unordered_map<uint32_t, uint32_t> dotdot; // deleted folder -> the parent its ".." names
    std::vector<uint8_t> block(bs);
    std::unordered_set<uint64_t> journaled_done; // blocks whose journal copies were read for names

    // One folder block (a version of it): the names it holds. A journal copy or a free block
    // whose checksum tail was made for another folder belongs to that folder: skipped.
    auto read_names = [&](const uint8_t *data, size_t length, uint32_t folder, uint32_t generation, uint32_t rank,
                          bool live_folder, bool check_owner) {
        if (check_owner && !vol.folder_block_checksum_ok(data, folder, generation))
            return false;
        vol.parse_folder_block(data, length, length == bs, [&](const ext_dirent_s &d) {
            const QByteArrayView name(d.name, d.name_length);
            if (!d.in_slack && is_dot_or_dotdot(d)) {
                if (d.name_length == 2 && !live_folder && !dotdot.count(folder))
                    dotdot[folder] = d.inode;
                return;
            }
            if (live_folder && !d.in_slack && rank == 0)
                return; // the live entries are the tree's
            if (live_folder) {
                // A journal copy repeating what the folder holds now tells nothing new.
                const auto now = index_.constFind(d.inode);
                if (now != index_.constEnd() && now->parent_id == folder && now->name == name)
                    return;
            }
            names.push_back({d.inode, folder, d.file_type, rank, name.toByteArray()});
        });
        return true;
    };
    auto journal_names = [&](uint64_t b, uint32_t folder, uint32_t generation, bool live_folder) {
        if (!state.have_journal || !journaled_done.insert(b).second)
            return;
        const auto *copies = state.journal.copies_of(b);
        if (!copies)
            return;
        uint32_t rank = 1;
        std::vector<uint8_t> copy(bs);
        for (const ext_journal_copy_s &c : *copies) {
            if (state.journal.read_copy(c, copy.data()) == 0)
                read_names(copy.data(), bs, folder, generation, rank, live_folder, true);
            ++rank;
        }
    };
    // An inline folder keeps its entries in its inode: its older versions are the journal's
    // copies of its inode-table block (the same generation), the first four bytes its parent.
    auto inline_names = [&](uint32_t folder, uint32_t generation, bool live_folder) {
        uint64_t table_block = 0;
        uint32_t offset = 0;
        if (!state.have_journal || !vol.inode_place(folder, table_block, offset) || offset + sb.inode_size > bs)
            return;
        const auto *copies = state.journal.copies_of(table_block);
        if (!copies)
            return;
        uint32_t rank = 0;
        std::vector<uint8_t> copy(bs);
        for (const ext_journal_copy_s &c : *copies) {
            ++rank;
            ext_inode_s old;
            if (state.journal.read_copy(c, copy.data()) != 0)
                continue;
            vol.parse_inode(folder, copy.data() + offset, old);
            if (old.generation != generation || !(old.flags & ext_flag_inline_data) || !old.is_directory())
                continue;
            const std::vector<uint8_t> bytes = vol.inline_bytes(old);
            if (bytes.size() <= 4)
                continue;
            if (!live_folder && !dotdot.count(folder))
                dotdot[folder] = ext_le32(bytes.data());
            read_names(bytes.data() + 4, std::min<size_t>(bytes.size(), 60) - 4, folder, generation, rank, live_folder, false);
            if (bytes.size() > 60)
                read_names(bytes.data() + 60, bytes.size() - 60, folder, generation, rank, live_folder, false);
        }
    };

    // The live tree from the root, each folder once.
    if (!live.find(ext_root_inode)) {
        ext_inode_s root;
        if (vol.read_inode(ext_root_inode, root) == ext_ok && root.is_directory())
            live.add(ext_root_inode, live_of(root));
    }
    index_.reserve(qsizetype(live.size() + deleted.size() + 2));
    std::deque<uint32_t> queue;
    std::unordered_set<uint32_t> visited;
    if (const live_inode_s *root_inode = live.find(ext_root_inode)) {
        ext_entry_s root = entry_of(ext_root_inode, *root_inode);
        root.parent_id = ext_root_id;
        index_.insert(ext_root_id, root);
        queue.push_back(ext_root_inode);
        visited.insert(ext_root_inode);
    }
    std::vector<ext_run_s> runs;
    const uint64_t chunk_blocks = std::max<uint64_t>(1, (256u << 10) / bs);
    std::vector<uint8_t> chunk(chunk_blocks * bs);
    while (!queue.empty()) {
        if (!keep_going())
            return;
        const uint32_t dir_ino = queue.front();
        queue.pop_front();
        ext_inode_s dir;
        if (vol.read_inode(dir_ino, dir) != ext_ok)
            continue;
        auto add_child = [&](const ext_dirent_s &d) {
            if (is_dot_or_dotdot(d) || index_.contains(d.inode))
                return;
            const live_inode_s *child = live.find(d.inode);
            if (!child)
                return; // an entry naming a free inode: a crash left it behind
            ext_entry_s e = entry_of(d.inode, *child);
            e.parent_id = dir_ino;
            e.name = QByteArray(d.name, d.name_length);
            const int64_t id = e.id;
            index_.emplace(id, std::move(e));
            found_.fetch_add(1);
            if (child->is_directory() && visited.insert(d.inode).second)
                queue.push_back(d.inode);
        };
        if (dir.flags & ext_flag_inline_data) {
            // Four bytes of parent, then entries to the end of i_block and on in "system.data".
            const std::vector<uint8_t> bytes = vol.inline_bytes(dir);
            if (bytes.size() > 4) {
                vol.parse_folder_block(bytes.data() + 4, std::min<size_t>(bytes.size(), 60) - 4, false, add_child);
                if (bytes.size() > 60)
                    vol.parse_folder_block(bytes.data() + 60, bytes.size() - 60, false, add_child);
            }
            inline_names(dir_ino, dir.generation, true);
            continue;
        }
        bool damaged = false;
        vol.map_blocks(dir, runs, damaged);
        for (const ext_run_s &run : runs) {
            for (uint64_t i = 0; i < run.count && !run.uninit; i += chunk_blocks) {
                // A run is read in large requests; a request that fails is read block by block.
                const uint64_t n = std::min<uint64_t>(chunk_blocks, run.count - i);
                const bool whole = vol.read_blocks(run.physical + i, n, chunk.data()) == ext_ok;
                for (uint64_t k = 0; k < n; ++k) {
                    const uint64_t b = run.physical + i + k;
                    uint8_t *data = chunk.data() + k * bs;
                    if (whole || vol.read_block(b, data) == ext_ok) {
                        if (!vol.folder_block_checksum_ok(data, dir_ino, dir.generation)) {
                            if (auto it = index_.find(dir_ino); it != index_.end())
                                it->flags |= ext_entry_checksum_bad;
                        }
                        vol.parse_folder_block(data, bs, true, [&](const ext_dirent_s &d) {
                            if (d.in_slack)
                                names.push_back({d.inode, dir_ino, d.file_type, 0, QByteArray(d.name, d.name_length)});
                            else
                                add_child(d);
                        });
                    }
                    journal_names(b, dir_ino, dir.generation, true);
                }
            }
        }
    }
    progress_.store(0.75);

    // Deleted inodes: size, times and blocks from the newest journal copy in which each was
    // still in use.
    std::vector<uint8_t> copy(bs);
    // The journal's copies of the table block in hand, read once for the inodes it holds (they
    // come in inode order): empty where a copy could not be read.
    uint64_t copies_block = UINT64_MAX;
    std::vector<std::vector<uint8_t>> table_copies;
    for (size_t k = 0; k < deleted.size(); ++k) {
        if (k % 256 == 0) {
            if (!keep_going())
                return;
            progress_.store(0.75 + 0.15 * k / deleted.size());
        }
        const ext_inode_s &gone = deleted[k];
        ext_inode_s best = gone;
        bool from_journal = false;
        uint64_t table_block = 0;
        uint32_t offset = 0;
        if (state.have_journal && vol.inode_place(gone.number, table_block, offset)) {
            if (const auto *copies = state.journal.copies_of(table_block)) {
                if (copies_block != table_block) {
                    copies_block = table_block;
                    table_copies.assign(copies->size(), {});
                }
                for (size_t c = 0; c < copies->size(); ++c) {
                    std::vector<uint8_t> &bytes = table_copies[c];
                    if (bytes.empty()) {
                        bytes.resize(bs);
                        if (state.journal.read_copy((*copies)[c], bytes.data()) != 0)
                            bytes.resize(1);
                    }
                    if (bytes.size() != bs || offset + sb.inode_size > bs)
                        continue;
                    ext_inode_s old;
                    vol.parse_inode(gone.number, bytes.data() + offset, old);
                    if (old.mode == 0 || (old.links == 0 && old.dtime != 0) || old.generation != gone.generation ||
                        (old.mode & 0xF000) != (gone.mode & 0xF000))
                        continue;
                    best = old;
                    best.dtime = gone.dtime;
                    from_journal = true;
                    break;
                }
            }
        }
        ext_entry_s e = entry_of(best);
        e.flags |= ext_entry_deleted | (from_journal ? ext_entry_from_journal : 0);
        e.parent_id = ext_orphans_id;
        e.name = QByteArray("inode ") + QByteArray::number(gone.number);
        // Its blocks: the ones the bitmap shows in use again hold someone else's data now.
        bool damaged = false;
        const int mapped = vol.map_blocks(best, runs, damaged, [&state](uint64_t b, bool extent, uint8_t *buffer) {
            return read_deleted_node(state, b, extent, buffer);
        });
        uint64_t reused = 0, total = 0;
        for (const ext_run_s &run : runs) {
            total += run.count;
            for (uint64_t i = 0; i < run.count && !run.uninit; ++i)
                reused += vol.block_in_use(run.physical + i);
        }
        if (reused)
            e.condition = condition_overwritten;
        else if (mapped != ext_ok || (total == 0 && best.size > 0 && !(best.flags & ext_flag_inline_data) &&
                                      !(best.is_symlink() && best.size < 60)))
            e.condition = condition_partial;
        // The names a removed folder held, from its blocks while free and the journal's copies.
        if (best.is_directory() && (best.flags & ext_flag_inline_data))
            inline_names(gone.number, best.generation, false);
        if (best.is_directory() && !reused) {
            for (const ext_run_s &run : runs) {
                for (uint64_t i = 0; i < run.count && !run.uninit; ++i) {
                    const uint64_t b = run.physical + i;
                    if (!vol.block_in_use(b) && vol.read_block(b, block.data()) == ext_ok)
                        read_names(block.data(), bs, gone.number, best.generation, 0, false, true);
                    journal_names(b, gone.number, best.generation, false);
                }
            }
        }
        const int64_t id = e.id;
        state.deleted_inodes.emplace(id, std::move(best));
        index_.emplace(id, std::move(e));
        found_.fetch_add(1);
    }
    // The journal's copies of first blocks of removed folders the walk above did not reach (the
    // journal no longer holds the folder's inode with its blocks): "." names the folder.
    if (state.have_journal) {
        // Which copies open such a folder is told from their first bytes, read in journal order
        // (every copy of the journal may be one); their names are then read in the map's order.
        std::vector<const ext_journal_copy_s *> order;
        for (const auto &[b, copies] : state.journal.all())
            if (!journaled_done.count(b))
                for (const ext_journal_copy_s &c : copies)
                    order.push_back(&c);
        std::sort(order.begin(), order.end(), [](const ext_journal_copy_s *x, const ext_journal_copy_s *y) {
            return x->journal_block < y->journal_block;
        });
        std::unordered_set<const ext_journal_copy_s *> opening;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k % 1024 == 1023 && !keep_going())
                return;
            if (state.journal.read_copy(*order[k], copy.data()) != 0 || bs < 24)
                continue;
            const uint8_t *p = copy.data();
            const uint32_t self = ext_le32(p);
            if (self == 0 || ext_le16(p + 4) != 12 || p[6] != 1 || p[8] != '.' || p[18] != 2 || p[20] != '.' ||
                p[21] != '.')
                continue;
            const auto gone = state.deleted_inodes.find(self);
            if (gone != state.deleted_inodes.end() && gone->second.is_directory())
                opening.insert(order[k]);
        }
        for (const auto &[b, copies] : state.journal.all()) {
            if (journaled_done.count(b))
                continue;
            uint32_t rank = 0;
            for (const ext_journal_copy_s &c : copies) {
                ++rank;
                if (!opening.count(&c) || state.journal.read_copy(c, copy.data()) != 0)
                    continue;
                const uint32_t self = ext_le32(copy.data());
                read_names(copy.data(), bs, self, state.deleted_inodes.at(self).generation, rank, false, true);
            }
        }
    }
    // Names whose inode a newer file took: the journal may still hold the inode as it was
    // before (another generation). Such a file is listed under its name with an id of its own.
    if (state.have_journal) {
        std::unordered_map<uint32_t, const name_seen_s *> chosen;
        for (const name_seen_s &n : names) {
            const auto it = index_.constFind(n.inode);
            if (it == index_.constEnd() || (it->flags & ext_entry_deleted) || n.rank == 0 ||
                (it->name == n.name && it->parent_id == n.folder))
                continue;
            const name_seen_s *&best = chosen[n.inode];
            if (!best || (index_.contains(n.folder) && !index_.contains(best->folder)) || n.rank < best->rank)
                best = &n;
        }
        int64_t next_id = ext_nameonly_base;
        for (const auto &[ino, n] : chosen) {
            const live_inode_s *now = live.find(ino);
            uint64_t table_block = 0;
            uint32_t offset = 0;
            if (!now || !vol.inode_place(ino, table_block, offset) || offset + sb.inode_size > bs)
                continue;
            const auto *copies = state.journal.copies_of(table_block);
            if (!copies)
                continue;
            for (const ext_journal_copy_s &c : *copies) {
                ext_inode_s old;
                if (state.journal.read_copy(c, copy.data()) != 0)
                    continue;
                vol.parse_inode(ino, copy.data() + offset, old);
                if (old.mode == 0 || old.links == 0 || old.generation == now->generation ||
                    (n->file_type && file_type_of_mode(old.mode) != n->file_type))
                    continue;
                ext_entry_s e = entry_of(old);
                e.id = next_id++;
                e.flags |= ext_entry_deleted | ext_entry_from_journal;
                e.name = n->name;
                e.parent_id = index_.contains(n->folder) ? int64_t(n->folder) : ext_orphans_id;
                if (!old.is_directory()) {
                    bool damaged = false;
                    const int mapped = vol.map_blocks(old, runs, damaged, [&state](uint64_t b, bool extent, uint8_t *buffer) {
                        return read_deleted_node(state, b, extent, buffer);
                    });
                    bool reused = false;
                    for (const ext_run_s &run : runs)
                        for (uint64_t i = 0; i < run.count && !run.uninit && !reused; ++i)
                            reused = vol.block_in_use(run.physical + i);
                    if (reused)
                        e.condition = condition_overwritten;
                    else if (mapped != ext_ok)
                        e.condition = condition_partial;
                }
                state.deleted_inodes.emplace(e.id, old);
                index_.insert(e.id, e);
                found_.fetch_add(1);
                break;
            }
        }
    }
    progress_.store(0.9);
    place_deleted(index_, names, dotdot);
}

void ext_recovery_c::finish_index()
{
    if (!index_.contains(ext_root_id)) {
        ext_entry_s root;
        root.id = ext_root_id;
        root.inode = ext_root_inode;
        root.mode = 0x4000;
        index_.insert(ext_root_id, root);
    }
    index_[ext_root_id].parent_id = ext_root_id;
    bool orphans = false;
    for (const ext_entry_s &e : std::as_const(index_))
        orphans |= e.parent_id == ext_orphans_id;
    if (orphans) {
        ext_entry_s folder;
        folder.id = ext_orphans_id;
        folder.parent_id = ext_root_id;
        folder.mode = 0x4000;
        folder.flags = ext_entry_deleted;
        folder.name = orphans_name_.toUtf8();
        index_.insert(ext_orphans_id, folder);
    }
    link_children(index_, parent_of, [](int64_t key, const ext_entry_s &) { return key == ext_root_id; });
    mark_has_files(index_, parent_of, [](const ext_entry_s &e) { return !e.is_directory(); });
}

int32_t ext_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    const auto it = index_.constFind(id);
    if (it == index_.constEnd() || it->is_directory() || it->inode == 0)
        return -1;
    const ext_entry_s &entry = it.value();
    const QMutexLocker lock(&lock_);
    if (!state_ || !source_)
        return -1;
    ext_scan_state_s &state = *state_;
    ext_volume_c &vol = state.volume;
    const bool deleted = entry.flags & ext_entry_deleted;
    ext_inode_s inode;
    if (const auto d = state.deleted_inodes.find(id); d != state.deleted_inodes.end())
        inode = d->second;
    else if (vol.read_inode(entry.inode, inode) != ext_ok)
        return -1;
    if (out.open() != 0)
        return -1;
    out.set_modified_time(entry.modified_time);
    if ((inode.flags & ext_flag_inline_data) || (inode.is_symlink() && inode.size < sizeof inode.block &&
                                                 !(inode.flags & ext_flag_extents))) {
        const std::vector<uint8_t> bytes = vol.inline_bytes(inode);
        if (!out.write(bytes.data(), bytes.size()))
            return -1;
        return bytes.size() == inode.size ? 0 : recover_partial;
    }
    std::vector<ext_run_s> runs;
    bool damaged = false;
    const int mapped = deleted ? vol.map_blocks(inode, runs, damaged, [&state](uint64_t b, bool extent, uint8_t *buffer) {
        return read_deleted_node(state, b, extent, buffer);
    })
                               : vol.map_blocks(inode, runs, damaged);
    const uint64_t bs = vol.super().block_size;
    bool partial = mapped != ext_ok;
    uint64_t written = 0;
    const uint64_t size = inode.size;
    auto zeros_to = [&](uint64_t end) {
        end = std::min(end, size);
        if (end > written) {
            if (!out.zeros(end - written))
                return false;
            written = end;
        }
        return true;
    };
    std::vector<uint8_t> buffer;
    constexpr uint64_t chunk_blocks = 64;
    for (const ext_run_s &run : runs) {
        if (!zeros_to(run.logical * bs))
            return -1;
        for (uint64_t i = 0; i < run.count && written < size; i += chunk_blocks) {
            const uint64_t n = std::min(chunk_blocks, run.count - i);
            const uint64_t want = std::min(n * bs, size - written);
            if (run.uninit) {
                if (!zeros_to(written + want))
                    return -1;
                continue;
            }
            buffer.assign(n * bs, 0);
            if (vol.read_blocks(run.physical + i, n, buffer.data()) != ext_ok) {
                // Block by block, then sector by sector: what can be read is kept.
                for (uint64_t k = 0; k < n; ++k) {
                    uint8_t *p = buffer.data() + k * bs;
                    if (vol.read_block(run.physical + i + k, p) == ext_ok)
                        continue;
                    partial = true;
                    for (uint64_t s = 0; s < bs; s += 512) {
                        const uint64_t pos = (run.physical + i + k) * bs + s;
                        if (!source_->read_exact(pos, p + s, std::min<uint64_t>(512, bs - s)))
                            std::fill(p + s, p + std::min<uint64_t>(s + 512, bs), uint8_t(0));
                    }
                }
            }
            if (deleted) {
                // Blocks now in use hold another file's bytes: zeros instead.
                for (uint64_t k = 0; k < n; ++k) {
                    if (vol.block_in_use(run.physical + i + k)) {
                        std::fill(buffer.begin() + k * bs, buffer.begin() + (k + 1) * bs, uint8_t(0));
                        partial = true;
                    }
                }
            }
            if (!out.write(buffer.data(), want))
                return -1;
            written += want;
        }
    }
    if (!zeros_to(size))
        return -1;
    if (deleted && entry.condition == condition_partial)
        partial = true;
    return partial ? recover_partial : 0;
}

int32_t ext_recovery_c::get_file_path(int64_t id, QString &path)
{
    return found_entry_path(index_, id, ext_root_id, volume_item_.mount_point, parent_of,
                            [](const ext_entry_s &e) { return e.name_text(); }, path);
}

QList<found_row_s> ext_recovery_c::found_rows()
{
    const auto root = index_.constFind(ext_root_id);
    if (root == index_.constEnd())
        return {};
    return found_tree_rows(*root, [](const ext_entry_s *a, const ext_entry_s *b) {
        return a->name != b->name ? a->name < b->name : a->id < b->id;
    }, row_of);
}
