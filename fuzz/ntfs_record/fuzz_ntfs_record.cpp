// One MFT record from the input: fixups, header, every attribute and the values the scan reads
// from them (names, times, attribute lists, runlists), then the rest of the input as an LZNT1
// compression unit.

#include "engines/ntfs/attributes.h"
#include "engines/ntfs/lznt1.h"
#include "engines/ntfs/mft_record.h"
#include "engines/ntfs/ntfs_layout.h"
#include "engines/ntfs/runlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The sizes MFT records come in; the first input byte picks one.
constexpr uint32_t record_sizes[] = {1024, 4096, 512, 2048};

void walk_record(const uint8_t *data, size_t size)
{
    const uint32_t record_size = record_sizes[data[0] & 3];
    std::vector<uint8_t> record(record_size, 0);
    std::memcpy(record.data(), data + 1, std::min<size_t>(size - 1, record_size));
    ntfs::record_header_s header;
    if (ntfs::load_record(record.data(), record_size, header) != ntfs::record_ok)
        return;
    if (header.attrs_offset >= record_size || header.bytes_in_use > record_size)
        std::abort();
    ntfs::attribute_walker_c walker(record.data(), header);
    ntfs::attribute_s a;
    std::vector<ntfs::run_s> runs;
    while (walker.next(a)) {
        if (a.non_resident) {
            runs.clear();
            if (ntfs::decode_runlist(a.mapping_pairs, a.mapping_pairs_length, a.lowest_vcn, runs) ==
                ntfs::runlist_ok)
                (void)ntfs::runs_inside(runs, 1u << 20);
            continue;
        }
        if (a.type == ntfs::attr_file_name) {
            ntfs::file_name_s name;
            if (ntfs::parse_file_name(a, name) && name.name_length > 0)
                (void)std::count(name.name, name.name + 2 * name.name_length, 0);
        } else if (a.type == ntfs::attr_standard_information) {
            ntfs::standard_information_s info;
            (void)ntfs::parse_standard_information(a, info);
        } else if (a.type == ntfs::attr_attribute_list) {
            (void)ntfs::parse_attribute_list(a.value, a.value_length);
        }
    }
}

void decompress(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> unit(64 * 1024);
    std::fill(unit.begin(), unit.end(), 0);
    const int64_t covered = ntfs::lznt1_decompress(data, size, unit.data(), unit.size());
    if (covered > int64_t(unit.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    walk_record(data, size);
    decompress(data + 1, size - 1);
    return 0;
}
