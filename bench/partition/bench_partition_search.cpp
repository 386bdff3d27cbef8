// Times the partition search (every file-system signature tried at every sector) over a
// multi-GiB image whose every sector holds data (the search skips the holes of a sparse file, so
// only a written one compares with a read) next to a plain sequential read of the same image in
// reads of the same size, and prints both throughputs and their ratio. Then times the search of a
// 1 TiB sparse image with two partitions, which only its data extents are read for.
//
//   bench_partition_search [GIB] [FOLDER]    (default 2 GiB in the temporary folder)
//
// Build without sanitizers for meaningful figures.
#include "partition/partition_repair.h"
#include "platform/drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The metadata of a real 32 MiB FAT16 volume made by mkfs.fat (its data area is zeros anyway).
QByteArray fat16_volume_head(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("fat16.img"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(32 * MiB))
        return {};
    f.close();
    if (QProcess::execute(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), path}) != 0)
        return {};
    return f.open(QIODevice::ReadOnly) ? f.read(MiB) : QByteArray();
}

// An image written in full (a byte pattern that holds no signature) with small FAT16 volumes
// spread over it, so the search finds, confirms and skips.
bool make_image(const QString &path, qint64 size, const QByteArray &volume, int *placed)
{
    QFile f(path);
    if (volume.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray pattern(int(8 * MiB), char(0x5A));
    for (qint64 at = 0; at < size; at += pattern.size())
        if (f.write(pattern.constData(), std::min<qint64>(pattern.size(), size - at)) <= 0)
            return false;
    *placed = 0;
    for (qint64 at = 100 * MiB; at + 32 * MiB < size; at += 1024 * MiB) {
        if (!f.seek(at) || f.write(volume) != volume.size())
            return false;
        ++*placed;
    }
    return true;
}

double sequential_read(const QString &path, uint64_t *bytes)
{
    const auto source = platform_open_drive(path);
    std::vector<uint8_t> buf(partition_repair_c::read_sectors * 512);
    QElapsedTimer t;
    t.start();
    uint64_t pos = 0;
    while (source && source->read_exact(pos, buf.data(), buf.size()))
        pos += buf.size();
    *bytes = pos;
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

double search(const QString &path, uint64_t size, qsizetype *found)
{
    drive_item_s drive;
    drive.device_path = path;
    drive.size_bytes = size;
    partition_repair_c worker;
    QElapsedTimer t;
    t.start();
    worker.start_search(drive);
    worker.wait();
    const double secs = static_cast<double>(t.nsecsElapsed()) / 1e9;
    *found = worker.partition_count();
    return secs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 gib = args.size() > 1 ? args[1].toLongLong() : 2;
    QTemporaryDir dir(args.size() > 2 ? QDir(args[2]).filePath(QStringLiteral("bench-XXXXXX")) : QString());
    if (gib <= 0 || !dir.isValid()) {
        std::fprintf(stderr, "usage: bench_partition_search [GIB] [FOLDER]\n");
        return 2;
    }
#if defined(__SANITIZE_ADDRESS__)
    std::fprintf(stderr, "note: built with AddressSanitizer; figures are not representative\n");
#endif
    const QString image = dir.filePath(QStringLiteral("sparse.img"));
    const qint64 size = gib * 1024 * MiB;
    int placed = 0;
    if (!make_image(image, size, fat16_volume_head(dir.path()), &placed)) {
        std::fprintf(stderr, "cannot create %s\n", qUtf8Printable(image));
        return 1;
    }
    // Best of two runs each, alternating, so both see the same cache and machine load.
    double read_s = 1e30, search_s = 1e30;
    uint64_t read_bytes = 0;
    qsizetype found = 0;
    for (int run = 0; run < 2; ++run) {
        read_s = std::min(read_s, sequential_read(image, &read_bytes));
        search_s = std::min(search_s, search(image, static_cast<uint64_t>(size), &found));
    }
    const double mib = static_cast<double>(size) / MiB;
    std::printf("image: %lld GiB written, %d boot sectors placed, %lld found\n", static_cast<long long>(gib), placed,
                static_cast<long long>(found));
    std::printf("sequential read : %8.3f s  %9.1f MiB/s\n", read_s, static_cast<double>(read_bytes) / MiB / read_s);
    std::printf("partition search: %8.3f s  %9.1f MiB/s\n", search_s, mib / search_s);
    std::printf("search / read throughput ratio: %.2f\n", (mib / search_s) / (static_cast<double>(read_bytes) / MiB / read_s));

    // 1 TiB, sparse: two volumes, one at its start and one near its end.
    QFile::remove(image);
    const QString tera = dir.filePath(QStringLiteral("tera.img"));
    const qint64 tera_size = qint64(1) << 40;
    const QByteArray volume = fat16_volume_head(dir.path());
    QFile t(tera);
    if (!t.open(QIODevice::WriteOnly) || !t.resize(tera_size) || !t.seek(MiB) || t.write(volume) != volume.size() ||
        !t.seek(tera_size - 64 * MiB) || t.write(volume) != volume.size()) {
        std::fprintf(stderr, "cannot create %s\n", qUtf8Printable(tera));
        return 1;
    }
    t.close();
    qsizetype tera_found = 0;
    const double tera_s = search(tera, uint64_t(tera_size), &tera_found);
    std::printf("1 TiB sparse image, 2 volumes: searched in %.3f s, %lld found\n", tera_s,
                static_cast<long long>(tera_found));
    return found == placed && tera_found == 2 ? 0 : 1;
}
