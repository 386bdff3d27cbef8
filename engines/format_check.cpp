#include "engines/format_check.h"

#include "engines/carve/carve_cursor.h"
#include "engines/carve/carve_format.h"
#include "platform/source.h"

#include <algorithm>
#include <cstring>

namespace {

// What may follow the end of a kind's structure inside the file.
enum tail_e : uint8_t {
    tail_any,     // anything: cameras and editors append trailers the walk does not know
    tail_padding, // zeros only: the structure says where the file ends
    tail_mp3,     // zeros, tags the frame walk does not know, or a last frame cut short
};

struct kind_s {
    const char *extension;
    const char *format;
    tail_e tail;
};

// Kinds whose walk proves an end, or at least fails where the structure breaks.
constexpr kind_s kinds[] = {
    {"jpg", "jpg", tail_any},       {"jpeg", "jpg", tail_any},    {"png", "png", tail_any},
    {"gif", "gif", tail_any},       {"zip", "zip", tail_any},     {"docx", "zip", tail_any},
    {"xlsx", "zip", tail_any},      {"pptx", "zip", tail_any},    {"odt", "zip", tail_any},
    {"ods", "zip", tail_any},       {"odp", "zip", tail_any},     {"epub", "zip", tail_any},
    {"jar", "zip", tail_any},       {"apk", "zip", tail_any},     {"pdf", "pdf", tail_any},
    {"mp4", "mp4", tail_any},       {"m4a", "mp4", tail_any},     {"m4v", "mp4", tail_any},
    {"mov", "mp4", tail_any},       {"3gp", "mp4", tail_any},     {"mp3", "mp3", tail_mp3},
    {"doc", "ole", tail_padding},   {"xls", "ole", tail_padding}, {"ppt", "ole", tail_padding},
    {"msg", "ole", tail_padding},   {"flac", "flac", tail_any},   {"ogg", "ogg", tail_padding},
    {"oga", "ogg", tail_padding},   {"opus", "ogg", tail_padding}, {"7z", "7z", tail_padding},
    {"gz", "gz", tail_padding},     {"tgz", "gz", tail_padding},  {"bz2", "bz2", tail_padding},
    {"xz", "xz", tail_padding},     {"mkv", "mkv", tail_any},     {"webm", "mkv", tail_any},
    {"sqlite", "sqlite", tail_padding}, {"bmp", "bmp", tail_any}, {"wav", "riff", tail_any},
    {"avi", "riff", tail_any},      {"rar", "rar", tail_any},
};

// Bytes a walk ends on that are all zeros (a writer's padding, a cluster's slack read as file).
bool zeros(carve_cursor_c &cur, uint64_t from, uint64_t to)
{
    while (from < to) {
        size_t n = 0;
        const uint8_t *p = cur.span(from, size_t(std::min<uint64_t>(to - from, 65536)), n);
        if (!p)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (p[i])
                return false;
        from += n;
    }
    return true;
}

// After an MP3's last whole frame: a Lyrics3 or trailing ID3v2 tag (before any ID3v1 tag), or a
// frame the encoder or a copy cut short. The longest MPEG audio frame is under 4 KiB.
bool mp3_tail(carve_cursor_c &cur, uint64_t from, uint64_t to)
{
    if (cur.equals(from, "LYRICSBEGIN") || cur.equals(from, "ID3"))
        return true;
    const uint8_t *f = cur.get(from, 2);
    return f && f[0] == 0xFF && (f[1] & 0xE0) == 0xE0 && to - from < 4096;
}

// The first sector of an OLE2 compound file's directory: the root entry first, then entries of
// the known types with names that fit. A directory another file overwrote shows none of this.
bool ole_directory(carve_cursor_c &cur)
{
    uint16_t shift = 0;
    uint32_t first = 0;
    if (!cur.le16(30, shift) || !cur.le32(48, first) || (shift != 9 && shift != 12))
        return false;
    const uint64_t sector = uint64_t(1) << shift;
    const uint8_t *s = cur.get((uint64_t(first) + 1) * sector, size_t(sector));
    if (!s || s[66] != 5)
        return false;
    for (uint64_t e = 0; e < sector / 128; ++e) {
        const uint8_t *entry = s + 128 * e;
        const uint16_t name_bytes = uint16_t(entry[64] | entry[65] << 8);
        if (entry[66] > 5 || entry[66] == 3 || entry[66] == 4 || name_bytes > 64 || name_bytes % 2)
            return false;
    }
    return true;
}

// A file's bytes in file order, its holes read as zeros: the walk sees the file as a reader
// writes it.
class file_view_c final : public source_c {
public:
    file_view_c(const source_c &base, std::vector<std::pair<uint64_t, uint64_t>> pieces, uint64_t size)
        : base_(base), pieces_(std::move(pieces)), size_(size)
    {
        uint64_t at = 0;
        for (const auto &piece : pieces_) {
            starts_.push_back(at);
            at += piece.second;
        }
    }

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= size_)
            return 0;
        len = size_t(std::min<uint64_t>(len, size_ - pos));
        auto *out = static_cast<uint8_t *>(buf);
        size_t done = 0;
        while (done < len) {
            const uint64_t at = pos + done;
            const size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
            const uint64_t inside = at - starts_[i];
            const size_t n = size_t(std::min<uint64_t>(len - done, pieces_[i].second - inside));
            if (pieces_[i].first == format_hole)
                std::memset(out + done, 0, n);
            else if (!base_.read_exact(pieces_[i].first + inside, out + done, n))
                return -1;
            done += n;
        }
        return int64_t(len);
    }
    uint64_t size() const override { return size_; }
    QString description() const override { return base_.description(); }

private:
    const source_c &base_;
    std::vector<std::pair<uint64_t, uint64_t>> pieces_;
    std::vector<uint64_t> starts_;
    uint64_t size_;
};

} // namespace

const carve_format_c *format_for_name(const QString &name)
{
    const kind_s *kind = nullptr;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= name.size())
        return nullptr;
    const QByteArray ext = name.mid(dot + 1).toLower().toLatin1();
    for (const kind_s &k : kinds)
        if (ext == k.extension)
            kind = &k;
    if (!kind)
        return nullptr;
    for (const carve_format_c *format : carve_formats())
        if (std::strcmp(format->name(), kind->format) == 0)
            return format;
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
    tail_e tail = tail_any;
    for (const kind_s &k : kinds)
        if (std::strcmp(format.name(), k.format) == 0)
            tail = k.tail;
    // A sparse file is walked through a view of it with its holes as zeros.
    const bool holes = std::any_of(pieces.begin(), pieces.end(), [](const auto &p) { return p.first == format_hole; });
    const file_view_c view(source, pieces, size);
    const source_c &from = holes ? static_cast<const source_c &>(view) : source;
    if (holes)
        pieces = {{0, size}};
    std::vector<uint8_t> cache;
    carve_cursor_c head(from, pieces.front().first, size, cache);
    head.set_pieces(pieces);
    bool signed_ = false;
    for (const carve_signature_s &sig : format.signatures())
        signed_ = signed_ || head.equals(sig.offset, sig.bytes);
    if (!signed_)
        return format_broken;
    if (std::strcmp(format.name(), "ole") == 0 && !ole_directory(head))
        return format_broken;
    carve_cursor_c cursor(from, pieces.front().first, size, cache);
    cursor.set_pieces(std::move(pieces));
    const carve_hit_s hit = format.carve(cursor);
    if (hit.size == 0 || hit.size > size || hit.proof == proof_partial || hit.gap_to != 0)
        return format_broken;
    // Bytes past the structure's end: a camera's trailer is no fault; where the kind's structure
    // runs to the file's end, another file's bytes after it are.
    if (hit.size < size && tail != tail_any && !zeros(cursor, hit.size, size) &&
        !(tail == tail_mp3 && mp3_tail(cursor, hit.size, size)))
        return format_broken;
    return format_intact;
}

bool format_all_zeros(const source_c &source, const std::vector<std::pair<uint64_t, uint64_t>> &pieces, uint64_t size)
{
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t seen = 0;
    for (const auto &[at, length] : pieces) {
        for (uint64_t done = 0; done < length && seen < size;) {
            const size_t n = size_t(std::min<uint64_t>({buffer.size(), length - done, size - seen}));
            if (at != format_hole) {
                if (!source.read_exact(at + done, buffer.data(), n))
                    return false;
                if (std::any_of(buffer.begin(), buffer.begin() + ptrdiff_t(n), [](uint8_t b) { return b != 0; }))
                    return false;
            }
            done += n;
            seen += n;
        }
    }
    return seen == size && size > 0;
}

QString format_zeros_reason() { return QStringLiteral("its clusters hold only zeros"); }

QString format_broken_reason(const carve_format_c &format)
{
    return QStringLiteral("its bytes are not a whole %1 file").arg(QString::fromLatin1(format.name()).toUpper());
}
