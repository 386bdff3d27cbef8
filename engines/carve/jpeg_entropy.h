#pragma once
// Huffman decoding of a baseline JPEG's entropy-coded data, without the pixels: enough to tell
// whether the data decodes to exactly the frame's number of MCUs ending at EOI, and to put a
// file cut into two fragments back together (find the sector where the data stops decoding and
// the sector further on where it continues).

#include "engines/carve/carve_cursor.h"

#include <cstdint>

struct jpeg_fragments_s {
    uint64_t first_end = 0;    // the first fragment is [0, first_end)
    uint64_t second_start = 0; // the second fragment starts here (relative to the file start)
    uint64_t second_end = 0;   // and ends here, just past EOI
};

// For a JPEG at the cursor whose data looks cut at or before cut (a sector start): true and the
// two fragments when a second fragment within max_gap bytes behind the first completes the
// image; true with first_end 0 when the data decodes whole in one piece after all. Only
// single-scan Huffman frames (SOF0, SOF1) are handled.
bool jpeg_find_second_fragment(carve_cursor_c &cur, uint64_t cut, uint64_t max_gap, jpeg_fragments_s &out);

// What the second-fragment search may spend behind a first fragment of the given size: bytes
// looked at (every sector tried costs a little, every byte a trial decode reads costs one), the
// window behind the first fragment it looks in, and the number of trial decodes.
struct jpeg_search_budget_s {
    uint64_t bytes = 0;
    uint64_t window = 0;
    uint32_t restarts = 0;
    uint32_t long_trials = 0; // trial decodes that may go on past the budget to the image's end
    uint64_t long_trial = 0;  // but read no further behind the first fragment than this
};
jpeg_search_budget_s jpeg_search_budget(uint64_t first_fragment);
