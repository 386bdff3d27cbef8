// The names a version of a folder block holds: the block on the disk, the journal's copies of it,
// an inline folder's copies of its inode. Every phase that meets a folder block reads it here.

#include "engines/ext/ext_scan.h"

// One folder block (a version of it): the names it holds. A journal copy or a free block
// whose checksum tail was made for another folder belongs to that folder: skipped.
bool ext_scan_c::read_names(const uint8_t *data, size_t length, int64_t folder, uint32_t folder_ino, uint32_t generation,
                            uint32_t rank, uint32_t sequence, bool timed, bool live_folder, bool check_owner)
{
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
}

// The journal's copies of a folder block. Those older than the folder's life on the disk
// belong to an earlier folder of the same number, when the journal shows one.
// A removed folder's block may have been an earlier or later folder's too: only the copies
// made while the folder's life lasted (life, when the journal shows it) are its own.
void ext_scan_c::journal_names(uint64_t b, int64_t folder, uint32_t folder_ino, uint32_t generation, bool live_folder,
                               const inode_life_s *life)
{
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
}

// An inline folder keeps its entries in its inode: its older versions are the journal's
// copies of its inode-table block (the same generation), the first four bytes its parent.
void ext_scan_c::inline_names(int64_t folder, uint32_t folder_ino, uint32_t generation, bool live_folder)
{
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
}
