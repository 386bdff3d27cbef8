// Times `vornrecovery-cli image` next to GNU ddrescue copying the same medium served with 1 % of
// its 4 KiB blocks failing (nbdkit's ddrescue filter through nbdfuse), checks that both end with
// the same bad areas, and prints both times and their ratio.
//
//   bench_image [MIB] [FOLDER]    (default 256 MiB in the temporary folder)
//
// Build without sanitizers for meaningful figures.
#include "tests/image/failing_disk.h"
#include "tests/support/test_tools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Measures wall time around the whole run of the tool, including waiting for it to exit. On
// failure the tool's captured output goes to stderr. The milliseconds from QElapsedTimer are
// turned into seconds.
double timed(const QString &program, const QStringList &args, bool *ok)
{
    QElapsedTimer t;
    t.start();
    QByteArray out;
    *ok = test_run_tool(program, args, &out, 3600 * 1000) == 0;
    if (!*ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), out.constData());
    return double(t.elapsed()) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A first argument that is not a number gives 0, which the check below rejects.
    const qint64 mib = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 256;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-image-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/bench-image-XXXXXX"));
    // Status 2 marks bad arguments or no usable folder; 1 marks a failure during the run.
    if (mib <= 0 || !tmp.isValid())
        return 2;
    const QString medium = tmp.filePath(QStringLiteral("medium.img"));
    {
        QFile f(medium);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, '\0');
        for (qint64 i = 0; i < mib; ++i) {
            // Writes a byte every 64 bytes that depends on both the MiB index and the offset,
            // wrapping modulo 256, so the medium is not all zeros.
            for (int j = 0; j < block.size(); j += 64)
                block[j] = char(i + j);
            f.write(block);
        }
    }
    QList<failing_area_s> areas;
    // One 4 KiB block in every 100 fails, starting at block 13. For 256 MiB (65536 blocks) that is
    // blocks 13, 113, …, 65513, which makes 656 areas. The bound keeps the last area inside the
    // medium.
    for (qint64 at = 13 * 4096; at + 4096 <= mib << 20; at += 100 * 4096)
        areas.append({at, 4096});
    failing_disk_c disk;
    QString error;
    if (!disk.start(medium, areas, tmp.path(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vornrecovery-cli");
    bool ok_ours = false, ok_theirs = false;
    // Both tools read the same served disk, one after the other, so their map files can be
    // compared.
    const double ours = timed(cli, {"image", disk.path(), tmp.filePath("ours.img"), "--map", tmp.filePath("ours.map")}, &ok_ours);
    const double theirs = timed(QStringLiteral("ddrescue"), {"-q", disk.path(), tmp.filePath("dd.img"), tmp.filePath("dd.map")}, &ok_theirs);
    if (!ok_ours || !ok_theirs)
        return 1;
    QByteArray bad_ours, bad_theirs;
    // ddrescuelog lists the bad-sector blocks of a map, one 512-byte sector number per line. The
    // two listings are compared byte for byte.
    test_run_tool(QStringLiteral("ddrescuelog"), {"-b", "512", "-l-", tmp.filePath("ours.map")}, &bad_ours);
    test_run_tool(QStringLiteral("ddrescuelog"), {"-b", "512", "-l-", tmp.filePath("dd.map")}, &bad_theirs);
    std::printf("medium %lld MiB, %lld failing 4 KiB blocks\n", mib, qint64(areas.size()));
    std::printf("vornrecovery-cli image: %.2f s\nddrescue:               %.2f s\nratio (ours / ddrescue): %.2f\n",
                ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    std::printf("bad sectors: ours %lld, ddrescue %lld, %s\n", qint64(bad_ours.count('\n')), qint64(bad_theirs.count('\n')),
                bad_ours == bad_theirs ? "same" : "DIFFERENT");
    // The exit status reports only whether the bad areas agree, not which tool was faster.
    return bad_ours == bad_theirs ? 0 : 1;
}
