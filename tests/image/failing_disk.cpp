/*
 * Writes a ddrescue-style mapfile that marks chosen areas bad and the rest rescued, then has
 * nbdfuse mount nbdkit's ddrescue filter over the image so reads of those areas fail. start() must
 * succeed before path() names a readable file. The destructor unmounts and stops the process.
 */
#include "tests/image/failing_disk.h"

#include "tests/support/test_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

QByteArray failing_mapfile(qint64 size, const QList<failing_area_s> &areas)
{
    QByteArray out = "# Mapfile\n0x00000000 ? 1\n";
    qint64 at = 0;
    // Zero-length gaps, such as between touching areas, write no line. Example for size 0x3000 and
    // one area {0x1000, 0x1000}: "+" over 0x0–0x1000, "-" over 0x1000–0x2000, "+" over
    // 0x2000–0x3000.
    auto line = [&out](qint64 pos, qint64 len, char status) {
        if (len > 0)
            out += QStringLiteral("0x%1 0x%2 %3\n").arg(pos, 8, 16, QLatin1Char('0')).arg(len, 8, 16, QLatin1Char('0')).arg(QLatin1Char(status)).toLatin1();
    };
    // Areas must be sorted by offset and must not overlap; otherwise a negative gap is dropped
    // silently.
    for (const failing_area_s &a : areas) {
        line(at, a.offset - at, '+');
        line(a.offset, a.length, '-');
        at = a.offset + a.length;
    }
    line(at, size - at, '+');
    return out;
}

bool failing_disk_c::start(const QString &image, const QList<failing_area_s> &areas, const QString &folder,
                           QString *error)
{
    for (const char *tool : {"nbdkit", "nbdfuse", "fusermount3"})
        if (!test_have_tool(QString::fromLatin1(tool))) {
            *error = QStringLiteral("'%1' is not installed").arg(QLatin1String(tool));
            return false;
        }
    const QString map = folder + QStringLiteral("/failing.map");
    if (!test_write_file(map, failing_mapfile(QFileInfo(image).size(), areas))) {
        *error = QStringLiteral("cannot write the map");
        return false;
    }
    mount_ = folder + QStringLiteral("/failing");
    QDir().mkpath(mount_);
    file_ = mount_ + QStringLiteral("/disk.img");
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(QStringLiteral("nbdfuse"), {QStringLiteral("-r"), file_, QStringLiteral("--command"), QStringLiteral("nbdkit"),
                                           QStringLiteral("-s"), QStringLiteral("--filter=ddrescue"), QStringLiteral("file"),
                                           image, QStringLiteral("ddrescue-mapfile=") + map});
    // Polls at most 200 × 50 ms, about 10 s, for the FUSE file to appear.
    for (int i = 0; i < 200 && !QFileInfo(file_).exists(); ++i)
        QThread::msleep(50);
    if (!QFileInfo(file_).exists()) {
        *error = QStringLiteral("nbdfuse did not show the disk");
        return false;
    }
    return true;
}

failing_disk_c::~failing_disk_c()
{
    // Nothing to unmount if start never launched nbdfuse or it already exited.
    if (proc_.state() == QProcess::NotRunning)
        return;
    // Unmounting lets nbdfuse exit; it is killed only after 10 s.
    test_run_tool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), mount_});
    if (!proc_.waitForFinished(10000))
        proc_.kill();
}
