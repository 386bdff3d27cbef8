#pragma once
// Reads a source front to back in large blocks on reading threads of its own, a few blocks ahead
// of the checkers, so that reading overlaps checking and fast sources are read on several cores.
// Blocks are handed out in disk order whichever thread read them. The checker may skip ahead (past
// a carved file); blocks wholly before the skip target are dropped and the readers jump there.
// Memory is fixed: count blocks of block_size bytes. Unreadable pieces are delivered as zeros.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class source_c;

struct read_block_s {
    uint64_t pos = 0;
    size_t len = 0;
    bool filled = false;
    // block_size bytes, not cleared beforehand: every read fills [0, len) (zeros where it failed).
    std::unique_ptr<uint8_t[]> data;
};

class block_reader_c {
public:
    block_reader_c(const source_c &source, size_t block_size, int count, int readers = 1);
    ~block_reader_c();
    block_reader_c(const block_reader_c &) = delete;
    block_reader_c &operator=(const block_reader_c &) = delete;

    // The block that holds position from (or the first one after it); null at the end.
    read_block_s *next(uint64_t from);
    void release(read_block_s *block);

private:
    void read_loop();
    void fill(read_block_s &block);

    const source_c &source_;
    const size_t block_size_;
    std::vector<read_block_s> blocks_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<read_block_s *> free_;
    std::deque<read_block_s *> ready_; // in disk order, some still being filled
    uint64_t read_pos_ = 0;
    uint64_t skip_to_ = 0;
    bool done_ = false;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
