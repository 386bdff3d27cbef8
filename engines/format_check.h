#pragma once
// Whether a deleted file's bytes have the structure its kind promises. A removed file whose
// blocks another file took and freed again (a temporary file written and removed between two
// looks at the disk) leaves no trace in the file system, but its bytes are then another file's:
// where the name's kind has a structure the carver can walk (signature, JPEG, PNG, GIF, ZIP and
// its office kinds, PDF, MP4 and its kin), bytes the walk disproves are not the file.

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class carve_format_c;
class source_c;

enum format_check_e : uint8_t {
    format_not_checked = 0, // no walk for this kind, or nothing to walk
    format_intact = 1,      // the walk found nothing against the bytes
    format_broken = 2,      // no signature at the start, or the structure fails inside the file
};

// The carver's format for the kind the name's extension gives; null where it has none.
const carve_format_c *format_for_name(const QString &name);

// A piece that is a hole of a sparse file: it reads as zeros.
constexpr uint64_t format_hole = UINT64_MAX;

// Walks the file of size bytes stored in pieces of source ((absolute position, length) each, in
// file order, format_hole for a hole; together at least size bytes). The work is bounded by size.
format_check_e format_check_pieces(const carve_format_c &format, const source_c &source,
                                   std::vector<std::pair<uint64_t, uint64_t>> pieces, uint64_t size);

// Whether the file's first size bytes in pieces (as above) are all zeros: a removed file whose
// clusters hold nothing else was most likely zeroed since (a new folder's cluster, a discard),
// whatever its kind. The work is bounded by size and ends at the first other byte.
bool format_all_zeros(const source_c &source, const std::vector<std::pair<uint64_t, uint64_t>> &pieces, uint64_t size);
QString format_zeros_reason();

// Why a file whose bytes the check disproves is doubtful, for the listing.
QString format_broken_reason(const carve_format_c &format);
