/*
 * Builds the ext test images once per name and helps tests scan them and recover files from them.
 * ext_image keeps each build in a static map keyed by name, so later calls with that name get the
 * first result back. build checks the tools and root, runs make-images.sh into one shared
 * temporary folder, and then reads the script's .tsv listing into md5 tables and path lists. The
 * scan helpers wrap bytes or a file in a source for the engine, and ext_recovered_md5 recovers one
 * id into a throwaway file and hashes it.
 */
#include "tests/ext/ext_fixture.h"

#include "platform/source.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

// On any failure it returns an image whose path is empty and whose why_not says why, which the
// tests pass to QSKIP.
ext_image_s build(const QString &name, const QString &type, int block_size, const QString &size,
                  const QStringList &options)
{
    ext_image_s image;
    // The tools are checked in order, and the first one that is missing ends the build.
    for (const char *tool : {"mke2fs", "losetup", "mount"}) {
        if (!test_have_tool(QString::fromLatin1(tool))) {
            image.why_not = QStringLiteral("'%1' is not installed").arg(QLatin1String(tool));
            return image;
        }
    }
    // The script sets up loop devices and mounts them, so without root the build does not start.
    if (geteuid() != 0) {
        image.why_not = QStringLiteral("loop devices and mounts need root");
        return image;
    }
    // This is static, so the folder outlives each call and holds every image built in the process
    // until it exits.
    static QTemporaryDir dir;
    QByteArray output;
    const QString script = test_source_dir() + QStringLiteral("/tests/ext/make-images.sh");
    QStringList args{script, dir.path(), name, type, QString::number(block_size), size};
    args += options;
    // The script's output is captured, so a failure can be logged in full.
    if (test_run_tool(QStringLiteral("bash"), args, &output) != 0) {
        qWarning("make-images.sh failed: %s", output.constData());
        image.why_not = QStringLiteral("make-images.sh failed (the kernel may lack the %1 driver)").arg(type);
        return image;
    }
    image.path = dir.filePath(name + QStringLiteral(".img"));
    // Each .tsv line is split on tabs: "live" and "deleted" lines carry a path and an md5, while
    // "dir" and "reused" lines carry only a path. Lines of any other shape, such as the empty one
    // after the last newline, are skipped.
    const QList<QByteArray> lines = test_read_file(dir.filePath(name + QStringLiteral(".tsv"))).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 3 && f[0] == "live")
            image.live_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 3 && f[0] == "deleted")
            image.deleted_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 2 && f[0] == "dir")
            image.deleted_folders.append(QString::fromUtf8(f[1]));
        else if (f.size() == 2 && f[0] == "reused")
            image.reused.append(QString::fromUtf8(f[1]));
    }
    return image;
}

} // namespace

const ext_image_s &ext_image(const QString &name, const QString &type, int block_size, const QString &size,
                             const QStringList &options)
{
    static QMap<QString, ext_image_s> images;
    auto it = images.find(name);
    // Failed builds are cached too, so they are never retried. A second call with the same name
    // but a different block size gets the first image back unchanged.
    if (it == images.end())
        it = images.insert(name, build(name, type, block_size, size, options));
    return it.value();
}

void ext_scan_bytes(ext_recovery_c &engine, const QByteArray &image)
{
    engine.scan_source(std::make_unique<memory_source_c>(image));
}

void ext_scan_file(ext_recovery_c &engine, const QString &image)
{
    engine.scan_source(file_source_c::open(image));
}

// This is a linear search that returns the first row with the path. The pointer points into rows
// and is valid only while that list lives and stays unchanged.
const found_row_s *ext_row(const QList<found_row_s> &rows, const QString &path)
{
    for (const found_row_s &row : rows)
        if (row.path == path)
            return &row;
    return nullptr;
}

QString ext_recovered_md5(ext_recovery_c &engine, int64_t id, int32_t *result)
{
    // The folder is deleted when the function returns, so the recovered file exists only long
    // enough to be hashed.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    const int32_t r = engine.recover_file(id, out);
    if (result)
        *result = r;
    // A partial result is still hashed, with its unreadable parts written as they were. Any other
    // non-zero result gives an empty string, which never equals an expected md5.
    if (r != 0 && r != recover_partial)
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(test_read_file(out), QCryptographicHash::Md5).toHex());
}
