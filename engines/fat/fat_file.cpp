// File data: by the FAT chain, or for deleted files over the clusters after the first (all of
// them, or the ones the FAT leaves free). Whole sectors go straight into the caller's buffer;
// partial sectors through the file's own sector buffer.

#include "engines/fat/fat_volume.h"
#include "engines/fat/sector_layer.h"

#include <algorithm>
#include <cstring>

void fat_file_setup(fat_file_s &file, fat_volume_s &vol, uint32_t first_cluster, uint32_t size)
{
    file.vol = &vol;
    file.mount_id = vol.mount_id;
    file.flags = fat_file_read;
    file.pos = 0;
    file.size = size;
    file.first_cluster = first_cluster;
    file.cluster = 0;
    file.reuse_next = 0;
    file.buf_valid = false;
    file.buf_sector = 0;
}

namespace {

int file_fail(fat_file_s &file, int result)
{
    file.flags |= fat_file_error;
    return result;
}

// Cluster that holds the byte at file.pos, at a cluster boundary.
int next_cluster(fat_file_s &file, fat_read_mode_e mode)
{
    fat_volume_s &vol = *file.vol;
    uint32_t clst = 0;
    if (file.pos == 0) {
        clst = file.first_cluster;
        if (mode == fat_read_reused)
            file.reuse_next = fat_get_entry(vol, clst);
    } else if (mode == fat_read_reused) {
        clst = fat_next_free(vol, file.cluster, vol.fat_entries, &file.reuse_next);
        if (clst == 0)
            return file_fail(file, fr_int_err);
    } else if (mode == fat_read_contiguous) {
        // The FAT of a deleted file was cleared: assume contiguity, going on at cluster 2 after
        // the last one as the allocator does.
        clst = file.cluster + 1 < vol.fat_entries ? file.cluster + 1 : 2;
    } else if (mode == fat_read_free) {
        clst = fat_next_free(vol, file.cluster, vol.fat_entries);
        if (clst == 0)
            return file_fail(file, fr_int_err);
    } else {
        clst = fat_get_entry(vol, file.cluster);
    }
    if (clst == 0xFFFFFFFF)
        return file_fail(file, fr_disk_err);
    if (clst < 2 || clst >= vol.fat_entries)
        return file_fail(file, fr_int_err);
    file.cluster = clst;
    return fr_ok;
}

// The cluster after c in mode (for a file past its first cluster); 0 when there is none.
uint32_t following_cluster(fat_volume_s &vol, uint32_t c, fat_read_mode_e mode, uint32_t &reuse_next)
{
    if (mode == fat_read_reused)
        return fat_next_free(vol, c, vol.fat_entries, &reuse_next);
    const uint32_t next = mode == fat_read_contiguous ? c + 1
                          : mode == fat_read_free     ? fat_next_free(vol, c, vol.fat_entries)
                                                      : fat_get_entry(vol, c);
    return next >= 2 && next < vol.fat_entries ? next : 0;
}

} // namespace

int f_read(fat_file_s &file, void *dest, uint32_t count, uint32_t &bytes_read, fat_read_mode_e mode)
{
    bytes_read = 0;
    const int check = fat_check_object(file.vol, file.mount_id);
    if (check != fr_ok)
        return check;
    if (file.flags & fat_file_error)
        return fr_int_err;
    if (!(file.flags & fat_file_read))
        return fr_denied;
    if (file.pos >= file.size)
        return fr_ok;
    if (count > file.size - file.pos)
        count = file.size - file.pos;

    fat_volume_s &vol = *file.vol;
    auto *out = static_cast<uint8_t *>(dest);
    while (count) {
        const uint32_t in_sector = file.pos % fat_sector_bytes;
        uint32_t chunk = 0;
        if (in_sector == 0) {
            const uint32_t csect = (file.pos / fat_sector_bytes) & (vol.cluster_size - 1u);
            if (csect == 0) {
                const int r = next_cluster(file, mode);
                if (r != fr_ok)
                    return r;
            }
            const uint64_t first = fat_cluster_sector(vol, file.cluster);
            if (first == 0)
                return file_fail(file, fr_int_err);
            const uint64_t sector = first + csect;
            uint32_t whole = count / fat_sector_bytes;
            if (whole) {
                if (whole > sector_transfer_bytes / fat_sector_bytes)
                    whole = sector_transfer_bytes / fat_sector_bytes;
                // Clusters that follow each other on the disk are read in one request: a drive,
                // a failing one above all, is read in large pieces rather than a cluster at a time.
                uint32_t span = vol.cluster_size - csect;
                uint32_t reuse_next = file.reuse_next;
                for (uint32_t last = file.cluster; span < whole; span += vol.cluster_size, ++last)
                    if (following_cluster(vol, last, mode, reuse_next) != last + 1)
                        break;
                if (whole > span)
                    whole = span;
                if (sector < vol.end_sector && whole > vol.end_sector - sector)
                    whole = std::max<uint32_t>(1, uint32_t(vol.end_sector - sector));
                if (fat_read_sectors(vol, out, sector, whole) != fr_ok)
                    return file_fail(file, fr_disk_err);
                chunk = whole * fat_sector_bytes;
                // The file goes on from the cluster that holds the last sector read.
                const uint32_t passed = (csect + whole - 1) / vol.cluster_size;
                for (uint32_t i = 0; i < passed && mode == fat_read_reused; ++i)
                    fat_next_free(vol, file.cluster + i, vol.fat_entries, &file.reuse_next);
                file.cluster += passed;
            } else if (!file.buf_valid || file.buf_sector != sector) {
                file.buf_valid = false;
                if (fat_read_sectors(vol, file.buf.data(), sector, 1) != fr_ok)
                    return file_fail(file, fr_disk_err);
                file.buf_sector = sector;
                file.buf_valid = true;
            }
        }
        if (chunk == 0) {
            if (!file.buf_valid)
                return file_fail(file, fr_int_err);
            chunk = fat_sector_bytes - in_sector;
            if (chunk > count)
                chunk = count;
            std::memcpy(out, file.buf.data() + in_sector, chunk);
        }
        file.pos += chunk;
        out += chunk;
        bytes_read += chunk;
        count -= chunk;
    }
    return fr_ok;
}
