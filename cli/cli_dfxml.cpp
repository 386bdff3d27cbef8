/*
 * Writes a DFXML report of a scan. cli_dfxml_scan emits the header from cli_dfxml_begin, then one
 * fileobject per row, then the closing tags, writing the buffer out whenever it passes 256 KiB.
 * For each regular file within a size limit, cli_dfxml_read_file recovers the bytes into memory
 * and hashes them. When the scan reads through a cli_trace_source_c, it also records every read
 * made during that recovery and matches the file's bytes against them with cli_find_runs to obtain
 * byte runs on the volume. The tracer's recording state is guarded by its mutex, and start must
 * come before the recovery and stop after it. All text is escaped through cli_xml_append.
 */
#include "cli/cli_dfxml.h"

#include "cli/cli_rows.h"
#include "engines/recovery_base.h"
#include "engines/recovery_output.h"
#include "platform/drives.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr const char *dfxml_namespace = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
// Our own members of a file object (what the schema leaves to other namespaces).
constexpr const char *own_namespace = "urn:vornrecovery:dfxml:1";

// Bytes a and b agree on from their starts.
uint64_t agreeing(const char *a, const char *b, uint64_t n)
{
    // Returns the length of the common prefix, at most n. If a and b agree on 5000 of 8192 bytes,
    // one block passes, the second memcmp fails, and the byte loop stops at 5000.
    uint64_t k = 0;
    // Whole blocks first: memcmp is fast, and most runs agree to their end.
    constexpr uint64_t block = 4096;
    while (k + block <= n && std::memcmp(a + k, b + k, block) == 0)
        k += block;
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

// The value is written as given. Callers with text must escape it first, as text_element does.
void element(QByteArray &out, const char *indent, const char *name, const QByteArray &value)
{
    out += indent;
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

void text_element(QByteArray &out, const char *indent, const char *name, const QString &text)
{
    QByteArray escaped;
    cli_xml_append(escaped, text);
    element(out, indent, name, escaped);
}

} // namespace

void cli_trace_source_c::keep(uint64_t pos, const void *buf, int64_t n) const
{
    // Failed or empty reads (n <= 0) record nothing.
    if (n <= 0)
        return;
    const std::lock_guard<std::mutex> hold(lock_);
    if (!on_ || overflow_)
        return;
    // Once the total would pass limit_, recording stops and the overflow is remembered, so nothing
    // more is kept until the next start and stop reports the trace as incomplete.
    if (kept_ + uint64_t(n) > limit_) {
        overflow_ = true;
        return;
    }
    kept_ += uint64_t(n);
    reads_.push_back({pos, QByteArray(static_cast<const char *>(buf), qsizetype(n))});
}

int64_t cli_trace_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    const int64_t n = inner_->read_at(pos, buf, len);
    keep(pos, buf, n);
    return n;
}

int64_t cli_trace_source_c::read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const
{
    const int64_t n = inner_->read_upto(pos, buf, len, good);
    // On an error the part the source reports as good, at most len, is still recorded.
    keep(pos, buf, n >= 0 ? n : int64_t(std::min(*good, len)));
    return n;
}

// Each start drops the reads of the previous recording.
void cli_trace_source_c::start()
{
    const std::lock_guard<std::mutex> hold(lock_);
    reads_.clear();
    kept_ = 0;
    overflow_ = false;
    on_ = true;
}

std::vector<cli_read_s> cli_trace_source_c::stop(bool *complete)
{
    const std::lock_guard<std::mutex> hold(lock_);
    on_ = false;
    *complete = !overflow_;
    kept_ = 0;
    // Moves the recorded reads out and leaves the list empty for the next file.
    return std::exchange(reads_, {});
}

// Walks the reads in order, matching the file's bytes from at onward. at only advances, so pieces
// are found only when the reads hold them in file order. A read that holds no further piece passes
// on to the next read. covered is the length of the file matched, which is less than its size when
// some bytes were never found.
std::vector<cli_byte_run_s> cli_find_runs(const std::vector<cli_read_s> &reads, const QByteArray &file,
                                          uint64_t *covered)
{
    std::vector<cli_byte_run_s> runs;
    const uint64_t size = uint64_t(file.size());
    uint64_t at = 0;
    for (const cli_read_s &read : reads) {
        // A read may hold several pieces of the file (a large block read once): it is searched
        // again after each piece found in it.
        for (bool first = true; at < size; first = false) {
            const uint64_t held = uint64_t(read.bytes.size());
            const uint64_t due = size - at;
            const char *want = file.constData() + at;
            // A few bytes alike by chance (a table read whose first byte is the one due) make no
            // run: a run goes to the end of the read or of the file, or is long enough to be meant.
            const auto meant = [&](uint64_t from, uint64_t k) {
                // With 512 bytes held and 1000 due, k = 512 makes a run because it reaches the
                // read's end. k = 10 in the middle of a read does not, unless those are the file's
                // last 10 bytes.
                return k > 0 && (k == std::min(held - from, due) || k >= 32);
            };
            // From the read's start (a cluster read for the file), else from inside it.
            uint64_t from = 0;
            // Only the first pass over a read compares from its start. Later passes search inside
            // it.
            uint64_t k = first ? agreeing(read.bytes.constData(), want, std::min(held, due)) : 0;
            if (!meant(0, k)) {
                // Looks for up to 32 of the due bytes anywhere in the read, then measures how far
                // the agreement goes from there.
                const QByteArrayView needle(want, qsizetype(std::min<uint64_t>(due, 32)));
                const qsizetype found = QByteArrayView(read.bytes).indexOf(needle);
                if (found < 0)
                    break;
                from = uint64_t(found);
                k = agreeing(read.bytes.constData() + from, want, std::min(held - from, due));
                if (!meant(from, k))
                    break;
            }
            // A piece that continues the last run both in the file and on the volume lengthens it.
            // Run {0, 8192, 4096} followed by a piece at file 4096 and volume 12288 becomes one
            // run of 8192 bytes.
            if (!runs.empty() && runs.back().file_offset + runs.back().len == at &&
                runs.back().fs_offset + runs.back().len == read.pos + from)
                runs.back().len += k;
            else
                runs.push_back({at, read.pos + from, k});
            at += k;
        }
    }
    *covered = at;
    return runs;
}

void cli_dfxml_hash(cli_dfxml_file_s &file, const QByteArray &bytes)
{
    // All three digests are taken over the same bytes and stored as hex text.
    file.md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    file.sha1 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    file.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

void cli_xml_append(QByteArray &out, const QString &text)
{
    const QChar *c = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t u = c[i].unicode();
        // A surrogate pair becomes one code point. A lone surrogate cannot be encoded in UTF-8, so
        // it becomes U+FFFD.
        if (QChar::isHighSurrogate(u) && i + 1 < n && c[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(c[i], c[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(u)) {
            u = 0xFFFD;
        }
        // Quotes are escaped as well, so the result can also go inside attribute values.
        switch (u) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        default: break;
        }
        // XML 1.0 carries tab, line feed and carriage return of the control characters, and
        // neither U+FFFE nor U+FFFF.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            u = 0xFFFD;
        // Appends the single code point as UTF-8.
        out += QString::fromUcs4(&u, 1).toUtf8();
    }
}

bool cli_dfxml_volume_place(const cli_scan_s &scan, QString *image, int64_t *offset)
{
    volume_location_s where;
    // On failure, or when no drive node is known, image and offset are left untouched.
    if (platform_locate_volume(scan.volume.volume_name, where) != 0 || where.drive_node.isEmpty())
        return false;
    *image = where.drive_node;
    *offset = int64_t(where.offset);
    return true;
}

QByteArray cli_dfxml_begin(const cli_scan_s &scan, const QStringList &command_line, const QString &image,
                           int64_t image_offset)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += QByteArray("<dfxml xmlns=\"") + dfxml_namespace + "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:vorn=\"" +
           own_namespace + "\" version=\"1.2.0\">\n";
    out += "  <metadata>\n";
    text_element(out, "    ", "dc:type", scan.kind == engine_deep ? QStringLiteral("Carved files")
                                                                     : QStringLiteral("File system listing"));
    out += "  </metadata>\n";
    out += "  <creator version=\"1.0\">\n";
    text_element(out, "    ", "program", QStringLiteral("vornrecovery-cli"));
    text_element(out, "    ", "version", QCoreApplication::applicationVersion());
    out += "    <execution_environment>\n";
    text_element(out, "      ", "command_line", command_line.join(QLatin1Char(' ')));
    text_element(out, "      ", "start_time", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    out += "    </execution_environment>\n";
    out += "  </creator>\n";
    out += "  <source>\n";
    // Without a drive image the volume name stands as the image filename.
    text_element(out, "    ", "image_filename", image.isEmpty() ? scan.volume.volume_name : image);
    out += "  </source>\n";
    // The volume's offset attribute and partition_offset appear only when the offset is known (not
    // negative).
    out += image_offset >= 0 ? "  <volume offset=\"" + QByteArray::number(qlonglong(image_offset)) + "\">\n"
                             : QByteArray("  <volume>\n");
    if (image_offset >= 0)
        element(out, "    ", "partition_offset", QByteArray::number(qlonglong(image_offset)));
    text_element(out, "    ", "ftype_str", scan.kind == engine_deep ? QStringLiteral("carved") : scan.volume.file_system);
    return out;
}

QByteArray cli_dfxml_file(const found_row_s &row, const cli_dfxml_file_s &file, int64_t image_offset)
{
    QByteArray out = "    <fileobject>\n";
    // Paths as TSK's tools give them: from the volume's root, without the leading slash.
    text_element(out, "      ", "filename", row.path.startsWith(QLatin1Char('/')) ? row.path.mid(1) : row.path);
    element(out, "      ", "id", QByteArray::number(qlonglong(row.id)));
    element(out, "      ", "name_type", row.directory ? "d" : "r");
    element(out, "      ", "filesize", QByteArray::number(qulonglong(row.size)));
    // The file systems here keep names and metadata apart (NTFS, ext) or together (FAT, exFAT);
    // either way a deleted file has neither in use.
    element(out, "      ", "alloc", row.deleted || !row.extension.isEmpty() ? "0" : "1");
    // A time of 0 is taken as unknown and left out.
    if (row.modified_time != 0)
        element(out, "      ", "mtime", cli_iso_utc(row.modified_time).toLatin1());
    if (row.changed_time != 0)
        element(out, "      ", "ctime", cli_iso_utc(row.changed_time).toLatin1());
    if (row.accessed_time != 0)
        element(out, "      ", "atime", cli_iso_utc(row.accessed_time).toLatin1());
    if (row.created_time != 0)
        element(out, "      ", "crtime", cli_iso_utc(row.created_time).toLatin1());
    // Byte runs are written only when the whole recovery was traced, as cli_dfxml_read_file sets
    // has_runs.
    if (file.has_runs) {
        out += "      <byte_runs>\n";
        for (const cli_byte_run_s &run : file.runs) {
            out += "        <byte_run file_offset=\"" + QByteArray::number(qulonglong(run.file_offset)) + "\" fs_offset=\"" +
                   QByteArray::number(qulonglong(run.fs_offset)) + '"';
            if (image_offset >= 0)
                out += " img_offset=\"" + QByteArray::number(qulonglong(run.fs_offset + uint64_t(image_offset))) + '"';
            out += " len=\"" + QByteArray::number(qulonglong(run.len)) + "\"/>\n";
        }
        out += "      </byte_runs>\n";
    }
    // An empty md5 means the file was not read. The three digests are always set together.
    if (!file.md5.isEmpty()) {
        out += "      <hashdigest type=\"md5\">" + file.md5 + "</hashdigest>\n";
        out += "      <hashdigest type=\"sha1\">" + file.sha1 + "</hashdigest>\n";
        out += "      <hashdigest type=\"sha256\">" + file.sha256 + "</hashdigest>\n";
    }
    text_element(out, "      ", "vorn:condition", cli_condition_text(row.condition));
    if (!row.reason.isEmpty())
        text_element(out, "      ", "vorn:reason", row.reason);
    if (!file.outcome.isEmpty())
        text_element(out, "      ", "vorn:outcome", file.outcome);
    if (!file.written_as.isEmpty())
        text_element(out, "      ", "vorn:written_as", file.written_as);
    out += "    </fileobject>\n";
    return out;
}

// Closes the volume and dfxml elements opened by cli_dfxml_begin.
QByteArray cli_dfxml_end() { return "  </volume>\n</dfxml>\n"; }

bool cli_dfxml_read_file(cli_scan_s &scan, const found_row_s &row, cli_dfxml_file_s &file, uint64_t limit)
{
    // Directories and files above the limit are not read, so their fileobject has no hashes or
    // runs.
    if (row.directory || row.size > limit)
        return false;
    QByteArray bytes;
    int32_t r = 0;
    bool complete = false;
    std::vector<cli_read_s> reads;
    // A zero-size file skips recovery and is hashed as empty content.
    if (row.size > 0) {
        recovery_output_options_s held;
        held.memory = &bytes;
        // Caps the in-memory output at the file's listed size.
        held.memory_limit = row.size;
        recovery_output_c out(QString(), held);
        // Start and stop bracket this one write_file, so only the reads for this file are
        // recorded.
        if (scan.tracer)
            scan.tracer->start();
        r = out.finish(scan.engine->write_file(row.id, out));
        if (scan.tracer)
            reads = scan.tracer->stop(&complete);
    }
    // A partial recovery is still hashed. Any other error leaves the file without hashes.
    if (r != 0 && r != recover_partial)
        return false;
    cli_dfxml_hash(file, bytes);
    // After an overflow the recorded reads are incomplete, so no runs are derived and has_runs
    // stays false.
    if (scan.tracer && complete) {
        uint64_t covered = 0;
        file.runs = cli_find_runs(reads, bytes, &covered);
        file.has_runs = true;
    }
    return true;
}

void cli_dfxml_scan(FILE *out, cli_scan_s &scan, const QList<found_row_s> &rows, const QStringList &command_line)
{
    QString image;
    // -1 means the drive offset is unknown, which leaves img_offset and partition_offset out of
    // the report.
    int64_t offset = -1;
    if (!cli_dfxml_volume_place(scan, &image, &offset))
        offset = -1;
    QByteArray text = cli_dfxml_begin(scan, command_line, image, offset);
    for (const found_row_s &row : rows) {
        cli_dfxml_file_s file;
        // The result is ignored: a file that could not be read still gets its fileobject, just
        // without hashes or runs.
        cli_dfxml_read_file(scan, row, file);
        text += cli_dfxml_file(row, file, offset);
        // Writing out at 256 KiB keeps the buffered report small for large listings.
        if (text.size() > 256 * 1024) {
            std::fwrite(text.constData(), 1, size_t(text.size()), out);
            text.clear();
        }
    }
    text += cli_dfxml_end();
    std::fwrite(text.constData(), 1, size_t(text.size()), out);
    // Flushes so the whole report has reached out before returning.
    std::fflush(out);
}
