// VMDK images (descriptor and extent files) through libvmdk.

#include "platform/container_source.h"

#include <libbfio.h>
#include <libvmdk.h>

#include <QFile>
#include <QHash>

#include <mutex>

namespace {

using vmdk_base_s =
    libyal_file_traits_s<libvmdk_handle_t, libvmdk_error_t, libvmdk_handle_initialize, libvmdk_handle_open,
                         libvmdk_handle_get_media_size, libvmdk_handle_read_buffer_at_offset, libvmdk_handle_close,
                         libvmdk_handle_free, LIBVMDK_OPEN_READ, libvmdk_check_file_signature>;

damaged_areas_c damaged_areas;

// The file pools of images whose extent is the image file itself, by handle: the library reads
// through a pool it was given but leaves it to its owner to free.
std::mutex pools_lock;
QHash<libvmdk_handle_t *, libbfio_pool_t *> pools;

// A monolithic sparse image: one extent, its descriptor embedded in the extent file itself.
bool is_monolithic_sparse(libvmdk_handle_t *h, const QString &path)
{
    int extents = 0;
    QFile file(path);
    return libvmdk_handle_get_number_of_extents(h, &extents, nullptr) == 1 && extents == 1 &&
           file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayLiteral("KDMV");
}

// Opens the extent of a monolithic sparse image from the image file, whatever its descriptor
// calls it: the name is the one the file had when it was made, and files get renamed.
int open_own_extent(libvmdk_handle_t *h, const QString &path)
{
    libbfio_handle_t *file = nullptr;
    libbfio_pool_t *pool = nullptr;
    const QByteArray name = QFile::encodeName(path);
    int entry = 0;
    const bool made = libbfio_file_initialize(&file, nullptr) == 1 &&
                      libbfio_file_set_name(file, name.constData(), static_cast<size_t>(name.size()), nullptr) == 1 &&
                      libbfio_pool_initialize(&pool, 0, 1, nullptr) == 1;
    if (!made || libbfio_pool_append_handle(pool, &entry, file, LIBBFIO_OPEN_READ, nullptr) != 1) {
        if (file)
            libbfio_handle_free(&file, nullptr);
        if (pool)
            libbfio_pool_free(&pool, nullptr);
        return -1;
    }
    // The pool owns the file handle from here on.
    if (libvmdk_handle_open_extent_data_files_file_io_pool(h, pool, nullptr) != 1) {
        libbfio_pool_free(&pool, nullptr);
        return -1;
    }
    std::lock_guard<std::mutex> guard(pools_lock);
    pools.insert(h, pool);
    return 1;
}

struct vmdk_traits_s : vmdk_base_s {
    static int open(handle_t *h, const QString &path)
    {
        QList<byte_range_s> damaged;
        if (vmdk_damaged_areas(path, &damaged) != 0 || vmdk_base_s::open(h, path) != 1)
            return -1;
        // A descriptor names its extent files; they are opened beside it.
        if (libvmdk_handle_open_extent_data_files(h, nullptr) != 1 &&
            (!is_monolithic_sparse(h, path) || open_own_extent(h, path) != 1)) {
            libvmdk_handle_close(h, nullptr);
            return -1;
        }
        damaged_areas.set(h, std::move(damaged));
        return 1;
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos, const QString &medium)
    {
        const uint64_t stop = damaged_areas.stop(h, pos, len, medium);
        return stop == pos ? -1 : vmdk_base_s::read(h, buf, static_cast<size_t>(stop - pos), pos);
    }
    static void close(handle_t *h)
    {
        vmdk_base_s::close(h);
        damaged_areas.drop(h);
        libbfio_pool_t *pool = nullptr;
        {
            std::lock_guard<std::mutex> guard(pools_lock);
            pool = pools.take(h);
        }
        if (pool)
            libbfio_pool_free(&pool, nullptr);
    }
};

} // namespace

int is_vmdk_file(const QString &path) { return libyal_source_c<vmdk_traits_s>::is_format(path); }

std::unique_ptr<source_c> open_vmdk_source(const QString &path) { return libyal_source_c<vmdk_traits_s>::open(path); }
