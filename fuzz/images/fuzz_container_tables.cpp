// The tables of a QCOW2 file and of a sparse VMDK extent as this program checks them before their
// libraries read them: the areas they place beyond the end of the file. The input is the file,
// its signature put in front when it has none, so that every input reaches the table walk.

#include "platform/container_source.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

bool write_file(const QString &path, const QByteArray &bytes)
{
    FILE *f = std::fopen(path.toUtf8().constData(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
    std::fclose(f);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QStringLiteral("/dev/shm/vorn-fuzz-tables-%1").arg(getpid());
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<byte_range_s> areas;
    for (const QByteArray &magic : {QByteArray("QFI\xfb"), QByteArray("KDMV")}) {
        const QByteArray file = input.startsWith(magic) ? input : magic + input;
        if (!write_file(path, file))
            return 0;
        if (magic.startsWith('Q'))
            qcow_damaged_areas(path, &areas);
        else
            vmdk_damaged_areas(path, &areas);
    }
    return 0;
}
