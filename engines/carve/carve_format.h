#pragma once
// One carved file format: the signatures that start it, a strict check of its header and the
// walk of its structure to the file's true end. One class per format, one file each, all listed
// in carve_formats() (format_table.cpp).

#include "engines/carve/carve_cursor.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// How far from a file's start its signature may lie: a sector, or the volume descriptor of an
// ISO 9660 image behind its 32 KiB system area. A signature beyond the first sector is seen
// only when it lies in the same block of the scan as the file's start.
constexpr uint32_t carve_signature_reach = 40 * 1024;

// Bytes that must stand at offset from the file's start (offset + size <= carve_signature_reach).
struct carve_signature_s {
    uint32_t offset = 0;
    std::string_view bytes;
};

// What a candidate's structure proves about its extent.
enum carve_proof_e : uint8_t {
    proof_whole,     // the walk reached a proper end and every check the format offers passed
    proof_unproven,  // the size is claimed by the structure, but nothing after the data confirms it
    proof_partial,   // known not whole: the structure stops being valid (or a check fails) early
};

// A carved file: its extension and size. size 0 means "not this format here".
struct carve_hit_s {
    const char *extension = nullptr;
    uint64_t size = 0;
    carve_proof_e proof = proof_whole;
    // A file in two fragments: [gap_from, gap_to) inside size is another file's data.
    uint64_t gap_from = 0, gap_to = 0;
    // A file read through an ext2/ext3 block map (see carve_cursor_c::set_block_map): its block
    // size, and the map blocks inside size that are not its own, as [from, to) ranges in order.
    uint32_t block_map = 0;
    std::vector<std::pair<uint64_t, uint64_t>> skips;
    // Sectors inside size that could not be read (zeros stand for them), as [from, to) ranges in
    // order: the file is kept, but it is not whole.
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;

    uint64_t own_bytes() const
    {
        uint64_t n = size - (gap_to - gap_from);
        for (const auto &[from, to] : skips)
            n -= to - from;
        return n;
    }
};

class carve_format_c {
public:
    virtual ~carve_format_c() = default;
    // Configuration key, also the extension when the format does not tell variants apart.
    virtual const char *name() const = 0;
    virtual std::vector<carve_signature_s> signatures() const = 0;
    virtual uint64_t default_max_size() const = 0;
    // Checks the header at cursor position 0 and walks to the end. The cursor stops at the size
    // cap and the end of the volume; hostile lengths end this candidate with size 0.
    virtual carve_hit_s carve(carve_cursor_c &cur) const = 0;
    // A strong header (a long signature and a strict check) is looked for inside other
    // candidates' extents too; a weak one (a few bits of sync) is not.
    virtual bool strong() const { return true; }
    // Streams whose packets each start like the file does (MPEG program and transport streams):
    // their walk checks every packet, so their own packets are not looked at as new files.
    virtual bool repeats_inside() const { return false; }
};

// Every built-in format, in dispatch order.
const std::vector<const carve_format_c *> &carve_formats();

constexpr uint64_t carve_kib = 1024;
constexpr uint64_t carve_mib = 1024 * 1024;
constexpr uint64_t carve_gib = 1024 * 1024 * 1024;
