#pragma once
// Directory clusters the walk never reached: a deleted folder's FAT chain is gone, so the
// clusters it grew into later (wherever the allocator stood then) are found among the free
// clusters by their entries, then given back to their folder where the evidence allows.

#include "engines/fat/fat_volume.h"

#include <cstdint>
#include <vector>

// Whether a cluster's first sector holds directory entries: every slot up to the end mark is
// a long-name piece or a short entry with a valid name, attributes, size and first cluster, and
// at least one short entry carries a valid date. File data almost never passes.
bool fat_dir_sector_evidence(const fat_volume_s &vol, const uint8_t *sector);

// What one directory cluster tells about where it belongs (all of it read).
struct fat_cluster_summary_s {
    uint32_t cluster = 0;
    bool readable = false;
    bool open = false;          // no end mark: the folder may go on in another cluster
    bool has_dot = false;       // begins with "." and "..": the first cluster of a folder
    uint32_t dotdot = 0;        // the parent's first cluster in "..", 0 for the root
    uint32_t first_file = 0;    // first cluster of the first entry (in slot order) that has one
    uint32_t last_file = 0;     // first cluster of the last entry that has one
    int lead_pieces = 0;        // long-name pieces before the first short entry
    bool lead_complete = false; // they make the first short entry's whole long name
    uint8_t lead_sum = 0;       // their checksum
    uint8_t first_short[11] = {}; // the first short entry's name bytes
    bool has_short = false;
    int tail_pieces = 0;        // long-name pieces after the last short entry, up to the cluster end
    uint8_t tail_sum = 0;
};

int fat_summarise_cluster(fat_volume_s &vol, uint32_t cluster, fat_cluster_summary_s &out);

// Whether cluster b carries on the long name left unfinished at the end of cluster a.
bool fat_long_name_runs_on(const fat_cluster_summary_s &a, const fat_cluster_summary_s &b);

// The end of a folder as far as it is known: its last cluster (summary), or only the cluster a
// live file took over (unknown = true: its entries cannot be read).
struct fat_folder_end_s {
    uint32_t key = 0; // the folder's key in the index
    fat_cluster_summary_s last;
    bool unknown = false;
};

// Gives each found cluster (ascending) to the folder end it carries on, where one end alone
// fits: a long name that runs across the end into it, or else the allocator's order (the
// folder's last file was placed before the new cluster and before the cluster's first file). placed[i] is the index in ends, or -1; the ends move on to the clusters placed.
void fat_place_clusters(std::vector<fat_folder_end_s> &ends, const std::vector<fat_cluster_summary_s> &found,
                        std::vector<int> &placed);
