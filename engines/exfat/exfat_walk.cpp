/*
 * Walks exFAT directories depth first, live ones before deleted ones, and hands each parsed entry
 * set to caller hooks. walk_root queues the root, and walk_clusters queues found clusters as a
 * deleted directory. Both then run drain, which pops directories, reads each whole, parses its
 * slots into sets placed by volume offset, and queues the subdirectories the hook agrees to enter.
 * The walker's sets of walked first clusters and live-read clusters persist across calls.
 */
#include "engines/exfat/exfat_walk.h"

#include "engines/exfat/exfat_layout.h"

#include <algorithm>

namespace {

// Reads a directory's clusters into one buffer; a failure keeps the clusters read before it.
std::vector<uint8_t> read_directory(const exfat_volume_s &vol, const std::vector<uint32_t> &clusters,
                                    uint64_t length, std::vector<uint64_t> &starts)
{
    std::vector<uint8_t> bytes;
    // Capped to the clusters given, so a short chain is read only as far as it goes. A read
    // failure is ignored, and bytes keeps the pieces delivered before it.
    length = std::min<uint64_t>(length, uint64_t(clusters.size()) * vol.g.cluster_bytes);
    bytes.reserve(size_t(length));
    exfat_read_clusters(vol, clusters, length, length, [&](const uint8_t *p, size_t n) {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    });
    starts.clear();
    // The volume byte offset of each cluster held in bytes, a partial last one included, so a slot
    // index maps to a volume position.
    for (size_t i = 0; i * vol.g.cluster_bytes < bytes.size(); ++i)
        starts.push_back(vol.cluster_offset(clusters[i]));
    return bytes;
}

} // namespace

int exfat_object_clusters(exfat_volume_s &vol, const exfat_set_s &set, bool deleted, std::vector<uint32_t> &out)
{
    // Rounded up: 10000 bytes in 4096-byte clusters is 3.
    const uint64_t count = set.data_length / vol.g.cluster_bytes + (set.data_length % vol.g.cluster_bytes != 0);
    out.clear();
    if (count == 0)
        return exfat_ok;
    const exfat_layout_e layout = set.no_fat_chain ? exfat_contiguous : deleted ? exfat_skip_allocated : exfat_follow_chain;
    const int r = exfat_clusters(vol, set.first_cluster, count, layout, out);
    // A list shorter than the length needs, such as a chain that ended early, becomes
    // exfat_err_chain; the clusters found stay in out.
    return r == exfat_ok && out.size() < count ? exfat_err_chain : r;
}

int exfat_walker_c::walk_root()
{
    const uint64_t max_clusters = exfat_max_directory_bytes / vol_.g.cluster_bytes;
    pending_dir_s root;
    const int r = exfat_clusters(vol_, vol_.g.root_cluster, max_clusters, exfat_follow_chain, root.clusters);
    // A partial root chain is still walked; only a root with no readable cluster fails.
    if (root.clusters.empty())
        return r == exfat_ok ? exfat_err_chain : r;
    root.length = uint64_t(root.clusters.size()) * vol_.g.cluster_bytes;
    // Entered in both sets, so no set naming the root cluster, live or deleted, queues it again.
    walked_.insert(vol_.g.root_cluster);
    walked_live_.insert(vol_.g.root_cluster);
    live_.push_back(std::move(root));
    drain();
    return exfat_ok;
}

void exfat_walker_c::walk_clusters(int64_t id, std::vector<uint32_t> clusters)
{
    const uint64_t max_clusters = exfat_max_directory_bytes / vol_.g.cluster_bytes;
    if (clusters.size() > max_clusters)
        clusters.resize(size_t(max_clusters));
    pending_dir_s dir;
    dir.id = id;
    dir.deleted = true;
    // A folder's first cluster a live file took, read again for the sets left after its data.
    dir.overwritten = !clusters.empty() && vol_.allocated(clusters.front());
    dir.length = uint64_t(clusters.size()) * vol_.g.cluster_bytes;
    dir.clusters = std::move(clusters);
    deleted_.push_back(std::move(dir));
    drain();
}

void exfat_walker_c::drain()
{
    std::vector<uint64_t> starts;
    for (;;) {
        std::vector<pending_dir_s> &stack = live_.empty() ? deleted_ : live_;
        if (stack.empty())
            return;
        if (!hooks_.keep_going()) {
            live_.clear();
            deleted_.clear();
            return;
        }
        const pending_dir_s dir = std::move(stack.back());
        stack.pop_back();
        // A first cluster a live folder reads now is that folder's.
        if (dir.overwritten && !dir.clusters.empty() && live_clusters_.contains(dir.clusters.front()))
            continue;
        const std::vector<uint8_t> bytes = read_directory(vol_, dir.clusters, dir.length, starts);
        // Recorded after the read, for later deleted directories to check against.
        if (!dir.deleted)
            for (uint32_t c : dir.clusters)
                live_clusters_.insert(c);
        if (hooks_.on_directory)
            hooks_.on_directory(dir.id, dir.deleted, dir.clusters, bytes);
        const size_t slot_total = bytes.size() / exfat_entry_bytes;
        const size_t slots_per_cluster = vol_.g.cluster_bytes / exfat_entry_bytes;
        std::vector<pending_dir_s> children;
        for (size_t i = 0; i < slot_total;) {
            // Checked at slot 0 too. On a stop both stacks are emptied, so nothing queued is read.
            if (i % 256 == 0 && !hooks_.keep_going()) {
                live_.clear();
                deleted_.clear();
                return;
            }
            const uint8_t *slot = bytes.data() + i * exfat_entry_bytes;
            // In an overwritten directory an end mark can sit in a live file's data with old sets
            // after it, so the scan goes on.
            if (slot[0] == exfat_type_end && !dir.overwritten)
                break; // nothing was ever written from here on
            exfat_set_s set;
            const uint64_t limit = uint64_t(vol_.g.cluster_count) + 2;
            // taken is the number of slots the set spans, or 0 when no set starts here. limit is
            // one past the highest cluster number.
            int taken = exfat_parse_set(slot, slot_total - i, limit, set);
            // A set whose name entries were lost (cut off where the folder's next cluster is
            // not known, or overwritten) still tells where its data lies.
            if (taken == 0 && !dir.overwritten)
                taken = exfat_parse_cut_set(slot, slot_total - i, limit,
                                            uint64_t(vol_.g.cluster_count) * vol_.g.cluster_bytes, set);
            // Overwritten directories accept only sets whose checksum holds. A rejected slot
            // advances by one, so a set starting in the next slot is still found.
            if (taken == 0 || (dir.overwritten && !set.checksum_ok)) {
                ++i;
                continue;
            }
            exfat_place_s place;
            // One id per 32 bytes of the volume. With 128 slots per cluster, slot 130 is slot 2 of
            // the second cluster, giving (starts[1] + 64) / 32.
            place.id = int64_t((starts[i / slots_per_cluster] + (i % slots_per_cluster) * exfat_entry_bytes)
                               / exfat_entry_bytes);
            place.parent_id = dir.id;
            place.in_deleted_dir = dir.deleted;
            const bool descend = hooks_.on_set(set, place);
            i += size_t(taken);
            const bool deleted = dir.deleted || set.deleted;
            // Deleted children are checked against every queued first cluster, live ones only
            // against live ones. A live folder reusing a deleted folder's first cluster is
            // therefore still walked.
            if (!descend || !(set.attributes & exfat_attr_directory) || set.first_cluster == 0
                || (deleted ? walked_ : walked_live_).contains(set.first_cluster))
                continue;
            walked_.insert(set.first_cluster);
            if (!deleted)
                walked_live_.insert(set.first_cluster);
            pending_dir_s child;
            child.id = place.id;
            child.deleted = deleted;
            child.overwritten = deleted && vol_.allocated(set.first_cluster);
            exfat_set_s capped = set;
            // The length is capped before clusters are counted. A failure in finding them is not
            // checked; the clusters found are read.
            capped.data_length = std::min<uint64_t>(set.data_length, exfat_max_directory_bytes);
            exfat_object_clusters(vol_, capped, child.deleted, child.clusters);
            child.length = capped.data_length;
            children.push_back(std::move(child));
        }
        // Pushed in reverse, so the first subdirectory is read next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            (it->deleted ? deleted_ : live_).push_back(std::move(*it));
    }
}

int exfat_walk(exfat_volume_s &vol, const exfat_walk_hooks_s &hooks)
{
    exfat_walker_c walker(vol, hooks);
    return walker.walk_root();
}
