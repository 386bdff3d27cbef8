#include "engines/exfat/exfat_walk.h"

#include "engines/exfat/exfat_layout.h"

#include <QSet>

#include <algorithm>

namespace {

struct pending_dir_s {
    int64_t id = 0;
    std::vector<uint32_t> clusters;
    uint64_t length = 0;
    bool deleted = false;
};

// Reads a directory into one buffer; a failure keeps the clusters read before it.
std::vector<uint8_t> read_directory(const exfat_volume_s &vol, const pending_dir_s &dir, std::vector<uint64_t> &starts)
{
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> clusters = dir.clusters;
    const uint64_t length = std::min<uint64_t>(dir.length, uint64_t(clusters.size()) * vol.g.cluster_bytes);
    bytes.reserve(size_t(length));
    exfat_read_clusters(vol, clusters, length, length, [&](const uint8_t *p, size_t n) {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    });
    starts.clear();
    for (size_t i = 0; i * vol.g.cluster_bytes < bytes.size(); ++i)
        starts.push_back(vol.cluster_offset(clusters[i]));
    return bytes;
}

} // namespace

int exfat_object_clusters(exfat_volume_s &vol, const exfat_set_s &set, bool deleted, std::vector<uint32_t> &out)
{
    const uint64_t count = set.data_length / vol.g.cluster_bytes + (set.data_length % vol.g.cluster_bytes != 0);
    out.clear();
    if (count == 0)
        return exfat_ok;
    const exfat_layout_e layout = set.no_fat_chain ? exfat_contiguous : deleted ? exfat_skip_allocated : exfat_follow_chain;
    const int r = exfat_clusters(vol, set.first_cluster, count, layout, out);
    return r == exfat_ok && out.size() < count ? exfat_err_chain : r;
}

int exfat_walk(exfat_volume_s &vol, const exfat_walk_hooks_s &hooks)
{
    const uint64_t max_clusters = exfat_max_directory_bytes / vol.g.cluster_bytes;
    pending_dir_s root;
    int r = exfat_clusters(vol, vol.g.root_cluster, max_clusters, exfat_follow_chain, root.clusters);
    if (root.clusters.empty())
        return r == exfat_ok ? exfat_err_chain : r;
    root.length = uint64_t(root.clusters.size()) * vol.g.cluster_bytes;
    QSet<uint32_t> walked{vol.g.root_cluster}; // first clusters of directories read or queued
    std::vector<pending_dir_s> stack;
    stack.push_back(std::move(root));
    std::vector<uint64_t> starts;
    while (!stack.empty()) {
        if (!hooks.keep_going())
            return exfat_ok;
        const pending_dir_s dir = std::move(stack.back());
        stack.pop_back();
        const std::vector<uint8_t> bytes = read_directory(vol, dir, starts);
        const size_t slot_total = bytes.size() / exfat_entry_bytes;
        const size_t slots_per_cluster = vol.g.cluster_bytes / exfat_entry_bytes;
        std::vector<pending_dir_s> children;
        for (size_t i = 0; i < slot_total;) {
            if (i % 256 == 0 && !hooks.keep_going())
                return exfat_ok;
            const uint8_t *slot = bytes.data() + i * exfat_entry_bytes;
            if (slot[0] == exfat_type_end)
                break; // nothing was ever written from here on
            exfat_set_s set;
            const int taken = exfat_parse_set(slot, slot_total - i, uint64_t(vol.g.cluster_count) + 2, set);
            if (taken == 0) {
                ++i;
                continue;
            }
            exfat_place_s place;
            place.id = int64_t((starts[i / slots_per_cluster] + (i % slots_per_cluster) * exfat_entry_bytes)
                               / exfat_entry_bytes);
            place.parent_id = dir.id;
            place.in_deleted_dir = dir.deleted;
            const bool descend = hooks.on_set(set, place);
            i += size_t(taken);
            if (!descend || !(set.attributes & exfat_attr_directory) || set.first_cluster == 0
                || walked.contains(set.first_cluster))
                continue;
            walked.insert(set.first_cluster);
            pending_dir_s child;
            child.id = place.id;
            child.deleted = dir.deleted || set.deleted;
            exfat_set_s capped = set;
            capped.data_length = std::min<uint64_t>(set.data_length, exfat_max_directory_bytes);
            exfat_object_clusters(vol, capped, child.deleted, child.clusters);
            child.length = capped.data_length;
            children.push_back(std::move(child));
        }
        // Pushed in reverse, so the first subdirectory is read next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(std::move(*it));
    }
    return exfat_ok;
}
