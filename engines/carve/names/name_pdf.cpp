// Title (else creation date) from a PDF's document information dictionary. The trailer (or the
// cross-reference stream's dictionary) in the file's tail, or at its start in a linearized file,
// names the dictionary's object; the cross-reference table gives its place, and where there is
// none (cross-reference streams) the object is looked for in the head and tail of the file.
#include "engines/carve/names/name_readers.h"
#include "engines/carve/names/name_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr uint64_t window = 64 * 1024;
constexpr size_t max_object = 16 * 1024;

struct ref_s {
    uint64_t number = 0, generation = 0;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }

// A cursor over text in memory that reads PDF tokens.
struct lexer_s {
    std::string_view text;
    size_t pos = 0;

    void skip_space()
    {
        while (pos < text.size()) {
            if (is_space(text[pos])) {
                ++pos;
            } else if (text[pos] == '%') {
                while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
                    ++pos;
            } else {
                break;
            }
        }
    }
    bool number(uint64_t &v)
    {
        skip_space();
        size_t p = pos;
        v = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - pos < 12)
            v = v * 10 + uint64_t(text[p++] - '0');
        if (p == pos)
            return false;
        pos = p;
        return true;
    }
    bool literal(std::string_view word)
    {
        skip_space();
        if (text.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }
    // "N G R" at the current position.
    bool reference(ref_s &r)
    {
        const size_t start = pos;
        if (number(r.number) && number(r.generation) && literal("R"))
            return true;
        pos = start;
        return false;
    }
    // A name token after "/", without the slash.
    std::string_view name()
    {
        const size_t start = pos;
        while (pos < text.size() && !is_space(text[pos]) && !is_delimiter(text[pos]))
            ++pos;
        return text.substr(start, pos - start);
    }
    // A literal "(...)" string with its escapes, or a hex "<...>" string; false for other values.
    bool string(std::string &out)
    {
        skip_space();
        out.clear();
        if (pos < text.size() && text[pos] == '(')
            return literal_string(out);
        if (pos + 1 < text.size() && text[pos] == '<' && text[pos + 1] != '<')
            return hex_string(out);
        return false;
    }
    bool literal_string(std::string &out)
    {
        int depth = 0;
        for (++pos; pos < text.size(); ++pos) {
            char c = text[pos];
            if (c == '\\' && pos + 1 < text.size()) {
                c = text[++pos];
                static const std::string_view from = "nrtbf", to = "\n\r\t\b\f";
                if (const size_t k = from.find(c); k != std::string_view::npos) {
                    out += to[k];
                } else if (c >= '0' && c <= '7') {
                    int v = 0;
                    for (int i = 0; i < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++i)
                        v = v * 8 + (text[pos++] - '0');
                    --pos;
                    out += char(v & 0xFF);
                } else if (c == '\r' || c == '\n') {
                    if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
                        ++pos; // a line continuation
                } else {
                    out += c;
                }
                continue;
            }
            if (c == '(')
                ++depth;
            else if (c == ')' && depth-- == 0) {
                ++pos;
                return true;
            }
            out += c;
        }
        return false;
    }
    bool hex_string(std::string &out)
    {
        int nibble = -1;
        for (++pos; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (c == '>') {
                if (nibble >= 0)
                    out += char(nibble << 4);
                ++pos;
                return true;
            }
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else if (!is_space(c))
                return false;
            if (v < 0)
                continue;
            if (nibble < 0) {
                nibble = v;
            } else {
                out += char(nibble << 4 | v);
                nibble = -1;
            }
        }
        return false;
    }
    // Skips one value of any kind (nested dictionaries and arrays included).
    bool skip_value()
    {
        skip_space();
        if (pos >= text.size())
            return false;
        std::string ignored;
        const char c = text[pos];
        if (c == '(' || (c == '<' && pos + 1 < text.size() && text[pos + 1] != '<'))
            return string(ignored);
        if (c == '/') {
            ++pos;
            name();
            return true;
        }
        if (c == '[' || c == '<') {
            const bool dict = c == '<';
            pos += dict ? 2 : 1;
            for (int items = 0; items < 4096; ++items) {
                skip_space();
                if (pos < text.size() && text[pos] == (dict ? '>' : ']')) {
                    pos += dict ? 2 : 1;
                    return true;
                }
                if (!skip_value())
                    return false;
            }
            return false;
        }
        const size_t start = pos;
        while (pos < text.size() && !is_space(text[pos]) && !is_delimiter(text[pos]))
            ++pos;
        return pos > start;
    }
};

// Text of a PDF string: UTF-16BE or UTF-8 when marked so, else PDFDocEncoding (read as Latin-1,
// which it equals for letters).
std::string decode_string(std::string_view s)
{
    if (s.size() >= 2 && uint8_t(s[0]) == 0xFE && uint8_t(s[1]) == 0xFF)
        return name_from_utf16(s.substr(2), true);
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(s.substr(3));
    return name_from_latin1(s);
}

// A part of the file as text (at most window bytes).
std::string_view read_text(carve_cursor_c &cur, uint64_t from, uint64_t len)
{
    len = std::min({len, window, cur.limit() > from ? cur.limit() - from : 0});
    const uint8_t *p = len ? cur.get(from, size_t(len)) : nullptr;
    return p ? std::string_view(reinterpret_cast<const char *>(p), size_t(len)) : std::string_view();
}

// In a trailer or cross-reference stream dictionary: "/Info N G R", the last one in the text.
bool find_info(std::string_view text, ref_s &info, bool &encrypted)
{
    for (size_t at = text.rfind("/Info"); at != std::string_view::npos; at = at ? text.rfind("/Info", at - 1) : std::string_view::npos) {
        lexer_s lx{text, at + 5};
        if (lx.pos < text.size() && !is_space(text[lx.pos]))
            continue; // "/InfoX"
        if (lx.reference(info)) {
            encrypted = text.find("/Encrypt", at > 2048 ? at - 2048 : 0) != std::string_view::npos;
            return true;
        }
    }
    return false;
}

// The place of object n from the cross-reference table at xref; 0 when it is not listed there.
uint64_t table_offset(carve_cursor_c &cur, uint64_t xref, uint64_t n)
{
    uint64_t pos = xref + 4;
    for (int sections = 0; sections < 1024; ++sections) {
        const std::string_view head = read_text(cur, pos, 64);
        lexer_s lx{head};
        uint64_t first = 0, count = 0;
        if (!lx.number(first) || !lx.number(count))
            return 0;
        // The line ends; entries of 20 bytes follow.
        while (lx.pos < head.size() && (head[lx.pos] == ' ' || head[lx.pos] == '\r' || head[lx.pos] == '\n'))
            ++lx.pos;
        const uint64_t entries = pos + lx.pos;
        if (n >= first && n - first < count) {
            const std::string_view e = read_text(cur, entries + 20 * (n - first), 20);
            lexer_s el{e};
            uint64_t offset = 0, generation = 0;
            return e.size() == 20 && el.number(offset) && el.number(generation) && el.literal("n") ? offset : 0;
        }
        if (count > cur.limit() / 20)
            return 0;
        pos = entries + 20 * count;
    }
    return 0;
}

// The head and tail of the file as text, copied (views into the cursor would not outlive its
// next read). The tail is read short first, as the trailer stands at the very end; the head
// only when it is needed.
struct pdf_text_s {
    carve_cursor_c &cur;
    std::string tail;
    uint64_t tail_pos = 0;
    std::string head_text;
    bool head_read = false;

    void read_tail(uint64_t len)
    {
        len = std::min(len, cur.limit());
        tail_pos = cur.limit() - len;
        tail = std::string(read_text(cur, tail_pos, len));
    }
    const std::string &head()
    {
        if (!head_read)
            head_text = std::string(read_text(cur, 0, window));
        head_read = true;
        return head_text;
    }
};

// Where object r starts: through the table named by the last "startxref", else by looking for
// "N G obj" in the head and tail of the file.
uint64_t object_offset(pdf_text_s &t, const ref_s &r)
{
    carve_cursor_c &cur = t.cur;
    const std::string &tail = t.tail;
    if (const size_t at = tail.rfind("startxref"); at != std::string_view::npos) {
        lexer_s lx{tail, at + 9};
        uint64_t xref = 0;
        if (lx.number(xref) && xref < cur.limit() && cur.equals(xref, "xref"))
            if (const uint64_t o = table_offset(cur, xref, r.number))
                return o;
    }
    if (t.tail_pos > 0 && t.tail.size() < window)
        t.read_tail(window);
    const std::string needle = std::to_string(r.number) + ' ' + std::to_string(r.generation) + " obj";
    for (const auto &[text, base] : {std::pair<std::string_view, uint64_t>{tail, t.tail_pos}, {t.head(), 0}}) {
        for (size_t at = text.rfind(needle); at != std::string_view::npos; at = at ? text.rfind(needle, at - 1) : std::string_view::npos)
            if (at == 0 || is_space(text[at - 1]))
                return base + at;
    }
    return 0;
}

// The body of object r after "obj", as text.
std::string object_text(pdf_text_s &t, const ref_s &r)
{
    const uint64_t at = object_offset(t, r);
    const std::string_view text = at ? read_text(t.cur, at, max_object) : std::string_view();
    lexer_s lx{text};
    ref_s found;
    if (!lx.number(found.number) || !lx.number(found.generation) || !lx.literal("obj") || found.number != r.number)
        return {};
    return std::string(text.substr(lx.pos));
}

} // namespace

std::string name_pdf(carve_cursor_c &cur)
{
    pdf_text_s t{cur};
    ref_s info;
    bool encrypted = false;
    t.read_tail(4096);
    bool found = find_info(t.tail, info, encrypted);
    if (!found && t.tail_pos > 0) {
        t.read_tail(window);
        found = find_info(t.tail, info, encrypted);
    }
    if (!found && !find_info(t.head(), info, encrypted))
        return {};
    if (encrypted)
        return {}; // its strings are encrypted
    const std::string dict = object_text(t, info);
    lexer_s lx{dict};
    if (!lx.literal("<<"))
        return {};
    std::string title, created;
    for (int keys = 0; keys < 256; ++keys) {
        lx.skip_space();
        if (lx.pos >= dict.size() || dict[lx.pos] != '/')
            break;
        ++lx.pos;
        const std::string_view key = lx.name();
        std::string value;
        ref_s r;
        if ((key == "Title" || key == "CreationDate") && lx.reference(r)) {
            // The value is an object of its own holding the string.
            const std::string body = object_text(t, r);
            lexer_s inner{body};
            if (inner.string(value))
                (key == "Title" ? title : created) = value;
        } else if ((key == "Title" || key == "CreationDate") && lx.string(value)) {
            (key == "Title" ? title : created) = value;
        } else if (!lx.reference(r) && !lx.skip_value()) {
            break;
        }
    }
    std::string name = name_clean(decode_string(title));
    name_date_s date;
    std::string_view when = created;
    if (when.substr(0, 2) == "D:")
        when.remove_prefix(2);
    if (name_parse_date(when, date)) {
        name_note_date(date, false);
        if (name.empty())
            name = name_date_text(date);
    }
    return name;
}
