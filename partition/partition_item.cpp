#include "partition/partition_item.h"

void register_partition_item()
{
    qRegisterMetaType<partition_item_s>("partition_item_s");
}

namespace {
const int registered = [] {
    register_partition_item();
    return 0;
}();
} // namespace

int32_t mbr_type_for(const QString &fs_name)
{
    if (fs_name == QLatin1String("NTFS") || fs_name == QLatin1String("exFAT"))
        return 0x07;
    if (fs_name == QLatin1String("FAT32"))
        return 0x0C;
    if (fs_name == QLatin1String("FAT16"))
        return 0x0E;
    if (fs_name == QLatin1String("FAT12"))
        return 0x01;
    return 0x83;
}

QList<partition_item_s> chosen_partitions(const QList<partition_item_s> &all)
{
    QList<partition_item_s> out;
    for (const partition_item_s &p : all)
        if (p.chosen)
            out.append(p);
    return out;
}

bool mark_overlaps(QList<partition_item_s> &all)
{
    // The list is sorted by start, so each record only meets those that begin before its end.
    bool chosen_clash = false;
    for (partition_item_s &p : all)
        p.overlapping = false;
    for (qsizetype i = 0; i < all.size(); ++i)
        for (qsizetype j = i + 1; j < all.size() && all[j].start_sector <= all[i].end_sector; ++j) {
            // An alternative is marked where it meets a chosen record; two chosen ones both are.
            const bool both = all[i].chosen && all[j].chosen;
            if (both || all[j].chosen)
                all[i].overlapping = true;
            if (both || all[i].chosen)
                all[j].overlapping = true;
            chosen_clash = chosen_clash || both;
        }
    return chosen_clash;
}
