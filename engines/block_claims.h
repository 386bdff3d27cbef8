#pragma once
// Blocks that several removed files claim: each block holds what the file that was written there
// last wrote, so every other claimant lost it. The engines order their removed files by what
// their file system keeps (ext: the journal transaction of a file's last state in use; NTFS:
// the time its record last changed).

#include <cstdint>
#include <vector>

struct block_claim_s {
    uint64_t first = 0, count = 0; // a run of blocks or clusters
    uint64_t age = 0;              // how long ago the file last owned them: smaller is newer
    int64_t id = 0;                // the file
    bool node = false;             // a block of its tree, block map or index, not of its data
};

// The files that lost data to a newer claimant: a data run of theirs overlaps a run (data or
// node) of another file of a smaller age (equal ages of two files: both lose). Each id at most
// once, in no given order. O(n log n) in the number of claims, whatever they overlap.
std::vector<int64_t> block_claims_lost(std::vector<block_claim_s> claims);
