// Markup: XML (SVG when its root is an svg element) and HTML, from their declaration or root
// tag to the first byte that is not text; the closing tag of the root must be inside.
#include "engines/carve/carve_format.h"
#include "engines/carve/carve_text.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

class markup_format_c final : public carve_format_c {
public:
    const char *name() const override { return "markup"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, "<?xml "}, {0, "<!DOCTYPE html"}, {0, "<!DOCTYPE HTML"}, {0, "<!doctype html"},
                {0, "<html"}, {0, "<HTML"}, {0, "<svg "}};
    }
    uint64_t default_max_size() const override { return 64 * carve_mib; }
    bool strong() const override { return false; } // text, whose end is where text stops

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        // Inside a longer text a tag that looks like a start is not one; walking every such
        // tag to the text's end would cost the text's length each time.
        if (carve_text_before(cur))
            return {};
        const uint64_t end = carve_text_end(cur, 0);
        if (end < 16)
            return {};
        const size_t head = size_t(std::min<uint64_t>(end, 4096));
        const bool html = carve_text_contains(cur, 16, "<!doctype html") || carve_text_contains(cur, 8, "<html");
        const bool svg = !html && carve_text_contains(cur, head, "<svg");
        const char *closing = html ? "</html" : svg ? "</svg" : nullptr;
        // The root's closing tag near the end: the text did not stop in the middle of the file.
        const uint64_t tail = end > 1024 ? end - 1024 : 0;
        if (closing) {
            const std::string_view tag(closing);
            const int64_t at = find_any_case(cur, tail, end, tag);
            if (at < 0)
                return {};
        } else if (cur.find(tail, end, ">") < 0) {
            return {};
        }
        return {html ? "html" : svg ? "svg" : "xml", end};
    }

private:
    static int64_t find_any_case(carve_cursor_c &cur, uint64_t from, uint64_t to, std::string_view tag)
    {
        const int64_t lower = cur.find(from, to, tag);
        if (lower >= 0)
            return lower;
        std::string upper(tag);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(uint8_t(c))); });
        return cur.find(from, to, upper);
    }
};

} // namespace

const carve_format_c &format_markup()
{
    static const markup_format_c format;
    return format;
}
