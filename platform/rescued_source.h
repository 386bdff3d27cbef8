#pragma once
// A medium copied by a rescue: only the areas its map marks rescued hold known data; reads that
// touch any other byte fail, as the original drive's did (or might have), so that results and
// partial files say what is really known.

#include "platform/bad_sectors.h"
#include "platform/source.h"

#include <QList>
#include <QString>
#include <memory>

// From now on, path (an image file or device) is read through its rescued areas only. An empty
// list makes every read of it fail.
void platform_set_rescued_areas(const QString &path, const QList<byte_range_s> &rescued);
// Wraps medium when rescued areas were set for path; else returns it unchanged.
std::unique_ptr<source_c> platform_limit_to_rescued(const QString &path, std::unique_ptr<source_c> medium);
