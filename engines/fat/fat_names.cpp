#include "engines/fat/fat_names.h"

#include "engines/fat/fat_bytes.h"
#include "engines/fat/fat_volume.h"

#include <iconv.h>

#include <QString>

#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

// Bytes of an OEM code page: which start a double-byte code and which may follow one.
struct code_page_s {
    int number;
    const char *iconv_name;
    bool (*lead)(uint8_t);
    bool (*trail)(uint8_t);
};

bool no_byte(uint8_t) { return false; }
bool lead_gbk(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool trail_gbk(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }
bool trail_big5(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }
bool lead_sjis(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trail_sjis(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

constexpr code_page_s code_pages[] = {
    {936, "CP936", lead_gbk, trail_gbk},     {950, "CP950", lead_gbk, trail_big5},
    {932, "CP932", lead_sjis, trail_sjis},   {850, "CP850", no_byte, no_byte},
    {437, "CP437", no_byte, no_byte},        {720, nullptr, no_byte, no_byte},
};

// The C library has no converter for code page 720 (DOS Arabic): its upper half, 0 where the
// code page leaves a byte undefined.
constexpr char16_t cp720_upper[128] = {
    0x0000, 0x0000, 0x00E9, 0x00E2, 0x0000, 0x00E0, 0x0000, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x0000, 0x0000, 0x0000, 0x0000, 0x0651, 0x0652, 0x00F4, 0x00A4, 0x0640, 0x00FB, 0x00F9,
    0x0621, 0x0622, 0x0623, 0x0624, 0x00A3, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B,
    0x062C, 0x062D, 0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0636, 0x0637, 0x0638, 0x0639, 0x063A, 0x0641, 0x00B5, 0x0642, 0x0643, 0x0644, 0x0645, 0x0646,
    0x0647, 0x0648, 0x0649, 0x064A, 0x2261, 0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// One code page to UTF-16 for every code from 0x80 up, built once from the C library's
// converter: index by the single byte or by lead << 8 | trail.
struct oem_table_s {
    const code_page_s *page = nullptr;
    std::array<char16_t, 65536> map{};

    explicit oem_table_s(const code_page_s &cp) : page(&cp)
    {
        if (cp.number == 720) {
            for (int i = 0; i < 128; ++i)
                map[0x80 + i] = cp720_upper[i];
            return;
        }
        iconv_t cd = iconv_open("UTF-16LE", cp.iconv_name);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return;
        for (uint32_t code = 0x80; code <= 0xFFFF; ++code) {
            if (code > 0xFF && (!cp.lead(uint8_t(code >> 8)) || !cp.trail(uint8_t(code))))
                continue;
            char in[2];
            size_t in_len = 0;
            if (code <= 0xFF) {
                in[0] = static_cast<char>(code);
                in_len = 1;
            } else {
                in[0] = static_cast<char>(code >> 8);
                in[1] = static_cast<char>(code & 0xFF);
                in_len = 2;
            }
            char out[8];
            char *in_p = in;
            char *out_p = out;
            size_t out_left = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const size_t r = iconv(cd, &in_p, &in_len, &out_p, &out_left);
            if (r != size_t(-1) && in_len == 0 && sizeof out - out_left == 2)
                map[code] = static_cast<char16_t>(uint8_t(out[0]) | uint8_t(out[1]) << 8);
        }
        iconv_close(cd);
    }
};

std::atomic<int> chosen_code_page{936};

// The table of a code page, built on first use; unknown numbers give code page 936.
const oem_table_s &oem_table(int number)
{
    static std::mutex mutex;
    static std::unique_ptr<oem_table_s> tables[std::size(code_pages)];
    size_t i = 0;
    while (i < std::size(code_pages) && code_pages[i].number != number)
        ++i;
    if (i == std::size(code_pages))
        i = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (!tables[i])
        tables[i] = std::make_unique<oem_table_s>(code_pages[i]);
    return *tables[i];
}

// One part of the 8.3 name (8 name bytes or 3 extension bytes) up to its first space.
int decode_part(const oem_table_s &table, const uint8_t *bytes, int len, bool lower, bool name_part, char16_t *out)
{
    const code_page_s &cp = *table.page;
    int n = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t c = bytes[i];
        if (c == ' ')
            break;
        if (name_part && c == 0x05) // stands for a leading 0xE5 that is not a deletion mark
            c = 0xE5;
        if (lower && c >= 'A' && c <= 'Z')
            c = static_cast<uint8_t>(c + 0x20);
        uint16_t code = c;
        // A deleted entry's mark 0xE5 replaced the first byte. When an ASCII byte follows, the
        // name was most likely plain ASCII: the mark stands alone so that the second character
        // is kept.
        const bool lone_mark = name_part && i == 0 && bytes[0] == 0xE5 && i + 1 < len && bytes[1] < 0x80;
        if (!lone_mark && cp.lead(c) && i + 1 < len && cp.trail(bytes[i + 1]))
            code = static_cast<uint16_t>(c << 8 | bytes[++i]);
        char16_t ch = static_cast<char16_t>(code);
        if (code >= 0x80) {
            ch = table.map[code];
            if (ch == 0)
                ch = u'?';
        }
        out[n++] = ch;
    }
    return n;
}

} // namespace

void fat_set_code_page(int code_page) { chosen_code_page.store(code_page); }

int fat_code_page_for_language(const QString &language)
{
    if (language == QString::fromUtf8("简体中文"))
        return 936;
    if (language == QString::fromUtf8("繁體中文"))
        return 950;
    if (language == QString::fromUtf8("日本語"))
        return 932;
    if (language == QString::fromUtf8("العربية"))
        return 720;
    if (language == QLatin1String("English"))
        return 437;
    if (language.isEmpty())
        return 936;
    return 850; // the Western European languages
}

char16_t fat_oem_char(int code_page, uint16_t code) { return oem_table(code_page).map[code]; }

int fat_decode_short_name(const uint8_t *entry, char16_t out[13])
{
    const oem_table_s &table = oem_table(chosen_code_page.load());
    const uint8_t case_flags = entry[12];
    int n = decode_part(table, entry, 8, case_flags & 0x08, true, out);
    if (entry[8] != ' ') {
        out[n++] = u'.';
        n += decode_part(table, entry + 8, 3, case_flags & 0x10, false, out + n);
    }
    out[n] = 0;
    return n;
}

uint8_t fat_short_name_checksum(const uint8_t *name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>((sum >> 1) + (sum << 7) + name[i]);
    return sum;
}

bool fat_take_lfn_piece(char16_t *buf, const uint8_t *entry)
{
    static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const int ord = entry[0] & 0x3F;
    if (ord == 0)
        return false;
    int i = (ord - 1) * 13;
    char16_t wc = 1;
    for (int offset : offsets) {
        const char16_t uc = fat_le16(entry + offset);
        if (wc) {
            if (i >= fat_lfn_units)
                return false;
            buf[i++] = wc = uc; // the terminating 0 is stored too
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The last piece of a name that fills it to the end carries no 0 of its own. A name of 255
    // characters still fits the 256 units with its terminator.
    if ((entry[0] & 0x40) && wc) {
        if (i >= fat_lfn_units)
            return false;
        buf[i] = 0;
    }
    return true;
}

namespace {

// A byte that may stand first in an 8.3 name (0x05 stands for 0xE5).
bool short_name_first_byte(uint8_t b)
{
    if (b <= 0x20 || b == 0xE5 || (b >= 'a' && b <= 'z'))
        return b == 0x05;
    for (const char *p = "\"*+,./:;<=>?[\\]|\x7f"; *p; ++p)
        if (b == uint8_t(*p))
            return false;
    return true;
}

bool long_name_char(char16_t c)
{
    if (c < 0x20)
        return false;
    for (const char16_t *p = u"\"*/:<>?\\|"; *p; ++p)
        if (c == *p)
            return false;
    return true;
}

// The 8.3 name of a long name starts with its stem (before the last dot) upper-cased, without
// spaces and dots, "_" for a character an 8.3 name cannot hold. A character outside ASCII became
// a code page byte or "_"; from there on the comparison stops.
bool short_name_fits(const uint8_t *name, const char16_t *long_name)
{
    int end = 0, dot = -1;
    for (; long_name[end]; ++end)
        if (long_name[end] == u'.')
            dot = end;
    if (dot > 0)
        end = dot;
    int i = 0;
    for (int k = 0; k < end && i < 8; ++k) {
        char16_t c = long_name[k];
        if (c == u' ' || c == u'.')
            continue;
        const uint8_t have = name[i];
        if (have == ' ' || have == '~')
            return true;
        if (c >= 0x80)
            return i != 0 || have >= 0x80 || have == 0x05 || have == '_';
        if (c >= 'a' && c <= 'z')
            c = char16_t(c - 0x20);
        if (!short_name_first_byte(static_cast<uint8_t>(c)))
            c = u'_';
        if (have != c)
            return false;
        ++i;
    }
    return i > 0;
}

constexpr int lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

} // namespace

int fat_deleted_long_name(const uint8_t *pieces, int count, const uint8_t *short_entry, char16_t *buf)
{
    if (count <= 0)
        return -1;
    const uint8_t sum = pieces[(count - 1) * 32 + 13];
    int n = 0;
    bool ended = false;
    for (int piece = 1; piece <= count && piece <= 20 && !ended; ++piece) {
        const uint8_t *e = pieces + (count - piece) * 32;
        if (e[0] != 0xE5 || (e[11] & 0x3F) != 0x0F || e[12] != 0 || fat_le16(e + 26) != 0 || e[13] != sum) {
            if (piece == 1)
                return -1;
            break; // another name's pieces: this one filled its last piece exactly
        }
        for (int offset : lfn_offsets) {
            const char16_t c = fat_le16(e + offset);
            if (ended) {
                if (c != 0xFFFF)
                    return -1;
            } else if (c == 0) {
                ended = true;
            } else if (!long_name_char(c) || n >= fat_lfn_units - 1) {
                return -1;
            } else {
                buf[n++] = c;
            }
        }
    }
    if (n == 0)
        return -1;
    buf[n] = 0;

    // The checksum depends on the first byte one to one: exactly one byte gives sum.
    uint8_t name[11];
    for (int i = 0; i < 11; ++i)
        name[i] = short_entry[i];
    int b = 0;
    for (; b < 256; ++b) {
        name[0] = static_cast<uint8_t>(b);
        if (fat_short_name_checksum(name) == sum)
            break;
    }
    if (b == 256 || !short_name_first_byte(name[0]))
        return -1;
    // One byte in 256 would match by chance, so the short name must also begin as names made
    // from this long name do (which a lost piece 1 or another name's pieces fail).
    return short_name_fits(name, buf) ? b : -1;
}
