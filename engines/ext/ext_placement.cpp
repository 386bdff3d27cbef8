// Placement: the names removed folders still hold (their freed blocks, the journal's copies of
// their first blocks), each name and ".." tied to the life of its inode number it meant, and
// each removed file and folder given its freshest name and its folder.

#include "engines/ext/ext_scan.h"

#include <map>
#include <tuple>

namespace {

uint16_t type_of_entry(uint8_t file_type)
{
    switch (file_type) {
    case ext_ft_regular: return 0x8000;
    case ext_ft_directory: return 0x4000;
    case ext_ft_symlink: return 0xA000;
    default: return 0;
    }
}

} // namespace

// Gives each deleted inode the freshest name seen for it, preferring names in folders that are
// indexed, and its folder; folders without a name go below the parent their ".." names. A file
// whose last state in use counted several names (hard links) gets a row for each further name
// seen, up to that count, with ids from next_link_id on. What cannot be tied to the root stays in
// the orphans folder.
void ext_place_deleted(QHash<int64_t, ext_entry_s> &index, const std::vector<name_seen_s> &names,
                       const std::unordered_map<int64_t, int64_t> &dotdot, int64_t &next_link_id)
{
    std::unordered_map<int64_t, std::vector<const name_seen_s *>> seen_for;
    for (const name_seen_s &n : names) {
        const auto it = index.constFind(n.target);
        if (it == index.constEnd() || !(it->flags & ext_entry_deleted) || n.folder == n.target)
            continue;
        const uint8_t type = ext_file_type_of_mode(it->mode);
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

bool ext_scan_c::read_removed_folder_names()
{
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
                return false;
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
    return true;
}

void ext_scan_c::place()
{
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
    ext_place_deleted(index_, names, parents, next_link_id);
}
