// The data mapping: each removed file or folder as its last state in use shows it (a journal copy
// where one was found, else what its freed tree still holds), its blocks, which of them a file
// owns now, and the claims its blocks make against other removed files.

#include "engines/carve/carve_pieces.h"
#include "engines/ext/ext_journal_layout.h"
#include "engines/ext/ext_scan.h"

namespace {

uint32_t useful_pointers(const uint8_t *block, uint32_t bs)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i + 4 <= bs; i += 4)
        n += ext_le32(block + i) != 0;
    return n;
}

} // namespace

// Reads the nodes of a deleted file's tree: the kernel emptied them when it freed the file. When
// the file's last state in use is a journal copy of transaction `sequence`, the node as it was
// then is the newest copy of that transaction or older that holds anything: later copies may be
// another file's node in the same block. Otherwise the fullest of the journal's copies (newest
// first) and the block itself while it is free is taken.
int ext_read_deleted_node(ext_scan_state_s &state, uint64_t b, bool extent_node, uint8_t *buffer,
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
                return ext_read_deleted_node(state, b, extent, buffer, &when);
            });
        }
    }
    for (const auto &[index, b] : logged) {
        const uint32_t from = one_state || ext_physical_of(first_runs, index) == b ? life.first : sequence;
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
    if (ext_read_deleted_node(state, top, true, node.data(), nullptr) != ext_ok)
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
        return ext_read_deleted_node(state, b, extent, buffer, nullptr);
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

// A deleted file or folder as its last state in use shows it (a journal copy where one was
// found): its blocks, whether a file now owns any of them, and for a folder the names its
// blocks still hold. sequence: the transaction of that state (for telling which of two
// deleted files whose blocks overlap wrote them last).
void ext_scan_c::add_deleted(const ext_inode_s &best, int64_t id, uint32_t ino, bool from_journal, uint32_t sequence,
                             const inode_life_s *life, found_condition_e condition)
{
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
    const int mapped = vol.map_blocks(best, runs, damaged, [this, when](uint64_t b, bool extent, uint8_t *buffer) {
        nodes.push_back(b);
        return ext_read_deleted_node(state, b, extent, buffer, when);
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
    count_found();
}

bool ext_scan_c::map_deleted()
{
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
                return false;
            set_progress(0.75 + 0.1 * k / deleted.size());
        }
        const ext_inode_s &gone = deleted[k];
        ext_inode_s best = gone;
        bool from_journal = false;
        uint32_t sequence = 0;
        uint64_t table_block = 0;
        uint32_t offset = 0;
        uint32_t removed_in = 0;
        bool removed_seen = false;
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
                    if (old.links == 0 && old.dtime != 0 && old.mode != 0 && old.generation == gone.generation &&
                        !from_journal) {
                        // This life removed, in a copy newer than any that shows it in use
                        // (copies come newest first): the oldest such is when it went.
                        removed_in = (*copies)[c].sequence;
                        removed_seen = true;
                    }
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
                // its state in use, the empty file listed is not known to be what it held. What
                // it wrote last may lie in any block that was free then.
                condition = condition_partial;
                if (!state.removal_logged.count(gone.number)) {
                    state.latest_unknown_write = std::max(state.latest_unknown_write, gone.mtime);
                    state.latest_unknown_write_on_disk = std::max(state.latest_unknown_write_on_disk, gone.mtime);
                }
            }
        }
        state.freed_after.emplace(int64_t(gone.number), gone.dtime);
        if (removed_seen && from_journal)
            state.removed_in.emplace(int64_t(gone.number), removed_in);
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
                return false;
            for (const inode_life_s &l : v) {
                if (!l.seen || l.id == int64_t(ino) || index_.contains(l.id))
                    continue;
                ext_inode_s old;
                if (state.journal.read_copy(l.newest, copy.data()) != 0 || l.offset + sb.inode_size > bs)
                    continue;
                vol.parse_inode(ino, copy.data() + l.offset, old);
                add_deleted(old, l.id, ino, true, l.last, &l);
                // Still in use when that transaction committed: removed at that time or later.
                state.freed_after.emplace(l.id, l.newest.commit_time);
            }
        }
    }
    return true;
}
