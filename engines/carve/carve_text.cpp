#include "engines/carve/carve_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

// 0: not text; 1: a text byte; 2-4: the length of a UTF-8 sequence starting with c.
constexpr int text_class_of(uint8_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return 1;
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Looked up, not computed: every byte of every text on the disk passes through here.
constexpr std::array<uint8_t, 256> text_classes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = uint8_t(text_class_of(uint8_t(c)));
    return t;
}();

inline int text_class(uint8_t c) { return text_classes[c]; }

} // namespace

uint64_t carve_text_end(carve_cursor_c &cur, uint64_t pos)
{
    for (;;) {
        size_t avail = 0;
        const uint8_t *p = cur.span(pos, carve_cursor_c::cache_size, avail);
        if (!p)
            return pos;
        size_t i = 0;
        while (i < avail) {
            const int n = text_class(p[i]);
            if (n == 1) {
                ++i;
                continue;
            }
            if (n == 0)
                return pos + i;
            if (avail - i < size_t(n))
                break; // the sequence crosses the chunk: read it again from its start
            for (int k = 1; k < n; ++k)
                if ((p[i + size_t(k)] & 0xC0) != 0x80)
                    return pos + i;
            i += size_t(n);
        }
        if (i == 0) {
            // A multibyte sequence cut by the end of the readable data.
            return pos;
        }
        pos += i;
    }
}

bool carve_text_before(carve_cursor_c &cur)
{
    constexpr size_t sector = 512;
    const uint8_t *p = cur.preceding(sector);
    if (!p)
        return false;
    // UTF-8 continuation bytes count as text here: the sector may start inside a sequence.
    return std::all_of(p, p + sector, [](uint8_t c) { return text_class(c) != 0 || (c >= 0x80 && c <= 0xBF); });
}

bool carve_text_contains(carve_cursor_c &cur, size_t n, std::string_view needle)
{
    size_t avail = 0;
    const uint8_t *p = cur.span(0, n, avail);
    if (!p || needle.empty())
        return false;
    const auto lower = [](uint8_t c) { return char(std::tolower(c)); };
    const uint8_t *end = p + avail;
    return std::search(p, end, needle.begin(), needle.end(),
                       [&](uint8_t a, char b) { return lower(a) == char(std::tolower(uint8_t(b))); }) != end;
}

namespace {

// The lines of a text, at most max, without their line ends.
std::vector<std::string_view> first_lines(std::string_view text, size_t max)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (lines.size() < max && at < text.size()) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos)
            break; // the last line may be cut by the head's end: not counted
        std::string_view line = text.substr(at, eol - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        at = eol + 1;
    }
    return lines;
}

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// "Name: value" with a name of letters, digits and dashes.
bool header_line(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 64)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        if (!(std::isalnum(uint8_t(c)) || c == '-'))
            return false;
    }
    return true;
}

// Mail headers: header lines (with their folded continuations) up to the blank line that ends
// them, among them the ones every message has.
bool mail_headers(const std::vector<std::string_view> &lines, size_t from)
{
    size_t headers = 0;
    bool from_or_date = false, id_or_received = false;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if (l.empty())
            return headers >= 3 && from_or_date && id_or_received;
        if (l[0] == ' ' || l[0] == '\t')
            continue;
        if (!header_line(l))
            return false;
        ++headers;
        from_or_date = from_or_date || starts(l, "From:") || starts(l, "Date:");
        id_or_received = id_or_received || starts(l, "Message-ID:") || starts(l, "Message-Id:") ||
                         starts(l, "Received:") || starts(l, "Subject:");
    }
    return false;
}

// "2024-05-01", "2024/05/01" or syslog's "May  1 10:00:00" at the line's start.
bool timestamp_line(std::string_view l)
{
    if (l.size() >= 10 && digit(l[0]) && digit(l[1]) && digit(l[2]) && digit(l[3]) && (l[4] == '-' || l[4] == '/') &&
        digit(l[5]) && digit(l[6]) && l[7] == l[4] && digit(l[8]) && digit(l[9]))
        return true;
    static const std::string_view months[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                              "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
    for (std::string_view m : months)
        if (starts(l, m))
            return l.size() >= 15 && l[9] == ':' && l[12] == ':' && digit(l[7]) && digit(l[8]);
    return false;
}

// A table: a header of names, then rows of comma-separated fields.
bool csv_table(const std::vector<std::string_view> &lines)
{
    if (lines.size() < 4)
        return false;
    const std::string_view header = lines[0];
    const size_t commas = size_t(std::count(header.begin(), header.end(), ','));
    if (commas < 2 || header.size() > 1024)
        return false;
    for (char c : header)
        if (!(std::isalnum(uint8_t(c)) || c == ',' || c == '_' || c == '-' || c == ' ' || c == '"' || c == '.'))
            return false;
    // Names, not values: no field of the header is a number.
    size_t at = 0;
    while (at <= header.size()) {
        const size_t comma = std::min(header.find(',', at), header.size());
        const std::string_view field = header.substr(at, comma - at);
        if (field.empty() || digit(field[0]))
            return false;
        at = comma + 1;
    }
    // Rows may leave trailing fields out, never add any.
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t n = size_t(std::count(lines[i].begin(), lines[i].end(), ','));
        if (n == 0 || n > commas)
            return false;
    }
    return true;
}

const char *source_kind(std::string_view text, const std::vector<std::string_view> &lines)
{
    if (starts(text, "<?php"))
        return "php";
    bool include = false, guard = false, cpp = false, java_package = false, go_package = false, perl = false,
         python = false, java_class = false;
    for (std::string_view l : lines) {
        include = include || starts(l, "#include <") || starts(l, "#include \"");
        guard = guard || starts(l, "#ifndef ") || starts(l, "#pragma once");
        cpp = cpp || starts(l, "namespace ") || starts(l, "class ") || starts(l, "template <") ||
              starts(l, "template<") || starts(l, "using namespace") || has(l, "std::");
        if (starts(l, "package "))
            (l.back() == ';' ? java_package : go_package) = true;
        perl = perl || starts(l, "use strict") || starts(l, "use warnings") || starts(l, "sub ");
        java_class = java_class || starts(l, "public class ") || starts(l, "public interface ") ||
                     (starts(l, "import java") && l.back() == ';');
        python = python || (starts(l, "from ") && has(l, " import ")) || starts(l, "def ") ||
                 (starts(l, "import ") && l.back() != ';' && !has(l, "\"") && !has(l, "("));
    }
    if (guard)
        return cpp ? "hpp" : "h";
    if (include)
        return cpp ? "cpp" : "c";
    if (perl)
        return java_package ? "pm" : "pl";
    if (java_package || java_class)
        return "java";
    if (go_package && has(text, "\nfunc "))
        return "go";
    if (python)
        return "py";
    return nullptr;
}

// Whether the first line can begin a file of one of the kinds: most sectors inside text start
// with a line that cannot, and are turned down before the head is split into lines.
bool plausible_first_line(std::string_view text)
{
    const std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
    static const std::string_view source_starts[] = {"/*", "//", "#include", "#ifndef", "#pragma", "#define",
                                                     "<?php", "package ", "import ", "from ", "use ",
                                                     "# ", "\"\"\"", "'''"};
    for (std::string_view s : source_starts)
        if (starts(line, s))
            return true;
    return line == "#" || starts(line, "From ") || header_line(line) || timestamp_line(line) ||
           std::count(line.begin(), line.end(), ',') >= 2;
}

} // namespace

const char *carve_text_kind(const char *head, size_t n)
{
    const std::string_view text(head, n);
    if (!plausible_first_line(text))
        return nullptr;
    const std::vector<std::string_view> lines = first_lines(text, 64);
    if (lines.size() < 3)
        return nullptr;
    // An mbox: "From sender date" lines before each message's headers.
    if (starts(lines[0], "From ") && lines[0].size() > 10 && lines[0][5] != ' ' && mail_headers(lines, 1))
        return "mbox";
    if (header_line(lines[0]) && mail_headers(lines, 0))
        return "eml";
    if (size_t(std::count_if(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 5), timestamp_line)) >= 3 &&
        timestamp_line(lines[0]))
        return "log";
    if (csv_table(lines))
        return "csv";
    return source_kind(text, lines);
}
