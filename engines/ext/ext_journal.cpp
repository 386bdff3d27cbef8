#include "engines/ext/ext_journal.h"

#include "engines/ext/ext_journal_layout.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

// The walk visits every block of the log area once, in position order, and notes what each one
// is: a journal header block (descriptor, commit, revoke or a stray superblock) or a block that
// may hold a logged copy. Descriptors claim the blocks that follow them (wrapping at the end of
// the area). A logged copy never starts with the journal magic (the journal escapes it), so a
// claimed block that holds a header is not a copy. Where two descriptors claim the same block, as
// after the log restarted at its first block and overwrote part of an older transaction, the
// newer transaction wrote it last and owns it.

struct ext_journal_c::descriptor_s {
    uint64_t position = 0;
    uint32_t sequence = 0;
    bool checksum_ok = true;
};

struct ext_journal_c::tag_s {
    uint64_t fs_block = 0;
    uint64_t position = 0; // the journal block holding the copy
    uint32_t checksum = 0;
    uint32_t descriptor = 0;
    bool escaped = false;
    bool data_ok = true; // the block matches the tag's checksum (true without checksums)
    bool checked = false; // data_ok was found while the walk passed the block
};

namespace {

enum block_kind_e : uint8_t { kind_plain = 0, kind_header = 1, kind_unreadable = 2 };

struct commit_s {
    bool good = false; // a commit block whose checksum matches (or a journal without them)
    int64_t time = 0;
};

constexpr uint32_t no_owner = UINT32_MAX;
// Distinct blocks named by revoke records: real journals hold a few thousand.
constexpr size_t max_revoked = size_t(1) << 22;

// tid_gt: a is later than b, 32-bit sequences that wrap.
bool sequence_after(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

} // namespace

struct ext_journal_c::walk_s {
    std::vector<uint8_t> kind; // by position - first_
    std::vector<descriptor_s> descriptors;
    std::vector<tag_s> tags;
    size_t tag_budget = 0;
    // The tags claiming each block the walk has not reached yet, as lists through next_claim, so
    // that a copy's checksum is checked with the one read of the walk.
    std::vector<uint32_t> first_claim; // by position - first_
    std::vector<uint32_t> next_claim;  // by tag
    std::unordered_map<uint32_t, commit_s> commits;
    std::unordered_map<uint64_t, uint32_t> revoked; // block -> the latest transaction revoking it
    std::unordered_set<uint32_t> sequences;
};

bool ext_journal_c::csum_v2_or_v3() const
{
    return (incompat_ & (jbd_incompat_csum_v2 | jbd_incompat_csum_v3)) != 0;
}

bool ext_journal_c::has_checksums() const { return csum_v2_or_v3(); }

uint32_t ext_journal_c::tag_bytes() const
{
    if (incompat_ & jbd_incompat_csum_v3)
        return 16;
    uint32_t bytes = 8;
    if (incompat_ & jbd_incompat_csum_v2)
        bytes += 2;
    if (incompat_ & jbd_incompat_64bit)
        bytes += 4;
    return bytes;
}

uint64_t ext_journal_c::advance(uint64_t position, uint64_t steps) const
{
    const uint64_t area = end_ - first_;
    return first_ + (position - first_ + steps % area) % area;
}

bool ext_journal_c::tail_checksum_ok(const std::vector<uint8_t> &block, int offset) const
{
    if (!csum_v2_or_v3())
        return true;
    static const uint8_t zero[4] = {};
    const uint32_t stored = jbd_be32(block.data() + offset);
    uint32_t crc = jbd_crc32c(csum_seed_, block.data(), size_t(offset));
    crc = jbd_crc32c(crc, zero, 4);
    crc = jbd_crc32c(crc, block.data() + offset + 4, block.size() - size_t(offset) - 4);
    return crc == stored;
}

int ext_journal_c::read_superblock(std::vector<uint8_t> &block, uint64_t journal_blocks)
{
    if (read_(0, block.data()) < 0 || jbd_be32(block.data() + jbd_h_magic) != jbd_magic)
        return -1;
    const uint32_t type = jbd_be32(block.data() + jbd_h_blocktype);
    if (type != jbd_superblock_v1 && type != jbd_superblock_v2)
        return -1;
    if (jbd_be32(block.data() + jbd_sb_blocksize) != block_size_)
        return -1;
    uint64_t end = std::min<uint64_t>(jbd_be32(block.data() + jbd_sb_maxlen), journal_blocks);
    first_ = jbd_be32(block.data() + jbd_sb_first);
    sequence_ = jbd_be32(block.data() + jbd_sb_sequence);
    start_ = jbd_be32(block.data() + jbd_sb_start);
    if (type == jbd_superblock_v2) {
        incompat_ = jbd_be32(block.data() + jbd_sb_incompat);
        if (incompat_ & jbd_incompat_fast_commit) {
            // The fast-commit area sits at the end of the journal and is not part of the log.
            uint32_t fc = jbd_be32(block.data() + jbd_sb_num_fc_blocks);
            if (fc == 0)
                fc = jbd_default_fc_blocks;
            end = end > fc ? end - fc : 0;
        }
        csum_seed_ = jbd_crc32c(~0u, block.data() + jbd_sb_uuid, 16);
        if (csum_v2_or_v3()) {
            const uint32_t stored = jbd_be32(block.data() + jbd_sb_checksum);
            std::vector<uint8_t> copy(block.begin(), block.begin() + jbd_sb_bytes);
            std::memset(copy.data() + jbd_sb_checksum, 0, 4);
            superblock_checksum_ok_ = jbd_crc32c(~0u, copy.data(), copy.size()) == stored;
        }
    }
    // The log needs its first block past the superblock and room for a descriptor and a copy.
    if (first_ < 1 || end < first_ + 2)
        return -1;
    end_ = std::min(end, first_ + max_area_blocks);
    return 0;
}

void ext_journal_c::parse_descriptor(walk_s &walk, uint64_t position, uint32_t sequence,
                                     const std::vector<uint8_t> &block)
{
    const uint32_t index = uint32_t(walk.descriptors.size());
    walk.descriptors.push_back({position, sequence, tail_checksum_ok(block, int(block_size_) - jbd_tail_bytes)});
    const size_t limit = block_size_ - (csum_v2_or_v3() ? jbd_tail_bytes : 0);
    const size_t bytes = tag_bytes();
    const bool wide = incompat_ & jbd_incompat_64bit;
    const bool v3 = incompat_ & jbd_incompat_csum_v3;
    // A descriptor's copies follow it; it cannot claim more blocks than the rest of the area.
    const uint64_t most = end_ - first_ - 1;
    uint64_t count = 0;
    for (size_t off = jbd_header_bytes; off + bytes <= limit && count < most && walk.tags.size() < walk.tag_budget;) {
        const uint8_t *t = block.data() + off;
        const uint16_t flags = jbd_be16(t + jbd_tag_flags16);
        tag_s tag;
        tag.fs_block = jbd_be32(t + jbd_tag_blocknr);
        if (wide)
            tag.fs_block |= uint64_t(jbd_be32(t + jbd_tag_blocknr_high)) << 32;
        tag.checksum = v3 ? jbd_be32(t + jbd_tag3_checksum) : jbd_be16(t + jbd_tag2_checksum);
        tag.descriptor = index;
        tag.escaped = flags & jbd_flag_escape;
        tag.position = advance(position, ++count);
        if (tag.position > position) {
            uint32_t &head = walk.first_claim[tag.position - first_];
            walk.next_claim.resize(walk.tags.size() + 1, no_owner);
            walk.next_claim[walk.tags.size()] = head;
            head = uint32_t(walk.tags.size());
        }
        walk.tags.push_back(tag);
        off += bytes;
        if (!(flags & jbd_flag_same_uuid))
            off += jbd_tag_uuid_bytes;
        if (flags & jbd_flag_last_tag)
            break;
    }
}

void ext_journal_c::parse_revoke(walk_s &walk, uint32_t sequence, const std::vector<uint8_t> &block)
{
    if (!tail_checksum_ok(block, int(block_size_) - jbd_tail_bytes))
        return; // a torn or foreign revoke block names nothing we can trust
    const uint32_t used = jbd_be32(block.data() + jbd_revoke_count);
    const size_t limit = std::min<size_t>(used, block_size_ - (csum_v2_or_v3() ? jbd_tail_bytes : 0));
    const size_t record = (incompat_ & jbd_incompat_64bit) ? 8 : 4;
    for (size_t off = jbd_revoke_header_bytes; off + record <= limit; off += record) {
        const uint64_t fs_block = record == 8 ? jbd_be64(block.data() + off) : jbd_be32(block.data() + off);
        auto it = walk.revoked.find(fs_block);
        if (it == walk.revoked.end()) {
            if (walk.revoked.size() < max_revoked)
                walk.revoked.emplace(fs_block, sequence);
        } else if (sequence_after(sequence, it->second)) {
            it->second = sequence;
        }
    }
}

void ext_journal_c::scan_block(walk_s &walk, uint64_t position, std::vector<uint8_t> &block)
{
    uint8_t &kind = walk.kind[position - first_];
    if (read_(position, block.data()) < 0) {
        kind = kind_unreadable;
        return;
    }
    if (jbd_be32(block.data() + jbd_h_magic) != jbd_magic) {
        if (csum_v2_or_v3())
            for (uint32_t t = walk.first_claim[position - first_]; t != no_owner; t = walk.next_claim[t])
                check_copy(walk, walk.tags[t], block);
        return;
    }
    kind = kind_header;
    const uint32_t type = jbd_be32(block.data() + jbd_h_blocktype);
    const uint32_t sequence = jbd_be32(block.data() + jbd_h_sequence);
    if (type == jbd_descriptor_block) {
        walk.sequences.insert(sequence);
        parse_descriptor(walk, position, sequence, block);
    } else if (type == jbd_commit_block) {
        walk.sequences.insert(sequence);
        bool good = true;
        if (csum_v2_or_v3()) {
            const uint32_t stored = jbd_be32(block.data() + jbd_commit_checksum);
            std::memset(block.data() + jbd_commit_checksum, 0, 4);
            good = jbd_crc32c(csum_seed_, block.data(), block.size()) == stored;
        }
        commit_s &commit = walk.commits[sequence];
        if (good || !commit.good) {
            commit.good = commit.good || good;
            commit.time = int64_t(jbd_be64(block.data() + jbd_commit_sec) & INT64_MAX);
        }
    } else if (type == jbd_revoke_block) {
        walk.sequences.insert(sequence);
        parse_revoke(walk, sequence, block);
    }
}

// A copy's checksum covers its transaction's sequence and the block as logged.
void ext_journal_c::check_copy(const walk_s &walk, tag_s &tag, const std::vector<uint8_t> &block) const
{
    uint8_t be_sequence[4];
    jbd_put_be32(be_sequence, walk.descriptors[tag.descriptor].sequence);
    const uint32_t crc = jbd_crc32c(jbd_crc32c(csum_seed_, be_sequence, 4), block.data(), block.size());
    tag.data_ok = ((incompat_ & jbd_incompat_csum_v3) ? crc : crc & 0xFFFF) == tag.checksum;
    tag.checked = true;
}

// Each claimed block goes to one tag: header and unreadable blocks to none; where several
// transactions claim a block, the one whose checksum the block matches (where the journal has
// them), else the newest, which wrote it last. Every claim costs one read at most, and claims are
// bounded by the tag budget.
std::vector<uint32_t> ext_journal_c::choose_owners(walk_s &walk, std::vector<uint8_t> &block) const
{
    std::vector<uint32_t> owner(end_ - first_, no_owner);
    const bool summed = csum_v2_or_v3();
    for (uint32_t i = 0; i < walk.tags.size(); ++i) {
        tag_s &tag = walk.tags[i];
        const uint64_t slot = tag.position - first_;
        if (walk.kind[slot] != kind_plain)
            continue;
        const uint32_t sequence = walk.descriptors[tag.descriptor].sequence;
        if (summed && !tag.checked) { // a block claimed from further on in the area (wrapped)
            if (read_(tag.position, block.data()) < 0)
                continue;
            check_copy(walk, tag, block);
        }
        uint32_t &held = owner[slot];
        if (held == no_owner) {
            held = i;
            continue;
        }
        const tag_s &other = walk.tags[held];
        if (tag.data_ok != other.data_ok ? tag.data_ok : newer(sequence, walk.descriptors[other.descriptor].sequence))
            held = i;
    }
    return owner;
}

void ext_journal_c::build_map(walk_s &walk, std::vector<uint8_t> &block)
{
    // The newest transaction: the one furthest ahead of the superblock's sequence.
    bool any = false;
    for (uint32_t s : walk.sequences)
        if (!any || int32_t(s - sequence_) > int32_t(newest_ - sequence_)) {
            newest_ = s;
            any = true;
        }
    transactions_ = walk.sequences.size();

    const std::vector<uint32_t> owner = choose_owners(walk, block);
    for (uint64_t slot = 0; slot < owner.size(); ++slot) {
        if (owner[slot] == no_owner)
            continue;
        const tag_s &tag = walk.tags[owner[slot]];
        const descriptor_s &descriptor = walk.descriptors[tag.descriptor];
        ext_journal_copy_s copy;
        copy.journal_block = tag.position;
        copy.sequence = descriptor.sequence;
        copy.escaped = tag.escaped;
        copy.checksum_ok = descriptor.checksum_ok && tag.data_ok;
        if (auto c = walk.commits.find(copy.sequence); c != walk.commits.end()) {
            copy.committed = true;
            copy.commit_time = c->second.time;
            copy.checksum_ok = copy.checksum_ok && c->second.good;
        }
        if (auto r = walk.revoked.find(tag.fs_block); r != walk.revoked.end())
            copy.revoked = !newer(copy.sequence, r->second);
        map_[tag.fs_block].push_back(copy);
    }
    for (auto &[fs_block, copies] : map_)
        std::stable_sort(copies.begin(), copies.end(), [this](const ext_journal_copy_s &a, const ext_journal_copy_s &b) {
            return newer(a.sequence, b.sequence);
        });
}

int ext_journal_c::open(uint32_t block_size, uint64_t journal_blocks, read_fn read)
{
    block_size_ = block_size;
    journal_blocks_ = journal_blocks;
    read_ = std::move(read);
    map_.clear();
    transactions_ = 0;
    first_ = end_ = start_ = 0;
    sequence_ = newest_ = incompat_ = csum_seed_ = 0;
    superblock_checksum_ok_ = true;
    if (!read_ || block_size < jbd_sb_bytes || block_size > 65536 || (block_size & (block_size - 1)) || journal_blocks < 3)
        return -1;
    std::vector<uint8_t> block(block_size);
    if (read_superblock(block, journal_blocks) < 0) {
        first_ = end_ = 0;
        return -1;
    }
    walk_s walk;
    walk.kind.assign(end_ - first_, kind_plain);
    walk.first_claim.assign(end_ - first_, no_owner);
    // Each block of the area holds at most one copy; stale descriptors whose copies were
    // overwritten add claims, never more than a few times the area in a real journal.
    walk.tag_budget = size_t(4 * (end_ - first_) + 1024);
    for (uint64_t position = first_; position < end_; ++position)
        scan_block(walk, position, block);
    walk.first_claim = {};
    walk.next_claim = {};
    build_map(walk, block);
    return 0;
}

const std::vector<ext_journal_copy_s> *ext_journal_c::copies_of(uint64_t fs_block) const
{
    auto it = map_.find(fs_block);
    return it == map_.end() ? nullptr : &it->second;
}

int ext_journal_c::read_copy(const ext_journal_copy_s &copy, uint8_t *buffer) const
{
    if (!read_ || copy.journal_block < first_ || copy.journal_block >= end_)
        return -1;
    if (read_(copy.journal_block, buffer) < 0)
        return -1;
    if (copy.escaped)
        jbd_put_be32(buffer, jbd_magic);
    return 0;
}
