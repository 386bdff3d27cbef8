#include "engines/fat/fat_recovery.h"

#include "app/translations.h"
#include "engines/block_claims.h"
#include "engines/fat/fat_names.h"
#include "engines/fat/fat_orphans.h"
#include "engines/fat/fat_whole_check.h"
#include "engines/fat/sector_layer.h"
#include "engines/format_check.h"
#include "engines/found_index.h"
#include "platform/drives.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <vector>

Q_LOGGING_CATEGORY(lc_fat, "vorn.fat", QtWarningMsg)

struct fat_recovery_c::walk_frame_s {
    fat_dir_s dir;
    uint32_t parent = 0;         // key of the directory being read (0 for the root)
    bool in_deleted_dir = false; // the directory is deleted or lies below a deleted one
};

struct fat_recovery_c::walk_state_s {
    QList<walk_frame_s> live;    // live directories still being read
    QList<walk_frame_s> deleted; // deleted ones, read once no live one is left
    QSet<uint32_t> walked;       // first clusters of the directories opened
    QSet<uint32_t> dir_clusters; // every cluster a directory was read from
    std::vector<fat_folder_end_s> ends; // deleted folders as far as their clusters are known
    uint32_t spare_keys = 0;
};

namespace {

bool is_dir(const fat_entry_s &e) { return e.attributes & fat_attr_directory; }
bool is_deleted(const fat_entry_s &e) { return e.attributes & fat_attr_deleted; }

// Binds the volume's own bytes (the handle its caller opened): the volume starts at their sector
// 0 and reads never pass their end.
int bind_fat_volume(const volume_item_s &volume, fat_binding_s &binding)
{
    if (!volume.source || volume.source->size() < fat_sector_bytes)
        return -1;
    binding = fat_binding_s{};
    binding.source = volume.source;
    binding.sector_limit = volume.source->size() / fat_sector_bytes;
    return 0;
}

} // namespace

int64_t fat_time_to_seconds(uint16_t date, uint16_t time)
{
    std::tm tm{};
    tm.tm_year = date / 512 + 1980 - 1900;
    tm.tm_mon = ((date / 32) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = (time / 2048) & 31;
    tm.tm_min = (time / 32) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = 0;
    // mktime would quietly roll month 0 or 13, day 0 or 25:61 into other dates.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return 0;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

fat_recovery_c::fat_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

fat_recovery_c::~fat_recovery_c()
{
    stop_.store(stop_discard);
    wait();
}

void fat_recovery_c::set_volume(const volume_item_s &volume)
{
    volume_ = volume;
    // Read here, on the caller's thread: the scan thread must not touch the texts.
    code_page_ = fat_code_page_for_language(current_language);
    orphans_name_ = orphans_folder_name();
    const auto lost = translations.find("recovery_lost_folder");
    lost_folder_name_ = lost != translations.end() && lost->second.contains(QLatin1String("%1"))
        ? lost->second
        : QStringLiteral("Folder %1");
}

void fat_recovery_c::reset()
{
    reset_counters();
    index_.clear();
    reasons_.clear();
    fat_ = fat_volume_s{}; // lets go of the volume's handle; a scan binds it again
}

void fat_recovery_c::run()
{
    reset();
    fat_binding_s binding;
    if (bind_fat_volume(volume_, binding) == 0) {
        scan_bound(binding);
    } else {
        fat_ = fat_volume_s{}; // recover_file must not read a volume bound earlier
        finish_index();
    }
}

void fat_recovery_c::scan_bound(const fat_binding_s &binding)
{
    reset();
    fat_set_code_page(code_page_);
    f_mount(fat_, binding);
    used_.clear();
    if (fat_mount_if_needed(fat_) == fr_ok)
        fat_read_usage(fat_, used_);
    qCDebug(lc_fat, "Start Fat Scan.");
    walk(0);
    finish_index();
}


// Depth first, entries in directory order, with explicit stacks: a deep or looping directory
// structure cannot overflow the thread's stack. Live directories are all walked before any
// deleted one, so a live directory is never hidden behind a deleted entry that claimed its
// cluster first, and a deleted directory never lists the live entries of a cluster reused.
// Then the free clusters that hold entries are read: they carry on deleted folders.
void fat_recovery_c::walk(uint32_t root_parent)
{
    walk_state_s state;
    state.live.emplaceBack();
    if (f_opendir(fat_, state.live.last().dir, u"/") != fr_ok) {
        qCDebug(lc_fat, "f_opendir failed 1.");
        return;
    }
    state.live.last().parent = root_parent;
    state.walked.insert(0);
    drain(state);
    search_orphans(state);
}

void fat_recovery_c::drain(walk_state_s &state)
{
    while (stop_.load() == 0) {
        QList<walk_frame_s> &stack = state.live.isEmpty() ? state.deleted : state.live;
        if (stack.isEmpty())
            break;
        if (!wait_while_paused())
            return;
        const int64_t scanned = scanned_.load();
        const double progress = scanned / 2000.0;
        progress_ = progress > 1.0 ? 0.99 : progress;
        scanned_ = scanned + 1;
        qCDebug(lc_fat, "file count:%d", static_cast<int>(scanned + 1));

        fat_info_s info;
        walk_frame_s &top = stack.last();
        if (f_readdir(top.dir, &info) != fr_ok) {
            qCDebug(lc_fat, "f_readdir failed 1.");
            finish_frame(state, stack.takeLast());
            continue;
        }
        if (info.short_name[0] == 0) {
            finish_frame(state, stack.takeLast());
            continue;
        }
        const uint32_t parent = top.parent;
        const bool in_deleted_dir = top.in_deleted_dir;
        take_entry(info, parent, in_deleted_dir, state);
    }
}

// Remembers the clusters a directory was read from, and where a deleted one ends as far as is
// known: a later cluster of it can only be found among the free ones.
void fat_recovery_c::finish_frame(walk_state_s &state, const walk_frame_s &frame)
{
    for (uint32_t c : frame.dir.chain)
        state.dir_clusters.insert(c);
    if (!frame.dir.deleted_dir || frame.dir.chain.empty())
        return;
    fat_folder_end_s end;
    end.key = frame.parent;
    if (fat_summarise_cluster(fat_, frame.dir.chain.back(), end.last) == fr_ok)
        state.ends.push_back(end);
}

// A cluster a live file owns now: its FAT entry is nonzero (an unreadable FAT counts as in use).
bool fat_recovery_c::cluster_in_use(uint32_t cluster) const
{
    return cluster < used_.size() ? bool(used_[cluster]) : true;
}

// Whether a live file owns a cluster the reader takes for a deleted file now. It reads the first
// cluster and then only clusters the FAT leaves free (as the allocator laid the file out around
// the live ones), so only the first cluster can be another file's.
bool fat_recovery_c::span_in_use(uint32_t first, uint32_t) const
{
    return first >= 2 && first < fat_.fat_entries && cluster_in_use(first);
}

std::vector<fat_recovery_c::cluster_run_s> fat_recovery_c::free_runs() const
{
    std::vector<cluster_run_s> runs;
    const uint32_t end = std::min<uint32_t>(fat_.fat_entries, uint32_t(used_.size()));
    for (uint32_t c = 2; c < end;) {
        if (used_[c]) {
            ++c;
            continue;
        }
        uint32_t n = 0;
        while (c + n < end && !used_[c + n])
            ++n;
        runs.push_back({c, n});
        c += n;
    }
    return runs;
}

void fat_recovery_c::reader_span(const std::vector<cluster_run_s> &free, uint32_t first, uint64_t count,
                                 std::vector<cluster_run_s> &out) const
{
    out.clear();
    if (count == 0 || first < 2 || first >= fat_.fat_entries)
        return;
    out.push_back({first, 1});
    uint64_t left = count - 1;
    // The free clusters after the first, wrapping round to cluster 2 at the end, each at most once.
    uint64_t looked = 0;
    const uint64_t most = fat_.fat_entries - 2;
    uint32_t from = first + 1;
    auto run = std::lower_bound(free.begin(), free.end(), from,
                                [](const cluster_run_s &r, uint32_t c) { return r.first + r.count <= c; });
    bool wrapped = false;
    while (left > 0 && looked < most) {
        if (run == free.end()) {
            if (wrapped)
                break;
            wrapped = true;
            run = free.begin();
            from = 2;
            continue;
        }
        const uint32_t start = std::max(from, run->first);
        if (wrapped && start >= first)
            break; // round to the first cluster again
        uint32_t n = uint32_t(std::min<uint64_t>(left, run->first + run->count - start));
        if (wrapped)
            n = std::min(n, first - start);
        if (n == 0)
            break;
        if (out.back().first + out.back().count == start)
            out.back().count += n;
        else
            out.push_back({start, n});
        left -= n;
        looked += n;
        from = start + n;
        ++run;
    }
}

// Of two removed entries that name one folder, which one is its last place: 1 the first, -1 the
// second, 0 when the evidence on disk does not tell. The folder's ".." names its last parent; where
// both entries lie in that parent (a rename), the one written later has the newer times.
int fat_recovery_c::current_of_two(const fat_entry_s &first, const fat_entry_s &second)
{
    uint32_t parent = 0;
    if (!fat_dotdot_of(fat_, first.data_cluster, parent))
        return 0;
    auto parent_cluster = [this](const fat_entry_s &e) -> int64_t {
        if (e.parent_cluster == 0)
            return 0;
        const auto p = index_.constFind(e.parent_cluster);
        return p == index_.constEnd() ? -1 : int64_t(p->data_cluster);
    };
    const bool a = parent_cluster(first) == parent, b = parent_cluster(second) == parent;
    if (a != b)
        return a ? 1 : -1;
    if (a && first.modified_time != second.modified_time)
        return first.modified_time > second.modified_time ? 1 : -1;
    return 0;
}

void fat_recovery_c::take_entry(const fat_info_s &info, uint32_t parent, bool in_deleted_dir, walk_state_s &state)
{
    if (info.short_name[0] == u'.' || (info.first_cluster == 0 && (info.attributes & fat_attr_directory)))
        return;
    uint8_t attributes = info.attributes;
    // A live entry inside a deleted directory is as gone from the user's view as the directory.
    if (in_deleted_dir)
        attributes |= fat_attr_deleted;

    fat_entry_s n;
    n.first_cluster = info.first_cluster;
    n.data_cluster = info.first_cluster;
    n.parent_cluster = parent;
    n.size = info.size;
    n.modified_time = fat_time_to_seconds(info.write_date, info.write_time);
    n.created_time = fat_time_to_seconds(info.create_date, info.create_time);
    n.attributes = attributes;
    n.in_deleted_dir = in_deleted_dir ? 1 : 0;
    const char16_t *source = info.long_name[0] ? info.long_name : info.short_name;
    const size_t room = info.long_name[0] ? std::size(info.long_name) : std::size(info.short_name);
    n.name = QString::fromUtf16(source, qsizetype(std::find(source, source + std::min<size_t>(room, 259), u'\0') - source));
    // The slot's own deletion mark took the first character and no long name gave it back.
    n.name_lost = (info.attributes & fat_attr_removed) && !info.long_name[0] && info.short_name[0] == u'#';
    const bool live_dir = is_dir(n) && !is_deleted(n);
    if ((attributes & fat_attr_deleted) && n.data_cluster != 0 &&
        (is_dir(n) ? cluster_in_use(n.data_cluster) : span_in_use(n.data_cluster, n.size)))
        n.condition = condition_overwritten;

    if (n.data_cluster == 0) {
        // An empty file has no cluster to be keyed by.
        n.first_cluster = fat_spare_key_base + state.spare_keys++;
        index_.insert(n.first_cluster, n);
        ++found_;
        return;
    }
    uint32_t key = n.first_cluster;
    auto it = index_.find(key);
    if (it != index_.end()) {
        const fat_entry_s &e = it.value();
        const bool e_live_dir = is_dir(e) && !is_deleted(e);
        if (live_dir && e_live_dir)
            return; // the same directory met again (a loop): it is walked once
        // Which claimant keeps the cluster's own key; the other one is kept too, under a spare key.
        bool replace = false;
        // Two removed entries of one folder: it was moved or renamed (the old entry marked
        // removed), then removed. Its own ".." names the parent it had last; the entry there is
        // the current one and takes the key with what was read below it.
        const int current = is_dir(n) && is_dir(e) && is_deleted(n) && is_deleted(e) ? current_of_two(e, n) : 0;
        if (current) {
            const uint32_t spare = fat_spare_key_base + state.spare_keys++;
            fat_entry_s older = current > 0 ? n : e;
            older.first_cluster = spare;
            index_.insert(spare, older);
            if (current < 0)
                index_[key] = n;
            ++found_;
            return;
        }
        if (!e.in_deleted_dir && n.in_deleted_dir)
            replace = false;
        else if (!is_dir(n))
            replace = !e_live_dir && n.created_time > e.created_time;
        else if (is_deleted(n))
            replace = !e_live_dir && n.created_time > e.created_time;
        else
            replace = true;
        // A walked directory keeps its key: its children and pending reads name it.
        if (replace && state.walked.contains(key))
            replace = false;
        const uint32_t spare = fat_spare_key_base + state.spare_keys++;
        if (replace) {
            fat_entry_s moved = e;
            moved.first_cluster = spare;
            for (QList<walk_frame_s> *stack : {&state.live, &state.deleted})
                for (walk_frame_s &f : *stack)
                    if (f.parent == key)
                        f.parent = spare;
            for (fat_folder_end_s &end : state.ends)
                if (end.key == key)
                    end.key = spare;
            index_.insert(spare, moved);
            index_[key] = n;
        } else {
            key = spare;
            n.first_cluster = spare;
            index_.insert(key, n);
        }
    } else {
        index_.insert(key, n);
    }
    ++found_;

    if (!is_dir(n) || state.walked.contains(n.data_cluster))
        return;
    // A deleted directory whose first cluster a live file took holds that file's bytes now, or
    // a free first cluster holds a deleted file's: its later clusters may still hold entries.
    if (!live_dir && (n.condition == condition_overwritten || !fat_plausible_dir_cluster(fat_, n.data_cluster))) {
        fat_folder_end_s end;
        end.key = key;
        end.unknown = true;
        end.last.cluster = n.data_cluster;
        state.ends.push_back(end);
        return;
    }
    walk_frame_s child;
    if (f_opendir(fat_, child.dir, u"/") != fr_ok) {
        qCDebug(lc_fat, "f_opendir failed 2.");
        return;
    }
    child.dir.deleted_dir = !live_dir;
    fat_dir_open_cluster(child.dir, n.data_cluster);
    child.parent = key;
    child.in_deleted_dir = !live_dir;
    state.walked.insert(n.data_cluster);
    (live_dir ? state.live : state.deleted).append(child);
}

// The free clusters no directory was read from whose first sector holds directory entries.
// Only that sector is read per cluster (small clusters in runs), with progress, pause and stop.
std::vector<uint32_t> fat_recovery_c::find_dir_clusters(const walk_state_s &state)
{
    std::vector<uint32_t> found;
    const uint32_t end = std::min<uint32_t>(fat_.fat_entries, uint32_t(used_.size()));
    if (end <= 2 || fat_.cluster_size == 0)
        return found;
    const double start_progress = std::min(progress_.load(), 0.99);
    // Clusters of up to 8 sectors are read in runs of whole clusters (fewer, larger reads cost
    // less than a read per cluster); larger ones by their first sector alone.
    const uint32_t run_limit = fat_.cluster_size <= 8 ? sector_transfer_bytes / fat_sector_bytes / fat_.cluster_size : 1;
    std::vector<uint8_t> buf(sector_transfer_bytes);
    uint32_t c = 2;
    uint32_t steps = 0;
    while (c < end) {
        if ((steps++ & 255) == 0) {
            if (stop_.load() != 0 || !wait_while_paused())
                return found;
            progress_ = start_progress + (0.99 - start_progress) * (double(c) / end);
        }
        if (used_[c] || state.dir_clusters.contains(c)) {
            ++c;
            continue;
        }
        uint32_t run = 1;
        while (run < run_limit && c + run < end && !used_[c + run] && !state.dir_clusters.contains(c + run))
            ++run;
        const uint32_t sectors = run_limit > 1 ? run * fat_.cluster_size : 1;
        if (fat_read_sectors(fat_, buf.data(), fat_cluster_sector(fat_, c), sectors) == fr_ok) {
            for (uint32_t i = 0; i < run; ++i) {
                const uint8_t *first = buf.data() + (run_limit > 1 ? size_t(i) * fat_.cluster_size * fat_sector_bytes : 0);
                if (fat_dir_sector_evidence(fat_, first))
                    found.push_back(c + i);
            }
        }
        c += run;
    }
    progress_ = 0.99;
    return found;
}

// A deleted directory read from cluster start on, then over planned; entries before slot skip
// only lend their long names.
bool fat_recovery_c::open_deleted_frame(walk_state_s &state, uint32_t key, uint32_t start,
                                        std::vector<uint32_t> planned, uint16_t skip)
{
    walk_frame_s frame;
    if (f_opendir(fat_, frame.dir, u"/") != fr_ok)
        return false;
    frame.dir.deleted_dir = true;
    frame.dir.planned = std::move(planned);
    frame.dir.skip_slots = skip;
    if (fat_dir_open_cluster(frame.dir, start) != fr_ok)
        return false;
    frame.parent = key;
    frame.in_deleted_dir = true;
    state.deleted.append(frame);
    return true;
}

uint32_t fat_recovery_c::orphans_folder()
{
    if (!index_.contains(fat_orphans_key)) {
        fat_entry_s folder;
        folder.first_cluster = fat_orphans_key;
        folder.attributes = fat_attr_directory | fat_attr_deleted;
        folder.in_deleted_dir = 1;
        folder.name = orphans_name_.left(259);
        index_.insert(fat_orphans_key, folder);
    }
    return fat_orphans_key;
}

// Free clusters that hold entries carry on deleted folders whose chains are gone. Each goes
// back to its folder where one folder alone fits (a long name running on into it, or the
// allocator's order); a cluster that begins a folder ("." and "..") whose entry is lost becomes
// a folder of its own; the rest are read into the orphans folder. Reading them can find more
// deleted folders, so this goes round until nothing changes.
void fat_recovery_c::search_orphans(walk_state_s &state)
{
    if (stop_.load() != 0 || used_.empty())
        return;
    const std::vector<uint32_t> candidates = find_dir_clusters(state);
    QHash<uint32_t, fat_cluster_summary_s> summaries;
    QSet<uint32_t> placed_once; // a cluster is given to a folder once, whether it could be read or not
    const uint16_t cluster_slots = static_cast<uint16_t>(std::min<uint32_t>(fat_.cluster_size * 16u, 0xFFFF));
    // Folders found in the clusters read can take further clusters in the next round; after a
    // few rounds (deeply nested lost folders) whatever is left goes to the orphans folder.
    constexpr int max_rounds = 16;
    for (int round = 0; stop_.load() == 0; ++round) {
        std::vector<fat_cluster_summary_s> open;
        for (uint32_t c : candidates) {
            if (state.dir_clusters.contains(c))
                continue;
            auto it = summaries.find(c);
            if (it == summaries.end()) {
                fat_cluster_summary_s sum;
                fat_summarise_cluster(fat_, c, sum);
                it = summaries.insert(c, sum);
            }
            if (it->readable)
                open.push_back(*it);
        }
        if (open.empty())
            break;
        std::vector<fat_cluster_summary_s> placeable;
        for (const fat_cluster_summary_s &c : open)
            if (!placed_once.contains(c.cluster) && round < max_rounds)
                placeable.push_back(c);
        std::vector<fat_folder_end_s> ends = state.ends;
        std::vector<int> placed;
        fat_place_clusters(ends, placeable, placed);
        // Each folder that was carried on is read again from its last known cluster.
        QHash<int, std::vector<uint32_t>> plans;
        for (size_t i = 0; i < placeable.size(); ++i) {
            if (placed[i] >= 0) {
                plans[placed[i]].push_back(placeable[i].cluster);
                placed_once.insert(placeable[i].cluster);
            }
        }
        bool progressed = false;
        for (auto it = plans.constBegin(); it != plans.constEnd(); ++it) {
            const fat_folder_end_s &end = state.ends[size_t(it.key())];
            std::vector<uint32_t> planned = it.value();
            uint32_t start = end.last.cluster;
            uint16_t skip = cluster_slots;
            if (end.unknown) {
                start = planned.front();
                planned.erase(planned.begin());
                skip = 0;
            }
            if (open_deleted_frame(state, end.key, start, std::move(planned), skip))
                progressed = true;
        }
        if (progressed) {
            std::vector<fat_folder_end_s> left;
            for (size_t e = 0; e < state.ends.size(); ++e)
                if (!plans.contains(int(e)))
                    left.push_back(state.ends[e]);
            state.ends = std::move(left);
            drain(state);
            continue;
        }
        // Nothing more can be placed: folders whose entry is lost come next, then the rest.
        for (const fat_cluster_summary_s &c : open) {
            if (!c.has_dot || state.walked.contains(c.cluster) || round >= max_rounds)
                continue;
            fat_entry_s folder;
            folder.first_cluster = c.cluster;
            folder.data_cluster = c.cluster;
            // ".." names the parent's first cluster, 0 for the root.
            auto parent = index_.constFind(c.dotdot);
            folder.parent_cluster = c.dotdot == 0 || (parent != index_.constEnd() && is_dir(*parent)) ? c.dotdot : orphans_folder();
            folder.attributes = fat_attr_directory | fat_attr_deleted;
            folder.in_deleted_dir = 1;
            folder.name = lost_folder_name_.arg(c.cluster);
            uint32_t key = c.cluster;
            if (index_.contains(key))
                key = folder.first_cluster = fat_spare_key_base + state.spare_keys++;
            index_.insert(key, folder);
            ++found_;
            state.walked.insert(c.cluster);
            if (open_deleted_frame(state, key, c.cluster, {}, 0))
                progressed = true;
        }
        if (progressed) {
            drain(state);
            continue;
        }
        // The rest, in the orphans folder; a cluster that carries on the long name left open at
        // the end of the one before is read with it.
        const uint32_t orphans = orphans_folder();
        for (size_t i = 0; i < open.size() && stop_.load() == 0;) {
            std::vector<uint32_t> planned;
            size_t j = i + 1;
            while (j < open.size() && fat_long_name_runs_on(open[j - 1], open[j]))
                planned.push_back(open[j++].cluster);
            open_deleted_frame(state, orphans, open[i].cluster, std::move(planned), 0);
            i = j;
        }
        drain(state);
        break;
    }
}

// Deleted files whose clusters a file or folder deleted later may have taken: their spans
// (guessed from the first cluster on, the chain being freed) overlap. Which wrote last is not
// known for certain from the entries, so both are doubtful, unless the older one's span is a
// guess and the newer one's a single cluster (the older lost it either way: overwritten).
void fat_recovery_c::mark_overlapping_spans()
{
    const uint64_t cluster_bytes = uint64_t(fat_.cluster_size) * fat_sector_bytes;
    if (cluster_bytes == 0 || fat_.fat_entries <= 2)
        return;
    std::vector<block_claim_s> claims;
    // Each span as the reader reads it: the first cluster, then the free ones after it, round the
    // volume's end.
    const std::vector<cluster_run_s> free = free_runs();
    std::vector<cluster_run_s> span;
    for (auto it = index_.cbegin(); it != index_.cend(); ++it) {
        const fat_entry_s &e = it.value();
        if (!is_deleted(e) || e.data_cluster < 2 || e.data_cluster >= fat_.fat_entries)
            continue;
        uint64_t count = is_dir(e) || e.size == 0 ? 1 : (e.size + cluster_bytes - 1) / cluster_bytes;
        count = std::min<uint64_t>(count, fat_.fat_entries - 2);
        reader_span(free, e.data_cluster, count, span);
        const uint64_t when = uint64_t(std::max<int64_t>({e.modified_time, e.created_time, 0}));
        for (const cluster_run_s &r : span)
            claims.push_back({r.first, r.count, UINT64_MAX - when, int64_t(it.key()), is_dir(e), count > 1});
    }
    for (const block_claim_loss_s &loss : block_claims_lost(std::move(claims))) {
        auto e = index_.find(uint32_t(loss.id));
        if (e == index_.end() || is_dir(*e) || e->condition == condition_overwritten)
            continue;
        e->condition = loss.sure ? condition_overwritten : condition_doubtful;
    }
}

// A deleted file whose clusters from the first on (as it would lie had nothing stood in its way)
// meet live clusters: the reader passes over them, as the allocator passed over clusters that
// were in use when the file was written. That holds for a cluster whose live owner is as old as
// the file or older; one that a newer file, or a chain no entry owns, holds now was most likely
// the deleted file's own, taken since: the file's bytes read past it are not its own.
void fat_recovery_c::mark_taken_since()
{
    const uint64_t cluster_bytes = uint64_t(fat_.cluster_size) * fat_sector_bytes;
    if (cluster_bytes == 0 || fat_.fat_entries <= 2)
        return;
    constexpr size_t max_per_file = 64; // enough to judge a file by
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> passed; // file key, live clusters met
    std::unordered_map<uint32_t, int64_t> owner_time;                // live cluster met -> owner's time
    for (auto it = index_.cbegin(); it != index_.cend(); ++it) {
        const fat_entry_s &e = it.value();
        if (!is_deleted(e) || is_dir(e) || e.condition != condition_ok || e.data_cluster < 2 ||
            e.data_cluster >= fat_.fat_entries || e.size == 0)
            continue;
        const uint64_t count = std::min<uint64_t>((e.size + cluster_bytes - 1) / cluster_bytes, fat_.fat_entries - 2);
        std::vector<uint32_t> met;
        uint32_t c = e.data_cluster;
        for (uint64_t i = 0; i < count && met.size() < max_per_file; ++i) {
            if (cluster_in_use(c)) {
                met.push_back(c);
                owner_time.emplace(c, -1);
            }
            if (++c >= fat_.fat_entries)
                c = 2;
        }
        if (!met.empty())
            passed.emplace_back(it.key(), std::move(met));
    }
    if (passed.empty())
        return;
    // The owners of those clusters: every live chain followed once.
    std::vector<bool> visited(fat_.fat_entries, false);
    auto follow = [&](uint32_t c, int64_t when) {
        for (uint64_t steps = 0; c >= 2 && c < fat_.fat_entries && !visited[c] && steps < fat_.fat_entries; ++steps) {
            visited[c] = true;
            if (auto o = owner_time.find(c); o != owner_time.end())
                o->second = when;
            c = fat_get_entry(fat_, c);
        }
    };
    if (fat_.fat_type == fat_32)
        follow(uint32_t(fat_.root_start), 0); // the root folder is as old as the volume
    for (auto it = index_.cbegin(); it != index_.cend() && stop_.load() == 0; ++it)
        if (!is_deleted(it.value()) && it->data_cluster >= 2)
            follow(it->data_cluster, std::max<int64_t>({it->modified_time, it->created_time, 0}));
    for (const auto &[key, met] : passed) {
        auto e = index_.find(key);
        const int64_t when = std::max<int64_t>({e->modified_time, e->created_time, 0});
        for (const uint32_t c : met) {
            const int64_t owner = owner_time[c];
            if (owner < 0 || owner > when) {
                e->condition = condition_overwritten;
                break;
            }
        }
    }
}

void fat_recovery_c::finish_index()
{
    mark_taken_since();
    mark_overlapping_spans();
    mark_unwhole();
    // Whole, but under a name whose first letter was made up.
    for (fat_entry_s &e : index_)
        if (e.name_lost && e.condition == condition_ok)
            e.condition = condition_name_incomplete;
    fat_entry_s root;
    root.attributes = fat_attr_directory;
    index_.insert(0, root);
    auto parent_of = [](const fat_entry_s &e) { return e.parent_cluster; };
    link_children(index_, parent_of,
                  [](uint32_t key, const fat_entry_s &e) { return key == 0 && e.parent_cluster == 0; });
    mark_has_files(index_, parent_of, [](const fat_entry_s &e) { return !is_dir(e); });
}

namespace {

// Reads a found file's data with mode, handing each piece to sink. fr_ok, or the read's failure
// (what was read before it was handed on).
template <typename Sink>
int read_entry(fat_volume_s &vol, const fat_entry_s &entry, fat_read_mode_e mode, uint64_t &read, Sink sink)
{
    fat_file_s file;
    fat_file_setup(file, vol, entry.data_cluster, entry.size);
    // Large pieces: clusters that follow each other are read in one request.
    std::vector<uint8_t> buf(sector_transfer_bytes);
    read = 0;
    for (;;) {
        uint32_t got = 0;
        const int r = f_read(file, buf.data(), uint32_t(buf.size()), got, mode);
        if (got && !sink(buf.data(), got))
            return fr_disk_err;
        read += got;
        if (r != fr_ok)
            return r;
        if (got == 0)
            return fr_ok;
    }
}

constexpr uint32_t max_checked_size = 64 * 1024 * 1024;

} // namespace

// Deleted files listed whole whose bytes, read either way the reader may read them (the free
// clusters onward, or contiguous), fail the structure their kind promises, or hold only zeros
// both ways, are doubtful: another file's bytes lie there, or the clusters were zeroed since. Files up to max_checked_size bytes.
void fat_recovery_c::mark_unwhole()
{
    QByteArray bytes;
    auto keep = [&bytes](const uint8_t *p, uint32_t n) {
        bytes.append(reinterpret_cast<const char *>(p), n);
        return true;
    };
    for (auto it = index_.begin(); it != index_.end() && stop_.load() == 0; ++it) {
        fat_entry_s &e = it.value();
        if (!is_deleted(e) || is_dir(e) || e.condition != condition_ok || e.size == 0 || e.size > max_checked_size)
            continue;
        const carve_format_c *format = format_for_name(e.name);
        bool broken = true, zeros = true;
        for (const fat_read_mode_e mode : {fat_read_free, fat_read_contiguous}) {
            bytes.clear();
            uint64_t read = 0;
            if (read_entry(fat_, e, mode, read, keep) != fr_ok || uint64_t(bytes.size()) != e.size)
                continue;
            const memory_source_c source(bytes);
            zeros = zeros && format_all_zeros(source, {{0, e.size}}, e.size);
            if (!format || format_check_pieces(*format, source, {{0, e.size}}, e.size) != format_broken) {
                broken = false;
                if (!zeros)
                    break;
            }
        }
        if (format && broken) {
            e.condition = condition_doubtful;
            reasons_.insert(it.key(), format_broken_reason(*format));
        } else if (zeros && !broken) {
            e.condition = condition_doubtful;
            reasons_.insert(it.key(), format_zeros_reason());
        }
    }
}

int32_t fat_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    auto it = index_.constFind(static_cast<uint32_t>(id));
    if (it == index_.constEnd())
        return -1;
    const fat_entry_s &entry = it.value();
    if (out.open() != 0)
        return -1;
    const bool deleted = entry.attributes & fat_attr_deleted;
    const QString name = entry.name_text();
    uint64_t written = 0;
    int r = fr_ok;
    // Clusters live files own cannot be this file's, so they are skipped first; but when a live
    // file took the first cluster, the space was reused after the deletion: that file's clusters
    // stand in the places of this one's, and the clusters that survive are still at theirs.
    // Other live files' clusters are passed over as the allocator passed over them; the plain
    // contiguous reading comes second.
    const bool reused = deleted && cluster_in_use(entry.data_cluster);
    const fat_read_mode_e first_mode = reused ? fat_read_reused : fat_read_free;
    const fat_read_mode_e second_mode = fat_read_contiguous;
    if (deleted && entry.size <= max_checked_size && fat_has_whole_check(name)) {
        // Where the first reading does not give a whole file and the other one does, that one
        // is kept.
        QByteArray bytes;
        auto keep = [&bytes](const uint8_t *p, uint32_t n) {
            bytes.append(reinterpret_cast<const char *>(p), n);
            return true;
        };
        uint64_t read = 0;
        r = read_entry(fat_, entry, first_mode, read, keep);
        if (fat_check_whole(name, bytes) != whole_yes) {
            QByteArray skipping;
            std::swap(skipping, bytes);
            const int r_skipping = r;
            r = read_entry(fat_, entry, second_mode, read, keep);
            if (fat_check_whole(name, bytes) != whole_yes) {
                bytes = std::move(skipping);
                r = r_skipping;
            }
        }
        written = out.write(bytes.constData(), uint64_t(bytes.size())) ? uint64_t(bytes.size()) : 0;
        if (written != uint64_t(bytes.size()))
            r = fr_disk_err;
    } else {
        uint64_t read = 0;
        r = read_entry(fat_, entry, deleted ? first_mode : fat_read_chain, read,
                       [&out, &written](const uint8_t *p, uint32_t n) {
                           if (!out.write(p, n))
                               return false;
                           written += n;
                           return true;
                       });
    }
    if (r == fr_ok)
        return 0;
    return written == 0 ? -1 : recover_partial;
}

int32_t fat_recovery_c::get_file_path(int64_t id, QString &path)
{
    return found_entry_path(
        index_, static_cast<uint32_t>(id), uint32_t(0), volume_.mount_point,
        [](const fat_entry_s &e) { return e.parent_cluster; },
        [](const fat_entry_s &e) { return e.name_text(); }, path);
}

QList<found_row_s> fat_recovery_c::found_rows()
{
    QList<found_row_s> rows;
    auto root = index_.constFind(0);
    if (root == index_.constEnd())
        return rows;
    struct pending_s {
        const fat_entry_s *entry;
        int64_t parent_id;
        QString parent_path;
    };
    auto sorted = [](const QList<fat_entry_s *> &children) {
        QList<const fat_entry_s *> list(children.begin(), children.end());
        std::sort(list.begin(), list.end(), [](const fat_entry_s *a, const fat_entry_s *b) {
            const int c = a->name.compare(b->name, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a->first_cluster < b->first_cluster;
        });
        return list;
    };
    QList<pending_s> stack;
    const auto top = sorted(root->children);
    for (auto i = top.size() - 1; i >= 0; --i)
        stack.append({top[i], -1, QString()});
    QSet<uint32_t> seen;
    while (!stack.isEmpty()) {
        const pending_s p = stack.takeLast();
        if (seen.contains(p.entry->first_cluster))
            continue;
        seen.insert(p.entry->first_cluster);
        found_row_s row;
        row.id = p.entry->first_cluster;
        row.parent_id = p.parent_id;
        row.name = p.entry->name_text();
        row.path = p.parent_path + QLatin1Char('/') + row.name;
        row.size = p.entry->size;
        row.modified_time = p.entry->modified_time;
        row.created_time = p.entry->created_time;
        row.directory = is_dir(*p.entry);
        row.deleted = is_deleted(*p.entry);
        row.condition = static_cast<found_condition_e>(p.entry->condition);
        if (row.condition == condition_doubtful)
            row.reason = reasons_.value(p.entry->first_cluster);
        rows.append(row);
        const auto children = sorted(p.entry->children);
        for (auto i = children.size() - 1; i >= 0; --i)
            stack.append({children[i], row.id, row.path});
    }
    return rows;
}
