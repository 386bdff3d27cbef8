/*
 * Gathers the format carvers into one table. Each format_ function is defined in its own format
 * file and returns a reference to that format's carver object. carve_formats takes the address of
 * each one and stores it in a vector that is built only once.
 */
#include "engines/carve/carve_format.h"

// Each format file defines one of these.
const carve_format_c &format_jpg();
const carve_format_c &format_png();
const carve_format_c &format_gif();
const carve_format_c &format_bmp();
const carve_format_c &format_tif();
const carve_format_c &format_psd();
const carve_format_c &format_pdf();
const carve_format_c &format_zip();
const carve_format_c &format_ole();
const carve_format_c &format_rtf();
const carve_format_c &format_mp3();
const carve_format_c &format_riff();
const carve_format_c &format_mp4();
const carve_format_c &format_mkv();
const carve_format_c &format_flac();
const carve_format_c &format_ogg();
const carve_format_c &format_7z();
const carve_format_c &format_rar();
const carve_format_c &format_gz();
const carve_format_c &format_sqlite();
const carve_format_c &format_exe();
const carve_format_c &format_mpg();
const carve_format_c &format_ts();
const carve_format_c &format_script();
const carve_format_c &format_markup();
const carve_format_c &format_elf();
const carve_format_c &format_ttf();
const carve_format_c &format_xz();
const carve_format_c &format_bz2();
const carve_format_c &format_zst();
const carve_format_c &format_tar();
const carve_format_c &format_cab();
const carve_format_c &format_flv();
const carve_format_c &format_asf();
const carve_format_c &format_aac();
const carve_format_c &format_mid();
const carve_format_c &format_pnm();
const carve_format_c &format_ico();
const carve_format_c &format_xcf();
const carve_format_c &format_qcow2();
const carve_format_c &format_vhd();
const carve_format_c &format_vmdk();
const carve_format_c &format_text();
const carve_format_c &format_iso();

// Returns the same vector on every call. It is a function-local static, so it is initialised on
// the first call, and C++11 makes that initialisation thread-safe.
const std::vector<const carve_format_c *> &carve_formats()
{
    // The order here is not the declaration order: format_text comes last, after format_iso.
    // Adding a format needs both a declaration above and an entry in this list, otherwise it is
    // left out of the table.
    static const std::vector<const carve_format_c *> table{
        &format_jpg(), &format_png(),  &format_gif(),  &format_bmp(), &format_tif(),
        &format_psd(), &format_pdf(),  &format_zip(),  &format_ole(), &format_rtf(),
        &format_mp3(), &format_riff(), &format_mp4(),  &format_mkv(), &format_flac(),
        &format_ogg(), &format_7z(),   &format_rar(),  &format_gz(),  &format_sqlite(),
        &format_exe(),  &format_mpg(),  &format_ts(),   &format_script(), &format_markup(),
        &format_elf(),  &format_ttf(),  &format_xz(),
        &format_bz2(),  &format_zst(),  &format_tar(),  &format_cab(), &format_flv(),
        &format_asf(),  &format_aac(),  &format_mid(),  &format_pnm(), &format_ico(),
        &format_xcf(),  &format_qcow2(), &format_vhd(), &format_vmdk(), &format_iso(),
        &format_text(),
    };
    // Callers get a reference to the shared table, so they should not copy it and must not keep it
    // past program exit.
    return table;
}
