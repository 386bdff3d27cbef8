/*
 * Turns text and dates read from a carved file's metadata into file name stems and timestamps.
 * name_parse_date and name_date_from_unix fill a name_date_s, and name_date_text formats it. A
 * reader hands a date to name_note_date, which keeps it in per-thread state until one
 * name_take_date call collects and clears it. Text from other encodings is decoded to UTF-8 first,
 * then name_clean reduces it to a stem, and name_join builds one stem from two cleaned parts.
 */
#include "engines/carve/names/name_text.h"

#include <algorithm>
#include <ctime>

#include <QChar>
#include <QString>
#include <cstdint>
#include <cstdio>

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12. name_parse_date rejects other months before calling this, and
    // name_date_from_unix never steps past December because fewer days than the year's remain.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool windows_device_name(const QString &stem)
{
    // "CON", "con.txt" and "COM1 backup" are not all reserved; the part before the first dot is
    // what Windows compares, with trailing spaces ignored.
    QString head = stem.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const char *const fixed[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *f : fixed)
        if (head == QLatin1String(f))
            return true;
    // "COM0" and "LPT0" stay allowed because only digits 1 to 9 match; "COM1 backup" gives the
    // head "COM1 BACKUP", which is longer than four characters.
    return head.size() == 4 && (head.startsWith(QLatin1String("COM")) || head.startsWith(QLatin1String("LPT"))) &&
           head[3] >= QLatin1Char('1') && head[3] <= QLatin1Char('9');
}

bool forbidden(char32_t c)
{
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

bool name_parse_date(std::string_view text, name_date_s &date)
{
    static const int widths[] = {4, 2, 2, 2, 2, 2};
    int values[6] = {};
    size_t p = 0;
    for (int field = 0; field < 6; ++field) {
        // At most one non-digit is skipped per field, so "2020--08" fails. "20200827231612" reads
        // with no separators, and any text after the seconds, such as a trailing "Z", is ignored.
        if (field > 0 && p < text.size() && !(text[p] >= '0' && text[p] <= '9'))
            ++p; // one separator
        for (int i = 0; i < widths[field]; ++i, ++p) {
            if (p >= text.size() || text[p] < '0' || text[p] > '9')
                return false;
            values[field] = values[field] * 10 + (text[p] - '0');
        }
    }
    name_date_s d{values[0], values[1], values[2], values[3], values[4], values[5]};
    // The all-zero placeholder fails on the year. A second of 60 admits a leap second, and the day
    // is checked against its month, so February 29 passes only in leap years.
    if (d.year < 1900 || d.year > 2099 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > days_in_month(d.year, d.month) || d.hour > 23 || d.minute > 59 || d.second > 60)
        return false;
    date = d;
    return true;
}

bool name_date_from_unix(int64_t seconds, name_date_s &date)
{
    constexpr int64_t first = 31536000;   // 1971-01-01
    constexpr int64_t last = 4102444800;  // 2100-01-01
    if (seconds < first || seconds >= last)
        return false;
    int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    int y = 1970;
    // Whole years are peeled off from 1970. For 31536000 seconds, days is 365, 1970 takes all 365,
    // and the result is 1971-01-01 00-00-00.
    while (days >= (leap(y) ? 366 : 365))
        days -= leap(y++) ? 366 : 365;
    int m = 1;
    while (days >= days_in_month(y, m))
        days -= days_in_month(y, m++);
    date = {y, m, int(days) + 1, int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
    return true;
}

namespace {
// Zero means nothing was noted, so a date at or before 1970 can never be noted.
thread_local int64_t noted_date = 0;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from March so a leap day falls at its end. For 1970-01-01: y=1969,
    // era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
} // namespace

void name_note_date(const name_date_s &d, bool local)
{
    // The date is first read as UTC. For a local date, mktime reinterprets it in the process's
    // time zone, and tm_isdst -1 lets it work out daylight saving; if mktime fails, the UTC value
    // stays.
    int64_t seconds = days_from_civil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
    if (local) {
        std::tm tm{};
        tm.tm_year = d.year - 1900;
        tm.tm_mon = d.month - 1;
        tm.tm_mday = d.day;
        tm.tm_hour = d.hour;
        tm.tm_min = d.minute;
        tm.tm_sec = d.second;
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t != std::time_t(-1))
            seconds = int64_t(t);
    }
    if (seconds > 0)
        noted_date = seconds;
}

int64_t name_take_date()
{
    const int64_t d = noted_date;
    noted_date = 0;
    return d;
}

std::string name_date_text(const name_date_s &d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d-%02d-%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    return buf;
}

std::string name_from_latin1(std::string_view bytes)
{
    // Latin-1 maps each byte to the code point of the same value, so no byte fails to decode.
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toStdString();
}

std::string name_from_utf16(std::string_view bytes, bool big_endian)
{
    QString text;
    text.reserve(qsizetype(bytes.size() / 2));
    // An odd trailing byte is dropped. The bytes 0x00 0x41 read big-endian give 'A'.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
        text += QChar(char16_t(big_endian ? a << 8 | b : b << 8 | a));
    }
    // Lone surrogates cannot be written as UTF-8.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else {
            out += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return out.toStdString();
}

namespace {

// The characters of a name in ASCII as name_clean keeps them: controls and runs of blanks as one
// space, characters no file system takes as '_'.
std::string clean_ascii(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (const char ch : text) {
        const auto c = uint8_t(ch);
        // Spaces count as blanks here too. A run of blanks turns into a single space, emitted only
        // before the next kept character, so leading and trailing blanks vanish: "  a\t\tb "
        // becomes "a b".
        if (c <= 0x20 || c == 0x7F) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += forbidden(c) ? '_' : ch;
    }
    return out;
}

// name_clean of an ASCII name, without going through UTF-16.
std::string name_clean_ascii(std::string_view text)
{
    std::string out = clean_ascii(text);
    const auto trim = [](std::string &s) {
        size_t a = 0, b = s.size();
        while (a < b && (s[a] == '.' || s[a] == ' '))
            ++a;
        while (b > a && (s[b - 1] == '.' || s[b - 1] == ' '))
            --b;
        s = s.substr(a, b - a);
    };
    trim(out);
    // In ASCII one byte is one character, so a plain cut never splits a character. The second trim
    // removes a dot or space the cut may leave at the end.
    if (out.size() > name_max_bytes)
        out.resize(name_max_bytes);
    trim(out);
    // Only a part before the first dot of four characters or fewer can be a device name.
    std::string_view head = std::string_view(out).substr(0, out.find('.'));
    while (!head.empty() && head.back() == ' ')
        head.remove_suffix(1);
    // Checking head.size() first skips building a QString for most names.
    if (!out.empty() && head.size() <= 4 && windows_device_name(QString::fromLatin1(out.data(), qsizetype(out.size()))))
        out.insert(out.begin(), '_');
    if (std::all_of(out.begin(), out.end(), [](char c) { return c == '_' || c == ' '; }))
        out.clear();
    return out;
}

} // namespace

std::string name_clean(std::string_view utf8)
{
    // Most names are ASCII: those are cleaned without looking up every character's category.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uint8_t(c) < 0x80; }))
        return name_clean_ascii(utf8);
    const QString in = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QString out;
    out.reserve(in.size());
    bool space = false;
    for (qsizetype i = 0; i < in.size(); ++i) {
        char32_t c = in[i].unicode();
        qsizetype width = 1;
        if (in[i].isHighSurrogate() && i + 1 < in.size() && in[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(in[i], in[i + 1]);
            width = 2;
        } else if (in[i].isSurrogate()) {
            c = QChar::ReplacementCharacter;
        }
        const QChar::Category cat = QChar::category(c);
        // C0 controls, DEL, C1 controls and any Unicode space all collapse into one space.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || QChar::isSpace(c)) {
            space = true; // line breaks and tabs in a title read as spaces
            i += width - 1;
            continue;
        }
        if (cat == QChar::Other_Format || cat == QChar::Other_NotAssigned || cat == QChar::Other_PrivateUse) {
            // Direction overrides and invisible characters would let a name look like another.
            i += width - 1;
            continue;
        }
        if (space && !out.isEmpty())
            out += QLatin1Char(' ');
        space = false;
        // U+FFFD from invalid UTF-8 or a lone surrogate becomes '_', just as the forbidden
        // characters do.
        if (forbidden(c) || c == QChar::ReplacementCharacter)
            out += QLatin1Char('_');
        else
            out.append(in.constData() + i, width);
        i += width - 1;
    }
    const auto trim = [](QString &s) {
        qsizetype a = 0, b = s.size();
        while (a < b && (s[a] == QLatin1Char('.') || s[a] == QLatin1Char(' ')))
            ++a;
        while (b > a && (s[b - 1] == QLatin1Char('.') || s[b - 1] == QLatin1Char(' ')))
            --b;
        s = s.mid(a, b - a);
    };
    trim(out);
    // No more characters than bytes fit (a long title is not cut one character at a time).
    if (out.size() > qsizetype(name_max_bytes))
        out.truncate(out[qsizetype(name_max_bytes) - 1].isHighSurrogate() ? qsizetype(name_max_bytes) - 1
                                                                          : qsizetype(name_max_bytes));
    while (out.toUtf8().size() > qsizetype(name_max_bytes))
        out.chop(out.size() > 1 && out.back().isLowSurrogate() ? 2 : 1);
    trim(out);
    if (!out.isEmpty() && windows_device_name(out))
        out.prepend(QLatin1Char('_'));
    // A name made only of replacement marks says nothing.
    if (out.count(QLatin1Char('_')) + out.count(QLatin1Char(' ')) == out.size())
        out.clear();
    return out.toStdString();
}

std::string name_join(std::string_view a, std::string_view separator, std::string_view b)
{
    // Each part is cleaned on its own, so an unusable part drops the separator too: "Artist", " -
    // " and "" give "Artist". The joined text is cleaned again to apply the length cut and to
    // clean the separator.
    const std::string left = name_clean(a), right = name_clean(b);
    if (left.empty() || right.empty())
        return left.empty() ? right : left;
    return name_clean(left + std::string(separator) + right);
}
