#pragma once
// Turns the SOURCE argument of scan/recover into a listed volume: a volume name, a device node, a
// mount point, or a disk image file (registered as a drive; --partition picks one of its
// partitions).

#include "disk/volume_item.h"

#include <QString>

// partition < 0: not given. Returns 0 with out filled, or -1 with a message in error.
int cli_resolve_volume(const QString &source, int partition, volume_item_s &out, QString &error);

// The partition numbered number (from 1, as "partitions --all" lists them) that the partition
// search finds on drive (a device node or an image file), as a volume the engines open by its byte
// range; nothing is written. 0, or -1 with a message in error.
int cli_resolve_found(const QString &drive, int number, volume_item_s &out, QString &error);

// Reads map_path, a ddrescue mapfile of source (an image file or device), so that from now on
// only what it marks rescued is read from source; the rest reads as unreadable sectors.
// 0, or -1 with error.
int cli_use_rescue_map(const QString &source, const QString &map_path, QString &error);
