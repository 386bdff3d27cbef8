#include "platform/careful_source.h"

#include "platform/bad_sectors.h"

#include <cstring>
#include <utility>

namespace {
// Failed reads in a row one request may make with retries. A drive that stops answering fails
// every read, often only after a long time-out each.
constexpr int failure_budget = 64;
// Then single reads without retries, halving the pieces left, look for what is still readable
// behind a long bad run; past these too, the rest of the request is given up unread (zeros, not
// recorded as bad, so a later read tries it again).
constexpr int probe_budget = 32;
} // namespace

struct careful_source_c::budget_s {
    int failures = failure_budget;
    int probes = probe_budget;
    bool spent() const { return failures <= 0 && probes <= 0; }
};

careful_source_c::careful_source_c(std::unique_ptr<source_c> inner, int retries)
    : inner_(std::move(inner)), retries_(retries < 0 ? 0 : retries)
{
}

int64_t careful_source_c::attempt(uint64_t pos, uint8_t *buf, size_t len, int tries, budget_s &budget) const
{
    int64_t n = -1;
    if (budget.failures > 0) {
        for (int i = 0; i < tries && n < 0 && budget.failures > 0; ++i)
            if ((n = inner_->read_at(pos, buf, len)) < 0)
                --budget.failures;
    } else if (budget.probes > 0 && (n = inner_->read_at(pos, buf, len)) < 0) {
        --budget.probes;
    }
    if (n >= 0)
        budget = budget_s{}; // the medium answers
    return n;
}

int64_t careful_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    const uint64_t total = size();
    if (pos >= total)
        return 0;
    if (len > total - pos)
        len = static_cast<size_t>(total - pos);
    auto *out = static_cast<uint8_t *>(buf);
    // Areas already known bad are zeros without touching the medium again; the rest is read.
    const QString medium = description();
    uint64_t at = pos;
    budget_s budget;
    for (const byte_range_s &known : bad_sectors_within(medium, pos, len)) {
        fresh(at, out + (at - pos), static_cast<size_t>(known.offset - at), budget);
        std::memset(out + (known.offset - pos), 0, static_cast<size_t>(known.length));
        bad_sectors_note(medium, known.offset, known.length);
        at = known.offset + known.length;
    }
    fresh(at, out + (at - pos), static_cast<size_t>(pos + len - at), budget);
    return static_cast<int64_t>(len);
}

void careful_source_c::fresh(uint64_t pos, uint8_t *buf, size_t len, budget_s &budget) const
{
    const bool reads = !budget.spent();
    if (len == 0 || attempt(pos, buf, len, 1 + retries_, budget) == static_cast<int64_t>(len))
        return;
    if (pos / bad_sector_bytes == (pos + len - 1) / bad_sector_bytes)
        give_up(pos, buf, len, reads); // one sector, already tried as often as a sector is
    else
        split(pos, buf, len, budget);
}

void careful_source_c::give_up(uint64_t pos, uint8_t *buf, size_t len, bool tried) const
{
    std::memset(buf, 0, len);
    const uint64_t sector_at = pos / bad_sector_bytes * bad_sector_bytes;
    bad_sectors_note(description(), sector_at, std::min<uint64_t>(bad_sector_bytes, size() - sector_at), tried);
}

// Reads [pos, pos + len) piece by piece: halves at sector boundaries until a piece reads or is a
// single sector, which gets its retries and then zeros.
void careful_source_c::split(uint64_t pos, uint8_t *buf, size_t len, budget_s &budget) const
{
    const uint64_t first = pos / bad_sector_bytes, last = (pos + len - 1) / bad_sector_bytes;
    if (first == last) {
        const bool reads = !budget.spent();
        if (attempt(pos, buf, len, 1 + retries_, budget) != static_cast<int64_t>(len))
            give_up(pos, buf, len, reads);
        return;
    }
    const uint64_t middle = (first + (last - first + 1) / 2) * bad_sector_bytes;
    const size_t head = static_cast<size_t>(middle - pos);
    std::pair<uint64_t, size_t> halves[] = {{pos, head}, {middle, len - head}};
    // With the failures spent the far half goes first: behind a long bad run the readable data is
    // found in a few reads, and a read that succeeds restores the budget for the run itself.
    if (budget.failures <= 0)
        std::swap(halves[0], halves[1]);
    for (const auto &[at, n] : halves) {
        uint8_t *piece = buf + (at - pos);
        if (attempt(at, piece, n, 1, budget) != static_cast<int64_t>(n))
            split(at, piece, n, budget);
    }
}
