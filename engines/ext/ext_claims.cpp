// Claims: two removed files whose blocks overlap. The one whose last state is older lost those
// blocks to the other.

#include "engines/ext/ext_scan.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lc_ext)

void ext_scan_c::settle_claims()
{
    // Two deleted files whose blocks overlap: the one whose last state is older lost those
    // blocks to the other. (The older file loses data only: a node of its tree was read as it
    // was then.)
    for (const block_claim_loss_s &loss : block_claims_lost(std::move(claims))) {
        if (auto e = index_.find(loss.id); e != index_.end() && !e->is_directory()) {
            // Unsure: two files of one transaction, which cannot both have written the blocks.
            if (loss.sure || e->condition == condition_ok)
                e->condition = loss.sure ? condition_overwritten : condition_doubtful;
            qCDebug(lc_ext, "blocks of %lld taken by a file removed later", (long long)loss.id);
        }
    }
}
