#include "platform/careful_source.h"

#include "platform/bad_sectors.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace {

using clock_type = std::chrono::steady_clock;

// Failed reads in a row one request may make, and the time they may take: a drive that stops
// answering fails every read, often only after a long time-out each.
constexpr int failure_budget = 64;
constexpr auto failure_time = std::chrono::seconds(20);
// A failing sector is tried again only while its failures come quickly: a drive that took
// seconds over a read has done its own retries.
constexpr auto retry_time = std::chrono::seconds(1);

constexpr uint64_t sector_of(uint64_t pos) { return pos / bad_sector_bytes; }
constexpr uint64_t sector_start(uint64_t sector) { return sector * bad_sector_bytes; }

} // namespace

struct careful_source_c::budget_s {
    int failures = failure_budget;
    clock_type::duration failing{};
    clock_type::duration last{}; // what the last failed read took
    bool spent() const { return failures <= 0 || failing >= failure_time; }
};

careful_source_c::careful_source_c(std::unique_ptr<source_c> inner, int retries)
    : inner_(std::move(inner)), retries_(retries < 0 ? 0 : retries)
{
    bad_sectors_name(inner_->medium_key(), inner_->description());
}

careful_source_c::got_e careful_source_c::attempt(uint64_t pos, uint8_t *buf, size_t len, size_t *good,
                                                  budget_s &budget) const
{
    *good = 0;
    if (budget.spent())
        return got_e::spent;
    const auto started = clock_type::now();
    const int64_t n = inner_->read_upto(pos, buf, len, good);
    if (n == static_cast<int64_t>(len)) {
        budget = budget_s{}; // the medium answers
        return got_e::read;
    }
    if (n >= 0) // short: the medium ended under us
        *good = static_cast<size_t>(n);
    *good = std::min(*good, len);
    if (*good > 0)
        budget = budget_s{};
    --budget.failures;
    budget.last = clock_type::now() - started;
    budget.failing += budget.last;
    return got_e::failed;
}

int64_t careful_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    const uint64_t total = size();
    if (pos >= total)
        return 0;
    if (len > total - pos)
        len = static_cast<size_t>(total - pos);
    auto *out = static_cast<uint8_t *>(buf);
    // Areas known bad are zeros without touching the medium again; the rest is read. A container
    // that knows which of its areas are damaged records them as it meets them, so the list is
    // looked at again whenever a read stops early.
    const QString medium = medium_key();
    const uint64_t end = pos + len;
    uint64_t at = pos;
    budget_s budget;
    while (at < end) {
        const QList<byte_range_s> known = bad_sectors_within(medium, at, end - at);
        const uint64_t gap_end = known.isEmpty() ? end : known.first().offset;
        if (gap_end > at) {
            at = fresh(pos, out, at, gap_end, budget);
            continue;
        }
        const byte_range_s &area = known.first();
        std::memset(out + (area.offset - pos), 0, static_cast<size_t>(area.length));
        bad_sectors_note(medium, area.offset, area.length);
        at = area.offset + area.length;
    }
    return static_cast<int64_t>(len);
}

void careful_source_c::give_up(uint64_t pos, uint8_t *buf, uint64_t from, uint64_t to, bool tried) const
{
    if (from >= to)
        return;
    std::memset(buf + (from - pos), 0, static_cast<size_t>(to - from));
    if (!tried) {
        bad_sectors_note(medium_key(), from, to - from, false);
        return;
    }
    // The record keeps whole sectors.
    const uint64_t start = sector_start(sector_of(from));
    const uint64_t end = std::min(size(), sector_start(sector_of(to - 1) + 1));
    bad_sectors_note(medium_key(), start, end - start);
}

uint64_t careful_source_c::fresh(uint64_t pos, uint8_t *buf, uint64_t at, uint64_t end, budget_s &budget) const
{
    // The part of sector s inside the request, read alone.
    auto sector_piece = [&](uint64_t s, budget_s &b) {
        const uint64_t from = std::max(at, sector_start(s)), to = std::min(end, sector_start(s + 1));
        size_t good = 0;
        return attempt(from, buf + (from - pos), static_cast<size_t>(to - from), &good, b);
    };
    // Moves lo past the whole sectors a failed read delivered before its error.
    auto past_good = [](uint64_t lo, size_t good) {
        const uint64_t reached = sector_start(sector_of(lo + good));
        return reached > lo ? reached : lo;
    };
    while (at < end) {
        size_t good = 0;
        got_e got = attempt(at, buf + (at - pos), static_cast<size_t>(end - at), &good, budget);
        if (got == got_e::read)
            return end;
        if (got == got_e::spent) {
            give_up(pos, buf, at, end, false);
            return end;
        }
        // The medium may have recorded what failed: then the caller passes that area.
        uint64_t lo = past_good(at, good);
        if (!bad_sectors_within(medium_key(), lo, end - lo).isEmpty())
            return lo;

        // [lo, hi) holds a failure. Its first sector is the usual culprit (a read that returns what
        // it read before an error starts there); otherwise halve toward the failure.
        uint64_t hi = end;
        const bool told = good > 0;  // the medium says where its reads stop
        bool alone = !told; // [lo, hi) was read by itself and failed
        bool again = false;
        for (bool first = true; sector_of(lo) != sector_of(hi - 1) && got != got_e::spent; first = false) {
            const uint64_t sectors = sector_of(hi - 1) - sector_of(lo) + 1;
            const uint64_t mid = sector_start(sector_of(lo) + (first ? 1 : sectors / 2));
            got = attempt(lo, buf + (lo - pos), static_cast<size_t>(mid - lo), &good, budget);
            if (got == got_e::read) {
                lo = mid;
                alone = false;
                // A medium that tells how far it read stopped short of its failure (a kernel
                // read-ahead window ended there): the rest is read in one piece again.
                if (first && told) {
                    again = true;
                    break;
                }
            } else {
                hi = mid;
                lo = past_good(lo, good);
                alone = lo < hi && sector_of(lo) == sector_of(hi - 1) && good == 0;
            }
        }
        if (again) {
            at = lo;
            continue;
        }
        if (got == got_e::spent) {
            give_up(pos, buf, lo, end, false);
            return end;
        }

        // The sector at lo fails: tried again while its failures come quickly (a drive that took
        // long over one has done its own retries).
        const uint64_t bad = sector_of(lo);
        auto spent = budget.last;
        bool recovered = false;
        for (int tries = retries_ + (alone ? 0 : 1); tries > 0 && !recovered && spent < retry_time; --tries) {
            got = sector_piece(bad, budget);
            recovered = got == got_e::read;
            if (got == got_e::spent)
                break;
            spent += budget.last;
        }
        if (recovered) {
            at = std::min(end, sector_start(bad + 1));
            continue;
        }

        // The end of the bad run: probes at doubling distances until one reads, then a bisection
        // between the last failing probe and the readable one. The sectors between two failing
        // probes are taken as bad unread, so a long run costs a few reads, not one a sector.
        const uint64_t last = sector_of(end - 1);
        uint64_t failing = bad, readable = last + 1;
        for (uint64_t step = 2; failing < last && got != got_e::spent; step *= 2) {
            const uint64_t probe = std::min(last, bad + step - 1);
            got = sector_piece(probe, budget);
            if (got == got_e::read) {
                readable = probe;
                break;
            }
            if (got == got_e::failed)
                failing = probe;
        }
        while (readable - failing > 1 && got != got_e::spent) {
            const uint64_t probe = failing + (readable - failing) / 2;
            got = sector_piece(probe, budget);
            if (got == got_e::read)
                readable = probe;
            else if (got == got_e::failed)
                failing = probe;
        }
        const uint64_t run_end = std::min(end, sector_start(failing + 1));
        give_up(pos, buf, lo, run_end, true);
        if (got == got_e::spent) {
            give_up(pos, buf, run_end, end, false);
            return end;
        }
        at = run_end;
    }
    return end;
}
