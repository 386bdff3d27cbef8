#include "engines/ext/ext_recovery.h"

#include "engines/block_claims.h"
#include "engines/carve/carve_pieces.h"
#include "engines/ext/ext_journal.h"
#include "engines/ext/ext_journal_layout.h"
#include "engines/ext/ext_layout.h"
#include "engines/ext/ext_volume.h"
#include "engines/format_check.h"
#include "engines/found_index.h"

#include <QLoggingCategory>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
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

// The volume as a mount would see it after replaying the journal, without writing anything: the
// blocks that committed transactions not yet written back logged read as their newest logged
// copies (kept in the journal, read from there on each read).
class replay_source_c final : public source_c {
public:
    struct copy_s {
        uint64_t block = 0; // the file-system block
        uint64_t from = 0;  // the block of the journal that holds its copy
        bool escaped = false;
    };
    replay_source_c(std::unique_ptr<source_c> base, uint32_t block_size, std::vector<copy_s> copies)
        : base_(std::move(base)), bs_(block_size), copies_(std::move(copies))
    {
        std::sort(copies_.begin(), copies_.end(), [](const copy_s &a, const copy_s &b) { return a.block < b.block; });
    }
    std::unique_ptr<source_c> release() { return std::move(base_); }
    // The volume as it lies, before the replay.
    const source_c &base() const { return *base_; }

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        const int64_t got = base_->read_at(pos, buf, len);
        if (got <= 0)
            return got;
        const uint64_t end = pos + uint64_t(got);
        auto c = std::lower_bound(copies_.begin(), copies_.end(), pos / bs_,
                                  [](const copy_s &x, uint64_t b) { return x.block < b; });
        std::vector<uint8_t> block(bs_);
        for (; c != copies_.end() && c->block * bs_ < end; ++c) {
            if (!base_->read_exact(c->from * bs_, block.data(), bs_))
                return -1;
            if (c->escaped) {
                block[0] = uint8_t(jbd_magic >> 24);
                block[1] = uint8_t(jbd_magic >> 16);
                block[2] = uint8_t(jbd_magic >> 8);
                block[3] = uint8_t(jbd_magic);
            }
            const uint64_t from = std::max(pos, c->block * bs_), to = std::min(end, (c->block + 1) * bs_);
            std::copy(block.begin() + ptrdiff_t(from - c->block * bs_), block.begin() + ptrdiff_t(to - c->block * bs_),
                      static_cast<uint8_t *>(buf) + (from - pos));
        }
        return got;
    }
    uint64_t size() const override { return base_->size(); }
    QString description() const override { return base_->description(); }

private:
    std::unique_ptr<source_c> base_;
    uint64_t bs_;
    std::vector<copy_s> copies_;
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
    // For those read from a journal copy: the transaction of that copy.
    std::unordered_map<int64_t, uint32_t> deleted_sequence;
    // Blocks of deleted files whose bytes come from a journal copy logged while the file owned
    // them (a volume mounted with data=journal logs file data too): block -> copy.
    std::unordered_map<int64_t, std::unordered_map<uint64_t, ext_journal_copy_s>> journal_data;
    // A volume read as its journal's replay leaves it: the volume as it lies, and the blocks the
    // replay reads from the journal that were never written in place (no copy of them in a
    // transaction already written back). In place such a block still holds what lay there
    // before: a removed file's bytes, where the block was the file's.
    const source_c *unreplayed = nullptr;
    std::unordered_set<uint64_t> unwritten;
};

namespace {

// A removed file's bytes on a replayed volume: the replay's view, but each block never written
// in place read from its place, where the file's bytes still lie.
class before_replay_source_c final : public source_c {
public:
    before_replay_source_c(const source_c &replayed, const ext_scan_state_s &state, uint64_t block_size)
        : replayed_(replayed), state_(state), bs_(block_size) {}

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        const int64_t got = replayed_.read_at(pos, buf, len);
        if (got <= 0 || !state_.unreplayed || state_.unwritten.empty())
            return got;
        const uint64_t end = pos + uint64_t(got);
        for (uint64_t b = pos / bs_; b * bs_ < end; ++b) {
            if (!state_.unwritten.count(b))
                continue;
            const uint64_t from = std::max(pos, b * bs_), to = std::min(end, (b + 1) * bs_);
            if (!state_.unreplayed->read_exact(from, static_cast<uint8_t *>(buf) + (from - pos), size_t(to - from)))
                return -1;
        }
        return got;
    }
    uint64_t size() const override { return replayed_.size(); }
    QString description() const override { return replayed_.description(); }

private:
    const source_c &replayed_;
    const ext_scan_state_s &state_;
    uint64_t bs_;
};

int64_t parent_of(const ext_entry_s &e) { return e.parent_id; }

// A name seen in a folder block: the folder it was in (an entry id) and how fresh the copy was
// (0 the block on disk, then the journal's copies newest first). A journal copy also tells when
// the name was there, which picks the life of its inode number it meant.
struct name_seen_s {
    uint32_t inode = 0;
    int64_t folder = 0;
    uint8_t file_type = 0;
    uint32_t rank = 0;
    uint32_t sequence = 0;
    bool timed = false; // sequence is the transaction of the copy
    bool removed = false; // a removed entry left in the slack of the one before it
    QByteArray name;
    int64_t target = 0; // the entry the name belongs to, once told
};

// A folder's ".." as last seen: the parent's inode number, and when.
struct dotdot_s {
    uint32_t parent = 0;
    uint32_t sequence = 0;
    bool timed = false;
};

// One life of an inode number: the journal's copies of its inode-table block hold it in use with
// this generation. Lives of one number are told apart by generation (a new one is drawn each time
// the number is handed out again) and file type.
struct inode_life_s {
    uint32_t generation = 0;
    uint16_t type = 0;            // mode & 0xF000
    uint32_t first = 0, last = 0; // oldest and newest transaction that holds it in use
    bool seen = false;            // first/last are known (false: a life on the disk only)
    ext_journal_copy_s newest;    // the copy with its last state in use
    ext_journal_copy_s oldest;    // the copy of transaction first
    uint32_t offset = 0;          // of the inode inside that copy
    int64_t id = 0;               // its entry: the inode number for the life on the disk
    bool live = false;            // the life the disk holds in use now
    // A copy older than its first shows the number free or another life's: it began after
    // born_after (when born_known).
    bool born_known = false;
    uint32_t born_after = 0;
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
    uint16_t links = 0;
    bool checksum_ok = true;
    uint32_t generation = 0;
    uint64_t size = 0;
    int64_t mtime = 0, crtime = 0, atime = 0, ctime = 0;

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
    return {inode.mode, inode.links, inode.checksum_ok, inode.generation, inode.size, inode.mtime, inode.crtime, inode.atime,
            inode.ctime};
}

ext_entry_s entry_of(uint32_t ino, const live_inode_s &inode)
{
    ext_entry_s e;
    e.id = ino;
    e.inode = ino;
    e.mode = inode.mode;
    e.links = inode.links;
    e.size = inode.size;
    e.modified_time = inode.mtime;
    e.created_time = inode.crtime;
    e.accessed_time = inode.atime;
    e.changed_time = inode.ctime;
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
    row.accessed_time = e.accessed_time;
    row.changed_time = e.changed_time;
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
// indexed, and its folder; folders without a name go below the parent their ".." names. A file
// whose last state in use counted several names (hard links) gets a row for each further name
// seen, up to that count, with ids from next_link_id on. What cannot be tied to the root stays in
// the orphans folder.
void place_deleted(QHash<int64_t, ext_entry_s> &index, const std::vector<name_seen_s> &names,
                   const std::unordered_map<int64_t, int64_t> &dotdot, int64_t &next_link_id)
{
    std::unordered_map<int64_t, std::vector<const name_seen_s *>> seen_for;
    for (const name_seen_s &n : names) {
        const auto it = index.constFind(n.target);
        if (it == index.constEnd() || !(it->flags & ext_entry_deleted) || n.folder == n.target)
            continue;
        const uint8_t type = file_type_of_mode(it->mode);
        if (n.file_type && type && n.file_type != type)
            continue;
        seen_for[n.target].push_back(&n);
    }
    std::unordered_map<int64_t, const name_seen_s *> chosen;
    std::vector<std::pair<int64_t, const name_seen_s *>> further; // (the file, its further name)
    for (auto &[id, seen] : seen_for) {
        // Names in known folders first, then the freshest; a stable order for equal ones.
        std::stable_sort(seen.begin(), seen.end(), [&index](const name_seen_s *a, const name_seen_s *b) {
            const bool ak = index.contains(a->folder), bk = index.contains(b->folder);
            return ak != bk ? ak : a->rank < b->rank;
        });
        chosen[id] = seen.front();
        const ext_entry_s &e = index[id];
        if (e.is_directory() || e.links < 2)
            continue;
        // A further name is one in another folder, or in the same copy of a folder block as a name
        // taken (a name an older copy shows in a folder the file is already named in was renamed).
        std::vector<const name_seen_s *> taken{seen.front()};
        for (size_t k = 1; k < seen.size() && taken.size() < e.links; ++k) {
            const name_seen_s *n = seen[k];
            bool fits = true;
            for (const name_seen_s *t : taken)
                if (t->folder == n->folder &&
                    (t->name == n->name || t->rank != n->rank || t->sequence != n->sequence || t->timed != n->timed))
                    fits = false;
            if (fits) {
                taken.push_back(n);
                further.emplace_back(id, n);
            }
        }
    }
    for (const auto &[id, n] : chosen) {
        ext_entry_s &e = index[id];
        e.name = n->name;
        if (index.contains(n->folder))
            e.parent_id = n->folder;
    }
    // A removed file no name was seen for is listed as "inode N": a name made up, which its
    // condition says (unless something worse is known of it).
    for (auto it = index.begin(); it != index.end(); ++it)
        if ((it->flags & ext_entry_deleted) && !it->is_directory() && !it->link_of && !chosen.count(it.key()) &&
            it->condition == condition_ok)
            it->condition = condition_name_incomplete;
    std::sort(further.begin(), further.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (const auto &[id, n] : further) {
        ext_entry_s link = index[id];
        link.id = next_link_id++;
        link.link_of = id;
        link.name = n->name;
        link.parent_id = index.contains(n->folder) ? n->folder : ext_orphans_id;
        link.children.clear();
        index.insert(link.id, link);
    }
    // A removed file of which nothing is left (no name, no journal copy of its inode, the size
    // the kernel zeroed) says nothing a user could act on.
    for (auto it = index.begin(); it != index.end();) {
        const bool empty = (it->flags & ext_entry_deleted) && !(it->flags & ext_entry_from_journal) &&
            !it->is_directory() && it->size == 0 && it.key() < ext_nameonly_base && !chosen.count(it.key());
        it = empty ? index.erase(it) : std::next(it);
    }
    for (const auto &[folder, parent] : dotdot) {
        auto it = index.find(folder);
        if (it != index.end() && it->parent_id == ext_orphans_id && !chosen.count(folder) && index.contains(parent) &&
            parent != folder)
            it->parent_id = parent;
    }
    // Every deleted entry must reach the root through folders. Where a chain of parents ends at a
    // folder that is not known, or runs in a loop (two removed folders naming each other), the
    // topmost folder of the chain, or the one where the loop closed, goes to the orphans with what
    // lies below it. Entries are taken in the order of their ids, so a scan lists the same tree
    // every time; each entry is walked through once (the live tree reaches the root by the way it
    // was walked).
    std::unordered_set<int64_t> reaches{ext_root_id, ext_orphans_id};
    std::vector<int64_t> starts;
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        if (it->flags & ext_entry_deleted)
            starts.push_back(it.key());
    std::sort(starts.begin(), starts.end());
    std::vector<int64_t> chain;
    std::unordered_set<int64_t> on_chain;
    for (const int64_t start : starts) {
        chain.clear();
        on_chain.clear();
        int64_t id = start, top = 0;
        for (;;) {
            if (reaches.count(id))
                break;
            const auto e = index.constFind(id);
            if (e == index.constEnd()) {
                top = chain.empty() ? 0 : chain.back(); // its parent is not known
                break;
            }
            if (!on_chain.insert(id).second) {
                top = id; // the loop closes here
                break;
            }
            chain.push_back(id);
            id = e->parent_id;
        }
        if (top) {
            auto t = index.find(top);
            if (t != index.end() && (t->flags & ext_entry_deleted))
                t->parent_id = ext_orphans_id;
            else if (auto s = index.find(start); s != index.end())
                s->parent_id = ext_orphans_id;
        }
        reaches.insert(chain.begin(), chain.end());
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

// Reads the nodes of a deleted file's tree: the kernel emptied them when it freed the file. When
// the file's last state in use is a journal copy of transaction `sequence`, the node as it was
// then is the newest copy of that transaction or older that holds anything: later copies may be
// another file's node in the same block. Otherwise the fullest of the journal's copies (newest
// first) and the block itself while it is free is taken.
static int read_deleted_node(ext_scan_state_s &state, uint64_t b, bool extent_node, uint8_t *buffer,
                             const uint32_t *sequence)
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
    if (state.have_journal && sequence) {
        if (const auto *copies = state.journal.copies_of(b)) {
            for (const ext_journal_copy_s &copy : *copies) {
                if (state.journal.newer(copy.sequence, *sequence) || state.journal.read_copy(copy, candidate.data()) != 0)
                    continue;
                if (weigh(candidate.data()) > 0) {
                    std::copy(candidate.begin(), candidate.end(), buffer);
                    return ext_ok;
                }
            }
        }
    }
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

// A volume mounted with data=journal logs file data as well: the copies of a removed file's blocks
// that transactions logged while the file owned them hold its bytes, where the disk may hold a
// later file's now (or older bytes, for a file removed before the log was written back). The file
// owned a block from its oldest state in the journal that maps the block there (or else from its
// last state) to its last state in use (transaction sequence): of the copies logged in that
// window, the newest committed one whose checksums match is taken. Copies from before the file
// owned the block (the block as another file's folder or tree node) never are.
static void journal_data_blocks(ext_scan_state_s &state, uint32_t ino, const ext_inode_s &last_state, uint32_t sequence,
                                const inode_life_s &life, const std::vector<ext_run_s> &runs,
                                std::unordered_map<uint64_t, ext_journal_copy_s> &out)
{
    out.clear();
    if (!state.have_journal || !last_state.is_regular())
        return;
    const ext_journal_c &journal = state.journal;
    std::vector<std::pair<uint64_t, uint64_t>> logged; // logical index, block
    for (const ext_run_s &run : runs)
        for (uint64_t i = 0; i < run.count && !run.uninit; ++i)
            if (journal.copies_of(run.physical + i))
                logged.emplace_back(run.logical + i, run.physical + i);
    if (logged.empty())
        return;
    ext_volume_c &vol = state.volume;
    const uint32_t bs = vol.super().block_size;
    std::vector<ext_run_s> first_runs; // the file as its oldest state in the journal maps it
    const bool one_state = life.first == sequence;
    if (!one_state && life.offset + vol.super().inode_size <= bs) {
        std::vector<uint8_t> bytes(bs);
        if (journal.read_copy(life.oldest, bytes.data()) == 0) {
            ext_inode_s first;
            vol.parse_inode(ino, bytes.data() + life.offset, first);
            bool damaged = false;
            const uint32_t when = life.first;
            vol.map_blocks(first, first_runs, damaged, [&state, &when](uint64_t b, bool extent, uint8_t *buffer) {
                return read_deleted_node(state, b, extent, buffer, &when);
            });
        }
    }
    for (const auto &[index, b] : logged) {
        const uint32_t from = one_state || physical_of(first_runs, index) == b ? life.first : sequence;
        // Copies are sorted newest first: the window is found by halving, and no more than a
        // few dozen copies in it that fail their checks are passed over.
        const std::vector<ext_journal_copy_s> &copies = *journal.copies_of(b);
        auto c = std::partition_point(copies.begin(), copies.end(),
                                      [&](const ext_journal_copy_s &x) { return journal.newer(x.sequence, sequence); });
        for (int looked = 0; c != copies.end() && looked < 64 && !journal.newer(from, c->sequence); ++c, ++looked) {
            if (c->committed && c->checksum_ok) {
                out.emplace(b, *c);
                break;
            }
        }
    }
}

// A removed ext4 file that no copy shows in use: the kernel emptied the extent header in its
// inode but left the first index slot, which still names the top block of its tree, and that
// block, freed, keeps the file's extents (the kernel drops its last changes with the block).
// lost receives the inode with that tree and the size its data gives: the size a carved format
// proves, ending in the last block (confirmed), or else the tree's whole blocks when the tree's
// checksums prove it this inode's. False when neither holds or a block is in use again.
// budget: blocks all calls may still look at (each file's blocks are checked and read once; a
// hostile volume whose trees all claim the same blocks costs no more than reading it twice).
static bool lost_tree(ext_scan_state_s &state, const ext_inode_s &gone, ext_inode_s &lost, bool &confirmed,
                      uint64_t &budget)
{
    ext_volume_c &vol = state.volume;
    const ext_super_s &sb = vol.super();
    const uint32_t bs = sb.block_size;
    confirmed = false;
    if (!(gone.flags & ext_flag_extents) || (gone.flags & ext_flag_inline_data) || !gone.is_regular() ||
        gone.size != 0 || ext_le16(gone.block) != ext_extent_magic || ext_le16(gone.block + 2) != 0 || !vol.source())
        return false;
    const uint64_t top = uint64_t(ext_le16(gone.block + 20)) << 32 | ext_le32(gone.block + 16);
    if (!vol.block_valid(top) || vol.block_in_use(top))
        return false;
    std::vector<uint8_t> node(bs);
    if (read_deleted_node(state, top, true, node.data(), nullptr) != ext_ok)
        return false;
    const uint32_t entries = ext_le16(node.data() + 2), max = ext_le16(node.data() + 4);
    const uint32_t depth = ext_le16(node.data() + 6);
    if (ext_le16(node.data()) != ext_extent_magic || entries == 0 || entries > max || max != (bs - 12) / 12 ||
        depth >= ext_extent_max_depth)
        return false;
    // The inode as it was: a root with one index entry, to the block.
    lost = gone;
    std::fill(std::begin(lost.block), std::end(lost.block), uint8_t(0));
    const auto put16 = [&lost](size_t at, uint32_t v) {
        lost.block[at] = uint8_t(v);
        lost.block[at + 1] = uint8_t(v >> 8);
    };
    put16(0, ext_extent_magic);
    put16(2, 1);
    put16(4, 4);
    put16(6, depth + 1);
    std::copy(node.begin() + 12, node.begin() + 16, lost.block + 12); // the first block it covers
    put16(16, uint32_t(top));
    put16(18, uint32_t(top >> 16));
    put16(20, uint32_t(top >> 32));
    // Sized to all a tree can address: the walk stops at the tree's last extent.
    lost.size = ext_max_logical_blocks * uint64_t(bs);
    std::vector<ext_run_s> runs;
    bool damaged = false;
    const int mapped = vol.map_blocks(lost, runs, damaged, [&state](uint64_t b, bool extent, uint8_t *buffer) {
        return read_deleted_node(state, b, extent, buffer, nullptr);
    });
    if (mapped != ext_ok || runs.empty())
        return false;
    // The file's blocks one piece after another from its first, each written and on the source
    // (blocks past its end hold nothing to recover, and a hostile count there would cost a look
    // at each).
    const uint64_t on_source = vol.source()->size() / bs;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    uint64_t next = 0;
    for (const ext_run_s &run : runs) {
        if (run.logical != next || run.uninit || run.count == 0 || run.physical >= on_source ||
            run.count > on_source - run.physical)
            return false;
        pieces.emplace_back(run.physical * bs, run.count * bs);
        next = std::min(next + run.count, UINT64_MAX / 2);
    }
    if (next > budget)
        return false;
    budget -= next;
    // Each block still free.
    for (const ext_run_s &run : runs)
        for (uint64_t i = 0; i < run.count; ++i)
            if (vol.block_in_use(run.physical + i))
                return false;
    const carve_hit_s hit = carve_pieces(*vol.source(), pieces);
    if (hit.size > (next - 1) * bs) {
        lost.size = hit.size;
        confirmed = true;
        return true;
    }
    if (!sb.metadata_csum() || damaged)
        return false;
    lost.size = next * bs;
    return true;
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
    reasons_.clear();
    // The volume read by the last scan is let go; a scan opens it again.
    const QMutexLocker lock(&lock_);
    state_.reset();
    source_.reset();
}

void ext_recovery_c::run()
{
    std::unique_ptr<source_c> source = open_volume(volume_item_);
    if (!source)
        qCDebug(lc_ext, "cannot open %s", qPrintable(volume_item_.volume_name));
    scan_source(std::move(source));
}

void ext_recovery_c::scan_source(std::unique_ptr<source_c> source)
{
    reset();
    const QMutexLocker lock(&lock_);
    source_ = std::move(source);
    state_ = std::make_unique<ext_scan_state_s>();
    used_backup_ = false;
    journal_read_ = false;
    replayed_ = false;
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
    replay_journal();
    scan_volume();
    check_formats();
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

// A volume not unmounted cleanly: its journal holds committed transactions the disk does not
// show yet, and what the user did last (files removed or made) is only there. The volume is read
// again through the journal's newest committed copy of each block those transactions logged (as
// a mount would replay them), so that what is live and what is deleted is what the user saw.
// Nothing is written. Copies of transactions older than the replay's start were written back
// already; a revoked copy is not replayed.
void ext_recovery_c::replay_journal()
{
    ext_scan_state_s &state = *state_;
    if (!state.have_journal || !state.journal.needs_replay())
        return;
    const ext_journal_c &journal = state.journal;
    const uint32_t from = journal.replay_from();
    const uint64_t blocks = state.volume.super().blocks_count;
    std::vector<replay_source_c::copy_s> copies;
    std::unordered_set<uint64_t> unwritten;
    // The kernel writes a logged block in place before it moves the journal's start past it: a
    // block whose place holds its newest copy was written, whatever the start says.
    const uint32_t bs = state.volume.super().block_size;
    std::vector<uint8_t> logged(bs), placed(bs);
    auto written_in_place = [&](uint64_t b, const ext_journal_copy_s &c) {
        return journal.read_copy(c, logged.data()) != 0 || !source_->read_exact(b * bs, placed.data(), bs) ||
            logged == placed;
    };
    for (const auto &[b, list] : journal.all()) {
        if (b >= blocks)
            continue;
        for (const ext_journal_copy_s &c : list) { // newest first
            if (journal.newer(from, c.sequence))
                break; // written back before the replay's start
            if (!c.committed || !c.checksum_ok || c.revoked)
                continue;
            const uint64_t at = physical_of(state.journal_reader.runs, c.journal_block);
            if (at) {
                copies.push_back({b, at, c.escaped});
                if (!journal.newer(from, list.back().sequence) && !written_in_place(b, c))
                    unwritten.insert(b); // no copy of it was written back
            }
            break;
        }
    }
    if (copies.empty())
        return;
    qCDebug(lc_ext, "journal needs recovery: %zu blocks read from it", copies.size());
    auto replayed = std::make_unique<replay_source_c>(std::move(source_), state.volume.super().block_size,
                                                      std::move(copies));
    auto fresh = std::make_unique<ext_scan_state_s>();
    if (fresh->volume.open(*replayed) != ext_ok) {
        source_ = replayed->release(); // the replayed volume does not open: read it as it lies
        return;
    }
    state_ = std::move(fresh);
    state_->unreplayed = &replayed->base();
    state_->unwritten = std::move(unwritten);
    source_ = std::move(replayed);
    used_backup_ = state_->volume.used_backup();
    replayed_ = true;
    open_journal();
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

    // The lives of each inode number that the journal's copies of inode-table blocks still hold.
    // The one on the disk keeps the inode number as its id; an earlier life whose number a newer
    // file took is a deleted file of its own.
    std::unordered_map<uint32_t, std::vector<inode_life_s>> lives;
    // Copies that show an inode number free: (number, transaction). Bounded; past the bound a
    // life's beginning is only known from the other lives of its number.
    std::vector<std::pair<uint32_t, uint32_t>> free_seen;
    constexpr size_t max_free_seen = size_t(1) << 22;
    // Lives kept per inode number: the work per copy and per number stays bounded whatever a
    // journal holds.
    constexpr size_t max_lives = 32;
    std::unordered_map<uint32_t, uint32_t> deleted_generation; // deleted on the disk -> generation
    for (const ext_inode_s &gone : deleted)
        deleted_generation.emplace(gone.number, gone.generation);
    std::vector<uint8_t> copy(bs);
    if (state.have_journal) {
        const uint64_t table_blocks = (uint64_t(sb.inodes_per_group) * sb.inode_size + bs - 1) / bs;
        std::vector<std::pair<uint64_t, uint32_t>> tables; // first block of a group's table, group
        for (uint32_t g = 0; g < groups.size(); ++g)
            if (groups[g].usable)
                tables.emplace_back(groups[g].inode_table, g);
        std::sort(tables.begin(), tables.end());
        const uint32_t per_block = sb.inode_size ? bs / sb.inode_size : 0;
        uint64_t looked = 0;
        for (const auto &[b, copies] : state.journal.all()) {
            if (++looked % 1024 == 0 && !keep_going())
                return;
            auto t = std::upper_bound(tables.begin(), tables.end(), std::make_pair(b, UINT32_MAX));
            if (t == tables.begin() || per_block == 0)
                continue;
            --t;
            if (b - t->first >= table_blocks)
                continue;
            const uint64_t first_ino = uint64_t(t->second) * sb.inodes_per_group + (b - t->first) * per_block + 1;
            for (const ext_journal_copy_s &c : copies) {
                if (state.journal.read_copy(c, copy.data()) != 0)
                    continue;
                for (uint32_t i = 0; i < per_block; ++i) {
                    const uint64_t ino = first_ino + i;
                    if (ino > sb.inodes_count || (b - t->first) * per_block + i >= sb.inodes_per_group)
                        break;
                    if (ino < ext_first_plain_inode)
                        continue; // the reserved inodes keep their one life
                    const uint8_t *raw = copy.data() + size_t(i) * sb.inode_size;
                    const uint16_t mode = ext_le16(raw + ext_in_mode);
                    if (mode == 0 || ext_le16(raw + ext_in_links) == 0) {
                        if (free_seen.size() < max_free_seen)
                            free_seen.emplace_back(uint32_t(ino), c.sequence);
                        continue;
                    }
                    const uint32_t generation = ext_le32(raw + ext_in_generation);
                    std::vector<inode_life_s> &v = lives[uint32_t(ino)];
                    auto l = std::find_if(v.begin(), v.end(), [&](const inode_life_s &x) {
                        return x.generation == generation && x.type == (mode & 0xF000);
                    });
                    if (l == v.end()) {
                        if (v.size() >= max_lives)
                            continue; // a number handed out this often within the journal is no real history
                        inode_life_s life;
                        life.generation = generation;
                        life.type = mode & 0xF000;
                        life.first = life.last = c.sequence;
                        life.seen = true;
                        life.newest = life.oldest = c;
                        life.offset = i * sb.inode_size;
                        v.push_back(life);
                        continue;
                    }
                    if (state.journal.newer(l->first, c.sequence)) {
                        l->first = c.sequence;
                        l->oldest = c;
                    }
                    if (state.journal.newer(c.sequence, l->last)) {
                        l->last = c.sequence;
                        l->newest = c;
                    }
                }
            }
        }
        for (auto &[ino, v] : lives) {
            const live_inode_s *now = live.find(ino);
            const auto gone = deleted_generation.find(ino);
            bool have_disk = false;
            for (inode_life_s &l : v) {
                if (now && l.generation == now->generation && l.type == (now->mode & 0xF000)) {
                    l.id = ino;
                    l.live = true;
                    have_disk = true;
                } else if (gone != deleted_generation.end() && l.generation == gone->second) {
                    l.id = ino;
                    have_disk = true;
                }
            }
            // The life on the disk that the journal no longer shows began after all of them.
            if (!have_disk && (now || gone != deleted_generation.end())) {
                inode_life_s disk;
                disk.id = ino;
                disk.live = now != nullptr;
                disk.type = now ? (now->mode & 0xF000) : 0;
                v.push_back(disk);
            }
            std::sort(v.begin(), v.end(), [&](const inode_life_s &a, const inode_life_s &b) {
                if (a.seen != b.seen)
                    return a.seen; // the unseen life on the disk is the newest
                return a.seen && state.journal.newer(b.first, a.first);
            });
            // What began before a life: the other lives of its number that it followed.
            for (inode_life_s &l : v)
                for (const inode_life_s &o : v)
                    if (&o != &l && o.seen && (!l.seen || state.journal.newer(l.first, o.last)) &&
                        (!l.born_known || state.journal.newer(o.last, l.born_after))) {
                        l.born_known = true;
                        l.born_after = o.last;
                    }
        }
        // ... and the copies that show its number free before it.
        for (const auto &[ino, sequence] : free_seen) {
            const auto it = lives.find(ino);
            if (it == lives.end())
                continue;
            for (inode_life_s &l : it->second)
                if ((!l.seen || state.journal.newer(l.first, sequence)) &&
                    (!l.born_known || state.journal.newer(sequence, l.born_after))) {
                    l.born_known = true;
                    l.born_after = sequence;
                }
        }
    }
    // The entry a name or ".." meant: the life of its inode number that began last before the
    // copy it was seen in (the creating transaction logs the inode and the folder entry
    // together); without a time, the newest life that is not in use now.
    // A removed entry still in a copy was removed before it: it meant the newest life that had
    // ended by then, when there is one.
    // A copy older than every life of the number that the journal shows began: a life it no
    // longer holds, told by unknown_life.
    inode_life_s unknown_life;
    unknown_life.id = -1;
    auto life_at = [&](uint32_t ino, uint32_t sequence, bool timed, uint16_t type,
                       bool removed = false) -> const inode_life_s * {
        const auto it = lives.find(ino);
        if (it == lives.end())
            return nullptr;
        if (timed && removed) {
            const inode_life_s *ended = nullptr;
            for (const inode_life_s &l : it->second)
                if (l.seen && (!type || !l.type || l.type == type) && state.journal.newer(sequence, l.last))
                    ended = &l;
            if (ended)
                return ended;
        }
        const inode_life_s *pick = nullptr, *oldest = nullptr;
        bool any = false;
        for (const inode_life_s &l : it->second) { // oldest first, the unseen life on the disk last
            if (type && l.type && l.type != type)
                continue;
            any = true;
            if (!timed) {
                if (!l.live)
                    pick = &l;
                continue;
            }
            if (l.born_known && !state.journal.newer(sequence, l.born_after))
                continue; // not begun yet
            if (!l.seen || !state.journal.newer(l.first, sequence))
                pick = &l;
            else if (!oldest)
                oldest = &l; // begun, but the journal shows it only later
        }
        if (timed && !pick)
            pick = oldest ? oldest : any ? &unknown_life : nullptr;
        return pick;
    };
    auto life_of = [&](uint32_t ino, uint32_t sequence, bool timed, uint16_t type, bool removed = false) -> int64_t {
        const inode_life_s *l = life_at(ino, sequence, timed, type, removed);
        return l && l->id ? l->id : int64_t(ino);
    };
    int64_t next_id = ext_nameonly_base;
    for (auto &[ino, v] : lives)
        for (inode_life_s &l : v)
            if (l.id == 0)
                l.id = next_id++;
    auto type_of_entry = [](uint8_t file_type) -> uint16_t {
        switch (file_type) {
        case ext_ft_regular: return 0x8000;
        case ext_ft_directory: return 0x4000;
        case ext_ft_symlink: return 0xA000;
        default: return 0;
        }
    };

    std::vector<name_seen_s> names;
    std::unordered_map<int64_t, dotdot_s> dotdot; // deleted folder -> the parent its ".." names
    std::vector<uint8_t> block(bs);
    std::unordered_set<uint64_t> journaled_done; // blocks whose journal copies were read for names
    std::set<std::pair<uint64_t, int64_t>> removed_done; // the same per removed folder

    // One folder block (a version of it): the names it holds. A journal copy or a free block
    // whose checksum tail was made for another folder belongs to that folder: skipped.
    auto read_names = [&](const uint8_t *data, size_t length, int64_t folder, uint32_t folder_ino, uint32_t generation,
                          uint32_t rank, uint32_t sequence, bool timed, bool live_folder, bool check_owner) {
        if (check_owner && !vol.folder_block_checksum_ok(data, folder_ino, generation))
            return false;
        vol.parse_folder_block(data, length, length == bs, [&](const ext_dirent_s &d) {
            const QByteArrayView name(d.name, d.name_length);
            if (!d.in_slack && is_dot_or_dotdot(d)) {
                if (d.name_length == 2 && !live_folder && !dotdot.count(folder))
                    dotdot[folder] = {d.inode, sequence, timed};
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
            names.push_back({d.inode, folder, d.file_type, rank, sequence, timed, d.in_slack, name.toByteArray()});
        });
        return true;
    };
    // The journal's copies of a folder block. Those older than the folder's life on the disk
    // belong to an earlier folder of the same number, when the journal shows one.
    // A removed folder's block may have been an earlier or later folder's too: only the copies
    // made while the folder's life lasted (life, when the journal shows it) are its own.
    auto journal_names = [&](uint64_t b, int64_t folder, uint32_t folder_ino, uint32_t generation, bool live_folder,
                             const inode_life_s *life = nullptr) {
        if (!state.have_journal)
            return;
        if (live_folder ? !journaled_done.insert(b).second : !removed_done.insert({b, folder}).second)
            return;
        journaled_done.insert(b);
        const auto *copies = state.journal.copies_of(b);
        if (!copies)
            return;
        uint32_t rank = 1;
        std::vector<uint8_t> old(bs);
        for (const ext_journal_copy_s &c : *copies) {
            if (life && life->seen &&
                (state.journal.newer(life->first, c.sequence) || state.journal.newer(c.sequence, life->last))) {
                ++rank;
                continue;
            }
            if (state.journal.read_copy(c, old.data()) == 0) {
                const inode_life_s *owner = live_folder ? life_at(folder_ino, c.sequence, true, 0x4000) : nullptr;
                if (!owner || owner->id == folder)
                    read_names(old.data(), bs, folder, folder_ino, generation, rank, c.sequence, true, live_folder, true);
                else if (owner == &unknown_life) // the block was another folder's then
                    read_names(old.data(), bs, ext_orphans_id, folder_ino, 0, rank, c.sequence, true, false, false);
                else
                    read_names(old.data(), bs, owner->id, folder_ino, owner->generation, rank, c.sequence, true, false, true);
            }
            ++rank;
        }
    };
    // An inline folder keeps its entries in its inode: its older versions are the journal's
    // copies of its inode-table block (the same generation), the first four bytes its parent.
    auto inline_names = [&](int64_t folder, uint32_t folder_ino, uint32_t generation, bool live_folder) {
        uint64_t table_block = 0;
        uint32_t offset = 0;
        if (!state.have_journal || !vol.inode_place(folder_ino, table_block, offset) || offset + sb.inode_size > bs)
            return;
        const auto *copies = state.journal.copies_of(table_block);
        if (!copies)
            return;
        uint32_t rank = 0;
        std::vector<uint8_t> old_block(bs);
        for (const ext_journal_copy_s &c : *copies) {
            ++rank;
            ext_inode_s old;
            if (state.journal.read_copy(c, old_block.data()) != 0)
                continue;
            vol.parse_inode(folder_ino, old_block.data() + offset, old);
            if (old.generation != generation || !(old.flags & ext_flag_inline_data) || !old.is_directory())
                continue;
            const std::vector<uint8_t> bytes = vol.inline_bytes(old);
            if (bytes.size() <= 4)
                continue;
            if (!live_folder && !dotdot.count(folder))
                dotdot[folder] = {ext_le32(bytes.data()), c.sequence, true};
            read_names(bytes.data() + 4, std::min<size_t>(bytes.size(), 60) - 4, folder, folder_ino, generation, rank,
                       c.sequence, true, live_folder, false);
            if (bytes.size() > 60)
                read_names(bytes.data() + 60, bytes.size() - 60, folder, folder_ino, generation, rank, c.sequence, true,
                           live_folder, false);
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
    // Further names of files: the ids they get. Bounded (a hostile volume could name one inode
    // from every entry of every folder block).
    int64_t next_link_id = ext_link_base;
    const int64_t max_links = int64_t(1) << 32;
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
            if (is_dot_or_dotdot(d))
                return;
            const live_inode_s *child = live.find(d.inode);
            if (!child)
                return; // an entry naming a free inode: a crash left it behind
            if (const auto first = index_.constFind(d.inode); first != index_.constEnd()) {
                // A further name of a file already listed (a hard link): a row of its own that
                // reads the same inode. Folders have one name; a second is no link but damage.
                if (child->is_directory() || first->is_directory() || next_link_id - ext_link_base >= max_links)
                    return;
                ext_entry_s link = *first;
                link.id = next_link_id++;
                link.link_of = d.inode;
                link.parent_id = dir_ino;
                link.name = QByteArray(d.name, d.name_length);
                index_.emplace(link.id, std::move(link));
                found_.fetch_add(1);
                return;
            }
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
            inline_names(dir_ino, dir_ino, dir.generation, true);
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
                                names.push_back({d.inode, dir_ino, d.file_type, 0, 0, false, true, QByteArray(d.name, d.name_length)});
                            else
                                add_child(d);
                        });
                    }
                    journal_names(b, dir_ino, dir_ino, dir.generation, true);
                }
            }
        }
    }
    progress_.store(0.75);

    // A deleted file or folder as its last state in use shows it (a journal copy where one was
    // found): its blocks, whether a file now owns any of them, and for a folder the names its
    // blocks still hold. sequence: the transaction of that state (for telling which of two
    // deleted files whose blocks overlap wrote them last).
    std::vector<block_claim_s> claims;
    const uint32_t newest = state.journal.newest_sequence();
    auto age_of = [newest](uint32_t sequence) { return uint64_t(uint32_t(newest - sequence)); };
    std::vector<uint64_t> nodes; // the tree or block map blocks of the file in hand
    // A free block of a removed folder, read once every folder is known: a block that two removed
    // folders held holds what the later one left.
    struct freed_folder_block_s {
        uint64_t block = 0;
        int64_t folder = 0;
        uint32_t ino = 0, generation = 0, sequence = 0;
        bool timed = false; // sequence is known: the folder's last state is a journal copy
    };
    std::vector<freed_folder_block_s> freed_folder_blocks;
    auto add_deleted = [&](const ext_inode_s &best, int64_t id, uint32_t ino, bool from_journal, uint32_t sequence,
                           const inode_life_s *life, found_condition_e condition = condition_ok) {
        ext_entry_s e = entry_of(best);
        if (condition != condition_ok)
            e.condition = condition;
        e.id = id;
        e.flags |= ext_entry_deleted | (from_journal ? ext_entry_from_journal : 0);
        e.parent_id = ext_orphans_id;
        e.name = QByteArray("inode ") + QByteArray::number(ino);
        // Its blocks: the ones the bitmap shows in use again hold someone else's data now.
        bool damaged = false;
        const uint32_t *when = from_journal ? &sequence : nullptr;
        nodes.clear();
        const int mapped = vol.map_blocks(best, runs, damaged, [&state, &nodes, when](uint64_t b, bool extent, uint8_t *buffer) {
            nodes.push_back(b);
            return read_deleted_node(state, b, extent, buffer, when);
        });
        std::unordered_map<uint64_t, ext_journal_copy_s> logged;
        if (from_journal && life)
            journal_data_blocks(state, ino, best, sequence, *life, runs, logged);
        // The journal logs no file data (data=journal aside, taken above): a copy of one of the
        // file's blocks logged after its last state in use is the block as another file's tree
        // node, block map or folder block, written there since, even where that file is gone
        // too and the bitmap shows the block free.
        const bool check_later = from_journal && state.have_journal && !best.is_directory();
        uint64_t reused = 0, total = 0;
        for (const ext_run_s &run : runs) {
            total += run.count;
            for (uint64_t i = 0; i < run.count && !run.uninit; ++i) {
                const uint64_t b = run.physical + i;
                if (logged.count(b))
                    continue;
                // A block the replay gives to another but never written in place still holds
                // this file's bytes.
                if (state.unwritten.count(b))
                    continue;
                bool taken = vol.block_in_use(b);
                if (!taken && check_later)
                    if (const auto *copies = state.journal.copies_of(b); copies && !copies->empty())
                        taken = state.journal.newer(copies->front().sequence, sequence);
                reused += taken;
            }
            if (!from_journal || run.uninit || !run.count)
                continue;
            // What the journal holds of the file does not depend on the block.
            for (uint64_t i = 0; i < run.count;) {
                uint64_t n = 0;
                while (i + n < run.count && !logged.count(run.physical + i + n))
                    ++n;
                if (n)
                    claims.push_back({run.physical + i, n, age_of(sequence), id});
                i += n + 1;
            }
        }
        if (!logged.empty())
            state.journal_data[id] = std::move(logged);
        if (from_journal)
            for (const uint64_t b : nodes)
                claims.push_back({b, 1, age_of(sequence), id, true});
        if (reused)
            e.condition = condition_overwritten;
        else if (mapped != ext_ok || (total == 0 && best.size > 0 && !(best.flags & ext_flag_inline_data) &&
                                      !(best.is_symlink() && best.size < 60)))
            e.condition = condition_partial;
        // The names a removed folder held, from its blocks while free and the journal's copies.
        if (best.is_directory() && (best.flags & ext_flag_inline_data))
            inline_names(id, ino, best.generation, false);
        if (best.is_directory()) { // block by block: a folder whose first block a file took may keep the rest
            for (const ext_run_s &run : runs) {
                for (uint64_t i = 0; i < run.count && !run.uninit; ++i) {
                    const uint64_t b = run.physical + i;
                    if (!vol.block_in_use(b))
                        freed_folder_blocks.push_back({b, id, ino, best.generation, sequence, from_journal});
                    journal_names(b, id, ino, best.generation, false, life);
                }
            }
        }
        state.deleted_inodes.emplace(id, best);
        if (from_journal)
            state.deleted_sequence.emplace(id, sequence);
        index_.insert(id, e);
        found_.fetch_add(1);
    };

    // Deleted inodes: size, times and blocks from the newest journal copy in which each was
    // still in use.
    // The journal's copies of the table block in hand, read once for the inodes it holds (they
    // come in inode order): empty where a copy could not be read.
    uint64_t copies_block = UINT64_MAX;
    std::vector<std::vector<uint8_t>> table_copies;
    uint64_t lost_budget = vol.source() ? std::min<uint64_t>(sb.blocks_count, vol.source()->size() / bs) * 2 : 0;
    for (size_t k = 0; k < deleted.size(); ++k) {
        if (k % 256 == 0) {
            if (!keep_going())
                return;
            progress_.store(0.75 + 0.1 * k / deleted.size());
        }
        const ext_inode_s &gone = deleted[k];
        ext_inode_s best = gone;
        bool from_journal = false;
        uint32_t sequence = 0;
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
                    if (from_journal) {
                        // An older state of the same life: the names it counted before the last
                        // ones went (rm takes a file's names one at a time).
                        best.links = std::max(best.links, old.links);
                        continue;
                    }
                    best = old;
                    best.dtime = gone.dtime;
                    from_journal = true;
                    sequence = (*copies)[c].sequence;
                }
            }
        }
        // No copy in use: what its freed extent tree still shows. Sized by whole blocks only
        // (not by its data's own structure), it is listed as doubtful.
        found_condition_e condition = condition_ok;
        if (!from_journal) {
            ext_inode_s lost;
            bool confirmed = false;
            if (lost_tree(state, gone, lost, confirmed, lost_budget)) {
                best = lost;
                condition = confirmed ? condition_ok : condition_doubtful;
            } else if (gone.is_regular() && gone.size == 0 && !(gone.flags & ext_flag_inline_data)) {
                // The kernel empties every file it removes (size 0, no blocks): with no copy of
                // its state in use, the empty file listed is not known to be what it held.
                condition = condition_partial;
            }
        }
        const inode_life_s *life = nullptr;
        if (const auto l = lives.find(gone.number); l != lives.end())
            for (const inode_life_s &x : l->second)
                if (x.id == int64_t(gone.number) && x.seen)
                    life = &x;
        add_deleted(best, gone.number, gone.number, from_journal, sequence, life, condition);
    }
    // Earlier lives of inode numbers a newer file took (or that were freed again since): each is
    // a deleted file as its newest copy in use shows it.
    {
        size_t k = 0;
        for (const auto &[ino, v] : lives) {
            if (++k % 256 == 0 && !keep_going())
                return;
            for (const inode_life_s &l : v) {
                if (!l.seen || l.id == int64_t(ino) || index_.contains(l.id))
                    continue;
                ext_inode_s old;
                if (state.journal.read_copy(l.newest, copy.data()) != 0 || l.offset + sb.inode_size > bs)
                    continue;
                vol.parse_inode(ino, copy.data() + l.offset, old);
                add_deleted(old, l.id, ino, true, l.last, &l);
            }
        }
    }
    progress_.store(0.88);
    std::sort(freed_folder_blocks.begin(), freed_folder_blocks.end(),
              [](const freed_folder_block_s &a, const freed_folder_block_s &b) { return a.block < b.block; });
    for (size_t i = 0; i < freed_folder_blocks.size();) {
        size_t last = i; // the folder that held the block last
        size_t j = i + 1;
        for (; j < freed_folder_blocks.size() && freed_folder_blocks[j].block == freed_folder_blocks[i].block; ++j) {
            const freed_folder_block_s &a = freed_folder_blocks[j], &b = freed_folder_blocks[last];
            if (!a.timed || (b.timed && state.journal.newer(a.sequence, b.sequence)))
                last = j;
        }
        const freed_folder_block_s &f = freed_folder_blocks[last];
        if (vol.read_block(f.block, block.data()) == ext_ok)
            read_names(block.data(), bs, f.folder, f.ino, f.generation, 0, f.sequence, f.timed, false, true);
        i = j;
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
            const auto gone = state.deleted_inodes.find(life_of(self, order[k]->sequence, true, 0x4000));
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
                const uint8_t *p = copy.data();
                const uint32_t self = ext_le32(p);
                const int64_t folder = life_of(self, c.sequence, true, 0x4000);
                const auto gone = state.deleted_inodes.find(folder);
                if (gone == state.deleted_inodes.end() || !gone->second.is_directory())
                    continue;
                read_names(p, bs, folder, self, gone->second.generation, rank, c.sequence, true, false, true);
            }
        }
    }
    // Two deleted files whose blocks overlap: the one whose last state is older lost those
    // blocks to the other. (The older file loses data only: a node of its tree was read as it
    // was then.)
    for (const block_claim_loss_s &loss : block_claims_lost(std::move(claims))) {
        if (auto e = index_.find(loss.id); e != index_.end() && !e->is_directory()) {
            // Unsure: two files of one transaction, which cannot both have written the blocks.
            if (loss.sure || e->condition == condition_ok)
                e->condition = loss.sure ? condition_overwritten : condition_doubtful;
            qCDebug(lc_ext, "blocks of %lld taken by a file removed later", (long long)loss.id);
        }
    }
    progress_.store(0.9);
    // Each name and ".." to the life of its inode number it meant.
    // An entry in the slack of a journal copy that the folder held in use in a copy of the same
    // transaction is that entry (the kernel leaves the old bytes of an entry it moves, as when a
    // hashed folder's block splits), not a removed one.
    {
        std::set<std::tuple<int64_t, uint32_t, uint32_t, QByteArray>> in_use;
        for (const name_seen_s &n : names)
            if (n.timed && !n.removed)
                in_use.emplace(n.folder, n.inode, n.sequence, n.name);
        if (!in_use.empty())
            for (name_seen_s &n : names)
                if (n.timed && n.removed && in_use.count({n.folder, n.inode, n.sequence, n.name}))
                    n.removed = false;
    }
    for (name_seen_s &n : names) {
        // A copy left in a live folder block's slack of an entry the folder still holds (the
        // kernel moves entries, as when a folder becomes hashed) is that live file, not a
        // removed one: never another life's name.
        if (n.removed && !n.timed) {
            const auto now = index_.constFind(int64_t(n.inode));
            if (now != index_.constEnd() && !(now->flags & ext_entry_deleted) && now->parent_id == n.folder &&
                now->name == n.name) {
                n.target = now->id;
                continue;
            }
        }
        if (!n.removed)
            n.target = life_of(n.inode, n.sequence, n.timed, type_of_entry(n.file_type), n.removed);
    }
    // A removed entry left in a copy (the kernel leaves them in the slack long after) meant the
    // life its name had where the folder last held it in use before that copy, when a copy shows
    // that: not a later life of the number that happened to end before the copy.
    std::map<std::tuple<int64_t, uint32_t, QByteArray>, std::vector<std::pair<uint32_t, int64_t>>> in_use_at;
    for (const name_seen_s &n : names)
        if (n.timed && !n.removed)
            in_use_at[{n.folder, n.inode, n.name}].emplace_back(n.sequence, n.target);
    for (name_seen_s &n : names) {
        if (!n.removed || n.target)
            continue;
        const std::pair<uint32_t, int64_t> *last = nullptr;
        if (const auto it = in_use_at.find({n.folder, n.inode, n.name}); it != in_use_at.end())
            for (const auto &seen : it->second)
                if ((!n.timed || !state.journal.newer(seen.first, n.sequence)) &&
                    (!last || state.journal.newer(seen.first, last->first)))
                    last = &seen;
        n.target = last ? last->second : life_of(n.inode, n.sequence, n.timed, type_of_entry(n.file_type), n.removed);
    }
    std::unordered_map<int64_t, int64_t> parents;
    for (const auto &[folder, d] : dotdot)
        parents.emplace(folder, life_of(d.parent, d.sequence, d.timed, 0x4000));
    place_deleted(index_, names, parents, next_link_id);
}

// Removed files listed whole are checked against the structure their kind promises: a file whose
// blocks another file took and freed again before any trace of it reached the journal holds that
// file's bytes, and nothing else tells. Files up to max_checked bytes stored (max_walked long,
// holes included), read once each.
void ext_recovery_c::check_formats()
{
    if (!state_ || !source_)
        return;
    ext_scan_state_s &state = *state_;
    ext_volume_c &vol = state.volume;
    const uint64_t bs = vol.super().block_size;
    constexpr uint64_t max_checked = 64u << 20, max_walked = 1u << 30;
    std::vector<ext_run_s> runs;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    const before_replay_source_c before_replay(*source_, state, bs);
    for (auto it = index_.begin(); it != index_.end(); ++it) {
        ext_entry_s &e = it.value();
        if (!(e.flags & ext_entry_deleted) || e.link_of || !e.is_regular() || e.condition != condition_ok ||
            (e.flags & ext_entry_checksum_bad) || e.size == 0 || e.size > max_walked || state.journal_data.count(e.id))
            continue;
        const carve_format_c *format = format_for_name(e.name_text());
        const auto d = state.deleted_inodes.find(e.id);
        if (!format || d == state.deleted_inodes.end() || (d->second.flags & ext_flag_inline_data))
            continue;
        if (!keep_going())
            return;
        const auto seq = state.deleted_sequence.find(e.id);
        const uint32_t *when = seq != state.deleted_sequence.end() ? &seq->second : nullptr;
        bool damaged = false;
        if (vol.map_blocks(d->second, runs, damaged, [&state, when](uint64_t b, bool extent, uint8_t *buffer) {
                return read_deleted_node(state, b, extent, buffer, when);
            }) != ext_ok)
            continue;
        // Holes and unwritten extents read as zeros, as a recovery writes them (a sparse file's
        // start in a hole fails a signature the file's kind needs).
        pieces.clear();
        uint64_t next = 0, stored = 0;
        bool ordered = true;
        for (const ext_run_s &run : runs) {
            ordered = ordered && run.logical >= next;
            if (!ordered)
                break;
            if (run.logical > next)
                pieces.emplace_back(format_hole, (run.logical - next) * bs);
            pieces.emplace_back(run.uninit ? format_hole : run.physical * bs, run.count * bs);
            next = run.logical + run.count;
            stored += run.count * bs;
        }
        if (next * bs < e.size)
            pieces.emplace_back(format_hole, e.size - next * bs);
        if (!ordered || stored > max_checked)
            continue;
        if (format_check_pieces(*format, before_replay, pieces, e.size) == format_broken) {
            e.condition = condition_doubtful;
            reasons_.insert(e.id, format_broken_reason(*format));
        }
    }
    // Further names share what was found of their file.
    for (auto it = index_.begin(); it != index_.end(); ++it)
        if (it->link_of)
            if (const auto first = index_.constFind(it->link_of); first != index_.constEnd())
                it->condition = first->condition;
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
    // A further name of a file reads the bytes of the entry it names.
    if (entry.link_of)
        id = entry.link_of;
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
    if (inode.is_symlink())
        out.set_symlink(); // its bytes are the target
    if ((inode.flags & ext_flag_inline_data) || (inode.is_symlink() && inode.size < sizeof inode.block &&
                                                 !(inode.flags & ext_flag_extents))) {
        const std::vector<uint8_t> bytes = vol.inline_bytes(inode);
        if (!out.write(bytes.data(), bytes.size()))
            return -1;
        return bytes.size() == inode.size ? 0 : recover_partial;
    }
    std::vector<ext_run_s> runs;
    bool damaged = false;
    const auto seq = state.deleted_sequence.find(id);
    const uint32_t *when = seq != state.deleted_sequence.end() ? &seq->second : nullptr;
    const int mapped = deleted ? vol.map_blocks(inode, runs, damaged, [&state, when](uint64_t b, bool extent, uint8_t *buffer) {
        return read_deleted_node(state, b, extent, buffer, when);
    })
                               : vol.map_blocks(inode, runs, damaged);
    const uint64_t bs = vol.super().block_size;
    const auto data = deleted ? state.journal_data.find(id) : state.journal_data.end();
    const std::unordered_map<uint64_t, ext_journal_copy_s> *logged = data != state.journal_data.end() ? &data->second : nullptr;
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
                    if (vol.read_block(run.physical + i + k, p) == ext_ok || (logged && logged->count(run.physical + i + k)))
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
                // Blocks now in use hold another file's bytes: zeros instead, but for the bytes
                // the journal logged while the file owned them, and for blocks the replay gives
                // to another that were never written in place (the file's bytes lie there).
                for (uint64_t k = 0; k < n; ++k) {
                    if (logged) {
                        if (const auto c = logged->find(run.physical + i + k); c != logged->end()) {
                            if (state.journal.read_copy(c->second, buffer.data() + k * bs) == 0)
                                continue;
                            std::fill(buffer.begin() + k * bs, buffer.begin() + (k + 1) * bs, uint8_t(0));
                            partial = true;
                            continue;
                        }
                    }
                    if (state.unreplayed && state.unwritten.count(run.physical + i + k)) {
                        const uint64_t at = (run.physical + i + k) * bs;
                        if (!state.unreplayed->read_exact(at, buffer.data() + k * bs, bs)) {
                            std::fill(buffer.begin() + k * bs, buffer.begin() + (k + 1) * bs, uint8_t(0));
                            partial = true;
                        }
                        continue;
                    }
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
    QList<found_row_s> rows = found_tree_rows(*root, [](const ext_entry_s *a, const ext_entry_s *b) {
        return a->name != b->name ? a->name < b->name : a->id < b->id;
    }, row_of);
    if (!reasons_.isEmpty())
        for (found_row_s &row : rows) {
            const auto e = index_.constFind(row.id);
            const int64_t first = e != index_.constEnd() && e->link_of ? e->link_of : row.id;
            if (const auto why = reasons_.constFind(first); why != reasons_.constEnd() && row.condition == condition_doubtful)
                row.reason = *why;
        }
    return rows;
}
