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

void recovery_file_c::prepare(output_dir_c &&destination, const QList<recovery_item_s> &items,
                              const QHash<int64_t, QString> &paths)
{
    folder_ = std::move(destination);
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
    renamed_files_.clear();
}

void recovery_file_c::run()
{
    // Files are made durable in batches; one that fails then is taken back from what it was
    // counted as when it was written.
    output_batch_c batch;
    struct counted_s {
        std::atomic<int> *count = nullptr;
        QList<partial_file_s> *partial = nullptr;
        QList<noted_file_s> *noted = nullptr;
        QString name;
    };
    QHash<int64_t, counted_s> waiting;
    const auto take_back = [&] {
        for (const output_batch_c::failure_s &f : batch.take_failures()) {
            const counted_s c = waiting.value(f.tag);
            if (c.count)
                --*c.count;
            if (c.partial)
                c.partial->removeIf([&](const partial_file_s &p) { return p.name == c.name; });
            if (c.noted)
                c.noted->removeIf([&](const noted_file_s &n) { return n.name == c.name; });
            failed_files_.append({c.count ? c.name : QString::fromLocal8Bit(f.path), output_error_text(f.error)});
            ++failed_;
        }
        if (batch.waiting() == 0)
            waiting.clear();
    };
    for (const recovery_item_s &item : std::as_const(items_)) {
        if (stop_)
            break;
        // Made below the folder opened and judged when the user said yes, never by its path.
        const QString below = paths_.value(item.file_id);
        const QString relative = below.isEmpty() ? recovery_window_c::output_path(item) : below;
        bad_read_watch_c unreadable;
        recovery_output_c out(folder_, relative, {false, &stop_});
        out.set_batch(&batch, item.file_id);
        // The file's own time, as its entry gave it (an engine that knows better sets its own).
        if (item.date1 > 0)
            out.set_modified_time(item.date1);
        int result = page_->write_item(item, out);
        // Zeros where every byte was: that is no recovered file.
        if ((result == 0 || result == recover_partial) && unreadable.hit() && out.all_zero()) {
            out.set_error(QStringLiteral("none of its data could be read"));
            result = -1;
        }
        result = out.finish(result);
        if (out.stopped())
            break; // the file in progress was dropped, not counted
        const QString name = QFileInfo(out.final_path().isEmpty() ? out.destination() : out.final_path()).fileName();
        if (result == 0 && unreadable.hit())
            result = recover_partial; // zeros stand where sectors could not be read
        if ((result == 0 || result == recover_partial) && out.name_changed())
            renamed_files_.append({relative, QFileInfo(out.final_path()).fileName()});
        if (result == 0 && item.condition == condition_overwritten) {
            overwritten_files_.append({name, {}});
            ++overwritten_;
            waiting.insert(item.file_id, {&overwritten_, nullptr, &overwritten_files_, name});
        } else if (result == 0) {
            ++written_;
            waiting.insert(item.file_id, {&written_, nullptr, nullptr, name});
        } else if (result == recover_partial) {
            partial_files_.append({name, unreadable.ranges()});
            ++partial_;
            waiting.insert(item.file_id, {&partial_, &partial_files_, nullptr, name});
        } else {
            failed_files_.append({name, out.error_text()});
            ++failed_;
        }
        take_back();
    }
    batch.flush();
    take_back();
}
