#include "engines/carve/carve_scanner.h"

#include "engines/carve/block_reader.h"
#include "engines/carve/carve_dispatch.h"
#include "engines/carve/carve_ext_chase.h"
#include "engines/carve/carve_user.h"
#include "engines/carve/names/carve_name.h"
#include "platform/bad_sectors.h"
#include "platform/source.h"
#include "platform/sysfs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

namespace {

constexpr uint64_t sector = 512;
constexpr size_t block_size = 2 * 1024 * 1024;
constexpr uint64_t prefetch_ahead = 16 * 512;
constexpr uint64_t poll_sectors = 4096; // stop and pause are polled at least every 2 MiB
constexpr uint64_t progress_sectors = 128; // the progress moves every 64 KiB checked

// Waits while paused; true when the scan must end. on_pause runs once as a pause begins, before
// the scan tells that it waits.
template <typename F>
bool wait_or_stop(sc_scan_params &params, F &&on_pause)
{
    if (params.pause.load() && !params.stop.load()) {
        on_pause();
        params.paused.store(1);
        while (params.pause.load() && !params.stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        params.paused.store(0);
    }
    return params.stop.load() != 0;
}

// What a file's own metadata tells: the name it gives and the date it was made (0: none).
struct metadata_s {
    std::string name;
    int64_t date = 0;
    uint64_t reach = 0; // the end of the bytes they were read from
};

void report(sc_scan_params &params, const carve_hit_s &hit, uint64_t start, const metadata_s &meta)
{
    const std::string &name = meta.name;
    const uint64_t gap = hit.gap_to - hit.gap_from;
    if (params.callback)
        params.callback(params.user, hit.extension, int64_t(start), int64_t(hit.own_bytes()));
    if ((hit.proof == proof_partial || !hit.unreadable.empty()) && params.partial_callback)
        params.partial_callback(params.user);
    if (gap && params.gap_callback)
        params.gap_callback(params.user, int64_t(hit.gap_from), int64_t(hit.gap_to));
    if (params.gap_callback)
        for (const auto &[from, to] : hit.skips)
            params.gap_callback(params.user, int64_t(from), int64_t(to));
    if (params.unreadable_callback)
        for (const auto &[from, to] : hit.unreadable)
            params.unreadable_callback(params.user, int64_t(from), int64_t(to));
    if (!name.empty() && params.name_callback)
        params.name_callback(params.user, name.c_str());
    if (meta.date > 0 && params.date_callback)
        params.date_callback(params.user, meta.date);
}

// The name a file carries in its own metadata, read from its own bytes only: up to its end, or
// for a file in two fragments up to its gap. block, when given, is the scanner's block in memory.
metadata_s metadata_name(const sc_scan_params &params, const source_c &source, uint64_t start,
                         const carve_hit_s &hit, std::vector<uint8_t> &cache, const read_block_s *block)
{
    if (!params.name_callback || !hit.extension || !carve_has_name_reader(hit.extension))
        return {};
    carve_cursor_c cur(source, start, hit.gap_to ? hit.gap_from : hit.own_bytes(), cache, &params.stop);
    if (block)
        cur.set_window(block->data.get(), block->pos, block->len);
    cur.set_block_map(hit.block_map);
    metadata_s meta;
    meta.name = carve_name_of(hit.extension, cur, &meta.date);
    meta.reach = cur.reach();
    return meta;
}

// A candidate held back until the whole source has been seen: on a source that holds an ext file
// system, a file that may go on through the file system's map blocks, which can lie anywhere.
// Reported when the scan ends, in pieces when its structure proves the pieces whole, else as it
// was found. A candidate whose walk found nothing is kept only to be followed (hit.size 0).
struct deferred_s {
    uint64_t start = 0;
    uint64_t limit = 0;
    const carve_format_c *format = nullptr;
    carve_hit_s hit;
    metadata_s name;
};
constexpr size_t max_deferred = 1u << 20;
constexpr uint64_t ext_direct_bytes = 12 * 1024; // an ext file's 12 direct blocks, at the least

// A candidate of a format whose walk went past where an ext file's first map block is at the
// least, at a place where an ext block can start. Even one that is whole as it lies: the data
// behind a file's first blocks can end like the file would (a document's last trailer).
bool may_go_on_elsewhere(const carve_format_c *format, uint64_t start, const carve_hit_s &hit, uint64_t reach)
{
    return format && start % 1024 == 0 && reach > ext_direct_bytes &&
           (hit.proof != proof_whole || hit.size == 0 || hit.size > ext_direct_bytes) && hit.gap_to == 0 &&
           hit.block_map == 0 && hit.unreadable.empty();
}

// Reports carved files, or on a source that holds an ext file system holds back those that may
// go on elsewhere until the scan ends.
struct reporter_s {
    sc_scan_params &params;
    ext_chase_c chase;
    std::vector<deferred_s> deferred;

    void deliver(const carve_hit_s &hit, uint64_t start, const metadata_s &name, const carve_format_c *format,
              uint64_t limit, uint64_t reach)
    {
        if (chase.follows_files() && deferred.size() < max_deferred && may_go_on_elsewhere(format, start, hit, reach))
            deferred.push_back({start, limit, format, hit, name});
        else
            report(params, hit, start, name);
    }
};

// The candidate whose claimed extent the scan is inside. Sectors inside it are still checked
// for strong headers: one found there either lies in data the candidate's structure has proven
// its own (the candidate is whole: both are reported), or it shows where an unproven candidate
// really ends (it is cut there and reported partial). A candidate is reported once its extent
// has been passed or cut, so reports stay in disk order.
struct open_candidate_s {
    bool active = false;
    bool reported = false;
    uint64_t start = 0;
    uint64_t end = 0; // rounded up to a sector
    const carve_format_c *format = nullptr;
    carve_hit_s hit;
    metadata_s name;
    uint64_t limit = 0, reach = 0; // its size cap and how far its walk looked

    // A whole candidate already reported, whose extent runs on past a block's end, is all a scan
    // carried on from there needs of it: its place, its gap and its kind.
    bool can_resume() const { return !active || (reported && hit.proof == proof_whole); }
    QByteArray encode() const
    {
        QByteArray out(1, char(active ? 1 : 0));
        if (!active)
            return out;
        for (const uint64_t v : {start, end, hit.size, hit.gap_from, hit.gap_to})
            for (int i = 0; i < 8; ++i)
                out += char(uint8_t(v >> (8 * i)));
        const QByteArray kind = format ? QByteArray(format->name()) : QByteArray();
        out += char(uint8_t(kind.size()));
        out += kind;
        return out;
    }
    // Reads what encode wrote at the front of bytes; the bytes it took, or 0 when they are no such thing.
    size_t decode(const uint8_t *bytes, size_t count)
    {
        if (count < 1 || bytes[0] > 1)
            return 0;
        if (bytes[0] == 0)
            return 1;
        if (count < 42 || count < size_t(42 + bytes[41]))
            return 0;
        uint64_t v[5];
        for (int k = 0; k < 5; ++k) {
            v[k] = 0;
            for (int i = 0; i < 8; ++i)
                v[k] |= uint64_t(bytes[1 + 8 * k + i]) << (8 * i);
        }
        const QByteArray kind(reinterpret_cast<const char *>(bytes + 42), bytes[41]);
        const carve_format_c *found = nullptr;
        for (const carve_format_c *f : carve_formats())
            if (kind == f->name())
                found = f;
        if ((!kind.isEmpty() && !found) || v[1] <= v[0] || v[3] > v[4] || v[4] > v[2])
            return 0;
        active = reported = true;
        start = v[0];
        end = v[1];
        hit = {};
        hit.size = v[2];
        hit.gap_from = v[3];
        hit.gap_to = v[4];
        hit.proof = proof_whole;
        format = found;
        return size_t(42 + bytes[41]);
    }

    void close(reporter_s &out)
    {
        if (active && !reported)
            out.deliver(hit, start, name, format, limit, reach);
        active = false;
    }
    void open(reporter_s &out, const carve_hit_s &found, const carve_format_c *kind, uint64_t at,
              const metadata_s &found_name, uint64_t found_limit, uint64_t found_reach)
    {
        active = true;
        format = kind;
        start = at;
        limit = found_limit;
        reach = found_reach;
        end = at + (found.size + sector - 1) / sector * sector;
        hit = found;
        name = found_name;
        reported = hit.proof == proof_whole;
        if (reported)
            out.deliver(hit, start, name, format, limit, reach);
    }
};

} // namespace

namespace {

// A file of an ext2/ext3 file system stored in one run still has the file system's block-map
// blocks between its data blocks. Where the first map block would be (behind 12 data blocks)
// holds the numbers of the blocks behind it, the candidate is walked again without the map
// blocks, and taken so only when its structure then proves it whole. A candidate that was whole
// as it lay (a format whose walk cannot see a map block inside its data) is walked again only
// when the numbers are the very block numbers there, counted from the source's start.
// reach: how far the plain walk looked; one that stopped before the first map block would stop
// at the same place without the map blocks.
carve_hit_s carve_through_block_map(const carve_format_c &format, const carve_hit_s &plain, const source_c &source,
                                    uint64_t pos, uint64_t limit, uint64_t reach, std::vector<uint8_t> &cache,
                                    const read_block_s &block, sc_scan_params &params)
{
    const bool whole = plain.size > 0 && plain.proof == proof_whole;
    for (const uint32_t block_size : {1024u, 2048u, 4096u}) {
        const uint64_t first_map = 12ull * block_size;
        if (pos % block_size != 0 || limit <= first_map + block_size || reach <= first_map ||
            (whole && plain.size <= first_map))
            continue;
        uint8_t entries[8];
        const uint64_t at = pos + first_map;
        if (at >= block.pos && at + sizeof entries <= block.pos + block.len)
            std::memcpy(entries, block.data.get() + (at - block.pos), sizeof entries);
        else if (source.read_at(at, entries, sizeof entries) != int64_t(sizeof entries))
            continue;
        const uint32_t e0 = load_le32(entries), e1 = load_le32(entries + 4);
        if (e0 == 0 || (e1 != e0 + 1 && e1 != 0) ||
            (whole && e0 != (pos + first_map) / block_size + 1))
            continue;
        carve_cursor_c cur(source, pos, limit, cache, &params.stop);
        cur.set_window(block.data.get(), block.pos, block.len);
        cur.set_block_map(block_size);
        carve_hit_s hit = format.carve(cur);
        if (hit.size <= first_map || hit.proof != proof_whole || hit.gap_to != 0)
            continue;
        const uint64_t end = cur.mapped_end(hit.size);
        if (end > limit)
            continue;
        hit.skips = cur.mapped_skips(hit.size);
        hit.block_map = block_size;
        hit.size = end;
        return hit;
    }
    return {};
}

// The sectors of a candidate that could not be read (zeros reached its walk in their place). A
// walk that stopped where they begin stopped for want of the data, not for foreign data: the
// file is kept, at least over the unreadable run it ran into, so that what was read of it is
// not lost. A file taken so is not whole; its unreadable stretches are listed with it.
void mark_unreadable(carve_hit_s &hit, const carve_format_c *format, const source_c &source, uint64_t pos,
                     uint64_t limit, uint64_t reach)
{
    if (bad_sector_count() == 0)
        return;
    const QString medium = source.medium_key();
    if (format && (hit.size == 0 || hit.proof != proof_whole) && reach > hit.size) {
        const uint64_t stopped = hit.size / sector * sector;
        const QList<byte_range_s> met = bad_sectors_within(medium, pos + stopped, reach - stopped);
        const uint64_t end = met.isEmpty() ? 0 : std::min(limit, met.first().offset + met.first().length - pos);
        if (end > hit.size) {
            if (hit.size == 0)
                hit.extension = format->name();
            hit.size = end;
            hit.proof = proof_partial;
            if (hit.gap_to > end)
                hit.gap_from = hit.gap_to = 0;
        }
    }
    if (hit.size == 0)
        return;
    const auto not_own = [&](uint64_t from, uint64_t to) {
        if (from >= hit.gap_from && to <= hit.gap_to && hit.gap_to > hit.gap_from)
            return true;
        for (const auto &[a, b] : hit.skips)
            if (from >= a && to <= b)
                return true;
        return false;
    };
    for (const byte_range_s &r : bad_sectors_within(medium, pos, hit.size))
        if (!not_own(r.offset - pos, r.offset + r.length - pos))
            hit.unreadable.emplace_back(r.offset - pos, r.offset + r.length - pos);
}

// A candidate whose walk succeeded at a sector.
struct sector_hit_s {
    uint64_t pos = 0;
    const carve_format_c *format = nullptr; // null for a user signature
    carve_hit_s hit;
    metadata_s name; // from the file's own metadata
    uint64_t limit = 0, reach = 0; // its size cap and how far its walk looked
};

// What checking one block found: its candidates, and what ext file systems left in it.
struct block_found_s {
    std::vector<sector_hit_s> hits;
    ext_seen_s ext;
};

// The bytes whose checking is done, over every checker: what the progress shows, so that it
// moves while a block is being checked and not only when a whole block is.
class checked_bytes_c {
public:
    explicit checked_bytes_c(uint64_t size) : size_(size) {}
    void add(sc_scan_params &params, uint64_t bytes)
    {
        const uint64_t done = done_.fetch_add(bytes) + bytes;
        // Checkers report out of order; the bar only ever moves forward.
        // 1.0 is written when the scan has ended.
        const double now = size_ ? std::min(0.999, double(done) / double(size_)) : 0.0;
        double shown = params.progress.load();
        while (shown < now && !params.progress.compare_exchange_weak(shown, now)) {
        }
    }

private:
    const uint64_t size_;
    std::atomic<uint64_t> done_{0};
};

// Every candidate that carves at a sector of the block, in table order. Blocks are checked on
// all cores at once; what the scan keeps is decided afterwards, in disk order.
block_found_s check_block(const read_block_s &block, const source_c &source, const carve_dispatch_c &dispatch,
                          sc_scan_params &params, checked_bytes_c &checked)
{
    block_found_s found;
    std::vector<sector_hit_s> &hits = found.hits;
    std::vector<uint8_t> cache;
    const uint64_t size = source.size();
    const uint64_t end = block.pos + block.len;
    uint64_t counted = block.pos;
    for (uint64_t pos = block.pos; pos < end; pos += sector) {
        if ((pos - block.pos) % (progress_sectors * sector) == 0) {
            checked.add(params, pos - counted);
            counted = pos;
        }
        if ((pos - block.pos) % (poll_sectors * sector) == 0 && params.stop.load())
            break;
        const uint8_t *data = block.data.get() + (pos - block.pos);
        // The block was read a while ago and has left the cache: each sector's first bytes would
        // be a wait on memory (most of the time spent on data that holds no file at all).
        if (end - pos > prefetch_ahead)
            dispatch.prefetch(data + prefetch_ahead,
                              size_t(std::min<uint64_t>(carve_signature_reach, end - pos - prefetch_ahead)));
        if (pos % 1024 == 0 && end - pos >= 1024)
            ext_chase_look(data, pos, size, found.ext);
        // Signatures may lie past the sector (an ISO 9660 volume descriptor): the rest of the block.
        const size_t avail = size_t(std::min<uint64_t>(carve_signature_reach, end - pos));
        dispatch.match(data, avail, [&](const carve_candidate_s &c) {
            const uint64_t limit = std::min(c.max_size, size - pos);
            carve_cursor_c cur(source, pos, limit, cache, &params.stop);
            cur.set_window(block.data.get(), block.pos, block.len);
            carve_hit_s hit = c.format ? c.format->carve(cur) : carve_user_signature(*c.user, cur);
            if (c.format)
                if (carve_hit_s mapped = carve_through_block_map(*c.format, hit, source, pos, limit, cur.reach(), cache, block, params);
                    mapped.size)
                    hit = std::move(mapped);
            mark_unreadable(hit, c.format, source, pos, limit, cur.reach());
            if (hit.size > 0 && hit.size <= limit && hit.gap_from <= hit.gap_to && hit.gap_to <= hit.size)
                hits.push_back({pos, c.format, hit, metadata_name(params, source, pos, hit, cache, &block), limit,
                                cur.reach()});
            else if (hit.size == 0 && may_go_on_elsewhere(c.format, pos, hit, cur.reach()))
                hits.push_back({pos, c.format, {}, {}, limit, cur.reach()});
            return false;
        });
    }
    if (!params.stop.load())
        checked.add(params, end - counted);
    return found;
}

// The first hit at one sector that the scan may take there.
const sector_hit_s *choose(const sector_hit_s *first, const sector_hit_s *last, const open_candidate_s &outer)
{
    // The gap of a file in two fragments holds other files' data: every format is tried.
    const bool inside = outer.active && !(first->pos >= outer.start + outer.hit.gap_from &&
                                          first->pos < outer.start + outer.hit.gap_to);
    for (const sector_hit_s *h = first; h != last; ++h) {
        if (h->hit.size == 0) // only to be followed through ext map blocks
            continue;
        if (inside && !(h->format && h->format->strong()))
            continue;
        // A whole file's structure accounts for its own kind inside it (a zip's entries, a
        // picture's preview); a stream's packets all look like its start.
        if (inside && h->format == outer.format && (h->format->repeats_inside() || outer.hit.proof == proof_whole))
            continue;
        return h;
    }
    return nullptr;
}

// cache: the cursor cache of the thread that takes hits (a candidate cut by the next header has
// its name read again, and a disk of cut files must not cost an allocation each).
void take(reporter_s &out, const source_c &source, open_candidate_s &outer, const sector_hit_s &h,
          std::vector<uint8_t> &cache)
{
    sc_scan_params &params = out.params;
    if (!outer.active) {
        outer.open(out, h.hit, h.format, h.pos, h.name, h.limit, h.reach);
    } else if (outer.hit.proof == proof_whole) {
        out.deliver(h.hit, h.pos, h.name, h.format, h.limit, h.reach);
    } else if (h.format == outer.format && h.pos + h.hit.size == outer.start + outer.hit.size) {
        // A later part of the same structure, walked to the same end: the outer's own.
    } else {
        outer.hit.size = h.pos - outer.start;
        outer.hit.proof = proof_partial;
        if (outer.hit.gap_to > outer.hit.size)
            outer.hit.gap_from = outer.hit.gap_to = 0;
        auto &lost = outer.hit.unreadable;
        lost.erase(std::remove_if(lost.begin(), lost.end(), [&](const auto &r) { return r.first >= outer.hit.size; }),
                   lost.end());
        if (!lost.empty())
            lost.back().second = std::min(lost.back().second, outer.hit.size);
        // Its name was read from the extent it claimed; read again from what is left of it.
        if ((!outer.name.name.empty() || outer.name.date) && outer.name.reach > outer.hit.size) {
            outer.name = metadata_name(params, source, outer.start, outer.hit, cache, nullptr);
        }
        outer.close(out);
        outer.open(out, h.hit, h.format, h.pos, h.name, h.limit, h.reach);
    }
}

// The pieces of the file at d.start that ext map blocks give and its structure proves whole, as
// its own size and its pieces; size 0 when there are none.
carve_hit_s follow_pieces(sc_scan_params &params, const source_c &source, const ext_chase_c &chase,
                          const deferred_s &d, std::vector<uint8_t> &cache, ext_pieces_t &taken, metadata_s &name)
{
    carve_hit_s best;
    chase.follow(source, d.start, d.limit, [&](const ext_pieces_t &pieces) {
        uint64_t total = 0;
        for (const auto &piece : pieces)
            total += piece.second;
        if (pieces.empty() || pieces.front().first != d.start)
            return false;
        carve_cursor_c cur(source, d.start, std::min(total, d.limit), cache, &params.stop);
        cur.set_pieces(pieces);
        carve_hit_s hit = d.format->carve(cur);
        // Past the first map block, or the pieces did not matter.
        if (hit.proof != proof_whole || hit.size <= ext_direct_bytes || hit.size > total || hit.gap_to != 0)
            return false;
        // Zeros that stand for unreadable sectors prove nothing: such a file stays as it was found.
        if (bad_sector_count() > 0)
            for (const auto &[at, len] : pieces)
                if (!bad_sectors_within(source.medium_key(), at, len).isEmpty())
                    return false;
        if (params.name_callback && carve_has_name_reader(hit.extension)) {
            carve_cursor_c named(source, d.start, hit.size, cache, &params.stop);
            named.set_pieces(pieces);
            metadata_s meta;
            meta.name = carve_name_of(hit.extension, named, &meta.date);
            name = std::move(meta);
        }
        best = std::move(hit);
        taken = pieces;
        return true;
    });
    return best;
}

// Reports the held-back candidates once the whole source has been seen.
void finish_deferred(sc_scan_params &params, const source_c &source, const ext_chase_c &chase,
                     std::vector<deferred_s> &deferred, std::vector<uint8_t> &cache)
{
    for (deferred_s &d : deferred) {
        ext_pieces_t pieces;
        metadata_s name = d.name;
        const carve_hit_s whole = params.stop.load()
                                      ? carve_hit_s{}
                                      : follow_pieces(params, source, chase, d, cache, pieces, name);
        if (!whole.size) {
            if (d.hit.size)
                report(params, d.hit, d.start, d.name);
            continue;
        }
        // Reported as its own size with a jump to each further piece, counted from its start.
        carve_hit_s hit;
        hit.extension = whole.extension;
        hit.size = whole.size;
        hit.proof = proof_whole;
        report(params, hit, d.start, name);
        uint64_t left = whole.size;
        for (size_t k = 0; k + 1 < pieces.size() && left > pieces[k].second; ++k) {
            left -= pieces[k].second;
            if (params.gap_callback)
                params.gap_callback(params.user, int64_t(pieces[k].first + pieces[k].second - d.start),
                                    int64_t(pieces[k + 1].first) - int64_t(d.start));
        }
    }
}

// Puts back what a stopped scan held where it may be carried on: the whole file whose extent it
// was inside, and what it had gathered of ext file systems. false for a state that does not read.
bool resume_from(const sc_scan_params &params, open_candidate_s &outer, ext_chase_c &chase)
{
    if (!params.resume_state_bytes)
        return true;
    const size_t used = outer.decode(params.resume_state, params.resume_state_bytes);
    if (used && chase.restore(params.resume_state + used, params.resume_state_bytes - used))
        return true;
    outer = {};
    return false;
}

} // namespace

void carve_scan(sc_scan_params &params, const source_c &source, const carve_config_s &config)
{
    const uint64_t size = source.size();
    const carve_dispatch_c dispatch(config);
    const int workers = params.threads > 0 ? int(params.threads) : int(std::max(1u, std::thread::hardware_concurrency()));
    // Small sources (tests, fuzzing) do not need full-size blocks.
    const size_t block_len = size_t(std::min<uint64_t>(block_size, (size + sector - 1) / sector * sector));
    // A spinning disk is read as one stream. Anything else is read on up to four threads: one
    // thread's copies from a fast drive or the page cache cannot keep every checker busy.
    const int fd = source.native_fd();
    const int readers = fd < 0 || platform_fd_on_rotating_disk(fd) ? 1 : std::min(workers, 4);
    // Twice as many blocks in checking as there are cores: while the oldest one's finds are taken
    // in disk order, the cores go on with the next.
    const int in_checking = 2 * workers;
    block_reader_c reader(source, block_len, in_checking + readers + 1, readers);
    struct pending_s {
        read_block_s *block;
        std::future<block_found_s> hits;
    };
    std::deque<pending_s> in_flight;
    open_candidate_s outer;
    reporter_s out{params, {}, {}};
    const ext_chase_c &chase = out.chase;
    checked_bytes_c checked(size);
    std::vector<uint8_t> take_cache;
    bool reading = true;
    // A scan carried on begins where a stopped one could be taken up again (a block boundary), with
    // what it had gathered of ext file systems there.
    uint64_t next_pos = block_len ? params.start / block_len * block_len : 0;
    if (next_pos >= size || !resume_from(params, outer, out.chase))
        next_pos = 0;
    checked.add(params, next_pos);
    // The last place the scan could be taken up again from, and what the chase held there.
    uint64_t clean_pos = next_pos;
    std::pair<size_t, size_t> clean_counts = chase.counts();
    QByteArray clean_outer = outer.encode();
    if (params.checkpoint_callback)
        params.checkpoint_callback(params.user, clean_pos, nullptr, 0);
    const auto on_pause = [&] {
        if (!params.pause_callback)
            return;
        const QByteArray state = clean_outer + chase.state(clean_counts);
        params.pause_callback(params.user, clean_pos, reinterpret_cast<const uint8_t *>(state.constData()),
                              size_t(state.size()));
    };
    while (!wait_or_stop(params, on_pause)) {
        while (reading && int(in_flight.size()) < in_checking) {
            read_block_s *block = reader.next(next_pos);
            if (!block) {
                reading = false;
                break;
            }
            next_pos = block->pos + block->len;
            in_flight.push_back({block, std::async(std::launch::async, check_block, std::cref(*block),
                                                   std::cref(source), std::cref(dispatch), std::ref(params),
                                                   std::ref(checked))});
        }
        if (in_flight.empty())
            break;
        pending_s done = std::move(in_flight.front());
        in_flight.pop_front();
        const block_found_s found = done.hits.get();
        const std::vector<sector_hit_s> &hits = found.hits;
        out.chase.add(found.ext);
        const uint64_t block_end = done.block->pos + done.block->len;
        reader.release(done.block);
        if (params.stop.load())
            break;
        for (size_t i = 0; i < hits.size();) {
            size_t j = i;
            while (j < hits.size() && hits[j].pos == hits[i].pos)
                ++j;
            if (outer.active && hits[i].pos >= outer.end)
                outer.close(out);
            const sector_hit_s *h = choose(&hits[i], &hits[0] + j, outer);
            if (h)
                take(out, source, outer, *h, take_cache);
            // A header whose walk found nothing as it lies may still start a file in pieces,
            // unless it lies in data a whole file has proven its own.
            const bool owned = outer.active && outer.hit.proof == proof_whole && hits[i].pos > outer.start;
            for (size_t k = i; !h && !owned && chase.follows_files() && k < j; ++k)
                if (hits[k].hit.size == 0 && out.deferred.size() < max_deferred) {
                    out.deferred.push_back({hits[k].pos, hits[k].limit, hits[k].format, {}, {}});
                    break;
                }
            i = j;
        }
        if (outer.active && block_end >= outer.end)
            outer.close(out);
        if (outer.can_resume() && out.deferred.empty()) {
            clean_pos = block_end;
            clean_outer = outer.encode();
            clean_counts = chase.counts();
            if (params.checkpoint_callback)
                params.checkpoint_callback(params.user, clean_pos, nullptr, 0);
        }
    }
    // Blocks still being checked finish before their memory goes back to the reader.
    for (pending_s &p : in_flight) {
        p.hits.wait();
        reader.release(p.block);
    }
    outer.close(out); // also after a stop: what was found before it is kept
    finish_deferred(params, source, chase, out.deferred, take_cache);
    // Stopped after its last block was taken, the scan is whole all the same.
    if (!params.stop.load() || clean_pos >= size) {
        params.progress.store(1.0);
    } else if (params.checkpoint_callback) {
        const QByteArray state = clean_outer + chase.state(clean_counts);
        params.checkpoint_callback(params.user, clean_pos, reinterpret_cast<const uint8_t *>(state.constData()),
                                   size_t(state.size()));
    }
}
