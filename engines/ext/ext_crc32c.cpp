// CRC32C, the checksum of every ext4 and JBD2 metadata block. A scan checks one for each inode,
// folder block and journal block it reads, so it runs on the crc32 instruction of SSE 4.2 where
// the processor has it, and eight bytes a step from tables elsewhere.

#include "engines/ext/ext_layout.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define VORN_CRC32C_X86 1
#endif

namespace {

constexpr uint32_t castagnoli = 0x82F63B78u; // the polynomial, reflected

// tables[k][b]: the CRC of byte b followed by k zero bytes.
struct slice_tables_s {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr slice_tables_s()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ castagnoli : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

constexpr slice_tables_s slices;

uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#ifdef VORN_CRC32C_X86
__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t crc, const uint8_t *p, size_t length)
{
    for (; length && (reinterpret_cast<uintptr_t>(p) & 7); --length)
        crc = _mm_crc32_u8(crc, *p++);
#ifdef __x86_64__
    uint64_t wide = crc;
    for (; length >= 8; length -= 8, p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
    }
    crc = uint32_t(wide);
#endif
    for (; length >= 4; length -= 4, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        crc = _mm_crc32_u32(crc, word);
    }
    for (; length; --length)
        crc = _mm_crc32_u8(crc, *p++);
    return crc;
}

bool have_sse42()
{
    static const bool have = __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

} // namespace

uint32_t ext_crc32c_portable(uint32_t crc, const void *data, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(data);
    const auto &t = slices.t;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = crc ^ load_le32(p);
        const uint32_t high = load_le32(p + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; length; --length)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t ext_crc32c(uint32_t crc, const void *data, size_t length)
{
#ifdef VORN_CRC32C_X86
    if (have_sse42())
        return crc32c_sse42(crc, static_cast<const uint8_t *>(data), length);
#endif
    return ext_crc32c_portable(crc, data, length);
}
