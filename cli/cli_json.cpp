/*
 * Builds indented JSON in buffer_ one value at a time. Each begin_ pushes a has_items_ flag, and
 * every value first passes through start_value for its comma, newline, indent and key. close pops
 * the flag and writes the bracket at the parent's indent. Output goes to out_ in pieces once a
 * container closes past flush_bytes, and again when the outermost container closes; without a FILE
 * the whole text stays in buffer_. append_string escapes the text and encodes it as UTF-8 by hand
 * from its UTF-16 units.
 */
#include "cli/cli_json.h"

#include <charconv>

namespace {

void append_unicode_escape(QByteArray &out, char16_t c)
{
    static const char hex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
    out.append(escape, sizeof escape);
}

} // namespace

void cli_json_writer_c::append_string(QByteArray &out, const QString &text)
{
    // Reserves one byte per unit plus the two quotes; wider characters grow the buffer further.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const auto *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            // Printable ASCII other than the quote and the backslash passes through as one byte.
            if (c >= 0x20 && c != '"' && c != '\\') {
                out += char(c);
                continue;
            }
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: append_unicode_escape(out, c); break;
            }
        } else if (c < 0x800) {
            // Two UTF-8 bytes for U+0080..U+07FF: U+00E9 gives C3 A9.
            const char bytes[] = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            out.append(bytes, 2);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            const char32_t u = QChar::surrogateToUcs4(c, p[++i]);
            const char bytes[] = {char(0xF0 | (u >> 18)), char(0x80 | ((u >> 12) & 0x3F)), char(0x80 | ((u >> 6) & 0x3F)),
                                  char(0x80 | (u & 0x3F))};
            out.append(bytes, 4);
        } else if (QChar::isSurrogate(c)) {
            // Half a pair (a damaged UTF-16 name) has no UTF-8 form, and strict parsers (jq)
            // refuse its \u escape: it stands as U+FFFD, the replacement character.
            out.append("\xEF\xBF\xBD", 3);
        } else {
            // The remaining BMP units, U+0800..U+FFFF without surrogates, take three bytes.
            const char bytes[] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            out.append(bytes, 3);
        }
    }
    out += '"';
}

void cli_json_writer_c::start_value(const char *key)
{
    // At document level (nothing open) a value gets no separator or indent. Inside a container the
    // first item gets only a newline and later items get a comma first; the indent is four spaces
    // per open level.
    if (!has_items_.empty()) {
        buffer_ += has_items_.back() ? ",\n" : "\n";
        has_items_.back() = true;
        buffer_.append(qsizetype(4 * has_items_.size()), ' ');
    }
    if (key) {
        buffer_ += '"';
        buffer_ += key; // member names are the caller's plain ASCII words
        buffer_ += "\": ";
    }
}

void cli_json_writer_c::close(char bracket)
{
    // A close with nothing open does nothing.
    if (has_items_.empty())
        return;
    // Popping before indenting puts the bracket at the parent's level. An empty container
    // therefore still has its closing bracket on a line of its own.
    has_items_.pop_back();
    buffer_ += '\n';
    buffer_.append(qsizetype(4 * has_items_.size()), ' ');
    buffer_ += bracket;
    // The outermost close ends the document with a newline and writes everything out. Inner closes
    // flush only past flush_bytes, so output leaves in whole rows.
    if (has_items_.empty()) {
        buffer_ += '\n';
        flush();
    } else if (buffer_.size() >= flush_bytes) {
        flush();
    }
}

void cli_json_writer_c::flush()
{
    // Without an output file the buffer is the result that text() returns, so it is never emptied.
    if (!out_ || buffer_.isEmpty())
        return;
    std::fwrite(buffer_.constData(), 1, size_t(buffer_.size()), out_);
    buffer_.resize(0); // keeps its room for the next piece
}

void cli_json_writer_c::begin_object(const char *key)
{
    start_value(key);
    buffer_ += '{';
    has_items_.push_back(false);
}

void cli_json_writer_c::end_object() { close('}'); }

void cli_json_writer_c::begin_array(const char *key)
{
    start_value(key);
    buffer_ += '[';
    has_items_.push_back(false);
}

void cli_json_writer_c::end_array() { close(']'); }

void cli_json_writer_c::string(const char *key, const QString &text)
{
    start_value(key);
    append_string(buffer_, text);
}

void cli_json_writer_c::number(const char *key, int64_t value)
{
    start_value(key);
    char digits[24];
    // 24 chars hold any int64_t in decimal (at most 20, sign included).
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end - digits);
}

void cli_json_writer_c::boolean(const char *key, bool value)
{
    start_value(key);
    buffer_ += value ? "true" : "false";
}

void cli_json_writer_c::null(const char *key)
{
    start_value(key);
    buffer_ += "null";
}
