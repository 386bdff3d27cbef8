/*
 * Builds the exFAT test images once per process and offers helpers to scan bytes, find a row by
 * path, list The Sleuth Kit's deleted paths and form a volume record. build checks for the tools,
 * root and /dev/fuse, runs make-images.sh into a temporary folder, then loads the expected
 * checksums from the .tsv files it writes. If anything is missing, only why_not is set and folder
 * stays empty.
 */
#include "tests/exfat/exfat_fixture.h"

#include "platform/source.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

exfat_images_s build()
{
    exfat_images_s images;
    for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "fsck.exfat", "losetup"}) {
        if (!test_have_tool(QString::fromLatin1(tool))) {
            images.why_not = QStringLiteral("'%1' is not installed").arg(QLatin1String(tool));
            return images;
        }
    }
    if (geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        images.why_not = QStringLiteral("loop devices and FUSE need root and /dev/fuse");
        return images;
    }
    // Static, so the folder and its images outlive build and last until the process exits; a local
    // QTemporaryDir would delete them on return.
    static QTemporaryDir dir;
    QByteArray output;
    const QString script = test_source_dir() + QStringLiteral("/tests/exfat/make-images.sh");
    if (test_run_tool(QStringLiteral("bash"), {script, dir.path()}, &output) != 0) {
        qWarning("make-images.sh failed: %s", output.constData());
        images.why_not = QStringLiteral("make-images.sh failed");
        return images;
    }
    images.folder = dir.path();
    images.main = dir.filePath(QStringLiteral("main.img"));
    images.orphans = dir.filePath(QStringLiteral("orphans.img"));
    images.cut = dir.filePath(QStringLiteral("cut.img"));
    images.moved = dir.filePath(QStringLiteral("moved.img"));
    images.reuse = dir.filePath(QStringLiteral("reuse.img"));
    QList<QByteArray> lines;
    for (const char *tsv : {"main.tsv", "orphans.tsv", "cut.tsv", "moved.tsv", "reuse.tsv"})
        lines += test_read_file(dir.filePath(QLatin1String(tsv))).split('\n');
    // Each line is tag, path, then checksum or verdict, split on tabs. Lines with another field
    // count or an unknown tag, such as the empty one after a final newline, are skipped. A later
    // "cut" line overwrites an earlier one.
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 3 && f[0] == "exact")
            images.exact_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 3 && f[0] == "orphan")
            images.orphan_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 3 && f[0] == "moved")
            images.moved_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 3 && f[0] == "reuse")
            images.reuse_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 3 && f[0] == "cut")
            images.cut_md5 = QString::fromLatin1(f[2]);
        else if (f.size() == 2 && f[0] == "reused")
            images.reused.append(QString::fromUtf8(f[1]));
        else if (f.size() == 3 && f[0] == "kind")
            images.kind_whole.insert(QString::fromUtf8(f[1]), f[2] == "ok");
    }
    return images;
}

} // namespace

const exfat_images_s &exfat_images()
{
    // A function-local static, so build runs on the first call only and every later caller shares
    // the same result.
    static const exfat_images_s images = build();
    return images;
}

void exfat_scan_bytes(exfat_recovery_c &engine, const QByteArray &image)
{
    engine.scan_source(std::make_unique<memory_source_c>(image));
}

const found_row_s *exfat_row(const QList<found_row_s> &rows, const QString &path)
{
    for (const found_row_s &row : rows)
        if (row.path == path)
            return &row;
    return nullptr;
}

QStringList exfat_sleuthkit_deleted(const QString &image)
{
    QByteArray out;
    // fls flags: -r recursive, -d deleted entries only, -p full paths. If fls fails, the list is
    // empty.
    if (test_run_tool(QStringLiteral("fls"), {QStringLiteral("-rdp"), image}, &out) != 0)
        return {};
    QStringList paths;
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0 || line.contains("$OrphanFiles"))
            continue;
        // The text after the first tab is the path; the leading "/" matches the engine's row
        // paths, and sorting makes the comparison independent of order.
        paths.append(QLatin1Char('/') + QString::fromUtf8(line.mid(tab + 1)));
    }
    paths.sort();
    return paths;
}

volume_item_s exfat_volume_of(const QString &image)
{
    volume_item_s v;
    v.volume_name = QFileInfo(image).absoluteFilePath();
    v.device_name = v.volume_name;
    // A fixed mount point, so get_file_path returns paths like "/media/card/Old stuff/2020".
    v.mount_point = QStringLiteral("/media/card/");
    v.file_system = QStringLiteral("exFAT");
    return v;
}
