// An image file as the volume list and the engines open it: format detection, the sparse probe
// copy with its boot-sector hints, the volume list and reads of the media. Inputs that carry a
// container signature are left out: past the signature they are parsed by the libyal libraries,
// not by this program (the overflow found in libqcow this way is kept out by qcow_check.cpp).

#include "platform/image_source.h"
#include "platform/partitions.h"
#include "platform/probe_view.h"
#include "platform/volumes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

bool has_container_signature(const uint8_t *data, size_t size)
{
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 64)));
    const QByteArray tail = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *magic : {"QFI\xfb", "EVF", "LVF", "KDMV", "COWD", "vhdxfile", "# Disk Desc"})
        if (head.startsWith(magic))
            return true;
    return tail.contains("conectix") || tail.contains("Disk DescriptorFile");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (has_container_signature(data, size))
        return 0;
    static const QString path = QStringLiteral("/dev/shm/vorn-fuzz-%1.img").arg(getpid());
    FILE *f = std::fopen(path.toUtf8().constData(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    platform_image_volumes(path, -1);
    if (const auto view = probe_view_c::open(path, true)) {
        view->prepare_tables();
        QList<partition_entry_s> parts;
        platform_read_partitions(view->fd(), view->size(), 512, parts);
        view->prepare_filesystem(0, view->size());
        for (const partition_entry_s &p : parts)
            view->prepare_filesystem(p.offset, p.length);
    }
    if (const auto src = platform_open_source(path)) {
        uint8_t buf[4096];
        src->read_at(0, buf, sizeof buf);
        src->read_at(src->size() > sizeof buf ? src->size() - sizeof buf : 0, buf, sizeof buf);
    }
    return 0;
}
