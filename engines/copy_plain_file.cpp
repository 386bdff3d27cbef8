#include "engines/copy_plain_file.h"

#include "engines/recovery_base.h"

#include <QByteArray>
#include <QFile>

int copy_plain_file(const QString &source, recovery_output_c &out)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        out.set_error(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        return -1;
    }
    if (out.open() != 0)
        return -1;
    QByteArray buffer(0x20000, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0) {
            out.set_error(in.errorString());
            return out.bytes_written() > 0 ? recover_partial : -1;
        }
        if (got == 0)
            return 0;
        if (!out.write(buffer.constData(), uint64_t(got)))
            return -1;
    }
}

int copy_plain_file(const QString &source, const QString &destination)
{
    recovery_output_c out(destination, {true, nullptr});
    return out.finish(copy_plain_file(source, out));
}
