/*
 * Builds the ext4 test images once per process, after checking for the needed tools and root. It
 * also reads the md5 table for the live image's files from live.tsv. Helpers then check whether
 * the ext engine opens an image, make a volume record for an image file, and hash a file. The
 * images sit in a static temporary directory, which lasts until the process exits.
 */
#include "tests/ext_wire/ext_wire_fixture.h"

#include "engines/ext/ext_recovery.h"
#include "platform/source.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

ext_wire_images_s build()
{
    ext_wire_images_s images;
    // Returns at the first missing tool, so why_not names only that one.
    for (const char *tool : {"mkfs.ext4", "e2fsck", "losetup", "mount"}) {
        if (!test_have_tool(QString::fromLatin1(tool))) {
            images.why_not = QStringLiteral("'%1' is not installed").arg(QLatin1String(tool));
            return images;
        }
    }
    if (geteuid() != 0) {
        images.why_not = QStringLiteral("loop devices and the kernel's ext4 driver need root");
        return images;
    }
    // Static, so the directory outlives build() and the returned paths stay valid; a local one
    // would delete the images on return.
    static QTemporaryDir dir;
    QByteArray output;
    const QString script = test_source_dir() + QStringLiteral("/tests/ext_wire/make-image.sh");
    if (test_run_tool(QStringLiteral("bash"), {script, dir.path()}, &output) != 0) {
        qWarning("make-image.sh failed: %s", output.constData());
        images.why_not = QStringLiteral("make-image.sh failed");
        return images;
    }
    images.folder = dir.path();
    images.live = dir.filePath(QStringLiteral("live.img"));
    images.wiped = dir.filePath(QStringLiteral("wiped.img"));
    // Each line is "path<TAB>md5"; lines without exactly two fields, such as the empty one after a
    // final newline, are skipped.
    for (const QByteArray &line : test_read_file(dir.filePath(QStringLiteral("live.tsv"))).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 2)
            images.md5.insert(QString::fromUtf8(f[0]), QString::fromLatin1(f[1]));
    }
    return images;
}

} // namespace

const ext_wire_images_s &ext_wire_images()
{
    // A function-local static, so make-image.sh runs at most once; later calls return the same
    // result, even after a failure.
    static const ext_wire_images_s images = build();
    return images;
}

QString ext_engine_missing(const QString &image)
{
    ext_recovery_c engine;
    engine.scan_source(file_source_c::open(image));
    // Only an open_result of 0 counts as opened.
    if (engine.open_result() == 0)
        return {};
    return QStringLiteral("the ext engine does not open a valid ext4 image yet");
}

volume_item_s ext_volume_of(const QString &image, const QString &file_system)
{
    volume_item_s v;
    v.volume_name = QFileInfo(image).absoluteFilePath();
    v.device_name = v.volume_name;
    v.mount_point = v.volume_name; // an unmounted volume: its node stands for its mount path
    v.file_system = file_system;
    return v;
}

QString ext_md5_of(const QString &path)
{
    // Reads the whole file into memory and returns the MD5 as lowercase hex.
    return QString::fromLatin1(QCryptographicHash::hash(test_read_file(path), QCryptographicHash::Md5).toHex());
}
