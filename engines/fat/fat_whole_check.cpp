// Runs the carver's walk of a format over bytes held in memory: the file is whole when the walk
// accepts its start and ends within the last sector (what follows the true end is slack).
#include "engines/fat/fat_whole_check.h"

#include "engines/carve/carve_format.h"
#include "platform/source.h"

#include <cstring>
#include <vector>

namespace {

// Folds the last extension to lower case, maps it to a carver format name, and looks that name up
// in carve_formats(); null when the extension is unknown or the format is not registered.
const carve_format_c *format_of(const QString &name)
{
    const QString ext = name.section(QLatin1Char('.'), -1).toLower();
    const char *wanted = nullptr;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        wanted = "jpg";
    else if (ext == QLatin1String("png"))
        wanted = "png";
    else if (ext == QLatin1String("zip") || ext == QLatin1String("docx") || ext == QLatin1String("xlsx") ||
             ext == QLatin1String("pptx") || ext == QLatin1String("odt"))
        wanted = "zip";
    else if (ext == QLatin1String("pdf"))
        wanted = "pdf";
    // For a name with no dot, section() returns the whole name, so a bare "png" would pass the
    // extension test; the dot test rejects it.
    if (!wanted || !name.contains(QLatin1Char('.')))
        return nullptr;
    for (const carve_format_c *format : carve_formats())
        if (std::strcmp(format->name(), wanted) == 0)
            return format;
    return nullptr;
}

} // namespace

bool fat_has_whole_check(const QString &name) { return format_of(name) != nullptr; }

fat_whole_e fat_check_whole(const QString &name, const QByteArray &bytes)
{
    const carve_format_c *format = format_of(name);
    if (!format)
        return whole_unknown;
    if (bytes.isEmpty())
        return whole_no;
    // The start must match at least one of the format's signatures at its offset, and only
    // signatures that fit inside the bytes are compared.
    bool signed_ = false;
    for (const carve_signature_s &sig : format->signatures())
        signed_ = signed_ || (sig.offset + sig.bytes.size() <= size_t(bytes.size()) &&
                              std::memcmp(bytes.constData() + sig.offset, sig.bytes.data(), sig.bytes.size()) == 0);
    if (!signed_)
        return whole_no;
    memory_source_c source(bytes);
    std::vector<uint8_t> cache;
    const uint64_t size = uint64_t(bytes.size());
    carve_cursor_c cursor(source, 0, size, cache);
    const carve_hit_s hit = format->carve(cursor);
    // For 4096 bytes, a walk ending at 3700 leaves 396 bytes of slack, so the file is whole;
    // ending at 3500 leaves 596, so it is not, because the true end must fall in the last 512-byte
    // sector.
    return hit.size != 0 && hit.size <= size && size - hit.size < 512 ? whole_yes : whole_no;
}
