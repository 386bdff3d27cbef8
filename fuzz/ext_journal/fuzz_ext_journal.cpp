// A JBD2 journal of N blocks from the input: the block size is the one its superblock names
// (1 KiB when that is not one we take), N the whole blocks the input holds. The walk, the copies
// of every logged block and the bytes of the newest copy of each, as the ext engine reads them.

#include "engines/ext/ext_journal.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t block_size = 1024;
    if (size >= 16) {
        const uint32_t named = uint32_t(data[12]) << 24 | uint32_t(data[13]) << 16 | uint32_t(data[14]) << 8 | data[15];
        if (named == 2048 || named == 4096)
            block_size = named;
    }
    const uint64_t blocks = size / block_size;
    ext_journal_c journal;
    const int rc = journal.open(block_size, blocks, [&](uint64_t index, uint8_t *buffer) {
        if (index >= blocks)
            return -1;
        std::memcpy(buffer, data + index * block_size, block_size);
        return 0;
    });
    if (rc < 0)
        return 0;
    std::vector<uint8_t> buffer(block_size);
    for (const auto &[fs_block, copies] : journal.all()) {
        const auto *listed = journal.copies_of(fs_block);
        if (!listed || listed->empty())
            __builtin_trap();
        for (size_t i = 1; i < copies.size(); ++i)
            if (journal.newer(copies[i].sequence, copies[i - 1].sequence))
                __builtin_trap(); // newest first
        if (journal.read_copy(copies.front(), buffer.data()) < 0)
            __builtin_trap();
    }
    return 0;
}
