/*
 * Picks a metadata reader from the extension the carver gave the file and runs it over the cursor.
 * name_take_date is called before the reader, with its result discarded, and again after it; that
 * second result is the date handed back, so the date comes from this reader's run.
 */
#include "engines/carve/names/carve_name.h"

#include "engines/carve/names/name_readers.h"
#include "engines/carve/names/name_text.h"

namespace {

using reader_fn = std::string (*)(carve_cursor_c &);

reader_fn reader_for(std::string_view extension)
{
    // Extensions are matched byte for byte, so case counts: "JPG" finds no reader.
    static const std::pair<std::string_view, reader_fn> readers[] = {
        {"jpg", name_exif_jpeg}, {"jpeg", name_exif_jpeg},
        // TIFF and the camera RAW files built on it.
        {"tif", name_exif_tiff}, {"tiff", name_exif_tiff}, {"cr2", name_exif_tiff}, {"nef", name_exif_tiff},
        {"nrw", name_exif_tiff}, {"arw", name_exif_tiff}, {"sr2", name_exif_tiff}, {"dng", name_exif_tiff},
        {"orf", name_exif_tiff}, {"rw2", name_exif_tiff}, {"pef", name_exif_tiff}, {"srw", name_exif_tiff},
        {"erf", name_exif_tiff}, {"3fr", name_exif_tiff}, {"kdc", name_exif_tiff}, {"mos", name_exif_tiff},
        {"cr3", name_cr3},
        {"pdf", name_pdf},
        {"odt", name_office}, {"ods", name_office}, {"odp", name_office}, {"odg", name_office},
        {"docx", name_office}, {"xlsx", name_office}, {"pptx", name_office},
        {"mp3", name_id3},
        {"mp4", name_mp4}, {"mov", name_mp4}, {"m4a", name_mp4}, {"m4v", name_mp4}, {"3gp", name_mp4},
    };
    for (const auto &[ext, fn] : readers)
        if (ext == extension)
            return fn;
    return nullptr;
}

} // namespace

bool carve_has_name_reader(std::string_view extension) { return reader_for(extension) != nullptr; }

std::string carve_name_of(std::string_view extension, carve_cursor_c &cur, int64_t *date)
{
    const reader_fn fn = reader_for(extension);
    // Only the second call's result below is reported.
    name_take_date();
    // An extension without a reader gives an empty name and no reader is run.
    std::string name = fn ? fn(cur) : std::string();
    const int64_t noted = name_take_date();
    // date may be null when the caller wants only the name.
    if (date)
        *date = noted;
    return name;
}
