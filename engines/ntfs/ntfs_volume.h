#pragma once
// An opened NTFS volume: its geometry, the runs of the MFT, and reads of MFT records and
// clusters, all confined to the volume.

#include "engines/ntfs/attributes.h"
#include "engines/ntfs/boot_sector.h"
#include "engines/ntfs/ntfs_layout.h"
#include "engines/ntfs/runlist.h"
#include "platform/source.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ntfs {

// A $DATA stream gathered from a base record and its extension records.
struct data_stream_s {
    bool found = false;
    bool resident = false;
    std::vector<uint8_t> value; // resident bytes
    uint16_t flags = 0;
    uint8_t compression_unit = 0;
    uint64_t data_size = 0;
    uint64_t initialized_size = 0;
    std::vector<run_s> runs;   // sorted by vcn
    bool runs_complete = true; // false when a piece of the runlist was unreadable or broken
};

// A named $DATA stream of a record (an alternate data stream), as listed beside its file.
struct stream_name_s {
    std::u16string name;
    uint64_t size = 0; // data size, when the piece that holds it was seen
};
// More named streams than any real file carries; the rest are left out.
constexpr size_t max_named_streams = 256;

// Largest attribute list read whole into memory (real ones stay far below).
constexpr uint64_t max_metadata_stream = 1024 * 1024;
// Largest $MFT bitmap read: 512 million records.
constexpr uint64_t max_mft_bitmap = 64 * 1024 * 1024;
// Largest $Bitmap held in memory: 2^31 clusters (8 TiB at 4 KiB clusters).
constexpr uint64_t max_cluster_bitmap = 256 * 1024 * 1024;

// More extension records than any real file has: a damaged or hostile attribute list.
constexpr size_t max_extension_records = 8192;

class volume_c {
public:
    // Reads the boot sector and the $MFT runs. Returns 0 or a negative ntfs_scan_error_e.
    static int open(std::unique_ptr<source_c> source, std::unique_ptr<volume_c> &out);

    const geometry_s &geometry() const { return geo_; }
    uint64_t record_count() const { return record_count_; }
    const std::vector<run_s> &mft_runs() const { return mft_runs_; }
    // The volume's bytes (cluster lcn at lcn * cluster_size).
    const source_c &source() const { return *source_; }

    // Reads len bytes of the MFT stream at offset; sparse or missing parts read as zeros.
    // Returns 0, or -1 on an I/O error.
    int read_mft(uint64_t offset, uint8_t *buffer, size_t length) const;
    // Reads and loads record number (fixups applied) into buffer; a record_result_e, or -4 for an
    // I/O error or a number beyond the MFT.
    int read_record(int64_t number, std::vector<uint8_t> &buffer, record_header_s &header) const;
    // Reads count clusters from lcn; returns bytes read (short at an error or the volume end).
    int64_t read_clusters(int64_t lcn, uint64_t count, uint8_t *buffer) const;

    // The record's $DATA stream called name (empty: the unnamed one), following its
    // $ATTRIBUTE_LIST into extension records.
    void collect_data(int64_t number, const uint8_t *record, const record_header_s &header,
                      data_stream_s &out, std::u16string_view name = {}) const;
    // The record's named $DATA streams in a fixed order: those of the base record, then those
    // only its $ATTRIBUTE_LIST names. At most max_named_streams.
    std::vector<stream_name_s> named_streams(int64_t number, const uint8_t *record,
                                             const record_header_s &header) const;
    // The volume's $Bitmap, one bit per cluster (set: in use), (total_clusters + 7) / 8 bytes.
    // -1 when it is missing, damaged, shorter than the volume or larger than max_cluster_bitmap.
    int cluster_bitmap(std::vector<uint8_t> &out) const;
    // The $MFT bitmap, one bit per record (set: in use), at least (record_count + 7) / 8 bytes;
    // bytes it does not cover or that cannot be read are zero (free). -1 when $MFT has no
    // readable $BITMAP attribute.
    int mft_bitmap(std::vector<uint8_t> &out) const;
    // True when $Volume says the volume was not closed cleanly (or cannot be read): an
    // interrupted deletion may then have left the bitmap and the records disagreeing.
    bool marked_dirty() const;
    // Entries of the record's $ATTRIBUTE_LIST (resident or not); empty when there is none.
    std::vector<list_entry_s> attribute_list(const uint8_t *record, const record_header_s &header) const;
    // Calls visit(attribute) for every attribute of the extension records that the list names
    // for base record number (each record once; records whose base is another are skipped)
    // until visit returns false.
    template <typename Visit>
    void visit_extensions(int64_t number, const std::vector<list_entry_s> &list, Visit visit) const;

    // The scan notes every extension record it passes, so that a deleted file whose attribute
    // list lost some of its data pieces can still be completed from them.
    void note_extension(int64_t base, int64_t extension) { extensions_[base].push_back(extension); }
    // The extension records the scan saw for base record number (none before the scan passed them).
    const std::vector<int64_t> &extensions_of(int64_t base) const
    {
        static const std::vector<int64_t> none;
        const auto it = extensions_.find(base);
        return it == extensions_.end() ? none : it->second;
    }

private:
    explicit volume_c(std::unique_ptr<source_c> source) : source_(std::move(source)) {}
    int load_mft_runs();
    int read_stream(const std::vector<run_s> &runs, uint64_t size, std::vector<uint8_t> &out,
                    uint64_t limit = max_metadata_stream) const;
    void fill_run_gaps(int64_t number, data_stream_s &out, std::u16string_view name) const;

    std::unique_ptr<source_c> source_;
    geometry_s geo_;
    std::vector<run_s> mft_runs_;
    uint64_t record_count_ = 0;
    std::unordered_map<int64_t, std::vector<int64_t>> extensions_; // base record -> extension records
};

template <typename Visit>
void volume_c::visit_extensions(int64_t number, const std::vector<list_entry_s> &list, Visit visit) const
{
    std::unordered_set<int64_t> seen;
    std::vector<uint8_t> buffer;
    for (const list_entry_s &e : list) {
        const int64_t ext = reference_record_number(e.reference);
        if (ext == number || seen.size() >= max_extension_records || !seen.insert(ext).second)
            continue;
        record_header_s h;
        if (read_record(ext, buffer, h) != record_ok || reference_record_number(h.base_reference) != number)
            continue;
        attribute_walker_c walker(buffer.data(), h);
        attribute_s a;
        while (walker.next(a))
            if (!visit(a))
                return;
    }
}

} // namespace ntfs
