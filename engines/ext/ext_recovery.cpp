#include "engines/ext/ext_recovery.h"

#include "engines/ext/ext_journal_layout.h"
#include "engines/ext/ext_scan.h"
#include "engines/format_check.h"
#include "engines/found_index.h"

#include <QLoggingCategory>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

Q_LOGGING_CATEGORY(lc_ext, "vorn.ext", QtWarningMsg)

namespace {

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

// Whether a removed file's blocks may have been written over by a file that left no trace of its
// blocks. A file whose last state in use a journal copy shows was removed after that transaction
// committed: a file the journal shows removed by then wrote before, into blocks that were not
// this file's yet; so did one removed before the transaction that shows this file removed. Otherwise by times, in whole seconds (one of the same second may have come
// after); a file whose removal time is not known counts as at risk.
bool written_over_unseen(const ext_scan_state_s &state, int64_t id)
{
    const auto freed = state.freed_after.find(id);
    const int64_t when = freed == state.freed_after.end() ? 0 : freed->second;
    const auto seq = state.deleted_sequence.find(id);
    if (seq != state.deleted_sequence.end()) {
        // Removed in a transaction after the one that shows the other removed: still in use
        // while the other lived.
        const auto removed = state.removed_in.find(id);
        const bool after = removed != state.removed_in.end() ? state.journal.newer(removed->second, state.unknown_write_sequence)
                                                             : !state.journal.newer(state.unknown_write_sequence, seq->second);
        if (state.unknown_write_logged && !after)
            return true;
        return state.latest_unknown_write_on_disk != INT64_MIN && (when == 0 || state.latest_unknown_write_on_disk >= when);
    }
    return state.latest_unknown_write != INT64_MIN && (when == 0 || state.latest_unknown_write >= when);
}

} // namespace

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
            const uint64_t at = ext_physical_of(state.journal_reader.runs, c.journal_block);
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
    ext_scan_hooks_s hooks;
    hooks.keep_going = [this] { return keep_going(); };
    hooks.progress = &progress_;
    hooks.scanned = &scanned_;
    hooks.found = &found_;
    ext_scan_c scan(*state_, *source_, used_backup_, index_, hooks);
    scan.run();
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
        if (!format && d != state.deleted_inodes.end() && !(d->second.flags & ext_flag_inline_data) &&
            written_over_unseen(state, e.id)) {
            // Nothing in its bytes to check: that another file may have written over them is all
            // that can be told.
            e.condition = condition_doubtful;
            reasons_.insert(e.id, QStringLiteral("a file written after it was removed, whose blocks are not known, "
                                                 "may have taken its blocks"));
            continue;
        }
        if (!format || d == state.deleted_inodes.end() || (d->second.flags & ext_flag_inline_data))
            continue;
        if (!keep_going())
            return;
        const auto seq = state.deleted_sequence.find(e.id);
        const uint32_t *when = seq != state.deleted_sequence.end() ? &seq->second : nullptr;
        bool damaged = false;
        if (vol.map_blocks(d->second, runs, damaged, [&state, when](uint64_t b, bool extent, uint8_t *buffer) {
                return ext_read_deleted_node(state, b, extent, buffer, when);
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
        return ext_read_deleted_node(state, b, extent, buffer, when);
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
