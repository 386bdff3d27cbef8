#include "engines/ext/ext_journal.h"

int ext_journal_c::open(uint32_t block_size, uint64_t journal_blocks, read_fn read)
{
    block_size_ = block_size;
    journal_blocks_ = journal_blocks;
    read_ = std::move(read);
    map_.clear();
    transactions_ = 0;
    return -1;
}

const std::vector<ext_journal_copy_s> *ext_journal_c::copies_of(uint64_t fs_block) const
{
    auto it = map_.find(fs_block);
    return it == map_.end() ? nullptr : &it->second;
}

int ext_journal_c::read_copy(const ext_journal_copy_s &copy, uint8_t *buffer) const
{
    (void)copy;
    (void)buffer;
    return -1;
}
