#pragma once
// The name a carved file carries in its own metadata (EXIF date and camera, document title, song
// artist and title, movie creation time), chosen by the extension the carver gave it.

#include "engines/carve/carve_cursor.h"

#include <string>
#include <string_view>

// True when files of this extension have a metadata reader (the others cost nothing).
bool carve_has_name_reader(std::string_view extension);
// The file name stem without extension, safe for Linux and Windows file systems; empty when the
// format has no reader or the file carries no usable name. cur spans exactly the file.
// date receives the date the metadata gives the file (seconds since 1970, UTC), or 0.
std::string carve_name_of(std::string_view extension, carve_cursor_c &cur, int64_t *date = nullptr);
