#pragma once
// Reads that survive bad sectors. A failing read is tried again a bounded number of times, then
// split in halves down to single sectors; sectors that still fail are filled with zeros and noted
// in the bad-sector record, and the read succeeds. Sectors already known bad are not read again,
// so a dying drive is not worn by every pass over the same area, and one request gives up after a
// bounded number of failed reads in a row (first with retries, then single reads that look for
// the readable data behind a long bad run), so a drive that stops answering does not hold a scan
// for hours.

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
    struct budget_s; // the failed reads left to one request
    // Up to tries reads while the failures last, then single reads while the probes last; bytes
    // read or -1.
    int64_t attempt(uint64_t pos, uint8_t *buf, size_t len, int tries, budget_s &budget) const;
    // Reads an area with no known bad sector in it.
    void fresh(uint64_t pos, uint8_t *buf, size_t len, budget_s &budget) const;
    void split(uint64_t pos, uint8_t *buf, size_t len, budget_s &budget) const;
    // Zeros in place of the sector that holds [pos, pos + len), noted as unreadable (recorded
    // as bad only when it was tried).
    void give_up(uint64_t pos, uint8_t *buf, size_t len, bool tried) const;

    std::unique_ptr<source_c> inner_;
    int retries_ = 2;
};
