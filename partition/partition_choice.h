#pragma once
// Deciding between finds that overlap: every confirmed find is a candidate, and the most
// plausible set of candidates that do not overlap becomes the partition table; the others stay
// in the list as alternatives.
//
// A candidate's weight says how well its file system is attested (its own structure confirmed by
// libblkid, further copies seen, a surviving table entry that names it). A chosen partition that
// begins where the one before it ended (or at the next 1 MiB boundary, as partitioning tools
// align) gains, since real partitions follow each other. A file system whose recorded size runs
// past the start of a later find may end there instead (a disk re-partitioned after the file
// system was made larger), at a cost that grows with the part of its lost extent no other find
// covers and with its own copies seen beyond that point: finds nested inside a live file system
// (a disk image stored in it) never cut it short.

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
// chosen one, overlapping. A candidate chosen with an earlier end appears twice: as chosen with
// the end of its partition, and as an alternative with the end its file system records.
// disk_sectors bounds the extent a file system can lose to later finds.
QList<partition_item_s> choose_partitions(QList<choice_candidate_s> candidates, uint64_t disk_sectors);
