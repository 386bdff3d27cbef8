// TAR (ustar, GNU and pax): 512-byte headers, each with its checksum, and their data rounded up
// to whole records, to the two zero records that end the archive; the zeros that pad the
// archive to the writer's blocking factor (10240 bytes) belong to it when they are there. A
// header whose checksum fails where the next one should be shows the archive is cut there.
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

constexpr uint64_t record = 512;
constexpr uint64_t blocking = 20 * record;

// An octal field (spaces or NULs around the digits), or the base-256 form GNU uses for
// large values. false when malformed.
bool number(const uint8_t *p, size_t n, uint64_t &v)
{
    v = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80)
            return false; // negative or out of range
        for (size_t i = 1; i < n; ++i) {
            if (v >> 56)
                return false;
            v = v << 8 | p[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    bool digits = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        v = v << 3 | uint64_t(p[i] - '0');
        digits = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return digits;
}

bool header_ok(const uint8_t *h)
{
    uint64_t stored = 0;
    if (!number(h + 148, 8, stored))
        return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < record; ++i)
        sum += (i >= 148 && i < 156) ? uint8_t(' ') : h[i];
    return sum == stored && h[0] != 0;
}

bool zero_record(const uint8_t *h)
{
    return std::all_of(h, h + record, [](uint8_t c) { return c == 0; });
}

class tar_format_c final : public carve_format_c {
public:
    const char *name() const override { return "tar"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{257, std::string_view("ustar\0" "00", 8)}, {257, std::string_view("ustar  \0", 8)}};
    }
    uint64_t default_max_size() const override { return 8 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint64_t pos = 0;
        for (uint64_t n = 0;; ++n) {
            const uint8_t *h = cur.get(pos, record);
            if (!h)
                return n ? carve_hit_s{"tar", pos, proof_partial} : carve_hit_s{};
            if (zero_record(h)) {
                const uint8_t *next = cur.get(pos + record, record);
                if (!next || !zero_record(next))
                    return n ? carve_hit_s{"tar", pos, proof_partial} : carve_hit_s{};
                return {"tar", padded_end(cur, pos + 2 * record), proof_whole};
            }
            if (!header_ok(h))
                return n ? carve_hit_s{"tar", pos, proof_partial} : carve_hit_s{};
            uint64_t size = 0;
            if (!number(h + 124, 12, size))
                return n ? carve_hit_s{"tar", pos, proof_partial} : carve_hit_s{};
            // Links, folders and devices have no data whatever their size field says.
            const uint8_t type = h[156];
            if (type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6')
                size = 0;
            const uint64_t data = (size + record - 1) / record * record;
            if (data > cur.limit() - pos - record)
                return n ? carve_hit_s{"tar", pos, proof_partial} : carve_hit_s{};
            pos += record + data;
        }
    }

private:
    // The end after the two zero records, extended over the zeros up to the next multiple of
    // the blocking factor when all of them are there.
    static uint64_t padded_end(carve_cursor_c &cur, uint64_t end)
    {
        const uint64_t padded = (end + blocking - 1) / blocking * blocking;
        for (uint64_t p = end; p < padded; p += record) {
            const uint8_t *r = cur.get(p, record);
            if (!r || !zero_record(r))
                return end;
        }
        return padded;
    }
};

} // namespace

const carve_format_c &format_tar()
{
    static const tar_format_c format;
    return format;
}
