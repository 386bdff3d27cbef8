/*
 * Counts an NTFS volume's free space as the clear bits of the $Bitmap stream of record 6, times
 * the cluster size. A resident bitmap is counted in one call. A non-resident one is read run by
 * run in pieces of about 1 MiB of whole clusters, counting only bits that stand for real clusters.
 * Any failure returns -1 and leaves free_bytes at 0.
 */
#include "engines/ntfs/ntfs_free_space.h"

#include "engines/free_space.h"
#include "engines/ntfs/ntfs_volume.h"

#include <algorithm>

namespace {

constexpr int64_t bitmap_record = 6;
constexpr uint64_t piece_bytes = 1u << 20;

} // namespace

int ntfs_free_bytes(std::unique_ptr<source_c> source, uint64_t &free_bytes)
{
    free_bytes = 0;
    std::unique_ptr<ntfs::volume_c> volume;
    if (ntfs::volume_c::open(std::move(source), volume) != 0)
        return -1;
    std::vector<uint8_t> record;
    ntfs::record_header_s header;
    if (volume->read_record(bitmap_record, record, header) != ntfs::record_ok ||
        !(header.flags & ntfs::record_in_use) || header.base_reference != 0)
        return -1;
    ntfs::data_stream_s data;
    volume->collect_data(bitmap_record, record.data(), header, data);
    const uint64_t clusters = volume->geometry().total_clusters;
    const uint64_t needed = (clusters + 7) / 8;
    if (!data.found || data.data_size < needed || data.initialized_size < needed)
        return -1;
    if (data.resident) {
        if (data.value.size() < needed)
            return -1;
        free_bytes = count_zero_bits(data.value.data(), clusters) * volume->geometry().cluster_size;
        return 0;
    }
    if (!data.runs_complete || !ntfs::runs_inside(data.runs, clusters))
        return -1;

    // The runs in order from the first cluster of the stream, none sparse: a bitmap has no holes.
    const uint64_t cs = volume->geometry().cluster_size;
    // With 4096-byte clusters a piece is 256 clusters; clusters larger than 1 MiB give a piece of
    // 1 cluster.
    const uint64_t piece_clusters = std::max<uint64_t>(1, piece_bytes / cs);
    std::vector<uint8_t> piece;
    uint64_t done = 0;      // bytes of the bitmap counted
    uint64_t next_vcn = 0;
    uint64_t free_clusters = 0;
    for (const ntfs::run_s &r : data.runs) {
        if (done >= needed)
            break;
        // Runs must follow each other from VCN 0, without gaps or sparse runs.
        if (r.sparse() || uint64_t(r.vcn) != next_vcn)
            return -1;
        for (uint64_t k = 0; k < r.length && done < needed; k += piece_clusters) {
            const uint64_t n = std::min(piece_clusters, r.length - k);
            piece.resize(size_t(n * cs));
            if (volume->read_clusters(r.lcn + int64_t(k), n, piece.data()) != int64_t(piece.size()))
                return -1;
            const uint64_t take = std::min<uint64_t>(piece.size(), needed - done);
            // Stops at the volume's last cluster: with 1000 clusters, needed is 125 and a
            // 4096-byte piece gives take 125 and bits 1000, so padding bits are not counted.
            const uint64_t bits = std::min<uint64_t>(take * 8, clusters - done * 8);
            free_clusters += count_zero_bits(piece.data(), bits);
            done += take;
        }
        next_vcn += r.length;
    }
    // The runs ended before the whole bitmap was read.
    if (done < needed)
        return -1;
    free_bytes = free_clusters * cs;
    return 0;
}
