#pragma once
// Partition page: runs the partition search on the drive picked on the drive page, shows its
// progress and the partitions found so far, and offers Stop/Start, Repair, Show files (the files
// of a found partition, before any table is written), Undo (an earlier repair of this drive) and
// Back.

#include "disk/drive_item.h"
#include "partition/partition_item.h"
#include "partition/partition_repair.h"
#include "skin/progress_bar.h"

#include <QList>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QListView;
class QPushButton;
class main_window_c;
class partition_model_c;

class partition_window_c : public QWidget {
    Q_OBJECT
public:
    // main_window receives the Back button's click; null leaves Back unconnected.
    explicit partition_window_c(main_window_c *main_window);
    ~partition_window_c() override; // stops and joins a running search

    // Starts a new search on drive from sector 0 with an emptied list (a running one is stopped
    // first). 0 when it started, -1 when drive has no device path.
    int start_search(const drive_item_s &drive);
    // Asks a running search to end; the partitions found so far stay listed.
    void stop_search();
    // Stops the search and waits for its thread (the main window calls it before closing).
    void shutdown();

    // True from a start until the user stops the search or it ends by itself.
    bool searching() const { return searching_; }
    partition_repair_c &worker() { return worker_; }
    partition_model_c *model() const { return current_model; }
    const progress_bar_c &progress_bar() const { return bar; }

    QPushButton *btn_repair = nullptr;
    QListView *lv_volumes = nullptr;
    QPushButton *btn_back = nullptr;
    QPushButton *btn_stop = nullptr;
    QPushButton *btn_files = nullptr;
    QPushButton *btn_undo = nullptr;

    // Picks which of this drive's backups (paths, newest first) the Undo button writes back; empty
    // when the user cancels. Tests answer it; by default a list to choose from.
    std::function<QString(QWidget *parent, const QStringList &backups)> choose_backup;

public slots:
    void on_partition_found();
    void on_thread_finished();
    void on_timer();
    void on_stop_clicked();
    void on_repair_clicked();
    void on_files_clicked();
    void on_undo_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setup_form();
    void show_partitions(const QList<partition_item_s> &found);
    int restart(const drive_item_s &drive);
    // The second question before writing a table from a search that did not reach the drive's
    // end: how much of the drive was searched and how much was not.
    QString incomplete_search_text() const;
    // The box after a write (rc its result): done_key's text or why it failed, then where the
    // overwritten sectors are saved and, with offer_undo, that Undo writes them back.
    void report_write(int rc, const char *done_key, bool offer_undo);
    // The partitions of the set the repair writes: what the search counts as found.
    qsizetype chosen_count() const { return chosen_partitions(worker_.snapshot()).size(); }

    main_window_c *main_window;
    partition_repair_c worker_;
    progress_bar_c bar;
    QTimer timer;
    partition_model_c *current_model = nullptr;
    // The list the current model shows: a title record, then a snapshot of the worker's list.
    std::unique_ptr<QList<partition_item_s>> shown_list;
    bool searching_ = false;
    bool finished_ = false; // the last search ran to its end: the page says so
};

// The repair question as rich text: the question, the drive (its path kept left to right inside a
// right-to-left sentence), what is written and the table's entries as a table in the chosen
// language, laid out from the right for a right-to-left window.
QString repair_question(const QString &drive, const repair_plan_s &plan, Qt::LayoutDirection direction);
