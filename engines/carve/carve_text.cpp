#include "engines/carve/carve_text.h"

#include <algorithm>
#include <cctype>

namespace {

// 0: not text; 1: a text byte; 2-4: the length of a UTF-8 sequence starting with c.
int text_class(uint8_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return 1;
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

} // namespace

uint64_t carve_text_end(carve_cursor_c &cur, uint64_t pos)
{
    for (;;) {
        size_t avail = 0;
        const uint8_t *p = cur.span(pos, carve_cursor_c::cache_size, avail);
        if (!p)
            return pos;
        size_t i = 0;
        while (i < avail) {
            const int n = text_class(p[i]);
            if (n == 0)
                return pos + i;
            if (n == 1) {
                ++i;
                continue;
            }
            if (avail - i < size_t(n))
                break; // the sequence crosses the chunk: read it again from its start
            for (int k = 1; k < n; ++k)
                if ((p[i + size_t(k)] & 0xC0) != 0x80)
                    return pos + i;
            i += size_t(n);
        }
        if (i == 0) {
            // A multibyte sequence cut by the end of the readable data.
            return pos;
        }
        pos += i;
    }
}

bool carve_text_contains(carve_cursor_c &cur, size_t n, std::string_view needle)
{
    size_t avail = 0;
    const uint8_t *p = cur.span(0, n, avail);
    if (!p || needle.empty())
        return false;
    const auto lower = [](uint8_t c) { return char(std::tolower(c)); };
    const uint8_t *end = p + avail;
    return std::search(p, end, needle.begin(), needle.end(),
                       [&](uint8_t a, char b) { return lower(a) == char(std::tolower(uint8_t(b))); }) != end;
}
