// ELF executables, libraries and objects (32 and 64 bits, either byte order): the file ends at
// the furthest of the section header table, the sections' data and the program segments.
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

// Computes an ELF file's end as the furthest byte reached by the header, the program and section
// header tables, each segment's file range and each section's data; h[4] picks 32- or 64-bit field
// offsets and h[5] the byte order.
class elf_format_c final : public carve_format_c {
public:
    const char *name() const override { return "elf"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "\x7F" "ELF"}}; }
    uint64_t default_max_size() const override { return 2 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 64);
        // h[6] is the header version, which must be 1.
        if (!h || (h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2) || h[6] != 1)
            return {};
        const bool wide = h[4] == 2, big = h[5] == 2;
        reader_s r{cur, big};
        // Offsets of the header fields for 32 and 64 bits.
        const uint64_t phoff = wide ? r.u64(0x20) : r.u32(0x1C);
        const uint64_t shoff = wide ? r.u64(0x28) : r.u32(0x20);
        const uint32_t ehsize = r.u16(wide ? 0x34 : 0x28), phentsize = r.u16(wide ? 0x36 : 0x2A);
        const uint32_t phnum = r.u16(wide ? 0x38 : 0x2C), shentsize = r.u16(wide ? 0x3A : 0x2E);
        const uint32_t shnum = r.u16(wide ? 0x3C : 0x30);
        // ok turns false on any failed read, and the entry sizes must match the standard sizes so
        // that the loops below read the right layout; a file with neither table is rejected.
        if (!r.ok || ehsize != (wide ? 64u : 52u) || (phnum && phentsize != (wide ? 56u : 32u)) ||
            (shnum && shentsize != (wide ? 64u : 40u)) || (phnum == 0 && shnum == 0))
            return {};
        uint64_t end = ehsize;
        // Rejects a range that starts or ends past limit(), checked without overflow, and
        // otherwise raises end.
        const auto extend = [&](uint64_t off, uint64_t len) {
            if (off > cur.limit() || len > cur.limit() - off)
                return false;
            end = std::max(end, off + len);
            return true;
        };
        // The counts are 16-bit and the entry sizes fixed, so the products cannot overflow: a
        // 64-bit file with phnum 9 covers 9 * 56 = 504 bytes from phoff.
        if (!extend(phoff, uint64_t(phnum) * phentsize) || !extend(shoff, uint64_t(shnum) * shentsize))
            return {};
        for (uint32_t i = 0; i < phnum; ++i) {
            const uint64_t p = phoff + uint64_t(i) * phentsize;
            const uint64_t off = wide ? r.u64(p + 8) : r.u32(p + 4);
            const uint64_t len = wide ? r.u64(p + 32) : r.u32(p + 16);
            if (!r.ok || !extend(off, len))
                return {};
        }
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint64_t s = shoff + uint64_t(i) * shentsize;
            const uint32_t type = r.u32(s + 4);
            const uint64_t off = wide ? r.u64(s + 0x18) : r.u32(s + 0x10);
            const uint64_t len = wide ? r.u64(s + 0x20) : r.u32(s + 0x14);
            if (!r.ok || (type != 8 && type != 0 && !extend(off, len))) // NOBITS and NULL take no room
                return {};
        }
        return {"elf", end};
    }

private:
    struct reader_s {
        carve_cursor_c &cur;
        bool big;
        bool ok = true;
        // Once ok is false each read is skipped and returns 0, so a chain of reads needs only one
        // ok check at its end.
        uint64_t u64(uint64_t pos)
        {
            uint64_t v = 0;
            ok = ok && (big ? cur.be64(pos, v) : cur.le64(pos, v));
            return v;
        }
        uint32_t u32(uint64_t pos)
        {
            uint32_t v = 0;
            ok = ok && (big ? cur.be32(pos, v) : cur.le32(pos, v));
            return v;
        }
        uint32_t u16(uint64_t pos)
        {
            uint16_t v = 0;
            ok = ok && (big ? cur.be16(pos, v) : cur.le16(pos, v));
            return v;
        }
    };
};

} // namespace

const carve_format_c &format_elf()
{
    // One shared instance, built on the first call.
    static const elf_format_c format;
    return format;
}
