#pragma once
// Depth-first walk of an exFAT directory tree, deleted entry sets and deleted directories
// included, with an explicit stack. Every directory is read whole (at most the format's 256 MiB
// and never more than the source holds) and its sets are handed to the caller in slot order.
// Clusters found elsewhere (free clusters that still hold entries) are read the same way.

#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_volume.h"

#include <QSet>

#include <functional>
#include <vector>

// Where a found set lies and what it was found in.
struct exfat_place_s {
    int64_t id = 0;        // byte offset of the file entry on the volume / 32; the root is 0
    int64_t parent_id = 0; // id of the directory it was read from
    bool in_deleted_dir = false;
};

struct exfat_walk_hooks_s {
    // Before each directory and every 256 slots: false ends the walk (stop, or a pause that
    // ended in a stop).
    std::function<bool()> keep_going;
    // One set; for a directory, true descends into it (once per first cluster).
    std::function<bool(const exfat_set_s &, const exfat_place_s &)> on_set;
    // A directory read: its id, the clusters read and their bytes (optional).
    std::function<void(int64_t id, bool deleted, const std::vector<uint32_t> &clusters,
                       const std::vector<uint8_t> &bytes)>
        on_directory;
};

// Clusters of an object as the walk and the recovery read them: a live chain, NoFatChain runs, or
// for a deleted object (or one below a deleted directory) onward from its first cluster past
// clusters in use. Length caps the count.
int exfat_object_clusters(exfat_volume_s &vol, const exfat_set_s &set, bool deleted, std::vector<uint32_t> &out);

class exfat_walker_c {
public:
    exfat_walker_c(exfat_volume_s &vol, const exfat_walk_hooks_s &hooks) : vol_(vol), hooks_(hooks) {}

    // Walks from the root, live directories first. Returns exfat_ok, or the first failure of
    // reading the root.
    int walk_root();
    // Reads clusters as one deleted directory whose sets belong to folder id, and walks the
    // directories found in it. Slots before the first whole set are passed over.
    void walk_clusters(int64_t id, std::vector<uint32_t> clusters);
    // First clusters of the directories walked so far.
    const QSet<uint32_t> &walked() const { return walked_; }

private:
    struct pending_dir_s {
        int64_t id = 0;
        std::vector<uint32_t> clusters;
        uint64_t length = 0;
        bool deleted = false;
        // A deleted directory whose first cluster a live file took: what that file did not
        // overwrite may still hold sets, so only sets with valid checksums count, past end marks.
        bool overwritten = false;
    };
    void drain();

    exfat_volume_s &vol_;
    const exfat_walk_hooks_s &hooks_;
    QSet<uint32_t> walked_;      // first clusters of the directories queued
    QSet<uint32_t> walked_live_; // of the live ones
    QSet<uint32_t> live_clusters_; // every cluster a live directory was read from
    // Live directories are all read before any deleted one: a deleted folder whose first cluster
    // a live folder took never lists the live folder's entries as its own.
    std::vector<pending_dir_s> live_;
    std::vector<pending_dir_s> deleted_;
};

// Walks from the root. Returns exfat_ok, or the first failure of reading the root.
int exfat_walk(exfat_volume_s &vol, const exfat_walk_hooks_s &hooks);
