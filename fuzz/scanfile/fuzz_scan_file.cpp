// A scan file (*.sav) from the input, loaded as the home page's resume loads it, listed, and its
// first files recovered. The platform looks for named volumes below an empty root folder: listing
// this machine's disks for every input would cost far more than the loader itself. A header that
// names "@volume" is rewritten to name a small scratch image instead, so that records are also
// checked against a volume that opens and copied out of it: the rest of the input becomes the
// records of a scan file tied to that image, with its fingerprint and checksum, so that the
// records, not the checksum, are what gets exercised.

#include "engines/carve/raw_recovery.h"
#include "engines/scan_file.h"
#include "platform/drives.h"
#include "platform/source.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t header_bytes = 256;
constexpr char volume_token[] = "@volume";

QString scratch(const char *what)
{
    return QDir::tempPath() + QStringLiteral("/vorn-fuzz-%1-%2").arg(QLatin1String(what)).arg(getpid());
}

// A 64 KiB image whose every byte differs from its neighbours, so copies show where they started.
QString make_volume()
{
    const QString path = scratch("volume.img");
    QByteArray bytes(64 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 9));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = scratch("scan.sav");
    static const QString out = scratch("out");
    static const QByteArray volume = make_volume().toUtf8();
    static const bool rooted = [] {
        const QString root = scratch("root");
        platform_set_root(root);
        return QDir().mkpath(root);
    }();
    (void)rooted;
    const bool named = size >= header_bytes && std::memcmp(data, volume_token, sizeof volume_token) == 0;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        if (named) {
            static const scan_file_s bound = [] {
                scan_file_s file;
                file.source = QString::fromUtf8(volume);
                if (const std::unique_ptr<source_c> source = platform_open_volume(file.source)) {
                    file.source_size = source->size();
                    file.fingerprint = scan_file_fingerprint(*source);
                }
                return file;
            }();
            scan_file_s file = bound;
            for (size_t at = header_bytes; at + 32 <= size; at += 32) {
                raw_entry_s entry;
                std::memcpy(&entry.index, data + at, 8);
                std::memcpy(&entry.offset, data + at + 8, 8);
                std::memcpy(&entry.size, data + at + 16, 8);
                std::memcpy(entry.extension, data + at + 24, 8);
                file.records.push_back(entry);
            }
            f.write(scan_file_encode(file));
        } else {
            f.write(reinterpret_cast<const char *>(data), qint64(size));
        }
    }
    raw_recovery_c engine;
    if (engine.load_results(path).isEmpty())
        return 0;
    const QList<found_row_s> rows = engine.found_rows();
    if (!named)
        return 0;
    for (qsizetype i = 0; i < rows.size() && i < 2; ++i) {
        QFile::remove(out);
        recovery_output_c copy(out, {true, nullptr});
        const int32_t r = copy.finish(engine.write_file(rows[i].id, copy));
        // Every kept record lies inside the volume once loaded, so it copies whole, unless the
        // scratch volume's bytes are not a file of the record's kind: then it is refused with a
        // reason, before anything is written.
        if (r != 0 && (copy.error_text().isEmpty() || QFile::exists(out))) {
            std::fprintf(stderr, "record %lld: %d (%s)\n", static_cast<long long>(rows[i].id), int(r),
                         qPrintable(copy.error_text()));
            std::abort();
        }
    }
    QFile::remove(out);
    return 0;
}
