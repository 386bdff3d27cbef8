#pragma once
// Directory clusters the walk never reached: a folder shrinks as its entries go, and a deleted
// folder's later clusters are free, so entry sets still lie in free clusters. They are found by
// their first sector, confirmed by whole sets with valid checksums, and given back to their
// folder where the evidence allows.

#include <cstddef>
#include <cstdint>
#include <vector>

// Whether a sector (bytes long, a multiple of 32) may begin a directory cluster: it does not
// begin with an end mark, and every slot up to an end mark is a file entry, a stream extension
// with a name, a name entry or a vendor entry, as a directory holds. File data almost never passes.
bool exfat_dir_sector_evidence(const uint8_t *sector, size_t bytes, uint64_t cluster_limit);

// What one directory cluster tells about where it belongs.
struct exfat_cluster_summary_s {
    static constexpr int max_join_slots = 19; // a file entry and its 18 secondaries at most

    uint32_t cluster = 0;
    int sets = 0;        // whole sets with valid checksums
    bool open = false;   // no end mark: the folder may go on in another cluster
    int head_slots = 0;  // secondary slots before the first set begins (the end of a set begun before)
    int tail_slots = 0;  // slots of a set begun here and cut off by the cluster's end
    uint32_t first_file = 0; // first cluster of the first set (in slot order) that has one
    uint32_t last_file = 0;  // of the last one
    uint8_t head[max_join_slots * 32] = {};
    uint8_t tail[max_join_slots * 32] = {};
};

// Summarises a directory cluster of bytes (a multiple of 32).
void exfat_summarise_cluster(uint32_t cluster, const uint8_t *bytes, size_t length, uint64_t cluster_limit,
                             exfat_cluster_summary_s &out);

// Whether the set cut off at the end of a is finished at the start of b, with a valid checksum.
bool exfat_set_runs_on(const exfat_cluster_summary_s &a, const exfat_cluster_summary_s &b, uint64_t cluster_limit);

// A folder as far as its clusters are known: its last cluster, or only its first cluster when a
// live file took that over (unknown: its entries cannot be read).
struct exfat_folder_end_s {
    int64_t id = 0;
    exfat_cluster_summary_s last;
    bool unknown = false;
};

// Gives each found cluster (ascending) to the folder end it carries on, where one end alone fits:
// a set that runs across the end into it; else the cluster right after the end; else the
// allocator's order (the folder's last file was placed before the new cluster and before the
// cluster's first file). placed[i] is the index in ends, or -1; the ends move on to the clusters
// placed.
void exfat_place_clusters(std::vector<exfat_folder_end_s> &ends, const std::vector<exfat_cluster_summary_s> &found,
                          uint64_t cluster_limit, std::vector<int> &placed);

// Groups found clusters (ascending) into runs each read as one directory: a cluster, then the
// cluster its cut-off set runs on into wherever that lies (a folder's next cluster is where the
// allocator stood, not the next one found), and so on. Every cluster is in one run; each cut-off
// set is tried against at most 256 clusters that begin with as many slots as it lacks.
std::vector<std::vector<uint32_t>> exfat_cluster_runs(const std::vector<exfat_cluster_summary_s> &found,
                                                      uint64_t cluster_limit);
