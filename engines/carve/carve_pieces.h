#pragma once
// Carving a file whose pieces are known from elsewhere (a file system's freed block map): the
// formats' own structure tells whether the data there is a whole file of theirs, and its size.

#include "engines/carve/carve_format.h"

#include <cstdint>
#include <utility>
#include <vector>

class source_c;

// The first built-in format whose signature stands at the start of the file stored in pieces
// ((absolute position, length) each, in file order) and whose walk reaches a proven end within
// them, without a gap; size 0 when none does. The work is bounded by the pieces' length.
carve_hit_s carve_pieces(const source_c &source, const std::vector<std::pair<uint64_t, uint64_t>> &pieces);
