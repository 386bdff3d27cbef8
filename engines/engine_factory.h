#pragma once
// Which engine scans a volume: deep scan on request; else exactly "NTFS" picks the NTFS engine,
// exactly "exFAT" the exFAT engine, a file system whose name begins with "FAT" the FAT engine and
// exactly "ext2", "ext3" or "ext4" (blkid's names) the ext engine, "xfs" (any case) the XFS engine.
// Anything else has no quick scan.

#include "disk/volume_item.h"
#include "engines/recovery_base.h"
#include "platform/source.h"

#include <QString>
#include <memory>

enum engine_kind_e { engine_none, engine_fat, engine_ntfs, engine_deep, engine_exfat, engine_ext,
                     engine_xfs };

engine_kind_e choose_engine_kind(const volume_item_s &volume, bool deep);
// The file system of a volume blkid does not name, told from what only our own readers look at:
// the backup boot region of an exFAT volume, the backup superblocks of an ext volume. Empty when
// neither describes it. The command line and the volume list both ask.
QString probe_damaged_file_system(const source_c &source);
// A new engine object of that kind, or null (engine_none, or a kind not built in).
std::unique_ptr<recovery_base_c> make_engine(engine_kind_e kind);
