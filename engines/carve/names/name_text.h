#pragma once
// Texts read from a carved file's metadata become part of a file name: decoded to UTF-8, then
// reduced to what Linux and Windows file systems both accept.

#include <string>
#include <string_view>

struct name_date_s {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads a date and time whose fields stand in the order year, month, day, hour, minute, second,
// each of fixed width, separated by any single non-digit or by nothing ("2020:08:27 23:16:12",
// "2020-08-27T23:16:12Z", "D:20200827231612+02'00'"). Rejects dates out of range and the all-zero
// placeholder cameras write when their clock is unset.
bool name_parse_date(std::string_view text, name_date_s &date);
// Seconds since 1970 (UTC) as a date; false outside 1971..2099, where no real file is dated.
bool name_date_from_unix(int64_t seconds, name_date_s &date);
// "YYYY-MM-DD HH-MM-SS"
std::string name_date_text(const name_date_s &date);
// The date the metadata gives the file (a picture taken, a document or movie made): readers note
// it here, on the thread reading the file, whether or not their name shows it. local: the date
// is the camera's wall-clock time (EXIF carries no zone), else UTC.
void name_note_date(const name_date_s &date, bool local);
// What was noted since the last call (seconds since 1970, UTC), and forgets it; 0 for none.
int64_t name_take_date();

// Text in other encodings, as UTF-8 (bytes that cannot be decoded become U+FFFD).
std::string name_from_latin1(std::string_view bytes);
std::string name_from_utf16(std::string_view bytes, bool big_endian);

// A file name stem from UTF-8 text: invalid sequences, control and format characters, the
// characters Windows forbids and path separators are replaced or dropped, white space is
// collapsed, leading and trailing dots and spaces go, a Windows device name gets a "_" in front,
// and the result is cut to name_max_bytes without splitting a character. Empty when nothing
// usable is left.
constexpr size_t name_max_bytes = 120;
std::string name_clean(std::string_view utf8);
// a + separator + b of two texts, either alone when the other is empty, cleaned.
std::string name_join(std::string_view a, std::string_view separator, std::string_view b);
