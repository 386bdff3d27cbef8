// Scripts: "#!" and an interpreter path, then text to the first byte that is not text. The
// interpreter names the kind.
#include "engines/carve/carve_format.h"
#include "engines/carve/carve_text.h"

#include <string_view>

namespace {

const char *script_extension(std::string_view line)
{
    static const std::pair<std::string_view, const char *> kinds[] = {
        {"python", "py"}, {"perl", "pl"}, {"ruby", "rb"}, {"node", "js"}, {"php", "php"},
        {"tclsh", "tcl"}, {"awk", "awk"}, {"bash", "sh"}, {"/sh", "sh"}, {"dash", "sh"}, {"zsh", "sh"},
        {"ksh", "sh"}, {"env sh", "sh"},
    };
    for (const auto &[name, ext] : kinds)
        if (line.find(name) != std::string_view::npos)
            return ext;
    return "txt";
}

class script_format_c final : public carve_format_c {
public:
    const char *name() const override { return "script"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "#!/"}, {0, "#! /"}}; }
    uint64_t default_max_size() const override { return 16 * carve_mib; }
    bool strong() const override { return false; } // a text line, not a structure

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        size_t avail = 0;
        const uint8_t *p = cur.span(0, 128, avail);
        if (!p)
            return {};
        const std::string_view head(reinterpret_cast<const char *>(p), avail);
        const size_t eol = head.find('\n');
        if (eol == std::string_view::npos || eol < 4)
            return {};
        const std::string_view line = head.substr(0, eol);
        for (char c : line)
            if (uint8_t(c) < 0x20 && c != '\t' && c != '\r')
                return {};
        // Inside a longer text a line that looks like a start is not one; walking every such
        // line to the text's end would cost the text's length each time.
        if (carve_text_before(cur))
            return {};
        const uint64_t end = carve_text_end(cur, 0);
        // A script is more than its first line.
        if (end <= eol + 1)
            return {};
        return {script_extension(line), end};
    }
};

} // namespace

const carve_format_c &format_script()
{
    static const script_format_c format;
    return format;
}
