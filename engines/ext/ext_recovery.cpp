#include "engines/ext/ext_recovery.h"

// The volume as the scan opened it; filled in by the reader.
struct ext_scan_state_s {
};

ext_recovery_c::ext_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

ext_recovery_c::~ext_recovery_c()
{
    stop_.store(stop_discard);
    wait();
}

void ext_recovery_c::set_volume(const volume_item_s &volume) { volume_item_ = volume; }

void ext_recovery_c::reset()
{
    reset_counters();
    index_.clear();
}

int32_t ext_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    Q_UNUSED(id);
    Q_UNUSED(out);
    return -1;
}

int32_t ext_recovery_c::get_file_path(int64_t id, QString &path)
{
    Q_UNUSED(id);
    Q_UNUSED(path);
    return -1;
}

QList<found_row_s> ext_recovery_c::found_rows() { return {}; }

void ext_recovery_c::scan_source(std::unique_ptr<source_c> source)
{
    source_ = std::move(source);
    open_result_ = -1;
    progress_.store(100.0);
}

void ext_recovery_c::run()
{
    open_result_ = -1;
    progress_.store(100.0);
}
