/*
 * Picks and builds the engine that scans a volume. choose_engine_kind maps a volume's file-system
 * name, or the deep flag, to a kind. make_engine turns that kind into a new engine object.
 * probe_damaged_file_system names a file system from the volume's own structures: exFAT first,
 * then whatever ext_volume_kind reports.
 */
#include "engines/engine_factory.h"

#include "engines/exfat/exfat_recovery.h"
#include "engines/exfat/exfat_volume.h"
#include "engines/ext/ext_volume.h"
#include "engines/ext/ext_recovery.h"
#include "engines/fat/fat_recovery.h"
#include "engines/ntfs/ntfs_recovery.h"
#include "engines/carve/raw_recovery.h"
#include "engines/xfs/xfs_recovery.h"

engine_kind_e choose_engine_kind(const volume_item_s &volume, bool deep)
{
    // Deep takes precedence over any file-system name.
    if (deep)
        return engine_deep;
    if (volume.file_system == QLatin1String("NTFS"))
        return engine_ntfs;
    if (volume.file_system == QLatin1String("exFAT"))
        return engine_exfat;
    // A case-sensitive prefix test: "FAT12", "FAT16" and "FAT32" match, "fat32" does not. "exFAT"
    // was already taken above.
    if (volume.file_system.left(3) == QLatin1String("FAT"))
        return engine_fat;
    if (volume.file_system == QLatin1String("ext2") || volume.file_system == QLatin1String("ext3") ||
        volume.file_system == QLatin1String("ext4"))
        return engine_ext;
    // Only this name is compared without regard to case.
    if (volume.file_system.compare(QLatin1String("xfs"), Qt::CaseInsensitive) == 0)
        return engine_xfs;
    return engine_none;
}

QString probe_damaged_file_system(const source_c &source)
{
    exfat_volume_s exfat;
    // A volume that opens as exFAT is named so without asking the ext probe.
    if (exfat_open(exfat, source) == exfat_ok)
        return QStringLiteral("exFAT");
    return QString::fromLatin1(ext_volume_kind(source));
}

std::unique_ptr<recovery_base_c> make_engine(engine_kind_e kind)
{
    switch (kind) {
    case engine_fat:
        return std::make_unique<fat_recovery_c>();
    case engine_ntfs:
        return std::make_unique<ntfs_recovery_c>();
    case engine_deep:
        return std::make_unique<raw_recovery_c>();
    case engine_exfat:
        return std::make_unique<exfat_recovery_c>();
    case engine_ext:
        return std::make_unique<ext_recovery_c>();
    case engine_xfs:
        return std::make_unique<xfs_recovery_c>();
    case engine_none:
        break;
    }
    // engine_none, and any value outside the cases above, give null.
    return nullptr;
}
