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
    bool guessed = false;          // where the file's data lay is guessed (a freed chain), not known
};

struct block_claim_loss_s {
    int64_t id = 0;
    bool sure = false; // it lost data for certain; else it may have (see below)
};

// The files that lost data to a newer claimant: a data run of theirs overlaps a run (data or
// node) of another file of a smaller age. Not sure where that is not known: the ages are equal,
// or the newer claim is a guess (it may never have held the block), which leaves the newer file
// unsure too. Each id at most once, the surer loss kept, in no given order. O(n log n) in the
// number of claims, whatever they overlap.
std::vector<block_claim_loss_s> block_claims_lost(std::vector<block_claim_s> claims);
