#pragma once
// Copies a failing medium to an image the way GNU ddrescue does: a first pass that reads large
// clusters and jumps ahead after each error (by a growing amount), further passes over what was
// jumped, then trimming of the failed clusters from both ends, scraping of what remains sector by
// sector, and optional retries of the bad sectors. All state lives in the map, so a copy stopped
// at any point carries on from it.

#include "disk/rescue_map.h"
#include "platform/source.h"

#include <cstdint>
#include <functional>

struct rescue_options_s {
    uint64_t sector = 512;       // smallest unit read
    uint64_t cluster = 65536;    // unit of the copying passes
    uint64_t limit = UINT64_MAX; // only [0, limit) is rescued
    int retry_passes = 0;
};

// in: the medium read without retries of its own; out_fd: the image, written at the medium's
// offsets. tick is called after every read with the map; returning false stops the copy (the
// map then says where it stood). 0 done or stopped, -1 when the image cannot be written.
int rescue_copy(const source_c &in, int out_fd, rescue_map_c &map, const rescue_options_s &options,
                const std::function<bool(const rescue_map_c &)> &tick);
