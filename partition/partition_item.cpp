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
