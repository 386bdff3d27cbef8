// One carving format class over a buffer: the first byte picks the format, one of its signatures
// and whether the scanner's block window covers the data; the signature is laid over the rest of
// the input at its offset, so every input reaches the format's header check and structure walk.

#include "engines/carve/carve_cursor.h"
#include "engines/carve/carve_format.h"
#include "platform/source.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::vector<const carve_format_c *> &formats = carve_formats();
    const uint8_t selector = data[0];
    const carve_format_c &format = *formats[selector % formats.size()];
    const std::vector<carve_signature_s> sigs = format.signatures();
    QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (!sigs.empty()) {
        const carve_signature_s &sig = sigs[(selector >> 5) % sigs.size()];
        if (file.size() < qsizetype(sig.offset + sig.bytes.size()))
            file.resize(qsizetype(sig.offset + sig.bytes.size()), '\0');
        file.replace(qsizetype(sig.offset), qsizetype(sig.bytes.size()), sig.bytes.data(),
                     qsizetype(sig.bytes.size()));
    }
    const memory_source_c source(file);
    static std::vector<uint8_t> cache;
    carve_cursor_c cur(source, 0, source.size(), cache);
    // The scanner hands the walker its block in memory; half the inputs read through the source.
    if (selector & 0x10)
        cur.set_window(reinterpret_cast<const uint8_t *>(file.constData()), 0, size_t(file.size()));
    const carve_hit_s hit = format.carve(cur);
    if (hit.size > source.size() || (hit.size > 0 && !hit.extension))
        std::abort();
    // A file in two fragments: the gap lies inside the file and leaves both pieces non-empty.
    if (hit.gap_to && !(0 < hit.gap_from && hit.gap_from < hit.gap_to && hit.gap_to < hit.size))
        std::abort();
    return 0;
}
