/*
 * Keeps a rescue copy's block map and converts it to and from mapfile text. parse resets the map,
 * checks every line and only then marks the collected blocks. mark keeps the blocks tiling [0,
 * size_) by cutting at both ends of a range and merging neighbours of one status, and find, bytes
 * and areas read that tiling. rescue_map_read_through parses a copy's map against the copy's own
 * size and hands the rescued ranges to the platform layer.
 */
#include "disk/rescue_map.h"

#include "platform/image_source.h"
#include "platform/rescued_source.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace {

// sizeof counts the terminating null, hence the minus one where the prefix is skipped.
constexpr char identity_prefix[] = "# Source: ";

bool block_status(char c)
{
    return c == rescue_non_tried || c == rescue_non_trimmed || c == rescue_non_scraped || c == rescue_bad ||
           c == rescue_finished;
}

// ddrescue writes hexadecimal; decimal and octal are read as well, as ddrescue reads them.
bool number(const QByteArray &word, uint64_t &out)
{
    bool ok = false;
    // Base 0 takes "0x" as hexadecimal, a leading "0" as octal and anything else as decimal.
    out = word.toULongLong(&ok, 0);
    return ok;
}

QByteArray hex(uint64_t v, int width)
{
    // The width counts digits after "0x" and longer values are not cut: hex(4096, 8) gives
    // "0x00001000".
    return "0x" + QByteArray::number(qulonglong(v), 16).toUpper().rightJustified(width, '0');
}

} // namespace

void rescue_map_c::reset(uint64_t size)
{
    blocks_.clear();
    source_identity.clear();
    size_ = size;
    // A size of zero leaves no blocks, and mark and find then return at once, since every pos is
    // at or past size_.
    if (size)
        blocks_.emplace(0, rescue_block_s{0, size, rescue_non_tried});
    current_pos = 0;
    current_status = rescue_non_tried;
    current_pass = 1;
}

int rescue_map_c::parse(const QByteArray &text, uint64_t size, QString *error)
{
    return parse(text, size, error, false);
}

int rescue_map_c::parse_for_image(const QByteArray &text, uint64_t image_size, QString *error)
{
    return parse(text, image_size, error, true);
}

int rescue_map_c::parse(const QByteArray &text, uint64_t size, QString *error, bool clip)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return -1;
    };
    // Resetting first leaves areas the text does not cover as not tried and drops an identity from
    // an earlier map.
    reset(size);
    bool have_status = false;
    uint64_t end = 0;
    QList<rescue_block_s> found;
    int line_number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        ++line_number;
        // simplified() trims the line and turns runs of whitespace into single spaces, so split('
        // ') yields the bare words.
        const QByteArray line = raw.simplified();
        // Read before comment lines are skipped, because the identity is itself a comment; if
        // several lines carry it, the last one wins.
        if (line.startsWith(identity_prefix))
            source_identity = line.mid(int(sizeof identity_prefix) - 1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> words = line.split(' ');
        uint64_t pos = 0, length = 0;
        if (!have_status) {
            // current_pos current_status [current_pass]
            if (words.size() < 2 || words.size() > 3 || !number(words[0], pos) || words[1].size() != 1)
                return fail(QStringLiteral("line %1: no status line").arg(line_number));
            current_pos = pos;
            current_status = words[1][0];
            bool ok = true;
            current_pass = words.size() == 3 ? words[2].toInt(&ok) : 1;
            if (!ok || current_pass < 1)
                return fail(QStringLiteral("line %1: bad pass number").arg(line_number));
            have_status = true;
            continue;
        }
        if (words.size() != 3 || !number(words[0], pos) || !number(words[1], length) || words[2].size() != 1 ||
            !block_status(words[2][0]) || length == 0)
            return fail(QStringLiteral("line %1: not a block").arg(line_number));
        // pos < end rejects overlap and disorder: 0x0 0x1000 followed by 0x800 fails. The second
        // test keeps pos + length from wrapping.
        if (pos < end || length > UINT64_MAX - pos)
            return fail(QStringLiteral("line %1: blocks overlap or are out of order").arg(line_number));
        // With clip set, blocks past the image are kept here and cut off by mark.
        if (pos + length > size && !clip)
            return fail(QStringLiteral("line %1: the map describes more than the source holds").arg(line_number));
        found.append({pos, length, words[2][0]});
        end = pos + length;
    }
    if (!have_status)
        return fail(QStringLiteral("no status line"));
    // A map read for an image may describe more than the image holds (ddrescue stopped before
    // the end), never less: an image larger than its map is another copy's.
    if (clip && end < size)
        return fail(QStringLiteral("the map describes %1 bytes, but the image holds %2: it is the map of another copy")
                        .arg(end)
                        .arg(size));
    // Blocks are applied only after every line has passed, so a rejected text leaves a fresh
    // not-tried map, with at most the status line's values set.
    for (const rescue_block_s &b : found)
        mark(b.pos, b.size, b.status);
    return 0;
}

QByteArray rescue_map_c::format(const QString &command_line) const
{
    QByteArray out = "# Mapfile. Created by vornrecovery-cli\n# Command line: " + command_line.toUtf8() + "\n";
    if (!source_identity.isEmpty())
        out += identity_prefix + source_identity + "\n";
    out += "# current_pos  current_status  current_pass\n";
    out += hex(current_pos, 8) + "     " + current_status + "               " + QByteArray::number(current_pass) + "\n";
    out += "#      pos        size  status\n";
    for (const auto &[pos, b] : blocks_)
        out += hex(b.pos, 8) + "  " + hex(b.size, 8) + "  " + b.status + "\n";
    return out;
}

void rescue_map_c::mark(uint64_t pos, uint64_t size, char status)
{
    if (pos >= size_ || size == 0)
        return;
    // size_ - pos cannot wrap here, because pos < size_; a range running past the medium ends at
    // size_.
    const uint64_t end = size > size_ - pos ? size_ : pos + size;
    // Cut the blocks at pos and end so that whole blocks cover the range.
    auto cut = [this](uint64_t at) {
        if (at >= size_)
            return;
        // upper_bound and then a step back gives the block holding at; that block exists because
        // the blocks start at 0 and at < size_.
        auto it = blocks_.upper_bound(at);
        --it;
        if (it->first == at)
            return;
        rescue_block_s tail{at, it->second.pos + it->second.size - at, it->second.status};
        it->second.size = at - it->second.pos;
        blocks_.emplace(at, tail);
    };
    cut(pos);
    cut(end);
    // After both cuts, the blocks starting in [pos, end) are exactly those covering the range. For
    // example, {0,100,'?'} marked at 30 for 20 becomes {0,30},{30,20,'+'},{50,50}.
    blocks_.erase(blocks_.lower_bound(pos), blocks_.lower_bound(end));
    auto it = blocks_.emplace(pos, rescue_block_s{pos, end - pos, status}).first;
    // Merge with the neighbours of the same status.
    if (it != blocks_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.status == status) {
            prev->second.size += it->second.size;
            blocks_.erase(it);
            it = prev;
        }
    }
    auto next = std::next(it);
    if (next != blocks_.end() && next->second.status == status) {
        it->second.size += next->second.size;
        blocks_.erase(next);
    }
}

bool rescue_map_c::find(char status, uint64_t from, rescue_block_s &out) const
{
    if (from >= size_)
        return false;
    auto it = blocks_.upper_bound(from);
    --it;
    for (; it != blocks_.end(); ++it) {
        if (it->second.status != status)
            continue;
        out = it->second;
        // The block holding from may start before it; only its part from from onward is returned.
        if (out.pos < from) {
            out.size -= from - out.pos;
            out.pos = from;
        }
        return true;
    }
    return false;
}

uint64_t rescue_map_c::bytes(char status) const
{
    uint64_t total = 0;
    for (const auto &[pos, b] : blocks_)
        if (b.status == status)
            total += b.size;
    return total;
}

int rescue_map_c::areas(char status) const
{
    int n = 0;
    for (const auto &[pos, b] : blocks_)
        n += b.status == status;
    return n;
}

int rescue_map_read_through(const QString &copy, const QString &map_path, QString *error)
{
    // A path that does not exist gives null without an attempt to open it.
    const std::unique_ptr<source_c> medium = QFileInfo::exists(copy) ? platform_open_medium(copy) : nullptr;
    if (!medium) {
        *error = QStringLiteral("'%1' cannot be read").arg(copy);
        return -1;
    }
    QFile file(map_path);
    rescue_map_c map;
    QString why;
    if (!file.open(QIODevice::ReadOnly) || map.parse_for_image(file.readAll(), medium->size(), &why) != 0) {
        *error = QStringLiteral("%1: %2").arg(map_path, why.isEmpty() ? QStringLiteral("cannot read") : why);
        return -1;
    }
    QList<byte_range_s> rescued;
    rescue_block_s block;
    // Each search starts where the last rescued block ended. Rescued neighbours are merged, so
    // every hit is a separate area, and the loop ends when find returns false.
    for (uint64_t from = 0; map.find(rescue_finished, from, block); from = block.pos + block.size)
        rescued.append({block.pos, block.size});
    platform_set_rescued_areas(copy, rescued);
    return 0;
}

int rescue_map_use_beside(const QString &image, QString *error)
{
    // A missing image or map is no error: 0 is returned and nothing changes.
    const QString map = image + QStringLiteral(".map");
    if (!QFileInfo(image).isFile() || !QFileInfo::exists(map))
        return 0;
    return rescue_map_read_through(image, map, error);
}
