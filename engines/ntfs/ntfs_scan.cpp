// The four library calls over the context block. Our state lives in a C++ object whose pointer
// is stored in the block behind the fields the engine reads.

#include "engines/ntfs/ntfs_scan.h"

#include "disk/volume_item.h"
#include "engines/block_claims.h"
#include "engines/format_check.h"
#include "engines/ntfs/cluster_map.h"
#include "engines/ntfs/extract.h"
#include "engines/ntfs/ntfs_volume.h"
#include "engines/ntfs/record_info.h"
#include "engines/found_rows.h"
#include "platform/drives.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

using namespace ntfs;

// The MFT is read in blocks of this size, not record by record.
constexpr uint64_t scan_block_bytes = 256 * 1024;

struct scan_state_s {
    std::unique_ptr<volume_c> volume;
    std::vector<uint8_t> block;
    uint64_t block_first = 0;   // record number of the first record in block
    uint64_t block_records = 0; // records held
    uint64_t next = 0;          // next record to examine

    // Guided scan: only records the $MFT bitmap marks free are read in order; then the folders
    // above what was delivered, which are in use and hold the paths.
    bool guided = false;
    std::vector<uint8_t> in_use_bits;
    std::vector<int64_t> parents;          // folders still to deliver
    std::unordered_set<int64_t> chased;    // in-use records already looked at
    std::vector<uint8_t> record;           // one record read on its own

    // The named streams of the file just delivered, handed out before the scan moves on.
    std::vector<ntfs_record_s> pending;
    // Clusters in use now, and the deleted records whose data may lie in clusters.
    cluster_map_c clusters;
    std::unordered_set<int64_t> with_clusters;
    // Deleted files whose clusters a file or folder deleted later took (judged once, at the first
    // condition asked for).
    bool overlaps_known = false;
    std::unordered_set<int64_t> lost_to_later;
    std::unordered_set<int64_t> maybe_lost; // overlapping records that changed at the same time
    std::vector<run_s> runs; // scratch
    std::vector<further_name_s> further; // scratch

    bool in_use(uint64_t n) const { return in_use_bits[size_t(n / 8)] & (1u << (n % 8)); }
    // Records from next on that the block may hold: all of them, or in a guided scan the run of
    // free records that starts at next.
    uint64_t run_from_next(uint64_t limit) const
    {
        uint64_t n = 0;
        while (n < limit && !(guided && in_use(next + n)))
            ++n;
        return n;
    }
};

template <typename T>
void put(ntfs_scan_context *ctx, int offset, T value)
{
    std::memcpy(ctx->bytes + offset, &value, sizeof value);
}

template <typename T>
T get(const ntfs_scan_context *ctx, int offset)
{
    T value;
    std::memcpy(&value, ctx->bytes + offset, sizeof value);
    return value;
}

scan_state_s *state_of(const ntfs_scan_context *ctx)
{
    if (!ctx || get<int32_t>(ctx, ntfs_ctx_open_offset) == 0)
        return nullptr;
    return get<scan_state_s *>(ctx, ntfs_ctx_state_offset);
}

void set_position(ntfs_scan_context *ctx, uint64_t position)
{
    put<int32_t>(ctx, ntfs_ctx_position_a_offset, int32_t(position / 8));
    put<int32_t>(ctx, ntfs_ctx_position_b_offset, 0);
    put<int32_t>(ctx, ntfs_ctx_position_c_offset, int32_t(position % 8));
}

// "/dev/hd<letter><number>" -> disk and partition number.
bool parse_device(const char *device, int &disk, int &partition)
{
    if (std::strncmp(device, "/dev/hd", 7) != 0)
        return false;
    const char letter = device[7];
    if (letter < 'a' || letter > 'z')
        return false;
    const char *digits = device + 8;
    if (*digits < '0' || *digits > '9')
        return false;
    long n = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000)
            return false;
        n = n * 10 + (*p - '0');
    }
    disk = letter - 'a';
    partition = int(n);
    return true;
}

// Loads the block that starts at state.next; a block that cannot be read whole is read record by
// record so that one bad sector costs only its own record.
void load_block(scan_state_s &s)
{
    const volume_c &v = *s.volume;
    const uint32_t rs = v.geometry().record_size;
    const uint64_t per_block = std::max<uint64_t>(1, scan_block_bytes / rs);
    s.block_first = s.next;
    s.block_records = s.run_from_next(std::min(per_block, v.record_count() - s.next));
    s.block.resize(size_t(per_block * rs));
    if (v.read_mft(s.block_first * rs, s.block.data(), size_t(s.block_records * rs)) == 0)
        return;
    for (uint64_t i = 0; i < s.block_records; ++i) {
        uint8_t *p = s.block.data() + i * rs;
        if (v.read_mft((s.block_first + i) * rs, p, rs) != 0)
            std::memset(p, 0, rs);
    }
}

// The clusters of a record in use go into the cluster map. Returns whether a deleted record's
// data may lie in clusters (it has a non-resident $DATA or an attribute list).
bool note_clusters(scan_state_s &s, const uint8_t *p, const record_header_s &h)
{
    const bool in_use = h.flags & record_in_use;
    bool holds = false;
    attribute_walker_c walker(p, h);
    attribute_s a;
    while (walker.next(a)) {
        if (!in_use) {
            holds = holds || a.type == attr_attribute_list ||
                    (a.non_resident && (a.type == attr_data || a.type == attr_index_allocation));
            continue;
        }
        if (!a.non_resident)
            continue;
        s.runs.clear();
        decode_runlist(a.mapping_pairs, a.mapping_pairs_length, a.lowest_vcn, s.runs);
        s.clusters.add_live(s.runs);
    }
    return holds;
}

// Each named stream of a delivered file becomes a record of its own, "name:stream", beside it.
void queue_streams(scan_state_s &s, int64_t number, const uint8_t *p, const record_header_s &h,
                   const ntfs_record_s &file)
{
    const std::vector<stream_name_s> streams = s.volume->named_streams(number, p, h);
    for (size_t k = streams.size(); k-- > 0;) { // handed out from the back
        ntfs_record_s r = file;
        r.record_number = ntfs_stream_key(number, int(k));
        r.size = int64_t(std::min<uint64_t>(streams[k].size, uint64_t(INT64_MAX)));
        size_t n = 0;
        while (n < 259 && file.name[n])
            ++n;
        std::u16string name(file.name, n);
        name += u':';
        name += streams[k].name;
        for (char16_t &c : name)
            if (c == 0)
                c = u'_';
        const size_t units = std::min<size_t>(name.size(), 259);
        std::copy(name.begin(), name.begin() + std::ptrdiff_t(units), r.name);
        r.name[units] = 0;
        s.pending.push_back(r);
    }
}

// Loads the record at p and describes it into out when it is worth delivering. In a guided scan
// the folder it lies in is queued, so that every delivered record has its path.
bool deliver(scan_state_s &s, int64_t number, uint8_t *p, ntfs_record_s &out)
{
    record_header_s h;
    if (load_record(p, s.volume->geometry().record_size, h) != record_ok)
        return false; // empty or damaged
    const bool holds_clusters = note_clusters(s, p, h);
    if (h.base_reference != 0) {
        s.volume->note_extension(reference_record_number(h.base_reference), number);
        return false; // extension records are read through their base record
    }
    if (!describe_record(*s.volume, number, p, h, out, &s.further))
        return false;
    if (s.guided)
        s.parents.push_back(out.parent_record);
    if (holds_clusters)
        s.with_clusters.insert(number);
    if (out.flags & ntfs_flag_file) {
        queue_streams(s, number, p, h, out);
        // Every further name of the file (a hard link) is delivered as a file of its own, in its
        // own folder, that reads the same data.
        for (size_t k = s.further.size(); k-- > 0;) {
            const further_name_s &n = s.further[k];
            ntfs_record_s r = out;
            r.record_number = ntfs_link_key(number, int(k));
            r.parent_record = reference_record_number(n.parent_reference);
            r.parent_sequence = uint16_t(n.parent_reference >> 48);
            const size_t units = std::min<size_t>(n.name.size(), 259);
            std::fill(std::begin(r.name), std::end(r.name), char16_t(0));
            for (size_t i = 0; i < units; ++i)
                r.name[i] = n.name[i] ? n.name[i] : u'_';
            s.pending.push_back(r);
            if (s.guided)
                s.parents.push_back(r.parent_record);
        }
    }
    return true;
}

// Deleted records whose clusters overlap: the data of each record whose record last changed
// before another's took them is lost to that one. Every attribute's clusters are claimed, as the
// reader would read them: the unnamed data and each named stream (each judged apart), and the
// index blocks and a non-resident attribute list (which hold no file data but overwrite it), in
// the base record and its extension records. Read once for every deleted record that holds
// clusters; bounded by their runs.
void find_overlaps(scan_state_s &s)
{
    s.overlaps_known = true;
    const volume_c &v = *s.volume;
    std::vector<block_claim_s> claims;
    std::vector<uint8_t> record;
    std::vector<run_s> node_runs;
    for (const int64_t number : s.with_clusters) {
        record_header_s header;
        if (v.read_record(number, record, header) != record_ok || (header.flags & record_in_use) ||
            header.base_reference != 0)
            continue;
        uint64_t newest = 0; // the latest of its times: when it last changed
        bool have_time = false;
        node_runs.clear();
        auto take_nodes = [&node_runs](const attribute_s &a) {
            if (a.non_resident && (a.type == attr_index_allocation || a.type == attr_attribute_list))
                decode_runlist(a.mapping_pairs, a.mapping_pairs_length, a.lowest_vcn, node_runs);
        };
        bool has_list = false;
        attribute_walker_c walker(record.data(), header);
        attribute_s a;
        while (walker.next(a)) {
            standard_information_s si;
            if (a.type == attr_standard_information && parse_standard_information(a, si)) {
                newest = std::max({si.created, si.modified, si.changed});
                have_time = true;
            }
            has_list = has_list || a.type == attr_attribute_list;
            take_nodes(a);
        }
        if (!have_time)
            continue;
        if (has_list)
            v.visit_extensions(number, v.attribute_list(record.data(), header), [&](const attribute_s &x) {
                take_nodes(x);
                return true;
            });
        const uint64_t age = UINT64_MAX - newest;
        for (const run_s &r : node_runs)
            if (!r.sparse())
                claims.push_back({uint64_t(r.lcn), r.length, age, number, true});
        if (header.flags & record_is_directory)
            continue;
        auto take_data = [&](int64_t key, std::u16string_view name) {
            data_stream_s data;
            v.collect_data(number, record.data(), header, data, name);
            if (!data.found || data.resident)
                return;
            for (const run_s &r : data.runs)
                if (!r.sparse())
                    claims.push_back({uint64_t(r.lcn), r.length, age, key, false});
        };
        take_data(number, {});
        const std::vector<stream_name_s> streams = v.named_streams(number, record.data(), header);
        for (size_t k = 0; k < streams.size(); ++k)
            take_data(ntfs_stream_key(number, int(k)), streams[k].name);
    }
    for (const block_claim_loss_s &loss : block_claims_lost(std::move(claims)))
        (loss.sure ? s.lost_to_later : s.maybe_lost).insert(loss.id);
}

} // namespace

int32_t ntfs_scan_startup(const char *device, ntfs_scan_context *ctx)
{
    if (!device || !ctx || get<int32_t>(ctx, ntfs_ctx_open_offset) != 0)
        return ntfs_err_argument;
    int disk = 0, partition = 0;
    if (!parse_device(device, disk, partition))
        return ntfs_err_device_name;
    QString volume_name;
    for (const volume_item_s &item : volume_list) {
        if (!item.volume_name.isEmpty() && item.disk_number == disk && item.partition_number == partition) {
            volume_name = item.volume_name;
            break;
        }
    }
    if (volume_name.isEmpty())
        return ntfs_err_no_volume;
    return ntfs_scan_startup_source(platform_open_volume(volume_name), ctx);
}

int32_t ntfs_scan_startup_source(std::unique_ptr<source_c> source, ntfs_scan_context *ctx)
{
    if (!ctx || get<int32_t>(ctx, ntfs_ctx_open_offset) != 0)
        return ntfs_err_argument;
    if (!source)
        return ntfs_err_open;
    std::unique_ptr<volume_c> volume;
    const int r = volume_c::open(std::move(source), volume);
    if (r != 0)
        return r;
    auto *state = new (std::nothrow) scan_state_s;
    if (!state)
        return ntfs_err_memory;
    state->volume = std::move(volume);
    // The bitmaps are trusted only on a volume that was closed cleanly. Without the $Bitmap the
    // runs of every live record tell which clusters are in use, so all records are read.
    const bool have_clusters = state->clusters.load_bitmap(*state->volume) == 0;
    if (!(get<int32_t>(ctx, ntfs_ctx_options_offset) & ntfs_option_every_record) && have_clusters
        && !state->volume->marked_dirty() && state->volume->mft_bitmap(state->in_use_bits) == 0) {
        state->guided = true;
        state->record.resize(state->volume->geometry().record_size);
        state->parents.push_back(ntfs_root_record);
    }
    put<int64_t>(ctx, ntfs_ctx_total_offset, int64_t(state->volume->record_count()));
    put<scan_state_s *>(ctx, ntfs_ctx_state_offset, state);
    set_position(ctx, 0);
    put<int32_t>(ctx, ntfs_ctx_open_offset, 1);
    return 0;
}

int32_t ntfs_scan_next(ntfs_scan_context *ctx, ntfs_record_s *record)
{
    scan_state_s *s = state_of(ctx);
    if (!s || !record)
        return 0;
    if (!s->pending.empty()) {
        *record = s->pending.back();
        s->pending.pop_back();
        return 1;
    }
    volume_c &v = *s->volume;
    const uint32_t rs = v.geometry().record_size;
    while (s->next < v.record_count()) {
        if (s->guided && s->in_use(s->next)) {
            ++s->next;
            continue;
        }
        if (s->next < s->block_first || s->next >= s->block_first + s->block_records)
            load_block(*s);
        const uint64_t number = s->next++;
        set_position(ctx, s->next);
        if (deliver(*s, int64_t(number), s->block.data() + (number - s->block_first) * rs, *record))
            return 1;
    }
    set_position(ctx, v.record_count());
    while (s->guided && !s->parents.empty()) {
        const int64_t number = s->parents.back();
        s->parents.pop_back();
        // Free records were read in order already.
        if (number < 0 || uint64_t(number) >= v.record_count() || !s->in_use(uint64_t(number))
            || !s->chased.insert(number).second)
            continue;
        if (v.read_mft(uint64_t(number) * rs, s->record.data(), rs) != 0)
            continue;
        if (deliver(*s, number, s->record.data(), *record))
            return 1;
    }
    return 0;
}

int32_t ntfs_scan_shutdown(ntfs_scan_context *ctx)
{
    scan_state_s *s = state_of(ctx);
    if (!s)
        return -1;
    delete s;
    put<scan_state_s *>(ctx, ntfs_ctx_state_offset, nullptr);
    put<int32_t>(ctx, ntfs_ctx_open_offset, 0);
    return 0;
}

int32_t ntfs_extract_file(ntfs_scan_context *ctx, int64_t record, const char *path, int32_t *scratch)
{
    if (scratch)
        *scratch = 0;
    const scan_state_s *s = state_of(ctx);
    if (!s || !path)
        return ntfs_x_failed;
    recovery_output_c out(QString::fromUtf8(path), {true, nullptr});
    return out.finish(extract_record(*s->volume, record, out));
}

int32_t ntfs_scan_condition(ntfs_scan_context *ctx, int64_t key)
{
    scan_state_s *s = state_of(ctx);
    if (ntfs_is_link_key(key))
        key = ntfs_key_record(key); // a further name of the record's file
    if (!s || !s->with_clusters.contains(ntfs_is_stream_key(key) ? ntfs_key_record(key) : key))
        return condition_ok;
    record_header_s header;
    data_stream_s data;
    if (!data_of_key(*s->volume, key, header, data) || (header.flags & record_in_use) || data.resident)
        return condition_ok;
    if (!s->overlaps_known)
        find_overlaps(*s);
    if (s->lost_to_later.count(key))
        return condition_overwritten;
    if (s->clusters.any_taken(data.runs))
        return condition_overwritten;
    return s->maybe_lost.count(key) ? condition_doubtful : condition_ok;
}

namespace {

// A $FILE_NAME that ntfs-3g removed from an extension record before freeing it: the record's
// end marker was moved over the attribute's first eight bytes, the rest (value length and
// offset, the value) lies past the end. Looked for at each attribute boundary from the end
// marker on; every length is checked against the record and the value's own name length.
bool removed_file_name(const uint8_t *r, size_t size, uint16_t from, uint64_t records, file_name_s &out)
{
    constexpr size_t name_at = 0x42; // the name inside a $FILE_NAME value
    for (size_t p = from & ~size_t(7); p + 0x18 + name_at <= size; p += 8) {
        const uint32_t value_length = uint32_t(r[p + 0x10] | r[p + 0x11] << 8 | r[p + 0x12] << 16 | uint32_t(r[p + 0x13]) << 24);
        const uint16_t value_offset = uint16_t(r[p + 0x14] | r[p + 0x15] << 8);
        if (value_offset != 0x18 || value_length < name_at + 2 || value_length > name_at + 510 ||
            p + 0x18 + value_length > size)
            continue;
        const uint8_t *v = r + p + 0x18;
        const uint8_t length = v[0x40], space = v[0x41];
        if (length == 0 || space > 3 || name_at + 2u * length > value_length)
            continue;
        uint64_t parent = 0;
        for (int i = 7; i >= 0; --i)
            parent = parent << 8 | v[i];
        if (reference_record_number(parent) < ntfs_root_record || uint64_t(reference_record_number(parent)) >= records)
            continue;
        bool plain = true;
        for (size_t i = 0; i < length && plain; ++i) {
            const char16_t c = char16_t(v[name_at + 2 * i] | v[name_at + 2 * i + 1] << 8);
            plain = c >= 0x20 && c != u'/' && c != u'\\';
        }
        if (!plain)
            continue;
        out.parent_reference = parent;
        out.name_space = space;
        out.name_length = length;
        out.name = v + name_at;
        return true;
    }
    return false;
}

} // namespace

int32_t ntfs_scan_lost_name(ntfs_scan_context *ctx, ntfs_record_s *record)
{
    const scan_state_s *s = state_of(ctx);
    if (!s || !record || !(record->flags & ntfs_flag_name_made_up))
        return 0;
    const int64_t number = record->record_number;
    // Freeing a record raises its sequence number; its extension records keep the reference
    // they had to it.
    const uint16_t before = uint16_t(record->sequence - 1);
    std::vector<uint8_t> buffer;
    file_name_s best;
    std::u16string text;
    size_t looked = 0;
    for (const int64_t ext : s->volume->extensions_of(number)) {
        record_header_s h;
        if (++looked > max_extension_records || s->volume->read_record(ext, buffer, h) != record_ok ||
            reference_record_number(h.base_reference) != number || (h.flags & record_in_use))
            continue;
        const uint16_t seq = uint16_t(h.base_reference >> 48);
        if (seq != record->sequence && seq != before)
            continue;
        attribute_walker_c walker(buffer.data(), h);
        attribute_s a;
        file_name_s fn;
        bool removed = false;
        const uint16_t end_marker = uint16_t(std::max<uint32_t>(h.attrs_offset, h.bytes_in_use >= 8 ? h.bytes_in_use - 8 : 0));
        while (walker.next(a) || (!removed && text.empty() &&
                                  (removed = removed_file_name(buffer.data(), buffer.size(), end_marker,
                                                               s->volume->record_count(), fn)))) {
            if (!removed && (a.type != attr_file_name || !parse_file_name(a, fn) || fn.name_length == 0))
                continue;
            if (!text.empty() && !(best.name_space == name_dos && fn.name_space != name_dos))
                continue; // a Win32 or POSIX name wins over a DOS alias
            best = fn;
            text.assign(fn.name_length, u'\0');
            for (size_t i = 0; i < fn.name_length; ++i)
                text[i] = char16_t(fn.name[2 * i] | fn.name[2 * i + 1] << 8);
        }
    }
    if (text.empty())
        return 0;
    const size_t units = std::min<size_t>(text.size(), 259);
    std::fill(std::begin(record->name), std::end(record->name), char16_t(0));
    for (size_t i = 0; i < units; ++i)
        record->name[i] = text[i] ? text[i] : u'_';
    record->parent_record = reference_record_number(best.parent_reference);
    record->parent_sequence = uint16_t(best.parent_reference >> 48);
    record->flags &= ~ntfs_flag_name_made_up;
    return 1;
}

int32_t ntfs_scan_format(ntfs_scan_context *ctx, int64_t key, const char16_t *name)
{
    constexpr uint64_t max_checked = 64u << 20;
    scan_state_s *s = state_of(ctx);
    const carve_format_c *format = name ? format_for_name(QString::fromUtf16(name)) : nullptr;
    if (!s || !format)
        return format_not_checked;
    if (ntfs_is_link_key(key))
        key = ntfs_key_record(key);
    record_header_s header;
    data_stream_s data;
    if (!data_of_key(*s->volume, key, header, data) || (header.flags & record_in_use) || data.resident ||
        (data.flags & (attr_flag_compressed_mask | attr_flag_encrypted)) || !data.runs_complete ||
        data.data_size == 0 || data.data_size > max_checked || data.initialized_size < data.data_size)
        return format_not_checked;
    const uint64_t cs = s->volume->geometry().cluster_size;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    int64_t next = 0;
    for (const run_s &r : data.runs) {
        if (r.sparse() || r.vcn != next || !runs_inside({r}, s->volume->geometry().total_clusters))
            return format_not_checked;
        pieces.emplace_back(uint64_t(r.lcn) * cs, r.length * cs);
        next = r.vcn + int64_t(r.length);
    }
    return format_check_pieces(*format, s->volume->source(), std::move(pieces), data.data_size);
}

int32_t ntfs_extract_to(ntfs_scan_context *ctx, int64_t record, recovery_output_c &out)
{
    const scan_state_s *s = state_of(ctx);
    if (!s)
        return ntfs_x_failed;
    return extract_record(*s->volume, record, out);
}
