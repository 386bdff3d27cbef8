#pragma once
// Raw deflate data decoded (the output thrown away) to find where it ends: the compressed
// formats built on deflate (gzip, ZIP entries) learn their exact length this way, and data that
// is not deflate fails within a few bytes.

#include "engines/carve/carve_cursor.h"

#include <cstdint>

// True when a whole deflate stream starts at pos: end receives the position just past it and
// produced the number of bytes it decodes to.
bool carve_inflate_end(carve_cursor_c &cur, uint64_t pos, uint64_t &end, uint64_t &produced);
