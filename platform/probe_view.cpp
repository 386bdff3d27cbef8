/*
 * Gives libblkid probes a file descriptor for a medium of any image format. open picks one of two
 * shapes: a raw image is read through its own fd, and any other format is opened as a source_c and
 * backed by a memfd the size of the media, where bytes never written read back as zeros. After
 * opening, callers run prepare_tables and prepare_filesystem before probing. Both copy only the
 * sectors those probes read from the source into the memfd through copy, and both return at once
 * on a raw view.
 */
#include "platform/probe_view.h"

#include "platform/image_source.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Head and tail sizes (1 MiB each) copied at the start and end of the media or of a probed range.
constexpr uint64_t head_bytes = 1 << 20;
constexpr uint64_t tail_bytes = 1 << 20;
// Bytes copied for each structure that can hold a label: the MFT start, the first FAT, the root
// folder.
constexpr uint64_t structure_bytes = 256 << 10;
// Upper bound on the EBRs followed for one extended entry of the MBR.
constexpr int max_chain = 256;

template <typename T>
T le(const uint8_t *p)
{
    return qFromLittleEndian<T>(p);
}

} // namespace

probe_view_c::~probe_view_c()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<probe_view_c> probe_view_c::open(const QString &path, bool always_copy)
{
    auto view = std::unique_ptr<probe_view_c>(new probe_view_c);
    if (!always_copy && platform_image_format(path) == image_format_e::raw) {
        view->fd_ = ::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (view->fd_ < 0)
            return nullptr;
        const int64_t size = platform_fd_size(view->fd_);
        if (size < 0)
            return nullptr;
        view->size_ = static_cast<uint64_t>(size);
        return view;
    }
    view->source_ = platform_open_source(path);
    if (!view->source_)
        return nullptr;
    view->size_ = view->source_->size();
    // ftruncate makes the memfd sparse at the full media size, so offsets match the media. The
    // INT64_MAX check keeps the size within a signed off_t.
    view->fd_ = memfd_create("vorn-probe", MFD_CLOEXEC);
    if (view->fd_ < 0 || view->size_ > INT64_MAX || ftruncate(view->fd_, static_cast<off_t>(view->size_)) != 0)
        return nullptr;
    return view;
}

bool probe_view_c::read(uint64_t offset, void *buf, size_t len)
{
    // Reads from the source, not from the memfd, so it is false on a raw view.
    return source_ && source_->read_exact(offset, buf, len);
}

void probe_view_c::copy(uint64_t offset, uint64_t length)
{
    if (!source_ || offset >= size_)
        return;
    length = std::min(length, size_ - offset);
    std::vector<uint8_t> buf(64 << 10);
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
        const int64_t got = source_->read_at(offset + done, buf.data(), n);
        // An unreadable area stays zeros in the view, as a probe of a damaged disk would see it.
        if (got > 0 && pwrite(fd_, buf.data(), static_cast<size_t>(got), static_cast<off_t>(offset + done)) < 0)
            return;
        // done advances by n even when the read was short or failed, so the loop always ends and
        // the skipped bytes stay zeros.
        done += n;
    }
}

void probe_view_c::prepare_tables()
{
    if (!source_)
        return;
    copy(0, head_bytes);
    // With a 3 MiB medium this copies [2 MiB, 3 MiB). With a 512 KiB medium it asks for [0, 1
    // MiB), which copy clips to the media.
    copy(size_ > tail_bytes ? size_ - tail_bytes : 0, tail_bytes);
    // Logical partitions: each EBR names the next, relative to the extended container's start.
    uint8_t mbr[512];
    if (!read(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA)
        return;
    for (int i = 0; i < 4; ++i) {
        const uint8_t *e = mbr + 446 + 16 * i;
        // Only the extended-partition types 0x05, 0x0F and 0x85 start an EBR chain.
        if (e[4] != 0x05 && e[4] != 0x0F && e[4] != 0x85)
            continue;
        const uint64_t container = le<uint32_t>(e + 8);
        uint64_t next = container;
        // next counts 512-byte sectors, so the bound size_ / 512 keeps next * 512 inside the
        // media.
        for (int step = 0; step < max_chain && next != 0 && next < size_ / 512; ++step) {
            uint8_t ebr[512];
            copy(next * 512, 512);
            if (!read(next * 512, ebr, sizeof ebr) || ebr[510] != 0x55 || ebr[511] != 0xAA)
                break;
            // The second entry of the EBR links to the next EBR, and its start (byte 8) is
            // relative to the container.
            const uint64_t link = le<uint32_t>(ebr + 446 + 16 + 8);
            // Links must move strictly forward, so together with max_chain the walk always ends.
            if (link == 0 || container + link <= next)
                break; // the end of the chain, or a link backwards (a loop)
            next = container + link;
        }
    }
}

void probe_view_c::prepare_filesystem(uint64_t offset, uint64_t length)
{
    if (!source_ || offset >= size_)
        return;
    length = std::min(length, size_ - offset);
    copy(offset, std::min(length, head_bytes));
    // With offset 10 MiB and length 4 MiB this copies [13 MiB, 14 MiB). When the range is no
    // larger than 1 MiB it copies from offset again.
    copy(offset + (length > tail_bytes ? length - tail_bytes : 0), std::min(length, tail_bytes));
    // The label may live past the head: in NTFS's $Volume record, in the root folder of FAT32 and
    // exFAT. Copy those structures, each found from the boot sector and kept inside the range.
    uint8_t boot[512];
    if (!read(offset, boot, sizeof boot))
        return;
    // Takes offsets relative to the range and clips the copy to its length.
    auto copy_inside = [&](uint64_t at, uint64_t bytes) {
        if (at < length)
            copy(offset + at, std::min(bytes, length - at));
    };
    const uint64_t bps = le<uint16_t>(boot + 11);
    if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) {
        const uint8_t spc_code = boot[13];
        // A code up to 0x80 counts sectors per cluster. A code from 0xF4 up means 2^(256 - code)
        // bytes, so 0xF4 gives 4096. Other codes give 0 and skip the MFT.
        const uint64_t cluster = spc_code <= 0x80 ? bps * spc_code : (spc_code >= 0xF4 ? uint64_t(1) << (256 - spc_code) : 0);
        const uint64_t mft_lcn = le<uint64_t>(boot + 48);
        // Comparing against length / cluster keeps mft_lcn * cluster from overflowing.
        if (cluster && mft_lcn < length / cluster)
            copy_inside(mft_lcn * cluster, structure_bytes);
        return;
    }
    if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) {
        const unsigned sector_shift = boot[108], cluster_shift = boot[109];
        // Keeps sectors between 512 and 4096 bytes and clusters at most 2^25 bytes, so the shifts
        // below stay small.
        if (sector_shift < 9 || sector_shift > 12 || cluster_shift > 25 - sector_shift)
            return;
        const uint64_t fat_at = uint64_t(le<uint32_t>(boot + 80)) << sector_shift;
        const uint64_t heap_at = uint64_t(le<uint32_t>(boot + 88)) << sector_shift;
        const uint64_t root = le<uint32_t>(boot + 96);
        copy_inside(fat_at, structure_bytes);
        // Cluster numbers in the heap start at 2.
        if (root >= 2)
            copy_inside(heap_at + ((root - 2) << (sector_shift + cluster_shift)), structure_bytes);
        return;
    }
    // FAT: the first FAT (for the root folder's chain) and the root folder.
    const uint64_t spc = boot[13], reserved = le<uint16_t>(boot + 14), fats = boot[16];
    if (bps < 512 || bps > 4096 || spc == 0 || fats == 0 || boot[510] != 0x55 || boot[511] != 0xAA)
        return;
    const uint64_t root_entries = le<uint16_t>(boot + 17);
    // A zero 16-bit FAT size means FAT32, whose 32-bit size is at byte 36.
    const uint64_t fat_sectors = le<uint16_t>(boot + 22) ? le<uint16_t>(boot + 22) : le<uint32_t>(boot + 36);
    const uint64_t root_at = (reserved + fats * fat_sectors) * bps;
    copy_inside(reserved * bps, structure_bytes);
    // A nonzero count means the FAT12/16 fixed root folder right after the FATs, 32 bytes per
    // entry.
    if (root_entries) {
        copy_inside(root_at, root_entries * 32);
        return;
    }
    const uint64_t root_cluster = le<uint32_t>(boot + 44);
    // Only cluster numbers below 2^28 are taken, which keeps the offset from overflowing.
    if (root_cluster >= 2 && root_cluster < (uint64_t(1) << 28))
        copy_inside(root_at + (root_cluster - 2) * spc * bps, structure_bytes);
}
