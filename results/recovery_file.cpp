#include "results/recovery_file.h"

#include "engines/recovery_base.h"
#include "platform/bad_sectors.h"
#include "results/recovery_window.h"

#include <QFile>
#include <QFileInfo>

recovery_file_c::~recovery_file_c()
{
    request_stop();
    wait();
}

void recovery_file_c::prepare(const QDir &destination, const QList<recovery_item_s> &items,
                              const QHash<int64_t, QString> &paths)
{
    destination_ = destination;
    paths_ = paths;
    items_.clear();
    for (const recovery_item_s &item : items)
        if (item.ticked)
            items_.append(item);
    stop_ = false;
    written_ = partial_ = failed_ = overwritten_ = 0;
    partial_files_.clear();
    overwritten_files_.clear();
    failed_files_.clear();
}

void recovery_file_c::run()
{
    for (const recovery_item_s &item : std::as_const(items_)) {
        if (stop_)
            break;
        const QString below = paths_.value(item.file_id);
        const QString path = below.isEmpty() ? recovery_window_c::output_path(destination_, item)
                                             : destination_.filePath(below);
        if (const QString why = recovery_make_folder(QFileInfo(path).path()); !why.isEmpty()) {
            failed_files_.append({below, why});
            ++failed_;
            continue;
        }
        bad_read_watch_c unreadable;
        recovery_output_c out(path, {false, &stop_});
        // The file's own time, as its entry gave it (an engine that knows better sets its own).
        if (item.date1 > 0)
            out.set_modified_time(item.date1);
        int result = out.finish(page_->write_item(item, out));
        if (out.stopped())
            break; // the file in progress was dropped, not counted
        const QString name = QFileInfo(out.final_path().isEmpty() ? out.destination() : out.final_path()).fileName();
        if (result == 0 && unreadable.hit())
            result = recover_partial; // zeros stand where sectors could not be read
        if (result == 0 && item.condition == condition_overwritten) {
            overwritten_files_.append({name, {}});
            ++overwritten_;
        } else if (result == 0) {
            ++written_;
        } else if (result == recover_partial) {
            partial_files_.append({name, unreadable.ranges()});
            ++partial_;
        } else {
            failed_files_.append({name, out.error_text()});
            ++failed_;
        }
    }
}
