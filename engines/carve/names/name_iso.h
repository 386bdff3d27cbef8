#pragma once
// Boxes of ISO base media files (MP4, MOV, Canon CR3), for the name readers.

#include "engines/carve/carve_cursor.h"

#include <string_view>

// The first box of type among the boxes laid end to end in [from, to): its body's start (after
// the size, type and any 64-bit size) and its end; false when absent or a size does not fit.
bool iso_find_box(carve_cursor_c &cur, uint64_t from, uint64_t to, std::string_view type, uint64_t &body, uint64_t &end);
