#include "engines/ntfs/record_info.h"

#include "engines/ntfs/ntfs_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ntfs {
namespace {

// What the attribute walk has found so far.
struct facts_s {
    bool have_si = false;
    standard_information_s si;
    bool have_name = false;
    file_name_s name;
    char16_t name_units[255] = {};
    bool have_size = false;
    uint64_t size = 0;
    bool has_list = false;
    // Every name that is not a DOS alias, as (parent, text): the first is the file's own.
    std::vector<further_name_s> names;

    // A Win32 or POSIX name wins over a DOS 8.3 one; the first of equal rank stays.
    void take_name(const file_name_s &fn)
    {
        if (fn.name_length == 0)
            return;
        if (fn.name_space != name_dos && names.size() <= ntfs_max_links) {
            further_name_s n;
            n.parent_reference = fn.parent_reference;
            n.name.resize(fn.name_length);
            std::memcpy(n.name.data(), fn.name, size_t(fn.name_length) * 2);
            const bool again = std::any_of(names.begin(), names.end(), [&n](const further_name_s &x) {
                return reference_record_number(x.parent_reference) == reference_record_number(n.parent_reference) &&
                    x.name == n.name;
            });
            if (!again)
                names.push_back(std::move(n));
        }
        if (!have_name || (name.name_space == name_dos && fn.name_space != name_dos)) {
            name = fn;
            // The name may lie in an extension record's buffer that is reused: keep a copy.
            std::memcpy(name_units, fn.name, size_t(fn.name_length) * 2);
            name.name = nullptr;
            have_name = true;
        }
    }
    void take(const attribute_s &a)
    {
        switch (a.type) {
        case attr_standard_information:
            if (!have_si)
                have_si = parse_standard_information(a, si);
            break;
        case attr_file_name: {
            file_name_s fn;
            if (parse_file_name(a, fn))
                take_name(fn);
            break;
        }
        case attr_data:
            if (a.name_length == 0 && !have_size) {
                if (!a.non_resident) {
                    size = a.value_length;
                    have_size = true;
                } else if (a.lowest_vcn == 0) {
                    size = a.data_size;
                    have_size = true;
                }
            }
            break;
        case attr_attribute_list:
            has_list = true;
            break;
        default:
            break;
        }
    }
    bool name_final() const { return have_name && name.name_space != name_dos; }
};

} // namespace

bool describe_record(const volume_c &volume, int64_t number, const uint8_t *record,
                     const record_header_s &header, ntfs_record_s &out, std::vector<further_name_s> *further)
{
    facts_s f;
    attribute_walker_c walker(record, header);
    attribute_s a;
    while (walker.next(a))
        f.take(a);
    const bool directory = header.flags & record_is_directory;
    if (f.has_list && (!f.name_final() || (!directory && !f.have_size))) {
        volume.visit_extensions(number, volume.attribute_list(record, header), [&](const attribute_s &x) {
            f.take(x);
            return !(f.name_final() && (directory || f.have_size));
        });
    }
    const bool in_use = header.flags & record_in_use;
    // A deleted file whose name went with a freed extension record still has its data: it is
    // delivered as "lost_file_<record>" in the root rather than dropped.
    const bool lost = !f.have_name && !in_use && !directory && f.have_size && f.size > 0;
    if (!f.have_name && !lost)
        return false;

    out.record_number = number;
    out.parent_record = lost ? 5 : reference_record_number(f.name.parent_reference);
    out.parent_sequence = lost ? 0 : static_cast<uint16_t>(f.name.parent_reference >> 48);
    out.sequence = header.sequence;
    out.size = directory ? 0 : int64_t(std::min<uint64_t>(f.size, uint64_t(INT64_MAX)));
    out.created_time = filetime_to_unix(f.have_si ? f.si.created : f.name.created);
    out.modified_time = filetime_to_unix(f.have_si ? f.si.modified : f.name.modified);
    out.flags = directory ? ntfs_flag_directory : ntfs_flag_file;
    if (!in_use)
        out.flags |= ntfs_flag_deleted;
    if (lost) {
        out.flags |= ntfs_flag_name_made_up;
        char text[40];
        const int n = std::snprintf(text, sizeof text, "lost_file_%lld", static_cast<long long>(number));
        for (int i = 0; i < n; ++i)
            out.name[i] = char16_t(text[i]);
        out.name[n] = 0;
        return true;
    }
    const size_t units = std::min<size_t>(f.name.name_length, 259);
    std::memcpy(out.name, f.name_units, units * 2); // UTF-16LE as stored
    out.name[units] = 0;
    // A NUL inside the name would cut it short; make it visible instead.
    for (size_t i = 0; i < units; ++i)
        if (out.name[i] == 0)
            out.name[i] = u'_';
    // The other names: those besides the one taken (a folder has one name; its DOS alias aside).
    if (further && !directory) {
        further->clear();
        const std::u16string taken(out.name, units);
        for (further_name_s &n : f.names) {
            if (reference_record_number(n.parent_reference) == out.parent_record && n.name.substr(0, 259) == taken)
                continue;
            if (further->size() < ntfs_max_links)
                further->push_back(std::move(n));
        }
    }
    return true;
}

} // namespace ntfs
