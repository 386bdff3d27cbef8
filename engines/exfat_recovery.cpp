/*
 * Builds an index of deleted exFAT files and folders and writes their data back out. run opens the
 * volume by name and passes the source to scan_source, which parses the boot region and walks
 * every entry set through hooks, keeping directories and deleted entries in index_ keyed by place
 * id. finish_index adds a root under key 0 and links entries by parent id; write_file,
 * get_file_path and found_rows then read that index. volume_lock_ guards source_ and volume_
 * between a scan and file writes.
 */
#include "engines/exfat_recovery.h"

#include "engines/exfat/exfat_layout.h"
#include "engines/exfat/exfat_walk.h"
#include "engines/found_index.h"
#include "platform/drives.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lc_exfat, "vorn.exfat", QtWarningMsg)

namespace {

int64_t parent_of(const exfat_entry_s &e) { return e.parent_id; }

// An entry inside a deleted directory is flagged deleted even when its own entry set is intact,
// and a failed set checksum marks it doubtful rather than dropping it.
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
    std::copy(set.name, set.name + set.name_length, e.name);
    return e;
}

// The path is the parent's path, a slash and the name, so the caller must pass the parent's full
// path.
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
    // Overwritten says more about the data than a failed checksum does.
    row.condition = (e.flags & exfat_entry_overwritten) ? condition_overwritten
        : (e.flags & exfat_entry_doubtful)              ? condition_doubtful
                                                        : condition_ok;
    return row;
}

} // namespace

exfat_recovery_c::exfat_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

exfat_recovery_c::~exfat_recovery_c()
{
    // Storing stop_discard first makes keep_going false, so a running walk stops and wait() does
    // not block on a full scan.
    stop_.store(stop_discard);
    wait();
}

void exfat_recovery_c::set_volume(const volume_item_s &volume) { volume_item_ = volume; }

void exfat_recovery_c::reset()
{
    reset_counters();
    index_.clear();
}

void exfat_recovery_c::run()
{
    QString name = volume_item_.volume_name;
    // A trailing backslash is dropped before opening, so "E:\" is opened as "E:".
    if (name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    std::unique_ptr<source_c> source = platform_open_volume(name);
    if (!source)
        qCDebug(lc_exfat, "cannot open %s", qPrintable(name));
    // Called even with a null source, so the index still gets its root and a failed open shows an
    // empty tree.
    scan_source(std::move(source));
}

bool exfat_recovery_c::keep_going() { return wait_while_paused() && stop_.load() == 0; }

void exfat_recovery_c::scan_source(std::unique_ptr<source_c> source)
{
    reset();
    const QMutexLocker lock(&volume_lock_);
    source_ = std::move(source);
    volume_ = exfat_volume_s{};
    // A missing source is treated as an I/O error from the open.
    open_result_ = source_ ? exfat_open(volume_, *source_) : exfat_err_io;
    if (open_result_ != exfat_ok) {
        qCDebug(lc_exfat, "no usable exFAT boot region (%d)", open_result_);
        // Clearing source_ makes any later write_file return -1.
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

    exfat_walk_hooks_s hooks;
    hooks.keep_going = [this] { return keep_going(); };
    hooks.on_set = [this](const exfat_set_s &set, const exfat_place_s &place) {
        // The total is unknown, so progress is scanned/2000 capped at 0.99: 500 sets give 0.25,
        // 3000 give 0.99.
        const int64_t scanned = scanned_.load();
        const double progress = scanned / 2000.0;
        progress_ = progress > 1.0 ? 0.99 : progress;
        scanned_ = scanned + 1;
        const bool directory = set.attributes & exfat_attr_directory;
        const bool deleted = set.deleted || place.in_deleted_dir;
        if (!directory && !deleted)
            return false; // live files are not indexed
        if (index_.contains(place.id))
            return false; // slots read twice through overlapping deleted directories
        exfat_entry_s entry = entry_of(set, place);
        // Cluster 0 means no data; a deleted entry whose first cluster the bitmap shows allocated
        // is marked overwritten.
        if (deleted && set.first_cluster != 0 && volume_.allocated(set.first_cluster))
            entry.flags |= exfat_entry_overwritten;
        qCDebug(lc_exfat, "%s%s %s", deleted ? "deleted " : "", directory ? "directory" : "file",
                qPrintable(entry.name_text()));
        // Live directories are indexed too, so deleted files beneath them have parents to link to.
        index_.insert(place.id, entry);
        ++found_;
        // A deleted directory whose first cluster is in use again holds someone else's data now.
        return directory && !(entry.flags & exfat_entry_overwritten);
    };
    exfat_walk(volume_, hooks);
    finish_index();
}

void exfat_recovery_c::finish_index()
{
    exfat_entry_s root;
    root.attributes = exfat_attr_directory;
    index_.insert(0, root);
    // Key 0 is the root every parent chain ends at.
    link_children(index_, parent_of, [](int64_t key, const exfat_entry_s &) { return key == 0; });
    mark_has_files(index_, parent_of, [](const exfat_entry_s &e) { return !e.is_directory(); });
}

int32_t exfat_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    const auto it = index_.constFind(id);
    // Directories and the root (id 0) have no data to write.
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
    // A layout failure is kept, not returned: the clusters it did find are still read.
    const int layout = exfat_object_clusters(volume_, set, entry.flags & exfat_entry_deleted, clusters);
    if (out.open() != 0)
        return -1;
    uint64_t written = 0;
    // valid_size goes along with size so the reader can tell written bytes from the allocated
    // tail.
    const int r = exfat_read_clusters(volume_, clusters, entry.size, entry.valid_size, [&](const uint8_t *p, size_t n) {
        if (!out.write(p, n))
            return false;
        written += n;
        return true;
    });
    // Returns 0 only when both layout and read succeed; otherwise recover_partial if any bytes
    // reached out, e.g. one cluster written before a read error, else -1.
    if (r == exfat_ok && layout == exfat_ok)
        return 0;
    return written == 0 ? -1 : recover_partial;
}

int32_t exfat_recovery_c::get_file_path(int64_t id, QString &path)
{
    // The path is built by following parent ids up to root 0, starting from the volume's mount
    // point.
    return found_entry_path(index_, id, int64_t(0), volume_item_.mount_point, parent_of,
                            [](const exfat_entry_s &e) { return e.name_text(); }, path);
}

QList<found_row_s> exfat_recovery_c::found_rows()
{
    const auto root = index_.constFind(0);
    if (root == index_.constEnd())
        return {};
    return found_tree_rows(*root, [](const exfat_entry_s *a, const exfat_entry_s *b) {
        const int c = QStringView(a->name).compare(QStringView(b->name), Qt::CaseInsensitive);
        // Names compare case-insensitively; equal names fall back to id so the order is stable.
        return c != 0 ? c < 0 : a->id < b->id;
    }, row_of);
}
