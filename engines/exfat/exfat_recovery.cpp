#include "engines/exfat/exfat_recovery.h"

#include "engines/block_claims.h"
#include "engines/format_check.h"
#include "engines/exfat/exfat_layout.h"
#include "engines/exfat/exfat_walk.h"
#include "engines/found_index.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lc_exfat, "vorn.exfat", QtWarningMsg)

namespace {

int64_t parent_of(const exfat_entry_s &e) { return e.parent_id; }

exfat_entry_s entry_of(const exfat_set_s &set, const exfat_place_s &place)
{
    exfat_entry_s e;
    e.id = place.id;
    e.parent_id = place.parent_id;
    e.first_cluster = set.first_cluster;
    e.size = set.data_length;
    e.valid_size = set.valid_length;
    e.created_time = set.created.seconds;
    e.modified_time = set.modified.seconds;
    e.accessed_time = set.accessed.seconds;
    e.created_10ms = set.created.tens_of_ms;
    e.modified_10ms = set.modified.tens_of_ms;
    e.attributes = set.attributes;
    if (set.deleted || place.in_deleted_dir)
        e.flags |= exfat_entry_deleted;
    if (place.in_deleted_dir)
        e.flags |= exfat_entry_in_deleted_dir;
    if (set.no_fat_chain)
        e.flags |= exfat_entry_no_fat_chain;
    if (!set.checksum_ok)
        e.flags |= exfat_entry_doubtful;
    e.name = QString::fromUtf16(set.name, set.name_length);
    if (set.cut) {
        e.flags |= exfat_entry_name_incomplete;
        // Nothing of the name left: a name from the set's place, which no whole name has.
        if (e.name.isEmpty())
            e.name = QStringLiteral("#%1").arg(place.id);
    }
    return e;
}

found_row_s row_of(const exfat_entry_s &e, int64_t parent_id, const QString &parent_path)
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
    row.deleted = e.flags & exfat_entry_deleted;
    row.condition = exfat_condition(e.flags);
    return row;
}

} // namespace

// What the search for orphaned directory clusters keeps from the walk.
struct exfat_recovery_c::orphan_search_s {
    std::vector<bool> dir_clusters;      // clusters a directory was read from
    std::vector<exfat_folder_end_s> ends; // deleted folders as far as their clusters are known
};

exfat_recovery_c::exfat_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

exfat_recovery_c::~exfat_recovery_c()
{
    stop_.store(stop_discard);
    wait();
}

void exfat_recovery_c::set_volume(const volume_item_s &volume)
{
    volume_item_ = volume;
    orphans_name_ = orphans_folder_name();
}

void exfat_recovery_c::reset()
{
    reset_counters();
    index_.clear();
    reasons_.clear();
    folder_of_cluster_.clear();
    moved_folders_.clear();
    // The volume read by the last scan is let go; a scan opens it again.
    const QMutexLocker lock(&volume_lock_);
    source_.reset();
    volume_ = exfat_volume_s{};
}

void exfat_recovery_c::run()
{
    std::unique_ptr<source_c> source = open_volume(volume_item_);
    if (!source)
        qCDebug(lc_exfat, "cannot open %s", qPrintable(volume_item_.volume_name));
    scan_source(std::move(source));
}

void exfat_recovery_c::scan_source(std::unique_ptr<source_c> source)
{
    reset();
    const QMutexLocker lock(&volume_lock_);
    source_ = std::move(source);
    volume_ = exfat_volume_s{};
    open_result_ = source_ ? exfat_open(volume_, *source_) : exfat_err_io;
    if (open_result_ != exfat_ok) {
        qCDebug(lc_exfat, "no usable exFAT boot region (%d)", open_result_);
        source_.reset();
        volume_ = exfat_volume_s{};
        finish_index();
        return;
    }
    if (volume_.from_backup)
        qCDebug(lc_exfat, "main boot region damaged: reading the backup");
    if (volume_.bitmap.empty())
        qCDebug(lc_exfat, "no allocation bitmap: every cluster counts as free");
    qCDebug(lc_exfat, "exFAT scan: %u clusters of %u bytes", volume_.g.cluster_count, volume_.g.cluster_bytes);

    orphan_search_s search;
    search.dir_clusters.assign(size_t(volume_.g.cluster_count) + 2, false);
    exfat_walk_hooks_s hooks;
    hooks.keep_going = [this] { return keep_going(); };
    hooks.on_set = [this](const exfat_set_s &set, const exfat_place_s &place) { return take_set(set, place); };
    hooks.on_directory = [this, &search](int64_t id, bool deleted, const std::vector<uint32_t> &clusters,
                                         const std::vector<uint8_t> &bytes) {
        for (uint32_t c : clusters)
            if (c < search.dir_clusters.size())
                search.dir_clusters[c] = true;
        // Where a deleted folder ends as far as is known: a later cluster of it can only be
        // found among the free ones.
        const size_t cluster_bytes = volume_.g.cluster_bytes;
        if (!deleted || id == exfat_orphans_id || clusters.empty() || bytes.size() < cluster_bytes)
            return;
        const size_t last = bytes.size() / cluster_bytes - 1;
        exfat_folder_end_s end;
        end.id = id;
        exfat_summarise_cluster(clusters[last], bytes.data() + last * cluster_bytes, cluster_bytes,
                                uint64_t(volume_.g.cluster_count) + 2, end.last);
        // A first cluster a live file took holds that file's bytes, perhaps with some of the
        // folder's last sets after them: where it does not end as a folder's cluster would, only
        // its place is known.
        if (volume_.allocated(clusters.front()) && (end.last.sets == 0 || !end.last.open)) {
            end.last = exfat_cluster_summary_s{};
            end.last.cluster = clusters.front();
            end.unknown = true;
        }
        search.ends.push_back(end);
    };
    exfat_walker_c walker(volume_, hooks);
    walker.walk_root();
    search_orphans(walker, search);
    finish_index();
}

bool exfat_recovery_c::take_set(const exfat_set_s &set, const exfat_place_s &place)
{
    const int64_t scanned = scanned_.load();
    if (progress_.load() < 0.5)
        progress_ = std::min(0.5, scanned / 4000.0);
    scanned_ = scanned + 1;
    // Slots read twice through overlapping deleted directories count once; but a set first read
    // cut off at a cluster's end is whole when read on with the cluster that carries it on.
    const auto known = index_.constFind(place.id);
    if (known != index_.constEnd()) {
        if (set.cut || !(known->flags & exfat_entry_name_incomplete))
            return false;
        --found_;
    }
    const bool directory = set.attributes & exfat_attr_directory;
    const bool deleted = set.deleted || place.in_deleted_dir;
    if (place.parent_id == exfat_orphans_id)
        orphans_folder(); // made with its first file
    exfat_entry_s entry = entry_of(set, place);
    if (deleted && set.first_cluster != 0 && volume_.allocated(set.first_cluster))
        entry.flags |= exfat_entry_overwritten;
    if (directory && deleted && set.first_cluster != 0)
        claim_folder_clusters(entry);
    index_.insert(place.id, entry);
    ++found_;
    if (!directory)
        return false;
    qCDebug(lc_exfat, "%sdirectory %s", deleted ? "deleted " : "", qPrintable(entry.name));
    // A deleted directory whose first cluster is in use again is read too: the walk takes only
    // whole sets from it, what the new owner left of the entries.
    return true;
}

// Removed sets of folders that name one first cluster: the folder renamed or moved (the set at
// its old place removed then, the one at its new place later), or the cluster handed to a newer
// folder. Whatever lies in the cluster is the newest such folder's: the one whose times were
// written last. The walk reads the cluster once, below the first of them it meets; the sets it
// found there are moved below the newest one when the index is finished.
void exfat_recovery_c::claim_folder_clusters(const exfat_entry_s &folder)
{
    auto newer = [](const exfat_entry_s &a, const exfat_entry_s &b) {
        return a.modified_time != b.modified_time ? a.modified_time > b.modified_time : a.modified_10ms > b.modified_10ms;
    };
    const auto known = folder_of_cluster_.constFind(folder.first_cluster);
    if (known == folder_of_cluster_.constEnd()) {
        folder_of_cluster_.insert(folder.first_cluster, folder.id);
        return;
    }
    const auto held = index_.constFind(*known);
    if (held == index_.constEnd() || !newer(folder, *held))
        return;
    moved_folders_.insert(*known, folder.id);
    folder_of_cluster_.insert(folder.first_cluster, folder.id);
}

// The free clusters no directory was read from whose first sector may begin a directory
// cluster. Small clusters are read in runs, larger ones by their first sector alone; with
// progress, pause and stop.
std::vector<uint32_t> exfat_recovery_c::find_dir_clusters(const orphan_search_s &search)
{
    std::vector<uint32_t> found;
    const exfat_geometry_s &g = volume_.g;
    const uint64_t limit = uint64_t(g.cluster_count) + 2;
    const uint32_t end = 2 + volume_.readable_clusters;
    const size_t sector = std::min(g.sector_bytes, g.cluster_bytes);
    const uint32_t run_limit = g.cluster_bytes <= 4096 ? (1u << 20) / g.cluster_bytes : 1;
    std::vector<uint8_t> buf(run_limit > 1 ? size_t(run_limit) * g.cluster_bytes : sector);
    const double start_progress = std::min(progress_.load(), 0.99);
    auto skip = [&](uint32_t c) { return volume_.allocated(c) || search.dir_clusters[c]; };
    uint32_t steps = 0;
    for (uint32_t c = 2; c < end;) {
        if ((steps++ & 255) == 0) {
            if (!keep_going())
                return found;
            progress_ = start_progress + (0.99 - start_progress) * (double(c) / end);
        }
        if (skip(c)) {
            ++c;
            continue;
        }
        uint32_t run = 1;
        while (run < run_limit && c + run < end && !skip(c + run))
            ++run;
        const size_t bytes = run_limit > 1 ? size_t(run) * g.cluster_bytes : sector;
        if (volume_.source->read_exact(volume_.cluster_offset(c), buf.data(), bytes)) {
            for (uint32_t i = 0; i < run; ++i) {
                const uint8_t *first = buf.data() + (run_limit > 1 ? size_t(i) * g.cluster_bytes : 0);
                if (exfat_dir_sector_evidence(first, sector, limit))
                    found.push_back(c + i);
            }
        }
        c += run;
    }
    return found;
}

int64_t exfat_recovery_c::orphans_folder()
{
    if (!index_.contains(exfat_orphans_id)) {
        exfat_entry_s folder;
        folder.id = exfat_orphans_id;
        folder.attributes = exfat_attr_directory;
        folder.flags = exfat_entry_deleted | exfat_entry_in_deleted_dir;
        folder.name = orphans_name_;
        index_.insert(exfat_orphans_id, folder);
        ++found_;
    }
    return exfat_orphans_id;
}

// Free clusters that hold entry sets carry on folders that shrank or were deleted. Each goes
// back to its folder where one folder alone fits (a set running on into it, the cluster right
// after it, or the allocator's order); the rest are read into the orphans folder, a cluster
// with the ones its cut-off set runs on into. Reading them can find more deleted folders, so
// this goes round until nothing changes.
void exfat_recovery_c::search_orphans(exfat_walker_c &walker, orphan_search_s &search)
{
    if (!keep_going() || volume_.readable_clusters == 0)
        return;
    const std::vector<uint32_t> candidates = find_dir_clusters(search);
    const uint64_t limit = uint64_t(volume_.g.cluster_count) + 2;
    QHash<uint32_t, exfat_cluster_summary_s> summaries;
    std::vector<uint8_t> bytes(volume_.g.cluster_bytes);
    for (uint32_t c : candidates) {
        if (!keep_going())
            return;
        if (!volume_.source->read_exact(volume_.cluster_offset(c), bytes.data(), bytes.size()))
            continue;
        exfat_cluster_summary_s sum;
        exfat_summarise_cluster(c, bytes.data(), bytes.size(), limit, sum);
        if (sum.sets > 0 || sum.tail_slots > 0 || sum.head_slots > 0)
            summaries.insert(c, sum);
    }
    // Folders found in the clusters read can take further clusters in the next round; after a
    // few rounds whatever is left goes to the orphans folder.
    constexpr int max_rounds = 16;
    for (int round = 0; keep_going(); ++round) {
        std::vector<exfat_cluster_summary_s> open;
        for (uint32_t c : candidates)
            if (!search.dir_clusters[c] && summaries.contains(c))
                open.push_back(summaries.value(c));
        if (open.empty())
            break;
        std::vector<int> placed;
        if (round < max_rounds) {
            std::vector<exfat_folder_end_s> ends = search.ends;
            exfat_place_clusters(ends, open, limit, placed);
        } else {
            placed.assign(open.size(), -1);
        }
        for (size_t i = 0; i < open.size(); ++i)
            qCDebug(lc_exfat, "round %d cluster %u sets %d head %d tail %d open %d files %u..%u: folder %d", round,
                    open[i].cluster, open[i].sets, open[i].head_slots, open[i].tail_slots, int(open[i].open),
                    open[i].first_file, open[i].last_file, placed[i]);
        for (const exfat_folder_end_s &end : search.ends)
            qCDebug(lc_exfat, "end %lld at %u (%s), files up to %u", (long long)end.id, end.last.cluster,
                    end.unknown ? "first cluster" : "last cluster", end.last.last_file);
        QHash<int, std::vector<uint32_t>> plans;
        for (size_t i = 0; i < open.size(); ++i)
            if (placed[i] >= 0)
                plans[placed[i]].push_back(open[i].cluster);
        if (!plans.isEmpty()) {
            const std::vector<exfat_folder_end_s> ends = std::move(search.ends);
            search.ends.clear();
            for (size_t e = 0; e < ends.size(); ++e)
                if (!plans.contains(int(e)))
                    search.ends.push_back(ends[e]);
            // Each folder carried on is read again from its last known cluster (sets met twice
            // are indexed once), so that a set running across into the new cluster is whole.
            for (auto it = plans.constBegin(); it != plans.constEnd(); ++it) {
                const exfat_folder_end_s &end = ends[size_t(it.key())];
                std::vector<uint32_t> clusters;
                if (!end.unknown)
                    clusters.push_back(end.last.cluster);
                clusters.insert(clusters.end(), it.value().begin(), it.value().end());
                walker.walk_clusters(end.id, std::move(clusters));
            }
            continue;
        }
        for (std::vector<uint32_t> &run : exfat_cluster_runs(open, limit)) {
            if (!keep_going())
                break;
            walker.walk_clusters(exfat_orphans_id, std::move(run));
        }
        break;
    }
}

// Deleted files whose clusters something took since: a live file (any of their clusters
// allocated, not the first alone), or a file or folder deleted later (their clusters overlap,
// and the entry with the later time wrote last; doubtful where the times are equal or the
// later one's clusters are a guess). Each entry's clusters are counted once; all entries
// together look at no more clusters than a few times the volume's.
void exfat_recovery_c::mark_taken_clusters()
{
    std::vector<block_claim_s> claims;
    uint64_t budget = (uint64_t(volume_.g.cluster_count) + 1024) * 4;
    std::vector<uint32_t> clusters;
    for (auto it = index_.begin(); it != index_.end(); ++it) {
        exfat_entry_s &e = it.value();
        if (!(e.flags & exfat_entry_deleted) || e.first_cluster < 2 || e.size == 0 || it.key() == 0)
            continue;
        const uint64_t count = e.size / volume_.g.cluster_bytes + (e.size % volume_.g.cluster_bytes != 0);
        if (count > budget)
            continue;
        exfat_set_s set;
        set.first_cluster = e.first_cluster;
        set.data_length = e.size;
        set.no_fat_chain = e.flags & exfat_entry_no_fat_chain;
        exfat_object_clusters(volume_, set, true, clusters);
        budget -= std::min<uint64_t>(budget, std::max<uint64_t>(count, clusters.size()));
        if (!e.is_directory())
            for (const uint32_t c : clusters)
                if (volume_.allocated(c)) {
                    e.flags |= exfat_entry_overwritten;
                    break;
                }
        // A freed chain is guessed: the free clusters onward from its first one.
        const bool guessed = !(e.flags & exfat_entry_no_fat_chain) && count > 1;
        // When it last changed, in hundredths of a second: the later of its times.
        const uint64_t when = std::max(uint64_t(std::max<int64_t>(e.created_time, 0)) * 100 + e.created_10ms,
                                       uint64_t(std::max<int64_t>(e.modified_time, 0)) * 100 + e.modified_10ms);
        for (size_t k = 0; k < clusters.size();) {
            size_t n = 1;
            while (k + n < clusters.size() && clusters[k + n] == clusters[k] + n)
                ++n;
            claims.push_back({clusters[k], n, UINT64_MAX - when, it.key(), e.is_directory(), guessed});
            k += n;
        }
    }
    for (const block_claim_loss_s &loss : block_claims_lost(std::move(claims)))
        if (auto e = index_.find(loss.id); e != index_.end() && !e->is_directory()) {
            e->flags |= loss.sure ? exfat_entry_overwritten : exfat_entry_doubtful;
            qCDebug(lc_exfat, "clusters of %s taken by an entry deleted later%s", qPrintable(e->name),
                    loss.sure ? "" : " (perhaps)");
        }
}

// Deleted files listed whole whose bytes fail the structure their kind promises (another file's,
// written there and gone again), or whose clusters hold only zeros (zeroed for a new folder since,
// or discarded), are doubtful. Files up to max_checked bytes, read once each.
void exfat_recovery_c::check_formats()
{
    constexpr uint64_t max_checked = 64u << 20;
    if (!source_ || volume_.g.cluster_bytes == 0)
        return;
    std::vector<uint32_t> clusters;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    for (auto it = index_.begin(); it != index_.end() && keep_going(); ++it) {
        exfat_entry_s &e = it.value();
        if (!(e.flags & exfat_entry_deleted) || e.is_directory() || exfat_condition(e.flags) != condition_ok ||
            e.first_cluster < 2 || e.size == 0 || e.size > max_checked || e.valid_size < e.size)
            continue;
        const carve_format_c *format = format_for_name(e.name);
        exfat_set_s set;
        set.first_cluster = e.first_cluster;
        set.data_length = e.size;
        set.no_fat_chain = e.flags & exfat_entry_no_fat_chain;
        if (exfat_object_clusters(volume_, set, true, clusters) != exfat_ok)
            continue;
        pieces.clear();
        for (const uint32_t c : clusters) {
            const uint64_t at = volume_.cluster_offset(c);
            if (!pieces.empty() && pieces.back().first + pieces.back().second == at)
                pieces.back().second += volume_.g.cluster_bytes;
            else
                pieces.emplace_back(at, volume_.g.cluster_bytes);
        }
        if (format && format_check_pieces(*format, *source_, pieces, e.size) == format_broken) {
            e.flags |= exfat_entry_doubtful;
            reasons_.insert(it.key(), format_broken_reason(*format));
        } else if (format_all_zeros(*source_, pieces, e.size)) {
            e.flags |= exfat_entry_doubtful;
            reasons_.insert(it.key(), format_zeros_reason());
        }
    }
}

void exfat_recovery_c::finish_index()
{
    // What was read below a folder's older set belongs to its newest one (chains of renames
    // followed to their end; each step goes to a set with newer times, so a chain cannot loop).
    if (!moved_folders_.isEmpty()) {
        for (auto it = index_.begin(); it != index_.end(); ++it) {
            int64_t to = it->parent_id;
            for (int steps = 0; moved_folders_.contains(to) && steps < 4096; ++steps)
                to = moved_folders_.value(to);
            if (to != it.key())
                it->parent_id = to;
        }
    }
    mark_taken_clusters();
    check_formats();
    exfat_entry_s root;
    root.attributes = exfat_attr_directory;
    index_.insert(0, root);
    link_children(index_, parent_of, [](int64_t key, const exfat_entry_s &) { return key == 0; });
    mark_has_files(index_, parent_of, [](const exfat_entry_s &e) { return !e.is_directory(); });
}

int32_t exfat_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    const auto it = index_.constFind(id);
    if (it == index_.constEnd() || it->is_directory() || id == 0)
        return -1;
    const exfat_entry_s &entry = it.value();
    const QMutexLocker lock(&volume_lock_);
    if (!source_)
        return -1;
    exfat_set_s set;
    set.first_cluster = entry.first_cluster;
    set.data_length = entry.size;
    set.no_fat_chain = entry.flags & exfat_entry_no_fat_chain;
    std::vector<uint32_t> clusters;
    const int layout = exfat_object_clusters(volume_, set, entry.flags & exfat_entry_deleted, clusters);
    if (out.open() != 0)
        return -1;
    uint64_t written = 0;
    const int r = exfat_read_clusters(volume_, clusters, entry.size, entry.valid_size, [&](const uint8_t *p, size_t n) {
        if (!out.write(p, n))
            return false;
        written += n;
        return true;
    });
    if (r == exfat_ok && layout == exfat_ok)
        return 0;
    return written == 0 ? -1 : recover_partial;
}

int32_t exfat_recovery_c::get_file_path(int64_t id, QString &path)
{
    return found_entry_path(index_, id, int64_t(0), volume_item_.mount_point, parent_of,
                            [](const exfat_entry_s &e) { return e.name_text(); }, path);
}

QList<found_row_s> exfat_recovery_c::found_rows()
{
    QList<found_row_s> rows;
    const auto root = index_.constFind(0);
    if (root == index_.constEnd())
        return rows;
    // One frame per open folder: its entries in name order and the next one to emit. Parents are
    // indexed before their children and every id once, so the walk cannot loop.
    struct frame_s {
        QList<const exfat_entry_s *> entries;
        qsizetype next = 0;
        int64_t id = -1;
        QString path;
    };
    auto open = [](const exfat_entry_s &folder, int64_t id, const QString &path) {
        frame_s f{{folder.children.cbegin(), folder.children.cend()}, 0, id, path};
        std::sort(f.entries.begin(), f.entries.end(), [](const exfat_entry_s *a, const exfat_entry_s *b) {
            const int c = a->name.compare(b->name, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a->id < b->id;
        });
        return f;
    };
    QList<frame_s> stack{open(*root, -1, QString())};
    while (!stack.isEmpty()) {
        if (stack.last().next == stack.last().entries.size()) {
            stack.removeLast();
            continue;
        }
        const frame_s &folder = stack.last();
        const exfat_entry_s &e = *folder.entries[folder.next];
        ++stack.last().next;
        rows.append(row_of(e, folder.id, folder.path));
        if (rows.last().condition == condition_doubtful)
            rows.last().reason = reasons_.value(e.id);
        if (e.is_directory())
            stack.append(open(e, e.id, rows.last().path));
    }
    return rows;
}
