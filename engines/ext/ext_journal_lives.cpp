// The lives of each inode number that the journal's copies of inode-table blocks still hold, and
// which of them a name or ".." seen in a copy meant.

#include "engines/ext/ext_scan.h"

bool ext_scan_c::find_lives()
{
    const auto &groups = vol.groups();
    // The one on the disk keeps the inode number as its id; an earlier life whose number a newer
    // file took is a deleted file of its own.
    // Copies that show an inode number free: (number, transaction). Bounded; past the bound a
    // life's beginning is only known from the other lives of its number.
    std::vector<std::pair<uint32_t, uint32_t>> free_seen;
    constexpr size_t max_free_seen = size_t(1) << 22;
    // Lives kept per inode number: the work per copy and per number stays bounded whatever a
    // journal holds.
    constexpr size_t max_lives = 32;
    std::unordered_map<uint32_t, uint32_t> deleted_generation; // deleted on the disk -> generation
    struct freed_emptied_s {
        uint32_t ino = 0, generation = 0;
        uint32_t sequence = 0; // a transaction that shows it removed
        int64_t mtime = 0;
    };
    std::vector<freed_emptied_s> freed_emptied; // removed regular files as copies show them
    for (const ext_inode_s &gone : deleted)
        deleted_generation.emplace(gone.number, gone.generation);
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
                return false;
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
                        // A regular file removed and emptied: unless a copy shows it in use, what
                        // it wrote lies in blocks nothing names.
                        if ((mode & 0xF000) == 0x8000 && ext_le32(raw + ext_in_dtime) != 0 &&
                            ext_le32(raw + ext_in_size_lo) == 0 && freed_emptied.size() < max_free_seen) {
                            ext_inode_s gone;
                            vol.parse_inode(uint32_t(ino), raw, gone);
                            if (!(gone.flags & ext_flag_inline_data))
                                freed_emptied.push_back({uint32_t(ino), gone.generation, c.sequence, gone.mtime});
                        }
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
    // Removed files no copy shows in use (made and removed between two commits) wrote where
    // nothing tells, before the oldest transaction that shows them removed committed.
    std::unordered_map<uint64_t, uint32_t> removed_by; // (number, generation) -> oldest transaction
    for (const freed_emptied_s &f : freed_emptied) {
        const auto it = lives.find(f.ino);
        const bool seen = it != lives.end() && std::any_of(it->second.begin(), it->second.end(), [&](const inode_life_s &l) {
            return l.seen && l.generation == f.generation && l.type == 0x8000;
        });
        if (seen)
            continue;
        // One the disk still holds removed is known by this transaction, not by its times.
        if (const auto gone = deleted_generation.find(f.ino); gone != deleted_generation.end() && gone->second == f.generation)
            state.removal_logged.insert(f.ino);
        auto [at, fresh] = removed_by.emplace(uint64_t(f.ino) << 32 | f.generation, f.sequence);
        if (!fresh && state.journal.newer(at->second, f.sequence))
            at->second = f.sequence;
        state.latest_unknown_write = std::max(state.latest_unknown_write, f.mtime);
    }
    for (const auto &[key, sequence] : removed_by) {
        if (!state.unknown_write_logged || state.journal.newer(sequence, state.unknown_write_sequence))
            state.unknown_write_sequence = sequence;
        state.unknown_write_logged = true;
    }
    // Lives no copy tied to the disk get ids of their own.
    int64_t next_id = ext_nameonly_base;
    for (auto &[ino, v] : lives)
        for (inode_life_s &l : v)
            if (l.id == 0)
                l.id = next_id++;
    return true;
}

// The entry a name or ".." meant: the life of its inode number that began last before the
// copy it was seen in (the creating transaction logs the inode and the folder entry
// together); without a time, the newest life that is not in use now.
// A removed entry still in a copy was removed before it: it meant the newest life that had
// ended by then, when there is one.
// A copy older than every life of the number that the journal shows began: a life it no
// longer holds, told by unknown_life.
const inode_life_s *ext_scan_c::life_at(uint32_t ino, uint32_t sequence, bool timed, uint16_t type, bool removed) const
{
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
}

int64_t ext_scan_c::life_of(uint32_t ino, uint32_t sequence, bool timed, uint16_t type, bool removed) const
{
    const inode_life_s *l = life_at(ino, sequence, timed, type, removed);
    return l && l->id ? l->id : int64_t(ino);
}
