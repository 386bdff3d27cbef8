#pragma once
// Blocks that several removed files claim: each block holds what the file whose last state in
// use is newest wrote there, so every other claimant lost it.

#include <cstdint>
#include <vector>

struct ext_claim_s {
    uint64_t physical = 0, count = 0; // a run of blocks
    uint32_t sequence = 0;            // the journal transaction of the file's last state in use
    int64_t id = 0;                   // the file
    bool node = false;                // a block of its tree or block map, not of its data
};

// The files that lost data to a newer claimant: a data run of theirs overlaps a run (data or
// node) of another file whose sequence is newer (age: transactions back from the newest seen,
// smaller is newer; equal ages of two files both lose). Each id at most once, in no given order.
// O(n log n) in the number of claims, whatever they overlap.
std::vector<int64_t> ext_claims_lost(std::vector<ext_claim_s> claims, uint32_t newest_sequence);
