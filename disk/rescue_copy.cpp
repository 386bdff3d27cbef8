#include "disk/rescue_copy.h"

#include "platform/sparse_data.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class rescuer_c {
public:
    rescuer_c(const source_c &in, int out_fd, rescue_map_c &map, const rescue_options_s &o,
              const std::function<bool(const rescue_map_c &)> &tick)
        : in_(in), out_(out_fd), map_(map), o_(o), tick_(tick),
          end_(std::min(o.limit, map.size())), buffer_(static_cast<size_t>(o.cluster))
    {
    }

    int run()
    {
        // The copying passes: the first skips ahead after errors, the later ones go over what was
        // skipped. A pass that rescues nothing new ends them.
        for (int pass = map_.current_status == rescue_non_tried ? map_.current_pass : 1; pass <= 3; ++pass) {
            const uint64_t left = map_.bytes(rescue_non_tried);
            if (!copy_pass(pass))
                return result_;
            if (map_.bytes(rescue_non_tried) == left || !has(rescue_non_tried))
                break;
        }
        if (has(rescue_non_tried) && !copy_pass(4, false)) // whatever a skip left untried
            return result_;
        if (!each_block(rescue_non_trimmed, rescue_non_trimmed, [this](const rescue_block_s &b) { return trim(b); }))
            return result_;
        if (!each_block(rescue_non_scraped, rescue_non_scraped, [this](const rescue_block_s &b) { return scrape(b); }))
            return result_;
        for (int pass = 1; pass <= o_.retry_passes; ++pass) {
            map_.current_pass = pass;
            if (!each_block(rescue_bad, rescue_bad, [this](const rescue_block_s &b) { return scrape(b); }))
                return result_;
        }
        map_.current_status = rescue_finished;
        map_.current_pass = 1;
        tick_(map_);
        return 0;
    }

private:
    bool has(char status) const
    {
        rescue_block_s b;
        return map_.find(status, 0, b) && b.pos < end_;
    }

    static bool all_zero(const uint8_t *p, size_t len)
    {
        return len == 0 || (p[0] == 0 && std::memcmp(p, p + 1, len - 1) == 0);
    }

    // Reads [pos, pos + len) and, when it reads whole, writes it to the image: zeros as a hole
    // where the image is a file that can have them (an image file sized to the medium holds no
    // data for an empty disk's free space). -1 read failed, 0 read and written, and stops the
    // copy when the image cannot be written.
    int read_and_keep(uint64_t pos, size_t len)
    {
        if (in_.read_at(pos, buffer_.data(), len) != static_cast<int64_t>(len))
            return -1;
        if (all_zero(buffer_.data(), len) && platform_write_hole(out_, pos, len))
            return 0;
        size_t done = 0;
        while (done < len) {
            const ssize_t n = pwrite(out_, buffer_.data() + done, len - done, static_cast<off_t>(pos + done));
            if (n <= 0) {
                result_ = -1;
                return 1;
            }
            done += static_cast<size_t>(n);
        }
        return 0;
    }

    bool step(uint64_t pos)
    {
        map_.current_pos = pos;
        return tick_(map_);
    }

    // Calls fn for each block of status below the limit, in order; false when stopped.
    template <typename F>
    bool each_block(char status, char phase, F fn)
    {
        map_.current_status = phase;
        rescue_block_s b;
        uint64_t from = 0;
        while (map_.find(status, from, b) && b.pos < end_) {
            b.size = std::min(b.size, end_ - b.pos);
            if (!fn(b))
                return false;
            from = b.pos + b.size;
        }
        return true;
    }

    bool copy_pass(int pass, bool skipping = true)
    {
        map_.current_pass = pass;
        uint64_t skip = o_.cluster;
        const uint64_t max_skip = std::max<uint64_t>(o_.cluster, std::min<uint64_t>(uint64_t(1) << 30, map_.size() / 100));
        return each_block(rescue_non_tried, rescue_non_tried, [&](const rescue_block_s &b) {
            for (uint64_t pos = b.pos; pos < b.pos + b.size;) {
                // Clusters keep to multiples of the cluster size, so passes line up.
                const uint64_t len = std::min(o_.cluster - pos % o_.cluster, b.pos + b.size - pos);
                const int r = read_and_keep(pos, static_cast<size_t>(len));
                if (r > 0)
                    return false;
                map_.mark(pos, len, r == 0 ? rescue_finished : rescue_non_trimmed);
                pos += len;
                if (r == 0) {
                    skip = o_.cluster;
                } else if (skipping && pass == 1) {
                    // Jump ahead: the area jumped stays not tried for a later pass.
                    pos = std::min(b.pos + b.size, pos + skip);
                    skip = std::min(skip * 2, max_skip);
                }
                if (!step(pos))
                    return false;
            }
            return true;
        });
    }

    // Reads one sector at pos: true when rescued.
    bool sector(uint64_t pos, uint64_t limit, bool &stop)
    {
        const uint64_t len = std::min(o_.sector - pos % o_.sector, limit - pos);
        const int r = read_and_keep(pos, static_cast<size_t>(len));
        stop = r > 0;
        map_.mark(pos, len, r == 0 ? rescue_finished : rescue_bad);
        return r == 0;
    }

    // Sector by sector from the front until one fails, then from the back likewise; the middle
    // is left to scraping.
    bool trim(const rescue_block_s &b)
    {
        const uint64_t end = b.pos + b.size;
        uint64_t front = b.pos;
        bool stop = false;
        while (front < end) {
            const uint64_t next = std::min(end, (front / o_.sector + 1) * o_.sector);
            const bool ok = sector(front, end, stop);
            front = next;
            if (stop || !step(front))
                return false;
            if (!ok)
                break;
        }
        uint64_t back = end;
        while (back > front) {
            const uint64_t start = std::max(front, (back - 1) / o_.sector * o_.sector);
            const bool ok = sector(start, back, stop);
            back = start;
            if (stop || !step(back))
                return false;
            if (!ok)
                break;
        }
        if (back > front)
            map_.mark(front, back - front, rescue_non_scraped);
        return true;
    }

    // Every sector of the block once.
    bool scrape(const rescue_block_s &b)
    {
        bool stop = false;
        for (uint64_t pos = b.pos; pos < b.pos + b.size;) {
            const uint64_t next = std::min(b.pos + b.size, (pos / o_.sector + 1) * o_.sector);
            sector(pos, b.pos + b.size, stop);
            pos = next;
            if (stop || !step(pos))
                return false;
        }
        return true;
    }

    const source_c &in_;
    int out_;
    rescue_map_c &map_;
    rescue_options_s o_;
    const std::function<bool(const rescue_map_c &)> &tick_;
    uint64_t end_;
    std::vector<uint8_t> buffer_;
    int result_ = 0;
};

} // namespace

int rescue_copy(const source_c &in, int out_fd, rescue_map_c &map, const rescue_options_s &options,
                const std::function<bool(const rescue_map_c &)> &tick)
{
    rescue_options_s o = options;
    if (o.sector == 0)
        o.sector = 512;
    if (o.cluster < o.sector || o.cluster % o.sector)
        o.cluster = std::max<uint64_t>(o.sector, o.cluster / o.sector * o.sector);
    return rescuer_c(in, out_fd, map, o, tick).run();
}
