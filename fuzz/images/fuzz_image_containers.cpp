// An image file of any format as the volume list and the engines open it: format detection, the
// container libraries, the sparse probe copy with its boot-sector hints, and reads of the media.

#include "platform/image_source.h"
#include "platform/partitions.h"
#include "platform/probe_view.h"
#include "platform/volumes.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An .E01 name lets libewf find the segment by its name; the other formats go by content.
    static const QString path = QStringLiteral("/dev/shm/vorn-fuzz-%1.E01").arg(getpid());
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
