#include "engines/carve/carve_scanner.h"

#include "engines/carve/block_reader.h"
#include "engines/carve/carve_dispatch.h"
#include "engines/carve/carve_user.h"
#include "platform/source.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr uint64_t sector = 512;
constexpr size_t block_size = 8 * 1024 * 1024;
constexpr uint64_t poll_sectors = 4096; // stop and pause are polled at least every 2 MiB

// Waits while paused; true when the scan must end.
bool wait_or_stop(sc_scan_params &params)
{
    while (params.pause.load() && !params.stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return params.stop.load() != 0;
}

void report(sc_scan_params &params, const carve_hit_s &hit, uint64_t start)
{
    const uint64_t gap = hit.gap_to - hit.gap_from;
    if (params.callback)
        params.callback(params.user, hit.extension, int64_t(start), int64_t(hit.size - gap));
    if (hit.proof == proof_partial && params.partial_callback)
        params.partial_callback(params.user);
    if (gap && params.gap_callback)
        params.gap_callback(params.user, int64_t(hit.gap_from), int64_t(hit.gap_to));
}

// The candidate whose claimed extent the scan is inside. Sectors inside it are still checked
// for strong headers: one found there either lies in data the candidate's structure has proven
// its own (the candidate is whole: both are reported), or it shows where an unproven candidate
// really ends (it is cut there and reported partial). A candidate is reported once its extent
// has been passed or cut, so reports stay in disk order.
struct open_candidate_s {
    bool active = false;
    bool reported = false;
    uint64_t start = 0;
    uint64_t end = 0; // rounded up to a sector
    const carve_format_c *format = nullptr;
    carve_hit_s hit;

    void close(sc_scan_params &params)
    {
        if (active && !reported)
            report(params, hit, start);
        active = false;
    }
    void open(sc_scan_params &params, const carve_hit_s &found, const carve_format_c *kind, uint64_t at)
    {
        active = true;
        format = kind;
        start = at;
        end = at + (found.size + sector - 1) / sector * sector;
        hit = found;
        reported = hit.proof == proof_whole;
        if (reported)
            report(params, hit, start);
    }
};

} // namespace

void carve_scan(sc_scan_params &params, const source_c &source, const carve_config_s &config)
{
    const uint64_t size = source.size();
    const carve_dispatch_c dispatch(config);
    std::vector<uint8_t> cache;
    // Small sources (tests, fuzzing) do not need full-size blocks.
    const size_t block_len = size_t(std::min<uint64_t>(block_size, (size + sector - 1) / sector * sector));
    block_reader_c reader(source, block_len, 3);
    open_candidate_s outer;
    uint64_t pos = 0;
    uint64_t polled = 0;
    while (pos < size && !wait_or_stop(params)) {
        read_block_s *block = reader.next(pos);
        if (!block)
            break;
        pos = std::max(pos, block->pos);
        const uint64_t end = block->pos + block->len;
        while (pos < end) {
            if (++polled % poll_sectors == 0) {
                params.progress.store(double(pos) / double(size));
                if (wait_or_stop(params))
                    break;
            }
            if (outer.active && pos >= outer.end)
                outer.close(params);
            // The gap of a file in two fragments holds other files' data: every format is tried.
            const bool inside = outer.active && !(pos >= outer.start + outer.hit.gap_from && pos < outer.start + outer.hit.gap_to);
            const uint8_t *data = block->data.data() + (pos - block->pos);
            const size_t avail = size_t(std::min<uint64_t>(sector, end - pos));
            carve_hit_s hit;
            const carve_format_c *hit_format = nullptr;
            dispatch.match(data, avail, [&](const carve_candidate_s &c) {
                if (inside && !(c.format && c.format->strong()))
                    return false;
                // A whole file's structure accounts for its own kind inside it (a zip's entries,
                // a picture's preview); a stream's packets all look like its start.
                if (inside && c.format == outer.format && (c.format->repeats_inside() || outer.hit.proof == proof_whole))
                    return false;
                hit_format = c.format;
                const uint64_t limit = std::min(c.max_size, size - pos);
                carve_cursor_c cur(source, pos, limit, cache, &params.stop);
                cur.set_window(block->data.data(), block->pos, block->len);
                hit = c.format ? c.format->carve(cur) : carve_user_signature(*c.user, cur);
                if (hit.size > limit || hit.gap_from > hit.gap_to || hit.gap_to > hit.size)
                    hit.size = 0;
                return hit.size > 0;
            });
            if (hit.size > 0 && !params.stop.load()) {
                if (!outer.active) {
                    outer.open(params, hit, hit_format, pos);
                } else if (outer.hit.proof == proof_whole) {
                    report(params, hit, pos);
                } else if (hit_format == outer.format && pos + hit.size == outer.start + outer.hit.size) {
                    // A later part of the same structure, walked to the same end: the outer's own.
                } else {
                    outer.hit.size = pos - outer.start;
                    if (outer.hit.gap_to > outer.hit.size)
                        outer.hit.gap_from = outer.hit.gap_to = 0;
                    outer.hit.proof = proof_partial;
                    outer.close(params);
                    outer.open(params, hit, hit_format, pos);
                }
            }
            pos += sector;
        }
        reader.release(block);
        params.progress.store(std::min(1.0, double(std::min(pos, size)) / double(size)));
        if (params.stop.load())
            break;
    }
    outer.close(params);
    if (!params.stop.load())
        params.progress.store(1.0);
}
