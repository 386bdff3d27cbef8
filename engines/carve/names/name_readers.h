#pragma once
// One reader per kind of metadata. Each reads only the carved file's own bytes through the
// cursor (position 0 is the file's first byte, limit() its end), bounds every offset, length and
// count it takes from the file, and reads at most a few hundred KiB. Each returns a cleaned
// file name stem, or an empty string when the file carries no usable name.

#include "engines/carve/carve_cursor.h"

#include <string>

// EXIF in JPEG (the APP1 segment) and in TIFF and the camera RAW files built on it:
// "YYYY-MM-DD HH-MM-SS Model", either part alone when only one is known.
std::string name_exif_jpeg(carve_cursor_c &cur);
std::string name_exif_tiff(carve_cursor_c &cur);
// Canon CR3 (ISO base media with TIFF structures in Canon's box): the same name.
std::string name_cr3(carve_cursor_c &cur);
// The document information dictionary of a PDF: its title, else its creation date.
std::string name_pdf(carve_cursor_c &cur);
// OpenDocument meta.xml or Office Open XML docProps/core.xml: title, else creation date.
std::string name_office(carve_cursor_c &cur);
// ID3v2 (else ID3v1) of an MP3: "Artist - Title", either alone when only one is known.
std::string name_id3(carve_cursor_c &cur);
// The movie header of an ISO base media file (MP4, MOV, 3GP, M4A): "YYYY-MM-DD HH-MM-SS" of its
// creation time (UTC).
std::string name_mp4(carve_cursor_c &cur);
