#pragma once
// Deciding between finds that overlap: every confirmed find is a candidate, and the most
// plausible set of candidates that do not overlap becomes the partition table; the others stay
// in the list as alternatives.
//
// A candidate's weight says how well its file system is attested (its own structure confirmed by
// libblkid, further copies seen, a surviving table entry that names it). A chosen partition that
// begins where the one before it ended (or at the next 1 MiB boundary, as partitioning tools
// align) gains, since real partitions follow each other. A find that lies wholly inside an
// earlier one (a disk image stored in a file system) counts for less than its container. Chosen
// partitions never overlap and a file system is never cut short: one whose recorded size runs
// into a later find, or past the disk's end, cannot be mounted from a partition that ends earlier,
// so it stays an alternative.

#include "partition/partition_item.h"

#include <QList>
#include <cstdint>

struct choice_candidate_s {
    partition_item_s item; // end_sector as its file system records it
    double weight = 1.0;
    uint64_t reach = 0;    // the furthest sector where a structure of its own was seen
};

// Most candidates the choice weighs; further finds are listed as alternatives unweighed.
constexpr qsizetype choice_max_candidates = 2048;

// The search's list from the candidates: sorted by start, each marked chosen or, where it meets a
// chosen one, overlapping. A candidate ending at or past disk_sectors is never chosen.
QList<partition_item_s> choose_partitions(QList<choice_candidate_s> candidates, uint64_t disk_sectors);
