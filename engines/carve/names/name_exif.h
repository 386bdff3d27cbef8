#pragma once
// The EXIF fields a name is made of, read from a TIFF structure (shared by the JPEG, TIFF and
// Canon CR3 readers).

#include "engines/carve/carve_cursor.h"

#include <string>

struct exif_fields_s {
    std::string model, date_time, date_original, date_digitized;
    uint32_t exif_ifd = 0; // where IFD0 points to the Exif IFD
};

// Reads IFD0 of the TIFF structure of len bytes at base, and the Exif IFD it points to, into f
// (fields already set stay unless the structure holds them too); false when it is no TIFF.
bool exif_read_tiff(carve_cursor_c &cur, uint64_t base, uint64_t len, exif_fields_s &f);
// "YYYY-MM-DD HH-MM-SS Model" from the time the picture was taken (else digitized, else
// written) and the camera model, either alone when only one is known; cleaned.
std::string exif_name(const exif_fields_s &f);
