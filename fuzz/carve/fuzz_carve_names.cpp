// The metadata name readers over a buffer: the first byte picks the extension (so the reader),
// the rest is the carved file. Whatever the bytes, a name that comes out must be safe to join to
// a folder on Linux and Windows.

#include "engines/carve/carve_cursor.h"
#include "engines/carve/names/carve_name.h"
#include "engines/carve/names/name_text.h"
#include "platform/source.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const char *const extensions[] = {"jpg", "tif", "cr2", "pdf", "odt", "docx", "mp3", "mp4", "mov", "cr3"};
    const char *extension = extensions[data[0] % std::size(extensions)];
    const QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const memory_source_c source(file);
    static std::vector<uint8_t> cache;
    carve_cursor_c cur(source, 0, source.size(), cache);
    // The scanner hands the readers its block in memory; half the inputs read through the source.
    if (data[0] & 0x80)
        cur.set_window(reinterpret_cast<const uint8_t *>(file.constData()), 0, size_t(file.size()));
    const std::string name = carve_name_of(extension, cur);
    if (name.empty())
        return 0;
    const QString text = QString::fromStdString(name);
    if (text.toStdString() != name || name.size() > name_max_bytes || text.startsWith(QLatin1Char('.')) ||
        text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')) || name_clean(name) != name)
        std::abort();
    for (QChar c : text)
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            std::abort();
    return 0;
}
