/*
 * Copies a file from a mounted volume through recovery_output_c in 128 KiB chunks, with the source
 * opened by platform_open_untouched. copy_live_file first resolves both paths and refuses any file
 * not strictly below the mount point. The two-argument copy_plain_file builds its own output and
 * passes the result through out.finish.
 */
#include "engines/copy_plain_file.h"

#include "engines/recovery_base.h"
#include "platform/write_guard.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

int copy_plain_file(const QString &source, recovery_output_c &out)
{
    const int fd = platform_open_untouched(source);
    if (fd < 0)
        return copy_source_refused;
    QFile in;
    // With AutoCloseHandle the QFile closes the descriptor on every later return. When open fails
    // it has not taken the descriptor, so the descriptor is closed by hand.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return copy_source_refused;
    }
    // out is opened only once the source is open, so a refused source leaves out untouched.
    if (out.open() != 0)
        return -1;
    QByteArray buffer(0x20000, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0) {
            out.set_error(in.errorString());
            // A read error after some bytes were written gives a partial result; before any, -1.
            return out.bytes_written() > 0 ? recover_partial : -1;
        }
        if (got == 0)
            return 0;
        if (!out.write(buffer.constData(), uint64_t(got)))
            return -1;
    }
}

int copy_live_file(const QString &source, const QString &mount_point, recovery_output_c &out)
{
    // Canonical paths resolve links and "..", so the prefix test sees where the file really lies.
    QString root = QFileInfo(mount_point).canonicalFilePath();
    const QString real = QFileInfo(source).canonicalFilePath();
    if (root.isEmpty() || real.isEmpty())
        return -1;
    if (!root.endsWith(QLatin1Char('/'))) // the system's own volume is mounted on "/" itself
        root += QLatin1Char('/');
    // The trailing slash keeps "/mnt/a" from admitting "/mnt/ab/x". Equal length means the mount
    // point itself, which is refused.
    if (!real.startsWith(root) || real.size() == root.size())
        return -1;
    return copy_plain_file(real, out);
}

int copy_plain_file(const QString &source, const QString &destination)
{
    recovery_output_c out(destination, {true, nullptr});
    const int r = copy_plain_file(source, out);
    // No caller here can fall back to the device, so a refused source is finished as a failure.
    return out.finish(r == copy_source_refused ? -1 : r);
}
