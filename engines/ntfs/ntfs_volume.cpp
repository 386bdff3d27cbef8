/*
 * Opens an NTFS volume from a byte source: the boot sector gives the geometry, record 0 gives the
 * runlist of $MFT, and every later record read goes through that runlist. A volume_c exists only
 * once open has succeeded, so geo_, mft_runs_ and record_count_ are always set when the readers
 * run. collect_data and named_streams walk a base record's attributes, then follow its
 * $ATTRIBUTE_LIST into extension records through visit_extensions. collect_data also extends a
 * cut-short runlist from the extension records the scan reported through note_extension.
 */
#include "engines/ntfs/ntfs_volume.h"

#include "engines/ntfs/ntfs_scan.h"

#include <algorithm>
#include <cstring>

namespace ntfs {
namespace {

// The file's main stream: a $DATA attribute with no name.
bool unnamed_data(const attribute_s &a) { return a.type == attr_data && a.name_length == 0; }

// Appends the runs of a non-resident piece, or marks the stream incomplete.
void add_piece(const attribute_s &a, data_stream_s &out)
{
    // Only the piece starting at vcn 0 carries the stream's sizes and compression settings, so
    // pieces may arrive in any order without overwriting them.
    if (a.lowest_vcn == 0) {
        out.flags = a.flags;
        out.compression_unit = a.compression_unit;
        out.data_size = a.data_size;
        out.initialized_size = a.initialized_size;
    }
    // A piece that fails to decode marks the stream incomplete, but gathering of the other pieces
    // goes on.
    if (decode_runlist(a.mapping_pairs, a.mapping_pairs_length, a.lowest_vcn, out.runs) != runlist_ok)
        out.runs_complete = false;
}

} // namespace

int volume_c::open(std::unique_ptr<source_c> source, std::unique_ptr<volume_c> &out)
{
    if (!source)
        return ntfs_err_open;
    // With nothrow, an allocation failure returns ntfs_err_memory instead of throwing; v is
    // dropped on every early return, so out changes only on success.
    std::unique_ptr<volume_c> v(new (std::nothrow) volume_c(std::move(source)));
    if (!v)
        return ntfs_err_memory;
    uint8_t boot[512];
    if (!v->source_->read_exact(0, boot, sizeof boot))
        return ntfs_err_read_boot;
    switch (parse_boot_sector(boot, v->source_->size(), v->geo_)) {
    case boot_ok:
        break;
    case boot_not_ntfs:
        return ntfs_err_not_ntfs;
    case boot_geometry:
        return ntfs_err_geometry;
    // Any other boot-sector result is reported as a bad MFT location.
    default:
        return ntfs_err_mft_location;
    }
    const int r = v->load_mft_runs();
    if (r != 0)
        return r;
    out = std::move(v);
    return 0;
}

// Reads record 0 at the boot sector's MFT cluster (or its copy in $MFTMirr) and gathers the
// runs of $MFT's unnamed $DATA, also from extension records when the MFT is very fragmented.
int volume_c::load_mft_runs()
{
    const uint32_t rs = geo_.record_size;
    std::vector<uint8_t> rec(rs);
    record_header_s h;
    int loaded = record_no_magic;
    bool read_any = false;
    // The primary MFT copy is tried first; the mirror is read only when the primary cannot be
    // read, fails to load or is not in use. loaded and h keep the last attempt's result.
    for (uint64_t cluster : {geo_.mft_cluster, geo_.mftmirr_cluster}) {
        if (source_->read_exact(cluster * geo_.cluster_size, rec.data(), rs)) {
            read_any = true;
            loaded = load_record(rec.data(), rs, h);
            if (loaded == record_ok && (h.flags & record_in_use))
                break;
        }
    }
    if (!read_any)
        return ntfs_err_read_mft;
    if (loaded != record_ok || !(h.flags & record_in_use))
        return ntfs_err_mft_record;

    data_stream_s data;
    attribute_walker_c walker(rec.data(), h);
    attribute_s a;
    bool has_list = false;
    while (walker.next(a)) {
        if (unnamed_data(a) && a.non_resident) {
            data.found = true;
            add_piece(a, data);
        }
        has_list = has_list || a.type == attr_attribute_list;
    }
    // The first run must map vcn 0 to real clusters, because record 0 and the extension records of
    // $MFT are read through it.
    if (!data.found || data.runs.empty() || data.runs.front().vcn != 0 || data.runs.front().sparse())
        return ntfs_err_mft_runlist;
    // Runs and count from the base record alone, set now so that read_record inside
    // visit_extensions can already reach the extension records of $MFT.
    mft_runs_ = data.runs;
    record_count_ = data.data_size / rs;
    if (has_list) {
        // Extension records of $MFT lie in the part already mapped.
        const auto list = attribute_list(rec.data(), h);
        // Number 0 makes visit_extensions skip entries pointing back at record 0. Only pieces with
        // lowest_vcn > 0 are added, since the vcn-0 piece came from the base record.
        visit_extensions(0, list, [&](const attribute_s &x) {
            if (unnamed_data(x) && x.non_resident && x.lowest_vcn > 0)
                add_piece(x, data);
            return true;
        });
        // Pieces arrive in list order; read_mft's binary search needs the runs sorted by vcn.
        std::sort(data.runs.begin(), data.runs.end(),
                  [](const run_s &l, const run_s &r) { return l.vcn < r.vcn; });
    }
    // Each run is also checked so that vcn + length stays within total_clusters; length is
    // compared first so the subtraction cannot wrap.
    if (!runs_inside(data.runs, geo_.total_clusters))
        return ntfs_err_mft_runlist;
    // The MFT has no holes and is no longer than the volume, so its offsets stay bounded.
    for (const run_s &r : data.runs)
        if (r.sparse() || r.length > geo_.total_clusters || uint64_t(r.vcn) > geo_.total_clusters - r.length)
            return ntfs_err_mft_runlist;
    // The merged runs replace the provisional ones taken from the base record alone.
    mft_runs_ = data.runs;
    // Count only records the runs actually cover.
    uint64_t covered = 0;
    // covered counts the clusters of the unbroken stretch from vcn 0 and stops at the first gap:
    // runs at vcn 0 (100 clusters), vcn 100 (50) and vcn 200 (10) give 150.
    for (const run_s &r : mft_runs_) {
        if (uint64_t(r.vcn) != covered)
            break;
        covered += r.length;
    }
    const uint64_t covered_bytes = covered * geo_.cluster_size;
    // With data_size 1 MiB, 150 covered clusters of 4096 bytes (614400 bytes) and 1024-byte
    // records, record_count_ is 600.
    record_count_ = std::min(data.data_size, covered_bytes) / rs;
    if (record_count_ == 0)
        return ntfs_err_mft_runlist;
    return 0;
}

int volume_c::read_mft(uint64_t offset, uint8_t *buffer, size_t length) const
{
    const uint64_t cs = geo_.cluster_size;
    // First run that ends after offset.
    auto it = std::upper_bound(mft_runs_.begin(), mft_runs_.end(), offset / cs,
                               [](uint64_t v, const run_s &r) { return v < uint64_t(r.vcn); });
    if (it != mft_runs_.begin())
        --it;
    while (length > 0) {
        // offset lies before the current run's start, or past the last run.
        if (it == mft_runs_.end() || offset < uint64_t(it->vcn) * cs) {
            // Not mapped: zeros up to the next run (or the rest).
            size_t gap = length;
            if (it != mft_runs_.end() && uint64_t(it->vcn) * cs > offset)
                gap = size_t(std::min<uint64_t>(length, uint64_t(it->vcn) * cs - offset));
            std::memset(buffer, 0, gap);
            buffer += gap;
            offset += gap;
            length -= gap;
            continue;
        }
        const uint64_t run_start = uint64_t(it->vcn) * cs;
        const uint64_t run_end = run_start + it->length * cs;
        // offset lies in a gap after this run; the next pass either reads the following run or
        // zero-fills up to its start.
        if (offset >= run_end) {
            ++it;
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(length, run_end - offset));
        if (it->sparse()) {
            std::memset(buffer, 0, n);
        } else {
            // The run's physical start plus the distance of offset into the run.
            const uint64_t pos = uint64_t(it->lcn) * cs + (offset - run_start);
            if (!source_->read_exact(pos, buffer, n))
                return -1;
        }
        buffer += n;
        offset += n;
        length -= n;
    }
    return 0;
}

int volume_c::read_record(int64_t number, std::vector<uint8_t> &buffer, record_header_s &header) const
{
    // Numbers past the mapped part of the MFT are refused with the same -4 as an I/O error.
    if (number < 0 || uint64_t(number) >= record_count_)
        return -4;
    const uint32_t rs = geo_.record_size;
    buffer.resize(rs);
    if (read_mft(uint64_t(number) * rs, buffer.data(), rs) != 0)
        return -4;
    // The bytes may be read fine and the record still fail to load; that record_result_e is passed
    // through.
    return load_record(buffer.data(), rs, header);
}

int64_t volume_c::read_clusters(int64_t lcn, uint64_t count, uint8_t *buffer) const
{
    // Refuses any range that does not lie wholly inside the volume; count is compared against what
    // remains after lcn, so lcn + count cannot overflow.
    if (lcn < 0 || uint64_t(lcn) >= geo_.total_clusters || count > geo_.total_clusters - uint64_t(lcn))
        return -1;
    const uint64_t bytes = count * geo_.cluster_size;
    return source_->read_at(uint64_t(lcn) * geo_.cluster_size, buffer, size_t(bytes));
}

int volume_c::read_stream(const std::vector<run_s> &runs, uint64_t size, std::vector<uint8_t> &out,
                          uint64_t limit) const
{
    // size is capped by limit (max_metadata_stream by default) before anything is allocated.
    if (size > limit || !runs_inside(runs, geo_.total_clusters))
        return -1;
    // Zero-filled first, so sparse runs and unmapped gaps read as zeros.
    out.assign(size_t(size), 0);
    const uint64_t cs = geo_.cluster_size;
    for (const run_s &r : runs) {
        const uint64_t start = uint64_t(r.vcn) * cs;
        if (start >= size)
            break;
        if (r.sparse())
            continue;
        // The last run may reach past size: with size 5000, 4096-byte clusters and a 2-cluster run
        // at vcn 1, start is 4096 and only 904 bytes are read.
        const uint64_t n = std::min<uint64_t>(r.length * cs, size - start);
        if (!source_->read_exact(uint64_t(r.lcn) * cs, out.data() + start, size_t(n)))
            return -1;
    }
    return 0;
}

// Only the first $ATTRIBUTE_LIST counts. A non-resident one is decoded from vcn 0 and read whole
// through read_stream; any failure yields an empty list, the same as having no list.
std::vector<list_entry_s> volume_c::attribute_list(const uint8_t *record, const record_header_s &header) const
{
    attribute_walker_c walker(record, header);
    attribute_s a;
    while (walker.next(a)) {
        if (a.type != attr_attribute_list)
            continue;
        if (!a.non_resident)
            return parse_attribute_list(a.value, a.value_length);
        std::vector<run_s> runs;
        std::vector<uint8_t> value;
        if (decode_runlist(a.mapping_pairs, a.mapping_pairs_length, 0, runs) != runlist_ok
            || read_stream(runs, a.data_size, value) != 0)
            return {};
        return parse_attribute_list(value.data(), value.size());
    }
    return {};
}

void volume_c::collect_data(int64_t number, const uint8_t *record, const record_header_s &header,
                            data_stream_s &out, std::u16string_view name) const
{
    auto wanted = [name](const attribute_s &a) { return is_data_named(a, name); };
    // out is reset first, so nothing from an earlier call leaks into this stream.
    out = data_stream_s{};
    bool has_list = false;
    attribute_walker_c walker(record, header);
    attribute_s a;
    while (walker.next(a)) {
        has_list = has_list || a.type == attr_attribute_list;
        // Once a resident value is found, it is the whole stream and later pieces are ignored.
        if (!wanted(a) || (out.found && out.resident))
            continue;
        if (!a.non_resident) {
            // A resident piece that comes after non-resident ones is ignored.
            if (out.found)
                continue;
            out.found = out.resident = true;
            out.flags = a.flags;
            out.value.assign(a.value, a.value + a.value_length);
            out.data_size = out.initialized_size = a.value_length;
            continue;
        }
        out.found = true;
        add_piece(a, out);
    }
    // A resident stream lies wholly in the base record, so extension records are read only for a
    // non-resident or missing one.
    if (has_list && !out.resident) {
        visit_extensions(number, attribute_list(record, header), [&](const attribute_s &x) {
            if (!wanted(x))
                return true;
            if (!x.non_resident) {
                if (out.found)
                    return true; // beside non-resident pieces: damaged, ignored
                out.found = out.resident = true;
                out.flags = x.flags;
                out.value.assign(x.value, x.value + x.value_length);
                out.data_size = out.initialized_size = x.value_length;
                // A resident value in an extension record completes the stream, so the visit
                // stops.
                return false;
            }
            out.found = true;
            add_piece(x, out);
            return true;
        });
    }
    // Pieces arrive in attribute order, not vcn order; both the gap filling and the overlap check
    // below need sorted runs.
    std::sort(out.runs.begin(), out.runs.end(), [](const run_s &l, const run_s &r) { return l.vcn < r.vcn; });
    if (out.found && !out.resident)
        fill_run_gaps(number, out, name);
    // Overlapping pieces mean a damaged runlist: keep the runs up to the first overlap.
    for (size_t i = 1; i < out.runs.size(); ++i) {
        // With runs at vcn 0 (length 10) and vcn 8, 8 < 10 is an overlap, so only the first run is
        // kept.
        if (uint64_t(out.runs[i].vcn) < uint64_t(out.runs[i - 1].vcn) + out.runs[i - 1].length) {
            out.runs.resize(i);
            out.runs_complete = false;
            break;
        }
    }
}

// When a file is deleted its attribute list may be cut back to the pieces in the base record,
// while the freed extension records still hold the rest of the runlist. Pieces that start
// exactly where the known runs end are taken from the extension records the scan saw.
void volume_c::fill_run_gaps(int64_t number, data_stream_s &out, std::u16string_view name) const
{
    auto known = extensions_.find(number);
    if (known == extensions_.end() || out.runs.empty())
        return;
    const uint64_t cs = geo_.cluster_size;
    // Clusters the stream needs, rounded up: data_size 10000 with 4096-byte clusters needs 3.
    const uint64_t needed = (out.data_size + cs - 1) / cs;
    std::vector<uint8_t> buffer;
    // Each pass looks for a piece starting exactly where the runs now end and appends at most one;
    // passes repeat until the runs reach needed or a pass finds nothing.
    for (bool progress = true; progress;) {
        progress = false;
        const uint64_t end = uint64_t(out.runs.back().vcn) + out.runs.back().length;
        if (end >= needed)
            return;
        for (int64_t ext : known->second) {
            record_header_s h;
            // The extension record must still name this file as its base; a reused record belongs
            // to another file.
            if (read_record(ext, buffer, h) != record_ok || reference_record_number(h.base_reference) != number)
                continue;
            attribute_walker_c walker(buffer.data(), h);
            attribute_s a;
            while (!progress && walker.next(a)) {
                // A piece must start at the current end, have a sane vcn range and stay within the
                // stream's clusters.
                if (!is_data_named(a, name) || !a.non_resident || uint64_t(a.lowest_vcn) != end
                    || a.highest_vcn < a.lowest_vcn || uint64_t(a.highest_vcn) >= needed)
                    continue;
                std::vector<run_s> piece;
                if (decode_runlist(a.mapping_pairs, a.mapping_pairs_length, a.lowest_vcn, piece) != runlist_ok
                    || piece.empty())
                    continue;
                // Appending keeps the runs sorted, because the piece starts at the last run's end.
                out.runs.insert(out.runs.end(), piece.begin(), piece.end());
                progress = true;
            }
            if (progress)
                break;
        }
    }
}

} // namespace ntfs

namespace ntfs {

std::vector<stream_name_s> volume_c::named_streams(int64_t number, const uint8_t *record,
                                                   const record_header_s &header) const
{
    std::vector<stream_name_s> out;
    auto known = [&out](std::u16string_view name) {
        return std::any_of(out.begin(), out.end(), [name](const stream_name_s &s) { return s.name == name; });
    };
    bool has_list = false;
    attribute_walker_c walker(record, header);
    attribute_s a;
    // At most max_named_streams names are kept; further attributes are not examined.
    while (walker.next(a) && out.size() < max_named_streams) {
        has_list = has_list || a.type == attr_attribute_list;
        if (a.type != attr_data || a.name_length == 0)
            continue;
        std::u16string name = attribute_name(a);
        // Only a resident value or the vcn-0 piece holds the size; a later piece met first enters
        // the name with size 0, which the vcn-0 piece then overwrites.
        const bool holds_size = !a.non_resident || a.lowest_vcn == 0;
        const uint64_t size = a.non_resident ? a.data_size : a.value_length;
        auto same = std::find_if(out.begin(), out.end(), [&](const stream_name_s &s) { return s.name == name; });
        if (same == out.end())
            out.push_back({std::move(name), holds_size ? size : 0});
        else if (holds_size)
            same->size = size;
    }
    if (!has_list)
        return out;
    // Streams whose pieces lie only in extension records: their sizes are read from there, in
    // one pass over those records.
    const size_t from_base = out.size();
    const std::vector<list_entry_s> list = attribute_list(record, header);
    for (const list_entry_s &e : list)
        if (out.size() < max_named_streams && e.type == attr_data && !e.name.empty() && !known(e.name))
            out.push_back({e.name, 0});
    // The list named no new streams, so no extension record needs reading.
    if (out.size() == from_base)
        return out;
    visit_extensions(number, list, [&](const attribute_s &x) {
        // Only size-holding pieces are of use here: resident values and vcn-0 pieces.
        if (x.type != attr_data || x.name_length == 0 || (x.non_resident && x.lowest_vcn != 0))
            return true;
        const std::u16string name = attribute_name(x);
        // Only names added from the list are updated; those from the base record keep their sizes.
        for (size_t i = from_base; i < out.size(); ++i)
            if (out[i].name == name)
                out[i].size = x.non_resident ? x.data_size : x.value_length;
        return true;
    });
    return out;
}

} // namespace ntfs
