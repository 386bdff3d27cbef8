// The live walk: every inode the tables hold (in use, or removed with something left), and the
// live tree from the root, each folder once, with the names the slack of its blocks and the
// journal's copies of them still hold.

#include "engines/ext/ext_scan.h"

#include <QLoggingCategory>

#include <deque>

Q_DECLARE_LOGGING_CATEGORY(lc_ext)

ext_scan_c::ext_scan_c(ext_scan_state_s &state_in, const source_c &source, bool used_backup,
                       QHash<int64_t, ext_entry_s> &index, const ext_scan_hooks_s &hooks)
    : state(state_in), vol(state_in.volume), sb(state_in.volume.super()), bs(state_in.volume.super().block_size),
      source_(&source), used_backup_(used_backup), index_(index), hooks_(hooks), copy(bs), block(bs)
{
    unknown_life.id = -1;
    newest_ = state.journal.newest_sequence();
}

bool ext_scan_c::run()
{
    if (!read_inode_tables() || !find_lives() || !walk_live_tree())
        return false;
    set_progress(0.75);
    if (!map_deleted())
        return false;
    set_progress(0.88);
    if (!read_removed_folder_names())
        return false;
    settle_claims();
    set_progress(0.9);
    place();
    return true;
}

bool ext_scan_c::read_inode_tables()
{
    const bool trust_unused = (sb.ro_compat & (ext_ro_compat_gdt_csum | ext_ro_compat_metadata_csum)) && !used_backup_;
    // Every inode in use and every deleted one, read table by table.
    std::vector<uint8_t> table;
    const auto &groups = vol.groups();
    for (uint32_t g = 0; g < groups.size(); ++g) {
        if (!keep_going())
            return false;
        set_progress(0.6 * g / groups.size());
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
                count_scanned();
                if (inode.links > 0 && vol.inode_in_use(uint32_t(ino)))
                    live.add(uint32_t(ino), live_of(inode));
                else if (inode.deleted() && ino > ext_root_inode && !vol.inode_in_use(uint32_t(ino)))
                    deleted.push_back(std::move(inode));
            }
        }
    }
    qCDebug(lc_ext, "%zu inodes in use, %zu deleted", live.size(), deleted.size());
    return true;
}

// The live tree from the root, each folder once.
bool ext_scan_c::walk_live_tree()
{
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
    const uint64_t chunk_blocks = std::max<uint64_t>(1, (256u << 10) / bs);
    std::vector<uint8_t> chunk(chunk_blocks * bs);
    while (!queue.empty()) {
        if (!keep_going())
            return false;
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
                count_found();
                return;
            }
            ext_entry_s e = entry_of(d.inode, *child);
            e.parent_id = dir_ino;
            e.name = QByteArray(d.name, d.name_length);
            const int64_t id = e.id;
            index_.emplace(id, std::move(e));
            count_found();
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
    return true;
}
