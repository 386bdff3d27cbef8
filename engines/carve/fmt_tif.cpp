// TIFF and the camera RAW formats built on it: the file ends at the furthest byte that any IFD,
// tag value, strip, tile or embedded preview points to. The IFD chain, SubIFDs and the EXIF and
// GPS IFDs are followed, each IFD at most once. RAW kinds are told apart by their header
// (Olympus, Panasonic, Canon's CR2 marker), the DNG version tag or the camera maker's name.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace {

// Walks a TIFF's IFD graph with a stack of pending offsets and a visited set, growing end_ to the
// furthest byte that any IFD, out-of-line value, strip, tile or preview reaches; carve() reads
// make, dng and exif afterwards to choose the extension.
class tiff_walk_c {
public:
    tiff_walk_c(carve_cursor_c &cur, bool big_endian) : cur_(cur), be_(big_endian) {}

    // Every multi-byte read goes through these two, so the byte order chosen at construction
    // applies everywhere; they return false when the bytes cannot be read.
    bool u16(uint64_t pos, uint16_t &v) { return be_ ? cur_.be16(pos, v) : cur_.le16(pos, v); }
    bool u32(uint64_t pos, uint32_t &v) { return be_ ? cur_.be32(pos, v) : cur_.le32(pos, v); }

    // Returns the end of the file, or 0 when the structure is broken.
    uint64_t walk(uint32_t first_ifd)
    {
        // pending_ is a stack, so the next-IFD link of the IFD just read is read first; the order
        // does not matter because end_ only grows by maximum.
        pending_.push_back(first_ifd);
        while (!pending_.empty()) {
            const uint32_t ifd = pending_.back();
            pending_.pop_back();
            // Offset 0 ends a chain, and the visited check stops loops where IFDs point back to
            // each other.
            if (ifd == 0 || visited_.count(ifd))
                continue;
            // At most 256 IFDs are read; the walk then keeps the end found so far.
            if (visited_.size() >= 256)
                break;
            // A broken first IFD means this is no TIFF; a broken later one is left out.
            if (!read_ifd(ifd) && visited_.size() == 1)
                return 0;
        }
        // Without any strip or tile pieces the structure holds no image data and is not taken as a
        // TIFF.
        return images_ ? end_ : 0;
    }

    // Filled from the first Make tag of ASCII type, at most 16 bytes; tiff_extension compares its
    // prefix with maker names.
    std::string make; // the Make tag's first bytes
    bool dng = false, exif = false;

private:
    // Byte sizes of TIFF field types 1 to 13 (SHORT 3, LONG 4, IFD 13); an unknown type gives 0,
    // so its entry's byte count is 0 and its value is taken as inline.
    static uint32_t type_size(uint16_t type)
    {
        static const uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        return type < sizeof(sizes) ? sizes[type] : 0;
    }

    void extend(uint64_t end) { end_ = std::max(end_, end); }

    // Value i of an entry's array of SHORT or LONG values.
    bool value(uint16_t type, uint64_t where, uint32_t i, uint32_t &v)
    {
        if (type == 3) {
            uint16_t s = 0;
            if (!u16(where + 2ull * i, s))
                return false;
            v = s;
            return true;
        }
        // LONG and IFD values are 4 bytes; any other type fails and leaves v unchanged.
        return type == 4 || type == 13 ? u32(where + 4ull * i, v) : false;
    }

    // Extends the end over the (offset, length) pairs of two parallel arrays.
    bool add_pieces(const uint8_t *offsets_entry, const uint8_t *counts_entry, uint64_t offsets_at,
                    uint64_t counts_at)
    {
        const uint16_t otype = be_ ? load_be16(offsets_entry + 2) : load_le16(offsets_entry + 2);
        const uint16_t ctype = be_ ? load_be16(counts_entry + 2) : load_le16(counts_entry + 2);
        const uint32_t n = be_ ? load_be32(offsets_entry + 4) : load_le32(offsets_entry + 4);
        const uint32_t m = be_ ? load_be32(counts_entry + 4) : load_le32(counts_entry + 4);
        // Each offset needs its length, so unequal counts break the IFD; the cap bounds the loop.
        if (n != m || n > 1000000)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t off = 0, len = 0;
            if (!value(otype, offsets_at, i, off) || !value(ctype, counts_at, i, len))
                return false;
            // Offsets {8, 1000} with counts {992, 500} extend the end to 1500; the sum is taken in
            // 64 bits so it cannot wrap.
            extend(uint64_t(off) + len);
        }
        images_ = images_ || n > 0;
        return true;
    }

    bool read_ifd(uint32_t ifd)
    {
        // Marked visited before reading, so a broken IFD reached again through another pointer is
        // not retried.
        visited_.insert(ifd);
        uint16_t count = 0;
        if (!u16(ifd, count) || count == 0 || count > 4096)
            return false;
        // Two bytes of entry count, 12 per entry and the 4-byte next-IFD offset: 3 entries at
        // offset 8 end at 8 + 2 + 36 + 4 = 50.
        const uint64_t table_end = uint64_t(ifd) + 2 + 12ull * count + 4;
        const uint8_t *table = cur_.get(ifd + 2, 12ull * count);
        if (!table)
            return false;
        // The entries are copied because the loop reads through cur_ again (Make, SubIFD values),
        // and the copy does not depend on the cursor's buffer staying put.
        std::vector<uint8_t> entries(table, table + 12ull * count);
        extend(table_end);
        const uint8_t *pieces[4] = {}; // strip offsets, strip counts, tile offsets, tile counts
        uint64_t piece_at[4] = {};
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t *e = entries.data() + 12ull * i;
            const uint16_t tag = be_ ? load_be16(e) : load_le16(e);
            const uint16_t type = be_ ? load_be16(e + 2) : load_le16(e + 2);
            const uint32_t n = be_ ? load_be32(e + 4) : load_le32(e + 4);
            const uint32_t size = type_size(type);
            const uint64_t bytes = uint64_t(size) * n;
            const uint64_t entry_pos = uint64_t(ifd) + 2 + 12ull * i;
            // A value of at most 4 bytes sits in the entry's last four bytes; a larger one lies at
            // the offset stored there, so three SHORTs (6 bytes) extend the end to that offset +
            // 6.
            const uint64_t where = bytes <= 4 ? entry_pos + 8 : (be_ ? load_be32(e + 8) : load_le32(e + 8));
            if (bytes > 4)
                extend(where + bytes);
            if (tag == 271 && type == 2 && make.empty()) {
                if (const uint8_t *m = cur_.get(where, std::min<uint32_t>(n, 16)))
                    make.assign(reinterpret_cast<const char *>(m), std::min<uint32_t>(n, 16));
            }
            dng = dng || tag == 50706;
            exif = exif || tag == 34665;
            // The embedded preview's offset (513) and length (514) are only counted after the
            // loop, once both are known.
            if (tag == 513 && n == 1)
                value(type, where, 0, preview_at);
            if (tag == 514 && n == 1)
                value(type, where, 0, preview_len);
            // Strip offsets, strip counts, tile offsets and tile counts; a later entry with the
            // same tag replaces an earlier one.
            const int slot = tag == 273 ? 0 : tag == 279 ? 1 : tag == 324 ? 2 : tag == 325 ? 3 : -1;
            if (slot >= 0) {
                pieces[slot] = e;
                piece_at[slot] = where;
            }
            // SubIFDs (330), EXIF (34665) and GPS (34853) hold IFD offsets; up to 64 are queued,
            // and an unreadable one is skipped.
            if (tag == 330 || tag == 34665 || tag == 34853) {
                for (uint32_t k = 0; k < std::min<uint32_t>(n, 64); ++k) {
                    uint32_t sub = 0;
                    if (value(type == 13 ? 4 : type, where, k, sub))
                        pending_.push_back(sub);
                }
            }
        }
        // An offsets array without its counts array, or the reverse, is ignored; a mismatched pair
        // fails the IFD.
        if (pieces[0] && pieces[1] && !add_pieces(pieces[0], pieces[1], piece_at[0], piece_at[1]))
            return false;
        if (pieces[2] && pieces[3] && !add_pieces(pieces[2], pieces[3], piece_at[2], piece_at[3]))
            return false;
        if (preview_at && preview_len)
            extend(uint64_t(preview_at) + preview_len);
        // Reset so a preview offset from one IFD is never paired with a length from another.
        preview_at = preview_len = 0;
        uint32_t next = 0;
        // The next-IFD link follows the entries; 0 there ends the chain in walk().
        if (!u32(ifd + 2 + 12ull * count, next))
            return false;
        pending_.push_back(next);
        return true;
    }

    carve_cursor_c &cur_;
    bool be_;
    // Set once a strip or tile pair with at least one piece has been read; walk() returns 0
    // without it.
    bool images_ = false;
    uint32_t preview_at = 0, preview_len = 0;
    uint64_t end_ = 0;
    std::set<uint32_t> visited_;
    std::vector<uint32_t> pending_;
};

// The file's extension from its header's magic number and what its IFDs hold.
const char *tiff_extension(const uint8_t *header, const tiff_walk_c &walk)
{
    // Byte 0 picks the order as in carve(); "IIRO" read little-endian gives 0x4F52 and "IIU\0"
    // gives 0x55, so the RAW headers are known before any IFD is consulted.
    const uint16_t magic = header[0] == 'M' ? load_be16(header + 2) : load_le16(header + 2);
    if (magic == 0x4F52 || magic == 0x5352)
        return "orf";
    if (magic == 0x55)
        return "rw2";
    // Bytes 8 and 9 "CR" with byte 10 equal to 2 mark CR2 whatever the IFDs hold.
    if (header[8] == 'C' && header[9] == 'R' && header[10] == 2)
        return "cr2";
    if (walk.dng)
        return "dng";
    // The maker names are checked only when an EXIF pointer was seen, so a Make tag alone never
    // gives a file without EXIF a RAW extension.
    if (!walk.exif)
        return "tif";
    static const std::pair<std::string_view, const char *> makers[] = {
        {"NIKON", "nef"}, {"SONY", "arw"}, {"Canon", "cr2"}, {"OLYMPUS", "orf"}, {"Panasonic", "rw2"},
        {"PENTAX", "pef"}};
    // substr clamps when make is shorter than the name, so a short or empty make just fails the
    // comparison.
    for (const auto &[maker, ext] : makers)
        if (std::string_view(walk.make).substr(0, maker.size()) == maker)
            return ext;
    return "tif";
}

class tif_format_c final : public carve_format_c {
public:
    const char *name() const override { return "tif"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("II*\0", 4)}, {0, std::string_view("MM\0*", 4)},
                {0, std::string_view("IIRO", 4)}, {0, std::string_view("IIRS", 4)},
                {0, std::string_view("MMOR", 4)}, {0, std::string_view("IIU\0", 4)}};
    }
    uint64_t default_max_size() const override { return 1 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint8_t order = 0;
        if (!cur.u8(0, order))
            return {};
        // Any byte other than 'M' at offset 0 selects little-endian.
        tiff_walk_c walk(cur, order == 'M');
        uint32_t first = 0;
        // The first IFD cannot lie inside the 8-byte header.
        if (!walk.u32(4, first) || first < 8)
            return {};
        const uint64_t end = walk.walk(first);
        // An end past the cursor's limit rejects the file rather than being clamped.
        if (end == 0 || end > cur.limit())
            return {};
        const uint8_t *h = cur.get(0, 12);
        // When the 12 header bytes cannot be read the extension stays "tif".
        return {h ? tiff_extension(h, walk) : "tif", end};
    }
};

} // namespace

const carve_format_c &format_tif()
{
    static const tif_format_c format;
    return format;
}
