#include "engines/exfat/exfat_orphans.h"

#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_layout.h"

#include <algorithm>
#include <cstring>

namespace {

bool secondary_type(uint8_t type)
{
    switch (type & 0x7F) {
    case exfat_type_stream & 0x7F:
    case exfat_type_name & 0x7F:
    case 0x60: // vendor extension
    case 0x61: // vendor allocation
        return true;
    default: return false;
    }
}

} // namespace

bool exfat_dir_sector_evidence(const uint8_t *sector, size_t bytes, uint64_t cluster_limit)
{
    if (bytes < exfat_entry_bytes || sector[0] == exfat_type_end)
        return false;
    for (size_t at = 0; at + exfat_entry_bytes <= bytes; at += exfat_entry_bytes) {
        const uint8_t *e = sector + at;
        if (e[0] == exfat_type_end)
            return true;
        if ((e[0] & 0x7F) == (exfat_type_file & 0x7F)) {
            const int secondary = e[exfat_file_secondary_count];
            if (secondary < 2 || secondary > exfat_max_secondary)
                return false;
        } else if ((e[0] & 0x7F) == (exfat_type_stream & 0x7F)) {
            const uint32_t first = exfat_le32(e + exfat_stream_first_cluster);
            if (e[exfat_stream_name_length] == 0 || (first != 0 && (first < 2 || first >= cluster_limit)))
                return false;
        } else if (!secondary_type(e[0])) {
            return false;
        }
    }
    return true;
}

void exfat_summarise_cluster(uint32_t cluster, const uint8_t *bytes, size_t length, uint64_t cluster_limit,
                             exfat_cluster_summary_s &out)
{
    out = exfat_cluster_summary_s{};
    out.cluster = cluster;
    out.open = true;
    const size_t slots = length / exfat_entry_bytes;
    bool started = false;
    for (size_t i = 0; i < slots;) {
        const uint8_t *e = bytes + i * exfat_entry_bytes;
        if (e[0] == exfat_type_end) {
            out.open = false;
            break;
        }
        if ((e[0] & 0x7F) != (exfat_type_file & 0x7F)) {
            if (!started && secondary_type(e[0]) && out.head_slots < exfat_cluster_summary_s::max_join_slots - 1)
                ++out.head_slots;
            else
                started = true;
            ++i;
            continue;
        }
        started = true;
        const size_t wanted = size_t(e[exfat_file_secondary_count]) + 1;
        if (i + wanted > slots && wanted <= size_t(exfat_cluster_summary_s::max_join_slots)) {
            // Cut off by the cluster's end: kept to be joined with the cluster that goes on.
            out.tail_slots = int(slots - i);
            std::memcpy(out.tail, e, (slots - i) * exfat_entry_bytes);
            break;
        }
        exfat_set_s set;
        const int taken = exfat_parse_set(e, slots - i, cluster_limit, set);
        if (taken == 0 || !set.checksum_ok) {
            ++i;
            continue;
        }
        ++out.sets;
        if (set.first_cluster != 0) {
            if (out.first_file == 0)
                out.first_file = set.first_cluster;
            out.last_file = set.first_cluster;
        }
        i += size_t(taken);
    }
    const size_t head = std::min<size_t>(slots, exfat_cluster_summary_s::max_join_slots);
    std::memcpy(out.head, bytes, head * exfat_entry_bytes);
}

bool exfat_set_runs_on(const exfat_cluster_summary_s &a, const exfat_cluster_summary_s &b, uint64_t cluster_limit)
{
    if (a.tail_slots == 0 || b.head_slots == 0)
        return false;
    const int wanted = a.tail[exfat_file_secondary_count] + 1;
    const int rest = wanted - a.tail_slots;
    if (rest != b.head_slots)
        return false;
    uint8_t joined[exfat_cluster_summary_s::max_join_slots * 32];
    std::memcpy(joined, a.tail, size_t(a.tail_slots) * exfat_entry_bytes);
    std::memcpy(joined + size_t(a.tail_slots) * exfat_entry_bytes, b.head, size_t(rest) * exfat_entry_bytes);
    exfat_set_s set;
    return exfat_parse_set(joined, size_t(wanted), cluster_limit, set) == wanted && set.checksum_ok;
}

namespace {

// A folder end that a new cluster could carry on: no end mark, nothing cut off at its end.
bool end_is_open(const exfat_folder_end_s &end) { return end.unknown || (end.last.open && end.last.tail_slots == 0); }

// The allocator hands out clusters upwards from where it stands: a folder that filled its last
// cluster got a later one, after its last file's data, and the file that needed the new room
// was placed after that file too.
bool allocator_order_fits(const exfat_folder_end_s &end, const exfat_cluster_summary_s &c)
{
    // A set cut off at its start began in the folder's cluster before: unknown, or it would run on.
    if (!end_is_open(end) || (c.head_slots > 0 && !end.unknown))
        return false;
    const uint32_t before = end.unknown ? end.last.cluster : std::max(end.last.cluster, end.last.last_file);
    return before < c.cluster && (c.first_file == 0 || before < c.first_file);
}

} // namespace

void exfat_place_clusters(std::vector<exfat_folder_end_s> &ends, const std::vector<exfat_cluster_summary_s> &found,
                          uint64_t cluster_limit, std::vector<int> &placed)
{
    placed.assign(found.size(), -1);
    for (size_t i = 0; i < found.size(); ++i) {
        const exfat_cluster_summary_s &c = found[i];
        int by_set = -1, next = -1, by_order = -1, by_guess = -1;
        int set_matches = 0, next_matches = 0, order_matches = 0, guess_matches = 0;
        for (size_t e = 0; e < ends.size(); ++e) {
            const exfat_folder_end_s &end = ends[e];
            if (!end.unknown && exfat_set_runs_on(end.last, c, cluster_limit)) {
                by_set = int(e);
                ++set_matches;
            } else if (end_is_open(end) && c.head_slots == 0 && c.cluster == end.last.cluster + 1) {
                next = int(e);
                ++next_matches;
            } else if (allocator_order_fits(end, c)) {
                // A folder whose first cluster alone is known fits every later cluster: it is
                // only a guess, taken when no folder whose last cluster is known fits.
                (end.unknown ? by_guess : by_order) = int(e);
                ++(end.unknown ? guess_matches : order_matches);
            }
        }
        int chosen = -1;
        if (set_matches > 0)
            chosen = set_matches == 1 ? by_set : -1;
        else if (next_matches > 0)
            chosen = next_matches == 1 ? next : -1;
        else if (order_matches > 0)
            chosen = order_matches == 1 ? by_order : -1;
        else if (guess_matches == 1)
            chosen = by_guess;
        if (chosen < 0)
            continue;
        placed[i] = chosen;
        ends[size_t(chosen)].last = c;
        ends[size_t(chosen)].unknown = false;
    }
}

std::vector<std::vector<uint32_t>> exfat_cluster_runs(const std::vector<exfat_cluster_summary_s> &found,
                                                      uint64_t cluster_limit)
{
    constexpr size_t max_tries = 256;
    const size_t n = found.size();
    // The clusters by the number of slots a set begun before them takes at their start.
    std::vector<size_t> by_head[exfat_cluster_summary_s::max_join_slots];
    for (size_t i = 0; i < n; ++i)
        if (found[i].head_slots > 0 && found[i].head_slots < exfat_cluster_summary_s::max_join_slots)
            by_head[found[i].head_slots].push_back(i);
    std::vector<int64_t> next(n, -1);
    std::vector<bool> continued(n, false); // some cluster runs on into it
    for (size_t i = 0; i < n; ++i) {
        const exfat_cluster_summary_s &c = found[i];
        if (c.tail_slots == 0)
            continue;
        const int rest = c.tail[exfat_file_secondary_count] + 1 - c.tail_slots;
        if (rest <= 0 || rest >= exfat_cluster_summary_s::max_join_slots)
            continue;
        // The allocator hands out clusters upwards: the ones after this first, then from the start.
        const std::vector<size_t> &list = by_head[rest];
        const size_t start = size_t(std::upper_bound(list.begin(), list.end(), i) - list.begin());
        for (size_t k = 0; k < list.size() && k < max_tries; ++k) {
            const size_t j = list[(start + k) % list.size()];
            if (j == i || continued[j] || !exfat_set_runs_on(c, found[j], cluster_limit))
                continue;
            next[i] = int64_t(j);
            continued[j] = true;
            break;
        }
    }
    std::vector<std::vector<uint32_t>> runs;
    std::vector<bool> done(n, false);
    // Runs from their first cluster, then what is left: clusters that run on into each other in a ring.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < n; ++i) {
            if (done[i] || (pass == 0 && continued[i]))
                continue;
            std::vector<uint32_t> run;
            for (int64_t at = int64_t(i); at >= 0 && !done[size_t(at)]; at = next[size_t(at)]) {
                done[size_t(at)] = true;
                run.push_back(found[size_t(at)].cluster);
            }
            runs.push_back(std::move(run));
        }
    }
    return runs;
}
