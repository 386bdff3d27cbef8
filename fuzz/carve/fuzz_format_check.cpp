// The check of a removed file's bytes against its kind, over any bytes: the first byte picks the
// kind, the next sixteen lay out up to four pieces (holes among them) over the rest, which is the
// volume. No crash, no hang, and an answer that is one of the three.

#include "engines/format_check.h"
#include "platform/source.h"

#include <QString>

#include <cstdlib>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const names[] = {"a.jpg", "a.png", "a.gif", "a.zip", "a.docx", "a.pdf", "a.mp4",
                                        "a.mp3", "a.doc", "a.flac", "a.ogg", "a.7z",  "a.gz",  "a.bz2",
                                        "a.xz",  "a.mkv", "a.sqlite", "a.bmp", "a.wav", "a.rar"};
    constexpr size_t head = 17;
    if (size < head)
        return 0;
    const carve_format_c *format = format_for_name(QString::fromLatin1(names[data[0] % std::size(names)]));
    if (!format)
        return 0;
    const memory_source_c source(data + head, size - head);
    const uint64_t volume = size - head;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    uint64_t total = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t *p = data + 1 + i * 4;
        const uint64_t length = uint64_t(p[2]) << 8 | p[3];
        if (length == 0)
            continue;
        // A piece of 0xFFFF at 0xFFFF is a hole; the others lie anywhere, inside the volume or not.
        const uint64_t at = (uint64_t(p[0]) << 8 | p[1]) == 0xFFFF ? format_hole : (uint64_t(p[0]) << 8 | p[1]) % (volume + 1);
        pieces.emplace_back(at, length);
        total += length;
    }
    if (pieces.empty())
        return 0;
    const format_check_e r = format_check_pieces(*format, source, pieces, total);
    if (r != format_not_checked && r != format_intact && r != format_broken)
        std::abort();
    (void)format_all_zeros(source, pieces, total);
    return 0;
}
