// An NTFS volume whose first bytes are the input (the rest reads as zeros): boot sector, $MFT
// runs, every record through the scan's parser, its named streams and the runs it holds,
// extraction of the first records and their streams, the in-use check of their clusters, and
// the free space $Bitmap gives.

#include "engines/ntfs/cluster_map.h"
#include "engines/ntfs/extract.h"
#include "engines/ntfs/ntfs_free_space.h"
#include "engines/ntfs/ntfs_volume.h"
#include "engines/ntfs/record_info.h"
#include "engines/recovery_output.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

// The input followed by zeros, up to a fixed volume size.
class padded_source_c final : public source_c {
public:
    padded_source_c(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= volume_bytes)
            return 0;
        len = size_t(std::min<uint64_t>(len, volume_bytes - pos));
        std::memset(buf, 0, len);
        if (pos < size_)
            std::memcpy(buf, data_ + pos, std::min<size_t>(len, size_ - size_t(pos)));
        return int64_t(len);
    }
    uint64_t size() const override { return volume_bytes; }
    QString description() const override { return QStringLiteral("fuzz"); }

private:
    static constexpr uint64_t volume_bytes = 64u * 1024 * 1024;
    const uint8_t *data_;
    size_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t free_bytes = 0;
    (void)ntfs_free_bytes(std::make_unique<padded_source_c>(data, size), free_bytes);
    std::unique_ptr<ntfs::volume_c> volume;
    if (ntfs::volume_c::open(std::make_unique<padded_source_c>(data, size), volume) != 0)
        return 0;
    const int64_t records = int64_t(std::min<uint64_t>(volume->record_count(), 512));
    std::vector<uint8_t> buffer;
    // The first records' sizes: only small files are extracted (a record may claim terabytes).
    constexpr int64_t extracted = 16;
    std::vector<int64_t> sizes(extracted, -1);
    std::vector<std::vector<ntfs::stream_name_s>> streams(extracted);
    ntfs::cluster_map_c clusters;
    (void)clusters.load_bitmap(*volume);
    std::vector<ntfs::run_s> runs;
    for (int64_t n = 0; n < records; ++n) {
        ntfs::record_header_s header;
        if (volume->read_record(n, buffer, header) != ntfs::record_ok)
            continue;
        ntfs::attribute_walker_c walker(buffer.data(), header);
        ntfs::attribute_s a;
        while (walker.next(a)) {
            runs.clear();
            if (a.non_resident)
                (void)ntfs::decode_runlist(a.mapping_pairs, a.mapping_pairs_length, a.lowest_vcn, runs);
            clusters.add_live(runs);
        }
        if (header.base_reference != 0) {
            volume->note_extension(ntfs::reference_record_number(header.base_reference), n);
            continue;
        }
        ntfs_record_s out;
        if (ntfs::describe_record(*volume, n, buffer.data(), header, out) && n < extracted) {
            sizes[size_t(n)] = out.size;
            streams[size_t(n)] = volume->named_streams(n, buffer.data(), header);
        }
    }
    // Extracted through the recovery writer into a scratch file, replaced each time.
    static const QString scratch = QDir::tempPath() + QStringLiteral("/vorn-fuzz-ntfs-out-%1").arg(getpid());
    auto extract = [&](int64_t key, uint64_t size) {
        ntfs::record_header_s header;
        ntfs::data_stream_s data;
        if (ntfs::data_of_key(*volume, key, header, data))
            (void)clusters.any_taken(data.runs);
        if (size > 4 * 1024 * 1024)
            return;
        recovery_output_c out(scratch, {true, nullptr});
        out.finish(ntfs::extract_record(*volume, key, out));
    };
    for (int64_t n = 0; n < std::min<int64_t>(records, extracted); ++n) {
        if (sizes[size_t(n)] < 0)
            continue;
        extract(n, uint64_t(sizes[size_t(n)]));
        for (size_t k = 0; k < std::min<size_t>(streams[size_t(n)].size(), 4); ++k)
            extract(ntfs_stream_key(n, int(k)), streams[size_t(n)][k].size);
    }
    QFile::remove(scratch);
    return 0;
}
