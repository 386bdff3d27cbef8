/*
 * Turns a path into a read-only source in its detected format. platform_image_format checks
 * content first, in a fixed order (EWF, QCOW, VHD, VMDK); split naming is tried only after those,
 * and anything left over, or anything that is not a regular file, is raw. platform_open_medium
 * opens the whole medium in that format and passes it through platform_limit_to_rescued.
 * platform_open_source then wraps the medium in careful_source_c and, when only part of it is
 * wanted, adds a range_source_c window. Bad sectors are therefore placed by their offset on the
 * whole medium.
 */
#include "platform/image_source.h"

#include "platform/careful_source.h"
#include "platform/container_source.h"
#include "platform/rescued_source.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>

namespace {

bool is_regular_file(const QString &path)
{
    struct stat st {};
    return stat(path.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name of piece n (0-based) after the first, in the numbering the first piece uses: digits
// of the same width ("001") or letters ("aa"); empty when n is beyond the scheme.
QString piece_suffix(const QString &first, int n)
{
    // Digit suffixes keep their width: "001" with n=1 gives "002", and "999" with n=1 gives
    // "1000", which the caller refuses because the width changed.
    if (first.front().isDigit()) {
        const int start = first.toInt();
        return QStringLiteral("%1").arg(start + n, static_cast<int>(first.size()), 10, QLatin1Char('0'));
    }
    // Letter suffixes count in base 26 with the rightmost letter fastest: "aa" with n=27 gives
    // "bb". With n=676 a carry is left over, so the result is empty.
    QString out(first.size(), QLatin1Char('a'));
    for (qsizetype i = out.size() - 1; i >= 0; --i, n /= 26)
        out[i] = QLatin1Char(static_cast<char>('a' + n % 26));
    return n == 0 ? out : QString();
}

} // namespace

QStringList platform_split_pieces(const QString &path)
{
    // Numbered pieces start at 000 or 001 (as split -d and imaging tools write them), lettered ones at aa.
    static const QRegularExpression first_piece(QStringLiteral("^(.*)\\.(0*[01]|a+)$"));
    const QRegularExpressionMatch m = first_piece.match(path);
    if (!m.hasMatch() || !is_regular_file(path))
        return {};
    const QString base = m.captured(1) + QLatin1Char('.');
    QString first = m.captured(2);
    // The pattern also accepts "1", "01" and "0"; digit suffixes of fewer than three characters
    // are refused here.
    if (first.front().isDigit() && first.size() < 3)
        return {}; // "name.1" is no split image
    // Named by its piece 001 where the numbering starts at 000: the image starts there.
    const QString zero(first.size(), QLatin1Char('0'));
    // Given "disk.001" while "disk.000" exists, the list starts at "disk.000".
    if (first.front().isDigit() && first.back() == QLatin1Char('1') && is_regular_file(base + zero))
        first = zero;
    QStringList pieces{base + first};
    // Collection stops at the first missing piece or at a suffix of another width, so a gap in the
    // numbering ends the image there.
    for (int n = 1; n < 100000; ++n) {
        const QString suffix = piece_suffix(first, n);
        if (suffix.isEmpty() || suffix.size() != first.size() || !is_regular_file(base + suffix))
            break;
        pieces.append(base + suffix);
    }
    return pieces;
}

image_format_e platform_image_format(const QString &path)
{
    if (!is_regular_file(path))
        return image_format_e::raw;
    if (is_ewf_file(path))
        return image_format_e::ewf;
    if (is_qcow_file(path))
        return image_format_e::qcow;
    if (is_vhdi_file(path))
        return image_format_e::vhdi;
    if (is_vmdk_file(path))
        return image_format_e::vmdk;
    if (platform_split_pieces(path).size() > 1)
        return image_format_e::split;
    return image_format_e::raw;
}

QString platform_image_format_name(image_format_e format)
{
    switch (format) {
    case image_format_e::raw: return QStringLiteral("raw");
    case image_format_e::split: return QStringLiteral("split raw");
    case image_format_e::ewf: return QStringLiteral("E01");
    case image_format_e::vmdk: return QStringLiteral("VMDK");
    case image_format_e::vhdi: return QStringLiteral("VHD");
    case image_format_e::qcow: return QStringLiteral("QCOW");
    }
    return QString();
}

bool source_is_raw_writable(const QString &path)
{
    struct stat st {};
    if (stat(path.toUtf8().constData(), &st) != 0)
        return false;
    return S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && platform_image_format(path) == image_format_e::raw);
}

std::unique_ptr<source_c> platform_open_medium(const QString &path, int *error)
{
    std::unique_ptr<source_c> whole;
    const image_format_e format = platform_image_format(path);
    switch (format) {
    case image_format_e::raw: whole = file_source_c::open(path, 0, UINT64_MAX, error); break;
    case image_format_e::split: whole = open_split_source(platform_split_pieces(path)); break;
    case image_format_e::ewf: whole = open_ewf_source(path); break;
    case image_format_e::vmdk: whole = open_vmdk_source(path); break;
    case image_format_e::vhdi: whole = open_vhdi_source(path); break;
    case image_format_e::qcow: whole = open_qcow_source(path); break;
    }
    // A raw open that fails keeps the errno that file_source_c::open stored. Other formats report
    // EINVAL on failure and 0 on success.
    if (error && !(format == image_format_e::raw && !whole)) // a raw file's open said why it failed
        *error = whole ? 0 : EINVAL;
    return platform_limit_to_rescued(path, std::move(whole));
}

std::unique_ptr<source_c> platform_open_source(const QString &path, uint64_t offset, uint64_t length,
                                               int *error)
{
    std::unique_ptr<source_c> whole = platform_open_medium(path, error);
    if (!whole)
        return nullptr;
    // An offset equal to the size is allowed and yields an empty window.
    if (offset > whole->size()) {
        if (error)
            *error = ERANGE;
        return nullptr;
    }
    // Bad sectors are told by their place on the whole medium, whatever window is read.
    whole = std::make_unique<careful_source_c>(std::move(whole));
    // A request that covers the whole medium gets the careful source directly, with no window
    // around it.
    if (offset == 0 && length >= whole->size())
        return whole;
    return std::make_unique<range_source_c>(std::move(whole), offset, length);
}

// Clipping: on a 1000-byte source, offset 1200 becomes 1000 with length 0, and offset 200 with
// length UINT64_MAX becomes length 800.
range_source_c::range_source_c(std::unique_ptr<source_c> inner, uint64_t offset, uint64_t length)
    : inner_(std::move(inner))
{
    const uint64_t total = inner_->size();
    offset_ = offset < total ? offset : total;
    length_ = length < total - offset_ ? length : total - offset_;
}

int64_t range_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    // Reading at or past the window's end returns 0; a longer read is cut at the end.
    if (pos >= length_)
        return 0;
    if (len > length_ - pos)
        len = static_cast<size_t>(length_ - pos);
    return inner_->read_at(offset_ + pos, buf, len);
}

int64_t range_source_c::read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const
{
    *good = 0;
    if (pos >= length_)
        return 0;
    if (len > length_ - pos)
        len = static_cast<size_t>(length_ - pos);
    return inner_->read_upto(offset_ + pos, buf, len, good);
}
