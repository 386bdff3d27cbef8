/*
 * Tries each built-in format whose signature stands at the start of the pieced data and takes the
 * first walk proven whole within the pieces.
 */
#include "engines/carve/carve_pieces.h"

#include "engines/carve/carve_cursor.h"

carve_hit_s carve_pieces(const source_c &source, const std::vector<std::pair<uint64_t, uint64_t>> &pieces)
{
    uint64_t total = 0;
    for (const auto &[at, len] : pieces) {
        // A sum that would overflow gives no hit.
        if (len > UINT64_MAX - total)
            return {};
        total += len;
    }
    if (pieces.empty() || total == 0)
        return {};
    std::vector<uint8_t> cache;
    carve_cursor_c head(source, pieces.front().first, total, cache);
    head.set_pieces(pieces);
    for (const carve_format_c *format : carve_formats()) {
        bool starts = false;
        // head only tests signatures; each walk gets a fresh cursor over the same pieces, sharing
        // one cache.
        for (const carve_signature_s &sig : format->signatures())
            starts = starts || head.equals(sig.offset, sig.bytes);
        if (!starts)
            continue;
        carve_cursor_c cur(source, pieces.front().first, total, cache);
        cur.set_pieces(pieces);
        carve_hit_s hit = format->carve(cur);
        // A hit with a gap, skips or unreadable ranges moves on to the next format.
        if (hit.size > 0 && hit.size <= total && hit.proof == proof_whole && hit.gap_to == 0 && hit.skips.empty() &&
            hit.unreadable.empty())
            return hit;
    }
    return {};
}
