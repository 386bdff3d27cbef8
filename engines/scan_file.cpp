/*
 * Saves a scan's records in a binary file and reads them back. The file holds a fixed
 * little-endian header, fixed-size records, a resume state when the scan was stopped, and a
 * SHA-256 of all the bytes before it. scan_file_fingerprint hashes the source's size and eight
 * 4096-byte samples spread across it, so that a scan file can be matched to its source.
 * scan_file_decode checks the magic, version, lengths and checksum before it fills in the records.
 * scan_file_names lists the scan file and its two companions, and scan_file_target_problem checks
 * those names in an output folder before they are written.
 */
#include "engines/scan_file.h"

#include "platform/output_file.h"
#include "platform/source.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The first eight bytes of every scan file. Decode and scan_file_target_problem compare them byte
// for byte.
constexpr char magic[8] = {'V', 'O', 'R', 'N', 'S', 'C', 'A', 'N'};
constexpr qint64 sample_bytes = 4096;
constexpr int samples = 8;

// The first version had no magic: a 256-byte path and whole 32-byte records.
bool looks_like_version_1(const QByteArray &bytes)
{
    // The older layout is a 256-byte path followed by at least one whole record, with a NUL inside
    // the path field but not at its start. It only chooses which message decode reports.
    const qint64 body = bytes.size() - 256;
    return body >= scan_file_record_bytes && body % scan_file_record_bytes == 0 && bytes.indexOf('\0') > 0 &&
           bytes.indexOf('\0') < 256;
}

} // namespace

QByteArray scan_file_fingerprint(const source_c &source)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const uint64_t size = source.size();
    char le[8];
    qToLittleEndian<quint64>(size, le);
    hash.addData(QByteArrayView(le, 8));
    QByteArray buffer(sample_bytes, '\0');
    const uint64_t span = size > uint64_t(sample_bytes) ? size - uint64_t(sample_bytes) : 0;
    for (int i = 0; i < samples; ++i) {
        // Sample offsets are spread evenly over [0, size - 4096] and rounded down to 512. For size
        // 1,000,000: span is 995,904, and span / 7 is 142,272. Sample 3 lands at 426,816, which
        // rounds to 426,496.
        const uint64_t at = span / (samples - 1) * uint64_t(i) / 512 * 512;
        // Near the end, or on a source smaller than one sample, want shrinks, and the refilled
        // zeros pad the block. Each block hashed is always 4096 bytes, so a size-0 source hashes
        // eight zero blocks.
        const uint64_t want = std::min<uint64_t>(uint64_t(sample_bytes), size - std::min(size, at));
        buffer.fill('\0');
        if (want > 0)
            source.read_at(at, buffer.data(), size_t(want));
        hash.addData(buffer);
    }
    return hash.result();
}

QByteArray scan_file_encode(const scan_file_s &file)
{
    // The buffer starts zeroed, so unused header bytes, name padding and the resume fields of a
    // finished scan stay zero.
    QByteArray bytes(scan_file_header_bytes + qsizetype(file.records.size()) * scan_file_record_bytes, '\0');
    // A resume state is saved only for a stopped scan, which keeps decode's rule that flags 0
    // carries no state.
    const QByteArray state = file.stopped ? file.resume_state : QByteArray();
    char *h = bytes.data();
    std::memcpy(h, magic, sizeof magic);
    qToLittleEndian<quint32>(scan_file_version, h + 8);
    qToLittleEndian<quint32>(quint32(scan_file_header_bytes), h + 12);
    qToLittleEndian<quint64>(file.source_size, h + 16);
    qToLittleEndian<quint64>(quint64(file.records.size()), h + 24);
    // At most 32 fingerprint bytes are copied; a shorter fingerprint leaves zeros after it.
    std::memcpy(h + 32, file.fingerprint.constData(), size_t(std::min<qsizetype>(file.fingerprint.size(), 32)));
    // One byte of the name field is kept back for a terminating NUL. Chopping until the bytes
    // round-trip through QString removes a multi-byte character that the cut split.
    QByteArray name = file.source.toUtf8().left(scan_file_name_bytes - 1);
    while (!name.isEmpty() && QString::fromUtf8(name).toUtf8() != name)
        name.chop(1); // cut at a character boundary
    std::memcpy(h + 64, name.constData(), size_t(name.size()));
    if (file.stopped) {
        qToLittleEndian<quint32>(1, h + 320);
        qToLittleEndian<quint64>(file.resume_at, h + 328);
        // resume_records is capped at the record count, as decode caps it again on reading.
        qToLittleEndian<quint64>(std::min<uint64_t>(file.resume_records, file.records.size()), h + 336);
        qToLittleEndian<quint64>(quint64(state.size()), h + 344);
    }
    char *p = h + scan_file_header_bytes;
    for (const raw_entry_s &entry : file.records) {
        qToLittleEndian<qint64>(entry.index, p);
        qToLittleEndian<qint64>(entry.offset, p + 8);
        qToLittleEndian<qint64>(entry.size, p + 16);
        std::memcpy(p + 24, entry.extension, 8);
        p += scan_file_record_bytes;
    }
    // The resume state follows the records, and the checksum covers header, records and state.
    bytes += state;
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return bytes;
}

int scan_file_decode(const QByteArray &bytes, scan_file_s &file, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return -1;
    };
    if (bytes.size() < qsizetype(sizeof magic) || std::memcmp(bytes.constData(), magic, sizeof magic) != 0)
        return fail(looks_like_version_1(bytes)
                        ? QStringLiteral("it was saved by an older version that did not record which source it "
                                         "belongs to; scan the source again")
                        : QStringLiteral("it is not a scan file"));
    // The header and checksum alone must fit before any header field is read.
    if (bytes.size() < scan_file_header_bytes + scan_file_checksum_bytes)
        return fail(QStringLiteral("it is cut short"));
    const char *h = bytes.constData();
    const quint32 version = qFromLittleEndian<quint32>(h + 8);
    if (version != scan_file_version)
        return fail(QStringLiteral("it has format version %1, which this version does not read").arg(version));
    const quint64 count = qFromLittleEndian<quint64>(h + 24);
    const quint32 flags = qFromLittleEndian<quint32>(h + 320);
    const quint64 state_bytes = qFromLittleEndian<quint64>(h + 344);
    qint64 body = bytes.size() - scan_file_header_bytes - scan_file_checksum_bytes;
    // flags may only be 0 or 1, the state cannot outgrow the body, and a finished scan must carry
    // none.
    if (flags > 1 || state_bytes > quint64(body) || (flags == 0 && state_bytes != 0))
        return fail(QStringLiteral("it is cut short or damaged (its length does not match its records)"));
    body -= qint64(state_bytes);
    // Once the state is removed, what is left must be exactly count whole records.
    if (qFromLittleEndian<quint32>(h + 12) != scan_file_header_bytes || count != quint64(body) / scan_file_record_bytes ||
        body % scan_file_record_bytes != 0)
        return fail(QStringLiteral("it is cut short or damaged (its length does not match its records)"));
    // A stopped scan may hold no records, since it can have stopped before finding any. A finished
    // one may not.
    if (count == 0 && flags == 0)
        return fail(QStringLiteral("it holds no records"));
    // The checksum is compared before any field is copied into file.
    const qsizetype summed = bytes.size() - scan_file_checksum_bytes;
    if (QCryptographicHash::hash(QByteArrayView(h, summed), QCryptographicHash::Sha256) !=
        QByteArrayView(h + summed, scan_file_checksum_bytes))
        return fail(QStringLiteral("it is damaged (its checksum does not match)"));
    file.source_size = qFromLittleEndian<quint64>(h + 16);
    file.fingerprint = QByteArray(h + 32, 32);
    const char *name = h + 64;
    // The name ends at its first NUL, or at the field's length if it has none.
    file.source = QString::fromUtf8(name, qsizetype(qstrnlen(name, size_t(scan_file_name_bytes))));
    file.stopped = flags == 1;
    file.resume_at = file.stopped ? qFromLittleEndian<quint64>(h + 328) : 0;
    file.resume_records = file.stopped ? std::min<quint64>(qFromLittleEndian<quint64>(h + 336), count) : 0;
    // The resume state sits straight after the last record, where encode appended it.
    file.resume_state = file.stopped ? QByteArray(h + scan_file_header_bytes + body, qsizetype(state_bytes)) : QByteArray();
    // A resume point beyond the recorded source size is refused.
    if (file.stopped && file.resume_at > file.source_size)
        return fail(QStringLiteral("it is damaged (it carries on past its source's end)"));
    file.records.clear();
    file.records.reserve(size_t(count));
    for (quint64 i = 0; i < count; ++i) {
        const char *p = h + scan_file_header_bytes + qsizetype(i) * scan_file_record_bytes;
        raw_entry_s entry;
        entry.index = qFromLittleEndian<qint64>(p);
        entry.offset = qFromLittleEndian<qint64>(p + 8);
        entry.size = qFromLittleEndian<qint64>(p + 16);
        std::memcpy(entry.extension, p + 24, 8);
        file.records.push_back(entry);
    }
    return 0;
}

QStringList scan_file_names(const QString &name)
{
    // The scan file itself must come first: scan_file_target_problem handles index 0 differently.
    return {name, name + QStringLiteral(".names"), name + QStringLiteral(".partial")};
}

QString scan_file_target_problem(const output_dir_c &folder, const QString &name, bool overwrite)
{
    const QStringList names = scan_file_names(name);
    bool earlier = false; // an earlier scan file stands under the name
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray bytes = QFile::encodeName(names[i]);
        const QString shown = QString::fromLocal8Bit(folder.path_of(bytes));
        struct stat st {};
        // A missing name is no problem. Any other lookup failure is reported with its reason.
        const int r = folder.stat_name(bytes, &st);
        if (r == -ENOENT)
            continue;
        if (r != 0)
            return QStringLiteral("cannot look at '%1': %2").arg(shown, output_error_text(r));
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("'%1' is a link; a scan file is never written through one").arg(shown);
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("'%1' exists and is not a file").arg(shown);
        // The main name may only be replaced when it begins with the magic and overwrite was
        // given. That sets earlier, which the companions depend on.
        if (i == 0) {
            if (!folder.read_head(bytes, sizeof magic).startsWith(QByteArray(magic, sizeof magic)))
                return QStringLiteral("'%1' exists and is not a scan file; it is never replaced").arg(shown);
            if (!overwrite)
                return QStringLiteral("'%1' exists; give --overwrite to replace that scan file").arg(shown);
            earlier = true;
        } else if (!earlier) {
            return QStringLiteral("'%1' exists and does not belong to a scan file of that name; it is never replaced")
                .arg(shown);
        }
    }
    return {};
}
