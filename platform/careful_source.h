#pragma once
// Reads that survive bad sectors, at the pace of the drive. A request is read in one piece; when
// that fails, the failure is narrowed down by halving (the pieces that read stay large), the
// first failing sector gets a few more tries (as many as time allows), and the end of its bad
// run is found by probes at doubling distances and a bisection between the last failing and the
// first readable one, so a bad run of n sectors costs about 2 log2(n) reads, not n. The run is
// filled with zeros and noted in the bad-sector record; the rest of the request is read in one
// piece again. Areas already known bad are never read again, so every scan, recovery and preview
// of the same medium passes them without a read. One request gives up after a bounded number
// and time of failed reads in a row, so a drive that stops answering does not hold a scan for
// hours: what is left of it is zeros, noted as unreadable but not recorded (a later read tries
// it again).

#include "platform/source.h"

#include <memory>

class careful_source_c final : public source_c {
public:
    // retries: further tries at the first failing sector of a bad run (while they fail quickly).
    explicit careful_source_c(std::unique_ptr<source_c> inner, int retries = 1);

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    uint64_t size() const override { return inner_->size(); }
    QString description() const override { return inner_->description(); }
    int native_fd() const override { return inner_->native_fd(); }
    QString medium_key() const override { return inner_->medium_key(); }

private:
    struct budget_s; // the failed reads in a row left to one request
    enum class got_e { read, failed, spent };
    // One read of [pos, pos + len) into buf; on a failure *good bytes at pos were read.
    got_e attempt(uint64_t pos, uint8_t *buf, size_t len, size_t *good, budget_s &budget) const;
    // Reads [at, end) of the request at pos (into buf), an area with no known bad sector. Returns
    // end, or where it stopped because the medium recorded a damaged area behind that point.
    uint64_t fresh(uint64_t pos, uint8_t *buf, uint64_t at, uint64_t end, budget_s &budget) const;
    // Zeros in place of [from, to) of the request at pos; recorded as bad when it was tried.
    void give_up(uint64_t pos, uint8_t *buf, uint64_t from, uint64_t to, bool tried) const;

    std::unique_ptr<source_c> inner_;
    int retries_ = 1;
};
