#pragma once
// Reads that survive bad sectors. A failing read is tried again a bounded number of times, then
// split in halves down to single sectors; sectors that still fail are filled with zeros and noted
// in the bad-sector record, and the read succeeds. Sectors already known bad are not read again,
// so a dying drive is not worn by every pass over the same area.

#include "platform/source.h"

#include <memory>

class careful_source_c final : public source_c {
public:
    // retries: further attempts at a failing whole read and at a failing single sector.
    explicit careful_source_c(std::unique_ptr<source_c> inner, int retries = 2);

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    uint64_t size() const override { return inner_->size(); }
    QString description() const override { return inner_->description(); }
    int native_fd() const override { return inner_->native_fd(); }

private:
    int64_t attempt(uint64_t pos, uint8_t *buf, size_t len, int tries) const;
    // Reads an area with no known bad sector in it.
    void fresh(uint64_t pos, uint8_t *buf, size_t len) const;
    void split(uint64_t pos, uint8_t *buf, size_t len) const;
    // Zeros in place of the sector that holds [pos, pos + len), noted as unreadable.
    void give_up(uint64_t pos, uint8_t *buf, size_t len) const;

    std::unique_ptr<source_c> inner_;
    int retries_ = 2;
};
