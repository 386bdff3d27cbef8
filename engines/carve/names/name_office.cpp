// Title and creation date of OpenDocument (meta.xml) and Office Open XML (docProps/core.xml)
// files: the member is found through the ZIP central directory, read from its local header and
// inflated; the XML is read with Qt's stream reader.
#include "engines/carve/names/name_readers.h"
#include "engines/carve/names/name_text.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <string_view>
#include <zlib.h>

namespace {

// The ZIP end-of-central-directory, central entry and local header signatures, read little-endian.
constexpr uint32_t end_sig = 0x06054b50, central_sig = 0x02014b50, local_sig = 0x04034b50;
constexpr uint32_t max_packed = 128 * 1024, max_unpacked = 256 * 1024;
// 22 bytes of fixed end record plus a comment of up to 64 KiB.
constexpr uint64_t tail = 64 * 1024 + 22; // the end record and the longest comment

struct member_s {
    uint64_t local = 0;
    uint32_t packed = 0, unpacked = 0;
    uint16_t method = 0;
};

// The end-of-central-directory record: the last one in the tail of the file.
bool find_directory(carve_cursor_c &cur, uint64_t &dir, uint64_t &dir_size, uint16_t &entries)
{
    const uint64_t size = cur.limit();
    if (size < 22)
        return false;
    const uint64_t from = size > tail ? size - tail : 0;
    const uint8_t *p = cur.get(from, size_t(size - from));
    if (!p)
        return false;
    // Scans backwards from the last offset where a whole 22-byte record fits (a 100-byte file
    // starts at 78), so the last signature is found first.
    for (uint64_t i = size - from - 22 + 1; i-- > 0;) {
        if (load_le32(p + i) != end_sig)
            continue;
        entries = load_le16(p + i + 10);
        dir_size = load_le32(p + i + 12);
        dir = load_le32(p + i + 16);
        // Only the first signature found is checked; when its directory lies outside the file,
        // earlier signatures are not tried.
        return dir <= size && dir_size <= size - dir;
    }
    return false;
}

bool find_member(carve_cursor_c &cur, member_s &m, bool &open_document)
{
    uint64_t dir = 0, dir_size = 0;
    uint16_t entries = 0;
    if (!find_directory(cur, dir, dir_size, entries))
        return false;
    uint64_t pos = dir;
    const uint64_t end = dir + dir_size;
    // Each central entry is 46 fixed bytes followed by its name, extra field and comment.
    for (uint32_t i = 0; i < entries && pos + 46 <= end; ++i) {
        const uint8_t *h = cur.get(pos, 46);
        if (!h || load_le32(h) != central_sig)
            return false;
        const uint16_t method = load_le16(h + 10);
        const uint32_t packed = load_le32(h + 20), unpacked = load_le32(h + 24);
        const uint16_t n = load_le16(h + 28), extra = load_le16(h + 30), comment = load_le16(h + 32);
        const uint32_t local = load_le32(h + 42);
        const uint8_t *name = cur.get(pos + 46, n);
        if (!name)
            return false;
        const std::string_view text(reinterpret_cast<const char *>(name), n);
        // The first of the two names wins; the type it names decides which date element is read
        // later.
        if (text == "meta.xml" || text == "docProps/core.xml") {
            m = {local, packed, unpacked, method};
            open_document = text == "meta.xml";
            return true;
        }
        pos += 46ull + n + extra + comment;
    }
    return false;
}

// The member's bytes, stored or deflated; empty when they cannot be read within the bounds.
std::string member_bytes(carve_cursor_c &cur, const member_s &m)
{
    // Only stored (0) and deflated (8) members within the size limits are read.
    if (m.packed == 0 || m.packed > max_packed || m.unpacked > max_unpacked || (m.method != 0 && m.method != 8))
        return {};
    const uint8_t *h = cur.get(m.local, 30);
    if (!h || load_le32(h) != local_sig)
        return {};
    // The local header's own name and extra lengths, at 26 and 28, place the data; they need not
    // equal the central entry's.
    const uint64_t data = m.local + 30 + load_le16(h + 26) + load_le16(h + 28);
    const uint8_t *p = cur.get(data, m.packed);
    if (!p)
        return {};
    // A stored member is taken as the smaller of its two sizes.
    if (m.method == 0)
        return std::string(reinterpret_cast<const char *>(p), std::min(m.packed, m.unpacked));
    std::string out(m.unpacked, '\0');
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header, as ZIP stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef *>(p);
    z.avail_in = m.packed;
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = m.unpacked;
    const int r = inflate(&z, Z_FINISH);
    // Trimmed to what inflate produced, which is shorter for a cut stream.
    out.resize(z.total_out);
    inflateEnd(&z);
    // A cut stream still gives its beginning, where the title usually stands.
    return r == Z_STREAM_END || r == Z_BUF_ERROR || r == Z_OK ? out : std::string();
}

} // namespace

std::string name_office(carve_cursor_c &cur)
{
    member_s m;
    bool open_document = false;
    if (!find_member(cur, m, open_document))
        return {};
    const std::string xml = member_bytes(cur, m);
    if (xml.empty())
        return {};
    static const QString dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
    static const QString dcterms = QStringLiteral("http://purl.org/dc/terms/");
    static const QString odf_meta = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:meta:1.0");
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), qsizetype(xml.size())));
    std::string title, created;
    // Reading stops at the end or the first malformed token; what was found before it is kept.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (!reader.isStartElement())
            continue;
        const auto ns = reader.namespaceUri();
        const auto local = reader.name();
        // Both formats carry the title as Dublin Core title; only the first is taken.
        if (ns == dc && local == QLatin1String("title") && title.empty())
            title = reader.readElementText(QXmlStreamReader::IncludeChildElements).toStdString();
        else if (created.empty() && ((open_document && ns == odf_meta && local == QLatin1String("creation-date")) ||
                                     (!open_document && ns == dcterms && local == QLatin1String("created"))))
            created = reader.readElementText(QXmlStreamReader::SkipChildElements).toStdString();
    }
    std::string name = name_clean(title);
    name_date_s date;
    // The date is noted even when a title names the file; it becomes the name only when there is
    // no title.
    if (name_parse_date(created, date)) {
        name_note_date(date, false);
        if (name.empty())
            name = name_date_text(date);
    }
    return name;
}
