#pragma once
// Text formats (scripts, markup) have no length field: the file runs while the bytes are text
// (printable ASCII, tab, line ends, form feed, escape and well-formed UTF-8) and ends at the
// first byte that is not, which on a disk is usually the zeros after the file's last byte.

#include "engines/carve/carve_cursor.h"

#include <string_view>

// Position of the first byte at or after from that is not text (or limit()).
uint64_t carve_text_end(carve_cursor_c &cur, uint64_t from);
// True when the sector before the candidate is text throughout: the candidate lies inside a
// longer text and is not the start of a file. False when that sector is not in memory.
bool carve_text_before(carve_cursor_c &cur);
// True when needle occurs (ASCII case-insensitively) in the first n bytes at the cursor.
bool carve_text_contains(carve_cursor_c &cur, size_t n, std::string_view needle);

// The kind of text file that starts with head (n bytes of text, the file's beginning): its
// extension, or null when the text does not show a kind clearly enough to be carved from it.
// Mail (mbox, eml), source code (c, h, cpp, java, go, py, php), CSV tables and logs.
const char *carve_text_kind(const char *head, size_t n);
