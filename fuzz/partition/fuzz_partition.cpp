// The partition search over a drive made of the input, repeated to fill a few reads so that boot
// sectors land at every position, then the repair's plan over the set it chose (logical
// partitions behind extended boot records when there are more than four), with the tables and
// signatures libblkid sees on the drive: every planned write lies inside the drive and touches no
// sector where libblkid finds a signature.

#include "partition/partition_repair.h"
#include "platform/disk_probe.h"
#include "platform/source.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // One buffer for every input: a fresh 300 KiB allocation per input would cost more than the
    // search itself.
    static QByteArray drive;
    const qsizetype length = std::max<qsizetype>(qsizetype(size), 600 * 512);
    drive.resize(length);
    std::memcpy(drive.data(), data, size);
    // Doubling copies of the filled part keep the input's period.
    for (qsizetype filled = qsizetype(size); filled < length;) {
        const qsizetype n = std::min(filled, length - filled);
        std::memcpy(drive.data() + filled, drive.constData(), size_t(n));
        filled += n;
    }
    memory_source_c source(drive);
    partition_repair_c worker;
    // The first 8 bytes, when present, stand for the size the drive record claims.
    uint64_t claimed = static_cast<uint64_t>(drive.size());
    if (size >= 8) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<uint64_t>(data[i]) << (8 * i);
        if (v & 1)
            claimed = v >> 1;
    }
    worker.search_source(source, claimed);
    // Whatever was found, the repair's plan over it: it must refuse or plan writes inside the drive.
    repair_input_s in;
    in.sector0 = drive.left(512);
    in.size_bytes = claimed;
    in.found = chosen_partitions(worker.snapshot());
    in.gpt_state = worker.gpt_state();
    in.gpt = worker.gpt();
    // What libblkid sees only adds refusals, so it is asked only for a plan that would write.
    repair_plan_s plan;
    if (plan_repair(in, plan) != refusal_none)
        return 0;
    disk_label_s label;
    if (platform_probe_disk_label(source, 512, label) == 0)
        in.labels.append(label);
    in.signatures_known = platform_find_disk_signatures(source, 512, in.signatures) == 0;
    plan = repair_plan_s{};
    if (plan_repair(in, plan) != refusal_none)
        return 0;
    for (const repair_write_s &w : plan.writes) {
        if (w.bytes.isEmpty() || w.offset > claimed || uint64_t(w.bytes.size()) > claimed - w.offset)
            __builtin_trap();
        const uint64_t first = w.offset / 512, last = (w.offset + uint64_t(w.bytes.size()) - 1) / 512;
        for (const disk_signature_s &sig : in.signatures)
            if (sig.offset / 512 >= first && sig.offset / 512 <= last)
                __builtin_trap();
    }
    return 0;
}
