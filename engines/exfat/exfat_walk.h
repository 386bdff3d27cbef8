#pragma once
// Depth-first walk of an exFAT directory tree, deleted entry sets and deleted directories
// included, with an explicit stack. Every directory is read whole (at most the format's 256 MiB
// and never more than the source holds) and its sets are handed to the caller in slot order.

#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_volume.h"

#include <functional>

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
};

// Clusters of an object as the walk and the recovery read them: a live chain, NoFatChain runs, or
// for a deleted object (or one below a deleted directory) onward from its first cluster past
// clusters in use. Length caps the count.
int exfat_object_clusters(exfat_volume_s &vol, const exfat_set_s &set, bool deleted, std::vector<uint32_t> &out);

// Walks from the root. Returns exfat_ok, or the first failure of reading the root.
int exfat_walk(exfat_volume_s &vol, const exfat_walk_hooks_s &hooks);
