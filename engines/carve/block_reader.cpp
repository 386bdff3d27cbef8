#include "engines/carve/block_reader.h"

#include "platform/source.h"

#include <algorithm>
#include <cstring>

block_reader_c::block_reader_c(const source_c &source, size_t block_size, int count, int readers)
    : source_(source), block_size_(block_size), blocks_(size_t(std::max(count, std::max(readers, 1) + 1)))
{
    for (read_block_s &b : blocks_) {
        b.data = std::make_unique_for_overwrite<uint8_t[]>(block_size_);
        free_.push_back(&b);
    }
    for (int i = 0; i < std::max(readers, 1); ++i)
        threads_.emplace_back([this] { read_loop(); });
}

block_reader_c::~block_reader_c()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void block_reader_c::fill(read_block_s &block)
{
    // The source reads past bad sectors itself (zeros in their place, recorded once): the block is
    // read in one request, so a damaged area costs the few reads that find its edges, not a
    // read per piece. A source that fails anyway leaves zeros.
    const int64_t got = source_.read_at(block.pos, block.data.get(), block.len);
    const size_t good = got > 0 ? std::min(size_t(got), block.len) : 0;
    if (good < block.len)
        std::memset(block.data.get() + good, 0, block.len - good);
}

void block_reader_c::read_loop()
{
    const uint64_t size = source_.size();
    for (;;) {
        read_block_s *block = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return quit_ || done_ || !free_.empty(); });
            if (quit_ || done_)
                return;
            const uint64_t pos = std::max(read_pos_, skip_to_);
            if (pos >= size) {
                done_ = true;
                changed_.notify_all();
                return;
            }
            block = free_.front();
            free_.pop_front();
            block->pos = pos;
            block->len = size_t(std::min<uint64_t>(block_size_, size - pos));
            block->filled = false;
            read_pos_ = pos + block->len;
            // Queued now, in the order of the disk, so that a block read faster by another
            // thread waits behind this one.
            ready_.push_back(block);
        }
        fill(*block);
        {
            std::lock_guard<std::mutex> guard(lock_);
            block->filled = true;
        }
        changed_.notify_all();
    }
}

read_block_s *block_reader_c::next(uint64_t from)
{
    std::unique_lock<std::mutex> guard(lock_);
    skip_to_ = std::max(skip_to_, from);
    for (;;) {
        changed_.wait(guard, [this] { return ready_.empty() ? done_ : ready_.front()->filled; });
        if (ready_.empty())
            return nullptr;
        read_block_s *block = ready_.front();
        ready_.pop_front();
        if (block->pos + block->len > from)
            return block;
        free_.push_back(block);
        changed_.notify_all();
    }
}

void block_reader_c::release(read_block_s *block)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        free_.push_back(block);
    }
    changed_.notify_all();
}
