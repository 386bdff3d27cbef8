#pragma once
// Writes the ticked files into the destination folder on a thread of its own, so the window
// stays responsive. It works on a copy of the ticked items taken when it starts, so the page may
// refill or re-sort its list meanwhile.

#include "engines/copy_plain_file.h"
#include "platform/bad_sectors.h"
#include "platform/output_file.h"
#include "results/recovery_item.h"

#include <QDir>
#include <QHash>
#include <QThread>
#include <atomic>

class recovery_window_c;

// A file written only in part, and the unreadable areas of the medium it covered (empty when the
// engine itself found the file incomplete).
struct partial_file_s {
    QString name;
    QList<byte_range_s> unreadable;
};

// A file written whole from data the scan found taken over by another file, or a file that could
// not be written, with the reason.
struct noted_file_s {
    QString name;
    QString reason; // failed files only
};

class recovery_file_c : public QThread {
    Q_OBJECT
public:
    explicit recovery_file_c(recovery_window_c *page) : page_(page) {}
    ~recovery_file_c() override;

    // Takes the destination (opened and judged), the ticked items, and where below the
    // destination each goes (by file id, "DCIM/100CANON/IMG_0001.JPG"); an item without a path goes
    // to the destination itself. Call only while the thread is not running.
    void prepare(output_dir_c &&destination, const QList<recovery_item_s> &items,
                 const QHash<int64_t, QString> &paths = {});
    // Ends the run after the file in progress.
    void request_stop() { stop_ = true; }

    QDir destination() const { return QDir(QString::fromLocal8Bit(folder_.path())); }
    // Outcome of the last run (valid once it has finished).
    int written() const { return written_; }
    int partial() const { return partial_; }
    int failed() const { return failed_; }
    int overwritten() const { return overwritten_; }
    // Files handled so far and files to handle in this run (read while it runs).
    int done() const { return written_ + partial_ + failed_ + overwritten_; }
    int total() const { return int(items_.size()); }
    // The partially recovered files of the last run, in order (valid once it has finished).
    const QList<partial_file_s> &partial_files() const { return partial_files_; }
    const QList<noted_file_s> &overwritten_files() const { return overwritten_files_; }
    const QList<noted_file_s> &failed_files() const { return failed_files_; }
    // Files written under a name fitted to the destination (its file system refused theirs): the
    // name they wanted and, as reason, the one they have.
    const QList<noted_file_s> &renamed_files() const { return renamed_files_; }

protected:
    void run() override;

private:
    recovery_window_c *page_;
    output_dir_c folder_;
    QList<recovery_item_s> items_;
    QHash<int64_t, QString> paths_;
    std::atomic<bool> stop_{false};
    std::atomic<int> written_{0};
    std::atomic<int> partial_{0};
    std::atomic<int> failed_{0};
    std::atomic<int> overwritten_{0};
    QList<partial_file_s> partial_files_;
    QList<noted_file_s> overwritten_files_;
    QList<noted_file_s> failed_files_;
    QList<noted_file_s> renamed_files_;
};

