#include "engines/copy_plain_file.h"

#include "engines/recovery_base.h"
#include "platform/write_guard.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

int copy_plain_file(const QString &source, const QString &destination)
{
    // The source is read without changing its access time: the volume is the one being
    // recovered, and its metadata is evidence too. Where the kernel refuses that to this user the
    // copy is not made (-1), and the caller reads the file through the device instead.
    const int fd = platform_open_untouched(source);
    QFile in;
    if (fd < 0)
        return -1;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return -1;
    }
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray buffer(0x20000, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0)
            return recover_partial;
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got)
            return recover_partial;
    }
    return out.flush() ? 0 : recover_partial;
}
