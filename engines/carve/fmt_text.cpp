// Plain text with a recognisable kind: mail (mbox, eml), source code, CSV tables and logs. The
// head of the text must show its kind (carve_text_kind); the file runs to the first byte that
// is not text. Scripts with "#!" and markup have their own formats.
#include "engines/carve/carve_format.h"
#include "engines/carve/carve_text.h"

#include <string>

namespace {

constexpr size_t head_size = 4096;
constexpr uint64_t min_size = 128;

std::vector<std::string> start_bytes()
{
    std::vector<std::string> out;
    for (char c = 'A'; c <= 'Z'; ++c) {
        out.emplace_back(1, c);
        out.emplace_back(1, char(c - 'A' + 'a'));
    }
    for (const char *s : {"19", "20", "/*", "//", "# ", "#\n", "#include", "#ifndef", "#pragma", "#define", "<?php",
                          "\"\"\"", "'''"})
        out.emplace_back(s);
    return out;
}

class text_format_c final : public carve_format_c {
public:
    const char *name() const override { return "text"; }
    std::vector<carve_signature_s> signatures() const override
    {
        static const std::vector<std::string> starts = start_bytes();
        std::vector<carve_signature_s> out;
        for (const std::string &s : starts)
            out.push_back({0, s});
        return out;
    }
    uint64_t default_max_size() const override { return 16 * carve_mib; }
    bool strong() const override { return false; } // text, whose end is where text stops

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        size_t avail = 0;
        const uint8_t *p = cur.span(0, head_size, avail);
        if (!p)
            return {};
        // Most sectors that start with a letter are not text at all: the head's bytes say so
        // before anything is classified.
        const auto head_end = [&](size_t from, size_t to) {
            while (from < to && (p[from] >= 0x20 || p[from] == '\n' || p[from] == '\r' || p[from] == '\t' ||
                                 p[from] == '\f') && p[from] != 0x7F)
                ++from;
            return from;
        };
        size_t n = head_end(0, std::min<size_t>(avail, min_size));
        if (n < min_size)
            return {};
        // A file starts where text starts: inside a long text every sector that begins with a
        // line would otherwise be classified and walked to the text's end again. Asked before
        // the rest of the head is looked at, which inside a text would cost its bytes eight
        // times over.
        if (carve_text_before(cur))
            return {};
        p = cur.span(0, head_size, avail); // the look back may have moved the cursor's buffer
        if (!p)
            return {};
        n = head_end(n, avail);
        const char *ext = carve_text_kind(reinterpret_cast<const char *>(p), n);
        if (!ext)
            return {};
        const uint64_t end = carve_text_end(cur, 0);
        if (end < min_size)
            return {};
        return {ext, end};
    }
};

} // namespace

const carve_format_c &format_text()
{
    static const text_format_c format;
    return format;
}
