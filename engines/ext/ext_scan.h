#pragma once
// The ext quick scan in its phases, each in its own unit:
//   ext_live_walk.cpp      the inode tables and the live tree from the root
//   ext_journal_lives.cpp  the lives of each inode number that the journal's copies still show
//   ext_folder_names.cpp   the names a version of a folder block holds (shared by the phases)
//   ext_data_map.cpp       each removed file's last state in use, its blocks and what took them
//   ext_claims.cpp         removed files whose blocks a file removed later took
//   ext_placement.cpp      the names and folders of removed files and folders
// ext_scan_c runs them in that order over the volume ext_scan_state_s holds and fills the index.

#include "engines/block_claims.h"
#include "engines/ext/ext_entry.h"
#include "engines/ext/ext_journal.h"
#include "engines/ext/ext_layout.h"
#include "engines/ext/ext_volume.h"
#include "engines/found_rows.h"
#include "platform/source.h"

#include <QHash>

#include <algorithm>
#include <climits>
#include <atomic>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Physical block of logical block index of a file, 0 when it falls in a hole.
inline uint64_t ext_physical_of(const std::vector<ext_run_s> &runs, uint64_t index)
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
            const uint64_t b = ext_physical_of(runs, index);
            if (!b)
                return -1;
            // Read in journal order (the walk, or copies sorted by place), the blocks that follow
            // on disk as they follow in the journal come along, up to the window.
            const uint64_t most = std::max<uint64_t>(1, window_bytes / bs);
            uint64_t n = 1;
            if (index > last_ && index - last_ <= most)
                while (n < most && ext_physical_of(runs, index + n) == b + n)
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
    // Removed files whose blocks nothing shows (the kernel emptied their inodes and no journal
    // copy holds them in use, as for a file made and removed between two commits): the newest
    // time one of them was written. Any block free then may hold those bytes now.
    int64_t latest_unknown_write = INT64_MIN;
    int64_t latest_unknown_write_on_disk = INT64_MIN; // of those the disk holds removed
    // Of those the journal shows removed: the newest transaction that was the first to show one
    // removed (it wrote before that transaction committed).
    bool unknown_write_logged = false;
    uint32_t unknown_write_sequence = 0;
    std::unordered_set<uint32_t> removal_logged; // such files the disk holds removed, by number
    // Removed files: a time they were removed at or after (their dtime, or the commit of their
    // last state in use; 0 when not known).
    std::unordered_map<int64_t, int64_t> freed_after;
    // Removed files whose removal a journal copy shows: the oldest transaction that does.
    std::unordered_map<int64_t, uint32_t> removed_in;
};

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
inline uint8_t ext_file_type_of_mode(uint16_t mode)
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

inline live_inode_s live_of(const ext_inode_s &inode)
{
    return {inode.mode, inode.links, inode.checksum_ok, inode.generation, inode.size, inode.mtime, inode.crtime, inode.atime,
            inode.ctime};
}

inline ext_entry_s entry_of(uint32_t ino, const live_inode_s &inode)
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

inline ext_entry_s entry_of(const ext_inode_s &inode)
{
    ext_entry_s e = entry_of(inode.number, live_of(inode));
    e.deleted_time = inode.dtime;
    return e;
}

inline bool is_dot_or_dotdot(const ext_dirent_s &d)
{
    return d.name[0] == '.' && (d.name_length == 1 || (d.name_length == 2 && d.name[1] == '.'));
}

// Gives each deleted inode the freshest name seen for it and its folder (see ext_placement.cpp).
void ext_place_deleted(QHash<int64_t, ext_entry_s> &index, const std::vector<name_seen_s> &names,
                       const std::unordered_map<int64_t, int64_t> &dotdot, int64_t &next_link_id);

// A node of a removed file's tree or block map as the file last had it (see ext_data_map.cpp);
// sequence: the transaction of the file's last state in use, null when not known.
int ext_read_deleted_node(ext_scan_state_s &state, uint64_t b, bool extent_node, uint8_t *buffer,
                          const uint32_t *sequence);

// How a scan reports on its way and is stopped.
struct ext_scan_hooks_s {
    std::function<bool()> keep_going;
    std::atomic<double> *progress = nullptr;
    std::atomic<int64_t> *scanned = nullptr;
    std::atomic<int64_t> *found = nullptr;
};

class ext_scan_c {
public:
    ext_scan_c(ext_scan_state_s &state, const source_c &source, bool used_backup, QHash<int64_t, ext_entry_s> &index,
               const ext_scan_hooks_s &hooks);

    // Every phase in order; false when stopped.
    bool run();

    // The phases, in the order run() takes them; each false when stopped.
    bool read_inode_tables(); // live walk: the inodes in use and the removed ones
    bool find_lives();        // journal lives
    bool walk_live_tree();    // live walk: the tree from the root
    bool map_deleted();       // data mapping
    bool read_removed_folder_names(); // placement: freed folder blocks and journal copies
    void settle_claims();     // claims
    void place();             // placement: each name to the life it meant, then the tree

    // The entry a name or ".." seen in a copy of transaction sequence meant (see
    // ext_journal_lives.cpp); unknown_life for a life the journal no longer holds.
    const inode_life_s *life_at(uint32_t ino, uint32_t sequence, bool timed, uint16_t type, bool removed = false) const;
    int64_t life_of(uint32_t ino, uint32_t sequence, bool timed, uint16_t type, bool removed = false) const;

    live_table_c live;
    std::vector<ext_inode_s> deleted;
    std::unordered_map<uint32_t, std::vector<inode_life_s>> lives;
    inode_life_s unknown_life;
    std::vector<name_seen_s> names;
    std::unordered_map<int64_t, dotdot_s> dotdot; // deleted folder -> the parent its ".." names
    std::vector<block_claim_s> claims;

private:
    bool keep_going() { return !hooks_.keep_going || hooks_.keep_going(); }
    void set_progress(double p)
    {
        if (hooks_.progress)
            hooks_.progress->store(p);
    }
    void count_scanned()
    {
        if (hooks_.scanned)
            hooks_.scanned->fetch_add(1);
    }
    void count_found()
    {
        if (hooks_.found)
            hooks_.found->fetch_add(1);
    }
    bool read_names(const uint8_t *data, size_t length, int64_t folder, uint32_t folder_ino, uint32_t generation,
                    uint32_t rank, uint32_t sequence, bool timed, bool live_folder, bool check_owner);
    void journal_names(uint64_t b, int64_t folder, uint32_t folder_ino, uint32_t generation, bool live_folder,
                       const inode_life_s *life = nullptr);
    void inline_names(int64_t folder, uint32_t folder_ino, uint32_t generation, bool live_folder);
    void add_deleted(const ext_inode_s &best, int64_t id, uint32_t ino, bool from_journal, uint32_t sequence,
                     const inode_life_s *life, found_condition_e condition = condition_ok);
    uint64_t age_of(uint32_t sequence) const { return uint64_t(uint32_t(newest_ - sequence)); }

    ext_scan_state_s &state;
    ext_volume_c &vol;
    const ext_super_s &sb;
    const uint32_t bs;
    const source_c *source_;
    const bool used_backup_;
    QHash<int64_t, ext_entry_s> &index_;
    const ext_scan_hooks_s &hooks_;

    std::vector<uint8_t> copy;  // a journal copy in hand
    std::vector<uint8_t> block; // a block in hand
    std::vector<ext_run_s> runs;
    std::vector<uint64_t> nodes; // the tree or block map blocks of the file in hand
    std::unordered_set<uint64_t> journaled_done; // blocks whose journal copies were read for names
    std::set<std::pair<uint64_t, int64_t>> removed_done; // the same per removed folder
    // Further names of files: the ids they get. Bounded (a hostile volume could name one inode
    // from every entry of every folder block).
    int64_t next_link_id = ext_link_base;
    static constexpr int64_t max_links = int64_t(1) << 32;
    uint32_t newest_ = 0; // the journal's newest transaction
    // A free block of a removed folder, read once every folder is known: a block that two removed
    // folders held holds what the later one left.
    struct freed_folder_block_s {
        uint64_t block = 0;
        int64_t folder = 0;
        uint32_t ino = 0, generation = 0, sequence = 0;
        bool timed = false; // sequence is known: the folder's last state is a journal copy
    };
    std::vector<freed_folder_block_s> freed_folder_blocks;
};
