#include "engines/carve/jpeg_entropy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr uint64_t sector = 512;
// The cost of looking at one sector of the search window, and the least a trial decode costs,
// in budget bytes.
constexpr uint64_t sector_cost = 64;
constexpr uint64_t trial_cost = 128;
// How many of the last sectors reached are tried as the end of the first fragment.
constexpr size_t max_ends = 4;
// How far behind the jump a trial decode must get before it may run on past the budget.
constexpr uint64_t promising = 2048;

struct huffman_s {
    bool present = false;
    std::array<int32_t, 18> maxcode{}; // by code length; -1 when no code has that length
    std::array<int32_t, 17> offset{};  // value index of a length's first code minus that code
    std::array<uint8_t, 256> values{};
    // The codes of up to 8 bits, by the next 8 bits of data: the code's length (0: longer) and value.
    std::array<uint8_t, 256> fast_len{};
    std::array<uint8_t, 256> fast_value{};
};

struct component_s {
    uint8_t id = 0, h = 1, v = 1;
    uint8_t dc = 0, ac = 0; // tables of the scan
};

struct frame_s {
    uint32_t width = 0, height = 0;
    uint8_t hmax = 1, vmax = 1;
    std::vector<component_s> components;
    std::array<huffman_s, 4> dc, ac;
    uint32_t restart_interval = 0;
    std::vector<int> scan; // indices into components, in scan order
    uint64_t data = 0;     // first byte of entropy-coded data
    uint64_t mcus = 0;
};

bool build_table(const uint8_t *counts, const uint8_t *values, size_t nvalues, huffman_s &t)
{
    size_t total = 0;
    for (int i = 0; i < 16; ++i)
        total += counts[i];
    if (total == 0 || total > 256 || total > nvalues)
        return false;
    int32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        t.offset[size_t(len)] = int32_t(k) - code;
        code += counts[len - 1];
        k += counts[len - 1];
        t.maxcode[size_t(len)] = counts[len - 1] ? code - 1 : -1;
        if (code > (1 << len))
            return false;
        code <<= 1;
    }
    std::memcpy(t.values.data(), values, total);
    code = 0;
    k = 0;
    for (int len = 1; len <= 8; ++len) {
        for (int n = 0; n < counts[len - 1]; ++n, ++code, ++k)
            for (int rest = 0; rest < 1 << (8 - len); ++rest) {
                t.fast_len[size_t((code << (8 - len)) | rest)] = uint8_t(len);
                t.fast_value[size_t((code << (8 - len)) | rest)] = values[k];
            }
        code <<= 1;
    }
    t.present = true;
    return true;
}

// Reads the segments up to the first SOS; false for anything but a single-scan Huffman frame.
bool parse_headers(carve_cursor_c &cur, frame_s &f)
{
    uint64_t pos = 2;
    bool frame = false;
    for (int segments = 0; segments < 1000; ++segments) {
        const uint8_t *m = cur.get(pos, 4);
        if (!m || m[0] != 0xFF)
            return false;
        if (m[1] == 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t marker = m[1];
        const uint16_t len = load_be16(m + 2);
        if (len < 2)
            return false;
        const uint8_t *s = cur.get(pos + 4, len - 2u);
        if (!s && len > 2)
            return false;
        const size_t n = len - 2u;
        if (marker == 0xC0 || marker == 0xC1) {
            if (n < 6 || n < 6 + 3u * s[5] || s[0] != 8 || s[5] == 0 || s[5] > 4)
                return false;
            f.height = load_be16(s + 1);
            f.width = load_be16(s + 3);
            if (f.width == 0 || f.height == 0)
                return false;
            for (int i = 0; i < s[5]; ++i) {
                component_s c;
                c.id = s[6 + 3 * i];
                c.h = s[7 + 3 * i] >> 4;
                c.v = s[7 + 3 * i] & 15;
                if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
                    return false;
                f.hmax = std::max(f.hmax, c.h);
                f.vmax = std::max(f.vmax, c.v);
                f.components.push_back(c);
            }
            frame = true;
        } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return false; // progressive, lossless, arithmetic
        } else if (marker == 0xC4) {
            for (size_t i = 0; i < n;) {
                if (n - i < 17)
                    return false;
                const uint8_t tc = s[i] >> 4, th = s[i] & 15;
                size_t count = 0;
                for (int k = 0; k < 16; ++k)
                    count += s[i + 1 + size_t(k)];
                if (tc > 1 || th > 3 || n - i - 17 < count)
                    return false;
                if (!build_table(s + i + 1, s + i + 17, count, tc ? f.ac[th] : f.dc[th]))
                    return false;
                i += 17 + count;
            }
        } else if (marker == 0xDD) {
            if (n < 2)
                return false;
            f.restart_interval = load_be16(s);
        } else if (marker == 0xDA) {
            if (!frame || n < 1 || n < 1 + 2u * s[0] + 3 || s[0] == 0 || s[0] > 4)
                return false;
            for (int i = 0; i < s[0]; ++i) {
                int index = -1;
                for (size_t c = 0; c < f.components.size(); ++c)
                    if (f.components[c].id == s[1 + 2 * i])
                        index = int(c);
                if (index < 0)
                    return false;
                component_s &c = f.components[size_t(index)];
                c.dc = s[2 + 2 * i] >> 4;
                c.ac = s[2 + 2 * i] & 15;
                if (c.dc > 3 || c.ac > 3 || !f.dc[c.dc].present || !f.ac[c.ac].present)
                    return false;
                f.scan.push_back(index);
            }
            // One scan must cover every component for the image to end at its EOI.
            if (f.scan.size() != f.components.size())
                return false;
            f.data = pos + 2 + len;
            if (f.scan.size() == 1) {
                const component_s &c = f.components[size_t(f.scan[0])];
                const uint64_t w = (uint64_t(f.width) * c.h + f.hmax - 1) / f.hmax;
                const uint64_t h = (uint64_t(f.height) * c.v + f.vmax - 1) / f.vmax;
                f.mcus = ((w + 7) / 8) * ((h + 7) / 8);
            } else {
                f.mcus = uint64_t((f.width + 8u * f.hmax - 1) / (8u * f.hmax)) *
                         ((f.height + 8u * f.vmax - 1) / (8u * f.vmax));
            }
            return true;
        } else if (marker == 0xD9 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            return false;
        }
        pos += 2 + uint64_t(len);
    }
    return false;
}

// Where a decode can resume: the state at the start of an MCU.
struct checkpoint_s {
    uint64_t pos = 0; // next byte to read (position in the file as if it were whole)
    uint64_t bits = 0;
    int nbits = 0;
    uint64_t mcu = 0;
    int restart = 0;
};

enum class decode_e { done, error, stopped };

class decoder_c {
public:
    decoder_c(carve_cursor_c &cur, const frame_s &f) : cur_(cur), f_(f) {}

    // Bytes at or beyond gap_from are read from gap_to onwards instead.
    void set_jump(uint64_t from, uint64_t to)
    {
        jump_from_ = from;
        jump_to_ = to;
        window_end_ = 0;
    }
    // Keeps a copy of the bytes [from, to) of the file, which trial decodes read from there.
    bool keep_tail(uint64_t from, uint64_t to)
    {
        tail_.clear();
        tail_from_ = from;
        for (uint64_t pos = from; pos < to;) {
            size_t avail = 0;
            const uint8_t *p = cur_.span(pos, size_t(std::min<uint64_t>(to - pos, carve_cursor_c::cache_size)), avail);
            if (!p)
                return false;
            tail_.insert(tail_.end(), p, p + avail);
            pos += avail;
        }
        window_end_ = 0;
        return true;
    }
    uint64_t physical(uint64_t pos) const { return pos < jump_from_ ? pos : jump_to_ + (pos - jump_from_); }
    // The next byte the last run would have read.
    uint64_t position() const { return state_.pos; }

    // Decodes MCUs from state s until every MCU is decoded (then checks for EOI: end receives the
    // position just past it), an error, or the byte position stop_at is reached at an MCU start.
    // MCU starts in [trail_from, trail_to] are appended to trail.
    decode_e run(checkpoint_s &s, uint64_t stop_at, uint64_t &end, std::vector<checkpoint_s> *trail,
                 uint64_t trail_from = 0, uint64_t trail_to = UINT64_MAX)
    {
        state_ = s;
        marker_ = false;
        window_end_ = 0; // the cursor may have been used since
        while (state_.mcu < f_.mcus) {
            if (state_.pos >= stop_at) {
                s = state_;
                return decode_e::stopped;
            }
            if (f_.restart_interval && state_.mcu > 0 && state_.mcu % f_.restart_interval == 0 && !restart())
                return decode_e::error;
            if (trail && state_.pos >= trail_from && state_.pos <= trail_to)
                trail->push_back(state_);
            if (!mcu())
                return decode_e::error;
            ++state_.mcu;
        }
        // The last byte's unused bits are padding; EOI follows (fill bytes allowed).
        state_.bits = 0;
        state_.nbits = 0;
        for (int fill = 0; fill < 8; ++fill) {
            const uint8_t *m = two_bytes(state_.pos);
            if (!m || m[0] != 0xFF)
                return decode_e::error;
            if (m[1] == 0xD9) {
                end = physical(state_.pos) + 2;
                return decode_e::done;
            }
            if (m[1] != 0xFF)
                return decode_e::error;
            ++state_.pos;
        }
        return decode_e::error;
    }

private:
    bool fill()
    {
        if (marker_)
            return false;
        const uint8_t *p = two_bytes(state_.pos);
        if (!p)
            return false;
        if (p[0] == 0xFF) {
            if (p[1] != 0x00) {
                marker_ = true; // the data ends here: a marker, never data
                return false;
            }
            state_.pos += 2;
        } else {
            state_.pos += 1;
        }
        state_.bits = (state_.bits << 8) | p[0];
        state_.nbits += 8;
        return true;
    }
    // Takes bytes into the bit buffer until it holds more than 56 bits or the data ends.
    void refill()
    {
        while (state_.nbits <= 56 && !marker_) {
            const uint8_t *p = state_.pos >= window_from_ && state_.pos + 2 <= window_end_
                                   ? window_ + (state_.pos - window_from_)
                                   : two_bytes(state_.pos);
            if (!p)
                return;
            if (p[0] == 0xFF) {
                if (p[1] != 0x00) {
                    marker_ = true;
                    return;
                }
                state_.pos += 2;
            } else {
                state_.pos += 1;
            }
            state_.bits = (state_.bits << 8) | p[0];
            state_.nbits += 8;
        }
    }
    bool bit(uint32_t &b)
    {
        if (state_.nbits == 0 && !fill())
            return false;
        --state_.nbits;
        b = uint32_t(state_.bits >> state_.nbits) & 1;
        return true;
    }
    bool receive(int n)
    {
        if (state_.nbits < n) {
            refill();
            if (state_.nbits < n)
                return false;
        }
        state_.nbits -= n;
        return true;
    }
    bool decode(const huffman_s &t, uint8_t &value)
    {
        // Most codes are short: looked up by the next 8 bits when the data still holds them.
        // (The bit buffer holds only bytes before the position the state records, so a state
        // kept at an MCU start never holds bytes behind it.)
        if (state_.nbits < 16)
            refill();
        if (state_.nbits >= 16) {
            const uint32_t peek = uint32_t(state_.bits >> (state_.nbits - 16)) & 0xFFFF;
            if (const uint8_t len = t.fast_len[peek >> 8]) {
                state_.nbits -= len;
                value = t.fast_value[peek >> 8];
                return true;
            }
            for (int len = 9; len <= 16; ++len) {
                const int32_t code = int32_t(peek >> (16 - len));
                if (code <= t.maxcode[size_t(len)]) {
                    const int32_t index = code + t.offset[size_t(len)];
                    if (index < 0 || index > 255)
                        return false;
                    state_.nbits -= len;
                    value = t.values[size_t(index)];
                    return true;
                }
            }
            return false;
        }
        if (state_.nbits >= 8) {
            const size_t peek = size_t(state_.bits >> (state_.nbits - 8)) & 0xFF;
            if (const uint8_t len = t.fast_len[peek]) {
                state_.nbits -= len;
                value = t.fast_value[peek];
                return true;
            }
        }
        int32_t code = 0;
        for (size_t len = 1; len <= 16; ++len) {
            uint32_t b = 0;
            if (!bit(b))
                return false;
            code = (code << 1) | int32_t(b);
            if (code <= t.maxcode[len]) {
                const int32_t index = code + t.offset[len];
                if (index < 0 || index > 255)
                    return false;
                value = t.values[size_t(index)];
                return true;
            }
        }
        return false;
    }
    bool block(const component_s &c)
    {
        uint8_t s = 0;
        if (!decode(f_.dc[c.dc], s) || s > 11 || !receive(s))
            return false;
        for (int k = 1; k < 64;) {
            uint8_t rs = 0;
            if (!decode(f_.ac[c.ac], rs))
                return false;
            const int r = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (r != 15)
                    return true; // end of block
                k += 16;
                if (k > 64)
                    return false;
                continue;
            }
            k += r;
            if (k > 63 || size > 10 || !receive(size))
                return false;
            ++k;
        }
        return true;
    }
    bool mcu()
    {
        if (f_.scan.size() == 1)
            return block(f_.components[size_t(f_.scan[0])]);
        for (int index : f_.scan) {
            const component_s &c = f_.components[size_t(index)];
            for (int n = 0; n < c.h * c.v; ++n)
                if (!block(c))
                    return false;
        }
        return true;
    }
    bool restart()
    {
        state_.bits = 0;
        state_.nbits = 0;
        marker_ = false;
        for (;;) {
            const uint8_t *m = two_bytes(state_.pos);
            if (!m || m[0] != 0xFF)
                return false;
            if (m[1] == 0xFF) {
                ++state_.pos;
                continue;
            }
            if (m[1] != 0xD0 + state_.restart)
                return false;
            state_.restart = (state_.restart + 1) & 7;
            state_.pos += 2;
            return true;
        }
    }

    // The two bytes at pos (as if the file were whole), from the stretch of the cursor's data
    // last asked for: the decoder reads every byte of a picture, and a call into the cursor for
    // each would cost more than the decoding.
    const uint8_t *two_bytes(uint64_t pos)
    {
        if (pos >= window_from_ && pos + 2 <= window_end_)
            return window_ + (pos - window_from_);
        window_end_ = 0;
        if (pos + 1 == jump_from_) {
            // The last byte before the jump and the first behind it.
            const uint8_t *a = byte_before_jump(pos);
            if (!a)
                return nullptr;
            pair_[0] = *a;
            const uint8_t *b = cur_.get(jump_to_, 1);
            if (!b)
                return nullptr;
            pair_[1] = *b;
            return pair_;
        }
        if (pos < jump_from_ && pos >= tail_from_ && pos + 2 <= tail_from_ + tail_.size()) {
            window_ = tail_.data() + (pos - tail_from_);
            window_from_ = pos;
            window_end_ = std::min(jump_from_, tail_from_ + tail_.size());
            return window_;
        }
        size_t avail = 0;
        const uint8_t *p = cur_.span(physical(pos), carve_cursor_c::cache_size, avail);
        if (p && pos < jump_from_)
            avail = size_t(std::min<uint64_t>(avail, jump_from_ - pos)); // never across the jump
        if (!p || avail < 2)
            return cur_.get(physical(pos), 2);
        window_ = p;
        window_from_ = pos;
        window_end_ = pos + avail;
        return p;
    }

    const uint8_t *byte_before_jump(uint64_t pos)
    {
        if (pos >= tail_from_ && pos < tail_from_ + tail_.size())
            return tail_.data() + (pos - tail_from_);
        return cur_.get(pos, 1);
    }

    carve_cursor_c &cur_;
    const frame_s &f_;
    // A copy of the first fragment's last bytes, which every trial decode reads before it jumps:
    // read through the cursor, they would push the bytes behind the jump out of its cache.
    std::vector<uint8_t> tail_;
    uint64_t tail_from_ = 0;
    uint8_t pair_[2] = {};
    checkpoint_s state_;
    bool marker_ = false;
    uint64_t jump_from_ = UINT64_MAX, jump_to_ = 0;
    const uint8_t *window_ = nullptr;
    uint64_t window_from_ = 0, window_end_ = 0;
};

// How many sectors from its start a second fragment must look like entropy-coded data (unless
// its EOI comes sooner).
constexpr uint64_t continuation_sectors = 8;

// What the bytes from the entropy-coded data on look like, found without decoding: where the
// file's own data shows its first break, and which sectors behind it could start a second
// fragment. A second fragment is the rest of the entropy-coded data up to EOI: it holds no
// marker but stuffed bytes, restart markers and fill bytes before its EOI, and no sector that
// is text or one byte value throughout. Random data rarely goes eight sectors like that; the
// sectors of other JPEGs do, and are left out from their header to the break in their data.
class outlook_c {
public:
    // Looks for the break up to cut (and a little beyond), then on to the end of the window
    // that the first fragment's size gives.
    outlook_c(carve_cursor_c &cur, const frame_s &f, uint64_t cut, uint64_t max_gap)
    {
        foreign_.clear();
        left_out_.clear();
        events_.clear();
        headers_.clear();
        from_ = looked_ = f.data / sector * sector;
        const uint64_t first_look = cut + continuation_sectors * sector;
        for (uint64_t step = 4096; !own_break(f) && looked_ < first_look && !end_; step *= 2)
            look(cur, std::min(first_look, looked_ + step));
        window_end_ = std::min(cur.limit(), break_ + std::min(max_gap, jpeg_search_budget(break_).window));
        look(cur, window_end_ + continuation_sectors * sector);
        own_break(f);
        for (uint64_t header : headers_)
            leave_out_jpeg(cur, header, looked_);
    }
    // Where the search for a second fragment ends.
    uint64_t window_end() const { return window_end_; }

    // The sector that holds the first break in the file's own data (a marker, a foreign sector
    // or a restart marker out of sequence, for which the sector of the last good one is taken).
    uint64_t break_at() const { return break_; }
    // True when the data could decode on past the break to its end in one piece: the break is a
    // foreign-looking sector and no marker but EOI follows it.
    bool whole_possible() const { return whole_possible_; }

    bool could_continue(uint64_t pos) const
    {
        if (pos < break_ || pos < from_ || pos % sector)
            return false;
        const size_t first = size_t((pos - from_) / sector);
        if (first >= foreign_.size())
            return true; // not looked at: the trial decode tells
        if (left_out_[first])
            return false;
        auto e = std::lower_bound(events_.begin(), events_.end(), pos,
                                  [](const event_s &a, uint64_t at) { return a.pos < at; });
        for (size_t i = first; i < first + continuation_sectors; ++i) {
            if (i >= foreign_.size())
                return true;
            if (foreign_[i])
                return false;
            const uint64_t end = from_ + (i + 1) * sector;
            for (; e != events_.end() && e->pos < end; ++e) {
                if (e->kind == eoi)
                    return true;
                if (e->kind == bad)
                    return false;
            }
        }
        return true;
    }
    bool any_from(uint64_t pos, uint64_t to) const
    {
        for (pos = (pos + sector - 1) / sector * sector; pos + sector <= to; pos += sector)
            if (could_continue(pos))
                return true;
        return false;
    }

private:
    enum kind_e : uint8_t { bad, eoi, rst };
    struct event_s {
        uint64_t pos;
        kind_e kind;
        uint8_t number; // of a restart marker
    };

    static bool text_byte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F); }
    static bool foreign(const uint8_t *p)
    {
        bool same = true, text = true;
        for (size_t i = 0; i < sector && (same || text); ++i) {
            same = same && p[i] == p[0];
            text = text && text_byte(p[i]);
        }
        return same || text;
    }

    // Looks on from where the last look ended up to to.
    void look(carve_cursor_c &cur, uint64_t to)
    {
        const uint64_t wanted = to;
        to = std::min(to, cur.limit()) / sector * sector;
        uint64_t pos = looked_;
        for (; pos + sector <= to;) {
            size_t avail = 0;
            const uint8_t *p = cur.span(pos, size_t(std::min<uint64_t>(to - pos, carve_cursor_c::cache_size)), avail);
            avail = avail / sector * sector;
            if (!p || avail == 0) {
                end_ = true;
                break;
            }
            for (size_t s = 0; s < avail; s += sector)
                foreign_.push_back(foreign(p + s));
            if (pending_ != UINT64_MAX)
                classify(pending_, p[0], p[1]);
            pending_ = UINT64_MAX;
            for (size_t i = 0; i < avail;) {
                const uint8_t *ff = static_cast<const uint8_t *>(std::memchr(p + i, 0xFF, avail - i));
                if (!ff)
                    break;
                i = size_t(ff - p) + 1;
                if (i == avail)
                    pending_ = pos + i - 1;
                else
                    classify(pos + i - 1, p[i], i + 1 < avail ? p[i + 1] : 0);
            }
            pos += avail;
        }
        looked_ = std::max(looked_, pos);
        if (pos < wanted)
            end_ = true; // at the candidate's limit or where the data could not be read
        left_out_.resize(foreign_.size(), false);
    }
    // The FF at at, followed by next and after.
    void classify(uint64_t at, uint8_t next, uint8_t after)
    {
        if (next == 0x00 || next == 0xFF)
            return;
        if (next >= 0xD0 && next <= 0xD7)
            events_.push_back({at, rst, uint8_t(next - 0xD0)});
        else if (next == 0xD9)
            events_.push_back({at, eoi, 0});
        else
            events_.push_back({at, bad, 0});
        if (next == 0xD8 && after == 0xFF)
            headers_.push_back(at);
    }

    // Finds the break in what was looked at; false when there is none yet.
    bool own_break(const frame_s &f)
    {
        whole_possible_ = false;
        // Whole sectors are checked from the first that starts in the data.
        const size_t first_checked = size_t((f.data - from_ + sector - 1) / sector);
        uint64_t foreign_at = UINT64_MAX;
        for (size_t i = first_checked; i < foreign_.size(); ++i)
            if (foreign_[i]) {
                foreign_at = from_ + i * sector;
                break;
            }
        uint64_t marker_at = UINT64_MAX, last_good = f.data;
        int restart = 0;
        for (const event_s &e : events_) {
            if (e.pos < f.data)
                continue;
            if (e.pos >= foreign_at)
                break;
            if (e.kind == rst) {
                if (e.number == restart) {
                    restart = (restart + 1) & 7;
                    last_good = e.pos;
                    continue;
                }
                // The data goes on elsewhere somewhere behind the last restart marker in sequence.
                marker_at = last_good;
                break;
            }
            marker_at = e.pos;
            break;
        }
        if (marker_at == UINT64_MAX && foreign_at == UINT64_MAX) {
            // No break where the bytes were looked at: nothing is known.
            break_ = looked_;
            whole_possible_ = true;
            return false;
        }
        if (marker_at < foreign_at) {
            break_ = marker_at / sector * sector;
            return true;
        }
        break_ = foreign_at;
        whole_possible_ = true;
        for (const event_s &e : events_)
            if (e.pos >= foreign_at && e.kind != rst) {
                whole_possible_ = e.kind == eoi;
                break;
            }
        return true;
    }

    // Leaves out the sectors of the JPEG whose header is at pos, up to the break in its data.
    void leave_out_jpeg(carve_cursor_c &cur, uint64_t pos, uint64_t to)
    {
        uint64_t data = 0;
        uint64_t at = pos + 2;
        for (int segments = 0; segments < 1000 && at < to; ++segments) {
            const uint8_t *m = cur.get(at, 4);
            if (!m || m[0] != 0xFF)
                return;
            if (m[1] == 0xFF) {
                ++at;
                continue;
            }
            const uint16_t len = load_be16(m + 2);
            if (m[1] == 0xD8 || m[1] == 0xD9 || m[1] == 0x00 || len < 2)
                return;
            at += 2 + uint64_t(len);
            if (m[1] == 0xDA) {
                data = at;
                break;
            }
        }
        if (data == 0 || data < from_)
            return;
        auto e = std::lower_bound(events_.begin(), events_.end(), data,
                                  [](const event_s &a, uint64_t p) { return a.pos < p; });
        while (e != events_.end() && e->kind == rst)
            ++e;
        const uint64_t marker_end = e != events_.end() ? e->pos / sector * sector : UINT64_MAX;
        for (size_t i = size_t((pos - from_) / sector); i < foreign_.size(); ++i) {
            const uint64_t s = from_ + i * sector;
            if (s > marker_end || (s >= data && foreign_[i]))
                break;
            left_out_[i] = true;
        }
    }

    uint64_t from_ = 0;
    uint64_t looked_ = 0; // the sectors [from_, looked_) were looked at
    bool end_ = false;    // and nothing behind them could be read
    uint64_t pending_ = UINT64_MAX; // an FF that ended the last look
    uint64_t window_end_ = 0;
    uint64_t break_ = 0;
    bool whole_possible_ = false;
    // Kept per thread from one candidate to the next (one outlook at a time on a thread): most
    // candidates are rejected after a few sectors, and their allocations would cost more than
    // the look itself. The checking threads end with their block, and their memory with them.
    struct store_s {
        std::vector<bool> foreign, left_out;
        std::vector<event_s> events;
        std::vector<uint64_t> headers;
    };
    static store_s &store()
    {
        thread_local store_s s;
        return s;
    }
    std::vector<bool> &foreign_ = store().foreign, &left_out_ = store().left_out; // by sector from from_
    std::vector<event_s> &events_ = store().events;    // markers but stuffing and fill bytes, in order
    std::vector<uint64_t> &headers_ = store().headers; // where other JPEGs start
};

} // namespace

bool jpeg_find_second_fragment(carve_cursor_c &cur, uint64_t cut, uint64_t max_gap, jpeg_fragments_s &out)
{
    frame_s f;
    if (!parse_headers(cur, f) || f.mcus == 0 || f.mcus > (uint64_t(1) << 26))
        return false;
    // Decoding costs far more than looking: the data is decoded only when it could decode whole
    // or some sector in the window could continue it.
    const outlook_c outlook(cur, f, cut, max_gap);
    if (!outlook.whole_possible() && !outlook.any_from(outlook.break_at(), outlook.window_end()))
        return false;
    decoder_c decoder(cur, f);
    std::vector<checkpoint_s> trail;
    checkpoint_s start;
    start.pos = f.data;
    uint64_t end = 0;
    // Decode as far as the data goes, keeping where each MCU starts. Data that decodes to the
    // end of the image in one piece was never cut.
    // Only the MCUs near the cut can hold the end of the first fragment.
    const uint64_t near = cut > 64 * 1024 ? cut - 64 * 1024 : 0;
    if (decoder.run(start, UINT64_MAX, end, &trail, near, cut) == decode_e::done) {
        out = {0, 0, end};
        return true;
    }
    if (trail.empty())
        return false;
    // The data is the file's own up to where it stopped decoding (or up to the cut). Where it
    // stopped at an FF that ends a sector, the first fragment may end just behind that FF.
    const uint64_t last = std::min(cut, (decoder.position() + 1) / sector * sector);
    // What the search may cost, in bytes looked at: a small multiple of what the first fragment
    // claims, so that a disk full of JPEG headers followed by foreign data is not searched
    // sector by sector for every one of them. Each sector tried counts its look at the sector
    // and every byte a trial decode reads from it on.
    jpeg_search_budget_s budget = jpeg_search_budget(last);
    // The first fragment ends at one of the last sectors reached, and the nearest second
    // fragment is the likeliest: the sectors behind are tried in order, each as the
    // continuation of every possible end.
    struct end_s {
        uint64_t first_end;
        checkpoint_s resume; // the last MCU that starts at or before the fragment's end
    };
    std::array<end_s, max_ends> ends_store;
    size_t nends = 0;
    for (uint64_t first_end = last; first_end > f.data && nends < max_ends; first_end -= sector) {
        size_t k = trail.size();
        while (k > 0 && trail[k - 1].pos > first_end)
            --k;
        if (k == 0)
            break;
        ends_store[nends++] = {first_end, trail[k - 1]};
    }
    if (nends == 0)
        return false;
    const std::span<const end_s> ends(ends_store.data(), nends);
    uint64_t tail_from = ends[0].first_end;
    for (const end_s &e : ends)
        tail_from = std::min(tail_from, e.resume.pos);
    if (!decoder.keep_tail(tail_from, ends[0].first_end))
        return false;
    const uint64_t limit = std::min(cur.limit(), last + std::min(max_gap, budget.window));
    // Up to the last sector reached the data decoded as the file's own: the rest lies behind it.
    for (uint64_t second = last; second + sector <= limit; second += sector) {
        if (budget.bytes < sector_cost)
            return false;
        budget.bytes -= sector_cost;
        const uint8_t *p = cur.get(second, sector);
        if (!p)
            return false;
        if (!outlook.could_continue(second))
            continue;
        for (const end_s &e : ends) {
            if (e.first_end >= second)
                continue;
            if (budget.restarts == 0 || budget.bytes < trial_cost)
                return false;
            --budget.restarts;
            decoder.set_jump(e.first_end, second);
            checkpoint_s s = e.resume;
            // The trial decode stops where the budget runs out (positions count as if the
            // file were whole, so the distance is the bytes read). One that has decoded that far
            // behind the jump is most likely the rest of the file, whose bytes the file will
            // claim: a few such may go on to the image's end, or as far as a picture with
            // that first fragment can reasonably reach.
            decode_e result = decoder.run(s, e.resume.pos + budget.bytes, end, nullptr);
            if (result == decode_e::stopped && budget.long_trials > 0 && s.pos >= e.first_end + promising) {
                --budget.long_trials;
                result = decoder.run(s, e.first_end + budget.long_trial, end, nullptr);
            }
            if (result == decode_e::done) {
                out.first_end = e.first_end;
                out.second_start = second;
                out.second_end = end;
                return true;
            }
            if (result == decode_e::stopped)
                return false;
            budget.bytes -= std::min(budget.bytes, std::max(trial_cost, decoder.position() - e.resume.pos));
        }
    }
    return false;
}

jpeg_search_budget_s jpeg_search_budget(uint64_t first_fragment)
{
    jpeg_search_budget_s b;
    b.bytes = 2 * first_fragment + 4 * 1024;
    b.window = 8 * first_fragment + 4 * 1024;
    b.restarts = 4096;
    b.long_trials = 2;
    b.long_trial = std::max<uint64_t>(64 * first_fragment, 16 * 1024 * 1024);
    return b;
}
