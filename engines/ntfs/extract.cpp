#include "engines/ntfs/extract.h"

#include "engines/ntfs/lznt1.h"
#include "engines/ntfs/ntfs_layout.h"
#include "engines/ntfs/ntfs_scan.h"
#include "engines/recovery_base.h"


#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ntfs {
namespace {

constexpr uint64_t block_bytes = 1024 * 1024;
constexpr uint16_t compression_lznt1 = 0x0001;
constexpr uint64_t max_file_bytes = uint64_t(1) << 48;

// The run that holds vcn, or null for a part the runlist does not cover.
const run_s *run_at(const std::vector<run_s> &runs, uint64_t vcn)
{
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                               [](uint64_t v, const run_s &r) { return v < uint64_t(r.vcn); });
    if (it == runs.begin())
        return nullptr;
    --it;
    return vcn < uint64_t(it->vcn) + it->length ? &*it : nullptr;
}

// Plain runs: allocated runs read cluster range by cluster range, sparse runs as zeros, bytes
// beyond the initialized size as zeros.
int write_plain(const volume_c &v, const data_stream_s &d, recovery_output_c &out)
{
    const uint64_t cs = v.geometry().cluster_size;
    // Whole clusters, at most about 1 MiB; small files need a small buffer (most deleted
    // files are small).
    const uint64_t buffer_bytes = std::max<uint64_t>(cs, std::min(block_bytes / cs, d.data_size / cs + 1) * cs);
    // Only bytes that a read filled are ever written out, so the buffer is left uninitialised.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(buffer_bytes));
    uint64_t pos = 0;
    while (pos < d.data_size) {
        const uint64_t vcn = pos / cs;
        const run_s *r = run_at(d.runs, vcn);
        if (!r)
            return recover_partial;
        const uint64_t end_vcn = uint64_t(r->vcn) + r->length;
        const uint64_t run_end = end_vcn > UINT64_MAX / cs ? UINT64_MAX : end_vcn * cs; // sparse runs can be huge
        uint64_t n = std::min({run_end - pos, d.data_size - pos, block_bytes});
        if (r->sparse() || pos >= d.initialized_size) {
            if (pos < d.initialized_size)
                n = std::min(n, d.initialized_size - pos);
            if (!out.zeros(n))
                return recover_partial;
            pos += n;
            continue;
        }
        const uint64_t skip = pos % cs;
        n = std::min({n, d.initialized_size - pos, buffer_bytes - skip});
        const uint64_t first = uint64_t(r->lcn) + (vcn - uint64_t(r->vcn));
        const uint64_t clusters = (skip + n + cs - 1) / cs;
        const int64_t got = v.read_clusters(int64_t(first), clusters, buffer.get());
        if (got < int64_t(skip + n)) {
            if (got > int64_t(skip))
                out.write(buffer.get() + skip, uint64_t(got) - skip);
            return recover_partial;
        }
        if (!out.write(buffer.get() + skip, n))
            return recover_partial;
        pos += n;
    }
    return 0;
}

// LZNT1: each compression unit is stored raw (all clusters allocated), absent (all sparse) or
// compressed into its leading allocated clusters.
int write_compressed(const volume_c &v, const data_stream_s &d, recovery_output_c &out)
{
    const uint64_t cs = v.geometry().cluster_size;
    if (d.compression_unit > 8 || (uint64_t(1) << d.compression_unit) * cs > 4 * block_bytes)
        return ntfs_x_unsupported;
    const uint64_t unit_clusters = uint64_t(1) << d.compression_unit;
    const uint64_t unit_bytes = unit_clusters * cs;
    std::vector<uint8_t> packed(unit_bytes), unpacked(unit_bytes);
    for (uint64_t pos = 0; pos < d.data_size; pos += unit_bytes) {
        const uint64_t first_vcn = pos / cs;
        uint64_t allocated = 0;
        for (uint64_t vcn = first_vcn; vcn < first_vcn + unit_clusters;) {
            const run_s *r = run_at(d.runs, vcn);
            if (!r) {
                // A unit whose start is not mapped is missing; a unit cut short after its
                // compressed clusters only lacks its sparse tail.
                if (vcn == first_vcn)
                    return recover_partial;
                break;
            }
            const uint64_t n = std::min(uint64_t(r->vcn) + r->length, first_vcn + unit_clusters) - vcn;
            if (!r->sparse()) {
                const uint64_t lcn = uint64_t(r->lcn) + (vcn - uint64_t(r->vcn));
                if (v.read_clusters(int64_t(lcn), n, packed.data() + allocated * cs) != int64_t(n * cs))
                    return recover_partial;
                allocated += n;
            }
            vcn += n;
        }
        const uint64_t n = std::min(unit_bytes, d.data_size - pos);
        const uint8_t *src = packed.data();
        if (allocated < unit_clusters) {
            std::memset(unpacked.data(), 0, unit_bytes);
            if (allocated && lznt1_decompress(packed.data(), allocated * cs, unpacked.data(), unit_bytes) < 0)
                return recover_partial;
            src = unpacked.data();
        }
        if (!out.write(src, n))
            return recover_partial;
    }
    return 0;
}

} // namespace

bool data_of_key(const volume_c &v, int64_t key, record_header_s &header, data_stream_s &data)
{
    if (ntfs_is_link_key(key))
        key = ntfs_key_record(key); // a further name reads the file's own data
    const int64_t number = ntfs_is_stream_key(key) ? ntfs_key_record(key) : key;
    std::vector<uint8_t> record;
    if (v.read_record(number, record, header) != record_ok || header.base_reference != 0)
        return false;
    if (!ntfs_is_stream_key(key)) {
        v.collect_data(number, record.data(), header, data);
        return data.found;
    }
    const std::vector<stream_name_s> streams = v.named_streams(number, record.data(), header);
    const size_t k = size_t(ntfs_key_stream(key));
    if (k >= streams.size())
        return false;
    v.collect_data(number, record.data(), header, data, streams[k].name);
    return data.found;
}

int extract_record(const volume_c &v, int64_t key, recovery_output_c &out)
{
    record_header_s header;
    data_stream_s data;
    if (!data_of_key(v, key, header, data))
        return ntfs_x_failed;
    const bool compressed = !data.resident && (data.flags & attr_flag_compressed_mask) && data.compression_unit;
    if (!data.resident) {
        if (data.flags & attr_flag_encrypted)
            return ntfs_x_encrypted;
        if (compressed && (data.flags & attr_flag_compressed_mask) != compression_lznt1)
            return ntfs_x_unsupported;
        if (!runs_inside(data.runs, v.geometry().total_clusters))
            return ntfs_x_outside;
        data.initialized_size = std::min(data.initialized_size, data.data_size);
        if (data.data_size > max_file_bytes)
            return ntfs_x_failed; // beyond any real file: a damaged record

    }

    if (out.open() != 0)
        return ntfs_x_create;
    int result = 0;
    if (data.resident)
        result = out.write(data.value.data(), data.value.size()) ? 0 : recover_partial;
    else if (compressed)
        result = write_compressed(v, data, out);
    else
        result = write_plain(v, data, out);
    if (result == 0 && !data.runs_complete)
        result = recover_partial;
    return result;
}

} // namespace ntfs
