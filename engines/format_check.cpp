#include "engines/format_check.h"

#include "engines/carve/carve_cursor.h"
#include "engines/carve/carve_format.h"

#include <cstring>

namespace {

struct kind_s {
    const char *extension;
    const char *format;
};

// Kinds whose walk proves an end, or at least fails where the structure breaks.
constexpr kind_s kinds[] = {
    {"jpg", "jpg"},   {"jpeg", "jpg"}, {"png", "png"},   {"gif", "gif"},   {"zip", "zip"},
    {"docx", "zip"},  {"xlsx", "zip"}, {"pptx", "zip"},  {"odt", "zip"},   {"ods", "zip"},
    {"odp", "zip"},   {"epub", "zip"}, {"jar", "zip"},   {"apk", "zip"},   {"pdf", "pdf"},
    {"mp4", "mp4"},   {"m4a", "mp4"},  {"m4v", "mp4"},   {"mov", "mp4"},   {"3gp", "mp4"},
};

} // namespace

const carve_format_c *format_for_name(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= name.size())
        return nullptr;
    const QByteArray ext = name.mid(dot + 1).toLower().toLatin1();
    for (const kind_s &k : kinds) {
        if (ext != k.extension)
            continue;
        for (const carve_format_c *format : carve_formats())
            if (std::strcmp(format->name(), k.format) == 0)
                return format;
    }
    return nullptr;
}

format_check_e format_check_pieces(const carve_format_c &format, const source_c &source,
                                   std::vector<std::pair<uint64_t, uint64_t>> pieces, uint64_t size)
{
    // The pieces cut to the file's size.
    uint64_t total = 0;
    for (auto it = pieces.begin(); it != pieces.end(); ++it) {
        if (total + it->second >= size) {
            it->second = size - total;
            total = size;
            pieces.erase(it + 1, pieces.end());
            break;
        }
        total += it->second;
    }
    if (size == 0 || total != size || pieces.empty())
        return format_not_checked;
    std::vector<uint8_t> cache;
    carve_cursor_c head(source, pieces.front().first, size, cache);
    head.set_pieces(pieces);
    bool signed_ = false;
    for (const carve_signature_s &sig : format.signatures())
        signed_ = signed_ || head.equals(sig.offset, sig.bytes);
    if (!signed_)
        return format_broken;
    carve_cursor_c cursor(source, pieces.front().first, size, cache);
    cursor.set_pieces(std::move(pieces));
    const carve_hit_s hit = format.carve(cursor);
    // Bytes the file holds past the structure's end (a camera's trailer) are no fault; a
    // structure that breaks, or ends past the file, is.
    if (hit.size == 0 || hit.size > size || hit.proof == proof_partial || hit.gap_to != 0)
        return format_broken;
    return format_intact;
}

QString format_broken_reason(const carve_format_c &format)
{
    return QStringLiteral("its bytes are not a whole %1 file").arg(QString::fromLatin1(format.name()).toUpper());
}
