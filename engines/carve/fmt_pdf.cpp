// PDF: ends at an %%EOF marker. After each one the walk looks at what follows: an incremental
// update (or the rest of a linearised file) starts with an object or a cross-reference section,
// in which case the walk goes on to the next %%EOF; anything else (old data, the next file) ends
// the document there. The document is whole when its last startxref points at a cross-reference
// section whose entries point at objects (a file cut into fragments points at foreign data).
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <cctype>

namespace {

bool is_space(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f'; }

// True when the bytes at pos continue the document: "N G obj", "xref" or an xref stream object,
// after comment lines (tools that append an update mark it with one); another file's "%PDF-"
// header is no comment.
bool continues(carve_cursor_c &cur, uint64_t pos)
{
    size_t avail = 0;
    const uint8_t *p = cur.span(pos, 128, avail);
    if (!p)
        return false;
    size_t i = 0;
    for (;;) {
        while (i < avail && is_space(p[i]))
            ++i;
        if (i >= avail || p[i] != '%' || (i + 5 <= avail && std::memcmp(p + i, "%PDF-", 5) == 0) ||
            (i + 5 <= avail && std::memcmp(p + i, "%%EOF", 5) == 0))
            break;
        while (i < avail && p[i] != '\n' && p[i] != '\r')
            ++i;
    }
    if (i + 4 <= avail && std::memcmp(p + i, "xref", 4) == 0)
        return true;
    // number, space, number, space, "obj"
    for (int field = 0; field < 2; ++field) {
        const size_t digits = i;
        while (i < avail && std::isdigit(p[i]))
            ++i;
        if (i == digits || i >= avail || p[i] != ' ')
            return false;
        while (i < avail && p[i] == ' ')
            ++i;
    }
    return i + 3 <= avail && std::memcmp(p + i, "obj", 3) == 0;
}

// Skips blanks, reads a decimal number; false when none is there.
bool read_number(const uint8_t *p, size_t avail, size_t &i, uint64_t &value)
{
    while (i < avail && is_space(p[i]))
        ++i;
    const size_t digits = i;
    value = 0;
    while (i < avail && std::isdigit(p[i]) && i - digits < 18)
        value = value * 10 + uint64_t(p[i++] - '0');
    return i > digits;
}

// The startxref before the %%EOF at eof, its section and up to 32 of its entries check out.
bool xref_proven(carve_cursor_c &cur, uint64_t eof)
{
    const uint64_t from = eof > 64 ? eof - 64 : 0;
    int64_t at = -1;
    for (int64_t hit = cur.find(from, eof, "startxref"); hit >= 0; hit = cur.find(uint64_t(hit) + 1, eof, "startxref"))
        at = hit;
    size_t avail = 0, i = 9;
    const uint8_t *p = at >= 0 ? cur.span(uint64_t(at), 40, avail) : nullptr;
    uint64_t xref = 0;
    if (!p || !read_number(p, avail, i, xref) || xref >= eof || !continues(cur, xref))
        return false;
    if (!cur.equals(xref, "xref"))
        return true; // a cross-reference stream: its object is where startxref says
    p = cur.span(xref, 64, avail);
    i = 4;
    uint64_t first = 0, count = 0;
    if (!p || !read_number(p, avail, i, first) || !read_number(p, avail, i, count))
        return false;
    while (i < avail && is_space(p[i]))
        ++i;
    const uint64_t entries = xref + i;
    for (uint64_t k = 0; k < std::min<uint64_t>(count, 32); ++k) {
        const uint8_t *e = cur.get(entries + 20 * k, 18);
        if (!e)
            return false;
        size_t j = 0;
        uint64_t offset = 0;
        if (!read_number(e, 18, j, offset))
            return false;
        if (e[17] == 'n' && (offset >= eof || !continues(cur, offset)))
            return false;
    }
    return true;
}

// The search for the next %%EOF: a document is objects, so the bytes searched since the last
// "endobj" may be at most as many as the document had up to it (a large embedded picture is one
// object), and never fewer than this. Another document's header at a sector start ends it too.
constexpr uint64_t min_object_gap = 8 * carve_mib;
constexpr uint64_t search_step = 1 * carve_mib;

// Position of the next %%EOF at or after from, or -1. seen is the end of the last object the
// search has passed (kept across calls).
int64_t next_eof(carve_cursor_c &cur, uint64_t from, uint64_t &seen)
{
    constexpr uint64_t sector = 512;
    for (uint64_t w = from; w < cur.limit();) {
        uint64_t to = std::min(cur.limit(), w + search_step);
        for (uint64_t s = (w + sector - 1) / sector * sector; s < to; s += sector)
            if (s > 0 && cur.equals(s, "%PDF-")) {
                to = s;
                break;
            }
        // Keywords may straddle the step: the next step starts a few bytes back.
        const int64_t at = cur.find(w, std::min(cur.limit(), to + 4), "%%EOF");
        if (at >= 0 && uint64_t(at) < to)
            return at;
        for (int64_t e = cur.find(w, std::min(cur.limit(), to + 5), "endobj"); e >= 0 && uint64_t(e) < to;
             e = cur.find(uint64_t(e) + 1, std::min(cur.limit(), to + 5), "endobj"))
            seen = uint64_t(e) + 6;
        if (to < std::min(cur.limit(), w + search_step) || to - seen > std::max(min_object_gap, seen))
            return -1;
        w = to;
    }
    return -1;
}

class pdf_format_c final : public carve_format_c {
public:
    const char *name() const override { return "pdf"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "%PDF-"}}; }
    uint64_t default_max_size() const override { return 512 * carve_mib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *v = cur.get(5, 3);
        if (!v || !(v[0] == '1' || v[0] == '2') || v[1] != '.' || !std::isdigit(v[2]))
            return {};
        uint64_t from = 8, seen = 8;
        for (;;) {
            const int64_t at = next_eof(cur, from, seen);
            if (at < 0)
                return {};
            uint64_t end = uint64_t(at) + 5;
            uint8_t c = 0;
            if (cur.u8(end, c) && c == '\r')
                ++end;
            if (cur.u8(end, c) && c == '\n')
                ++end;
            if (!continues(cur, end))
                return {"pdf", end, xref_proven(cur, uint64_t(at)) ? proof_whole : proof_unproven};
            from = end;
        }
    }
};

} // namespace

const carve_format_c &format_pdf()
{
    static const pdf_format_c format;
    return format;
}
