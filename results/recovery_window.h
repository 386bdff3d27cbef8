#pragma once
// The results page: runs one scan at a time, shows its progress, then the directory tree, the
// preview and the file table; recovers ticked files; saves and loads deep-scan results.

#include "disk/volume_item.h"
#include "platform/write_guard.h"
#include "engines/recovery_output.h"
#include "results/engine_set.h"
#include "results/item_filter.h"
#include "results/page_dialogs.h"
#include "skin/progress_bar.h"
#include "results/recovery_item.h"
#include "results/scan_clock.h"
#include "ui_recovery_form.h"

#include <QDir>
#include <QImage>
#include <QModelIndex>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class MyHeaderView;
class TreeNode;
class filter_bar_c;
class MyQTableView;
class QLabel;
class QPushButton;
class QMovie;
class TreeModel;
class preview_reader_c;
class recovery_file_c;
class recovery_model_c;

// A handle between two areas: dragged, it reports how far (moved returns how much of it was
// taken, which may be less at a limit); released, it reports 0 with done set.
class drag_handle_c : public QWidget {
public:
    drag_handle_c(QWidget *parent, std::function<int(int dx, bool done)> moved);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<int(int, bool)> moved_;
    int last_x_ = 0;
};

// The name a scan is saved under: the chosen one, with ".sav" added when it has no extension
// (the open dialog lists only .sav files).
QString scan_file_name(const QString &chosen);

// True from the start of an engine thread until the page has handled its finished().
extern bool scan_running;

class output_dir_c;

class recovery_window_c : public QWidget, public Ui_RecoveryForm {
    Q_OBJECT
public:
    // engines: the page's engines for its whole life (the program's own by default).
    explicit recovery_window_c(QWidget *main_window, std::unique_ptr<engine_set_c> engines = {});
    ~recovery_window_c() override;

    int begin_scan(const volume_item_s &volume, int deep);
    void abort_scan();
    void reset_page();
    int load_scan_file();
    // Stops and joins the engine and recovery threads; the main window calls it on close.
    void shutdown();

    // Reads at most limit bytes of a found file into bytes, writing nothing anywhere: the
    // preview's read, on the preview thread. 0, -2 partial, -1 failed; 0 also when the limit cut
    // the file short.
    int read_head(const recovery_item_s &item, QByteArray &bytes, uint64_t limit);
    // Writes item through out (its name and checks are out's): the recovery worker's step.
    int write_item(const recovery_item_s &item, recovery_output_c &out);
    // Where a found file goes in folder: its name made safe.
    // Where an item without a path of its own is written: its name, below the recovery folder.
    static QString output_path(const recovery_item_s &item);
    // Where below the chosen folder each ticked file goes, by file id.
    QHash<int64_t, QString> output_paths();

    void clear_tree();
    void clear_table();
    void show_scan_buttons();
    int restart_scan();
    // Carries a stopped deep scan on (after Stop, or loaded from a stopped scan's file): what it
    // found before the place it can be taken up from stays, the rest is scanned. 0 started.
    int continue_scan();
    // The next deep scans keep to the free space of the volume's file system (where it is known).
    void set_free_only(bool on) { free_only_ = on; }
    // Whether the results are those of a deep scan stopped before its end that can be carried on.
    bool can_continue() const;
    // A paused deep scan whose thread has stopped adding results: they are shown, browsed and
    // may be saved until the scan goes on.
    bool browsing_paused() const { return browsing_paused_; }
    QPushButton *continue_button() const { return btn_continue_; }

    // Paints the preview read for the shown item: its picture, or its first bytes as text.
    void paint_preview(QPainter &painter);
    void paint_image_preview(QPainter &painter, const QImage &image);
    // Draws text into the preview area, whole lines only.
    void paint_preview_lines(QPainter &painter, const QString &text);
    QRect preview_rect() const;
    // The preview's share of a page h pixels high: less on a small screen (an 800 x 600 window),
    // so that the table keeps six rows in view.
    static double preview_share(int h) { return h < 560 ? 0.25 : 0.4; }
    static int preview_height(int h) { return int((h - 143) * preview_share(h)); }

    // The user's answers; tests replace them.
    page_dialogs_s dialogs;

    // Read by tests and the main window.
    const QLabel *no_match_label() const { return no_match_; }
    int tree_width() const { return tree_width_; }
    QWidget *tree_splitter() const { return splitter_; }
    MyQTableView *table_view() const { return table_view_; }
    MyHeaderView *header_view() const { return header_view_; }
    filter_bar_c *filter_bar() const { return filter_bar_; }
    TreeModel *tree_model() const { return tree_model_; }
    recovery_model_c *table_model() const { return table_model_; }
    const QList<recovery_item_s> &items() const { return items_; }
    recovery_base_c *current_engine() const { return current_engine_; }
    engine_set_c &engines() { return *engines_; }
    int engine_kind() const { return engine_kind_; }
    int deep_scan() const { return deep_scan_; }
    bool preview_ready() const { return preview_ready_; }
    // A preview is being read (the area says so); the window keeps answering meanwhile.
    bool preview_busy() const;
    // The ticked files of the whole scan, by file id, whichever folder or filter is shown.
    const QSet<int64_t> &ticked_ids() const { return ticked_ids_; }
    // Every file the scan found, each with its folder; empty while a scan runs.
    const QList<recovery_item_s> &catalogue() const { return catalogue_; }
    // The table lists the filter's matches below the chosen folder instead of one folder.
    bool flat_view() const { return flat_view_; }
    // Ticks (or clears) the files at and below a tree folder, as its box does.
    void tick_folder(const TreeNode *node, bool ticked);
    // Asks before throwing the results or a running scan away (leaving the page, Escape,
    // quitting): true when there is nothing to lose or the user answered Yes (No is the default).
    // running_key is the question while a scan or a recovery runs; parent owns the box.
    // Where the results can go to a scan file the box offers Save too: saved, the answer is true.
    bool may_discard_results(const char *running_key, QWidget *parent);
    // Saves the deep scan's results into a file the user chooses: 0 when saved.
    int save_results();
    // Shown in the preview area instead of a preview ("too large to preview").
    const QString &preview_message() const { return preview_message_; }
    const recovery_item_s &preview_item() const { return preview_item_; }
    // The text a text preview shows (the file's head).
    const QString &preview_shown_text() const { return preview_text_; }
    double progress_value() const { return progress_.value; }
    bool timer_active() const { return timer_.isActive(); }
    recovery_file_c *recovery_worker() const { return recovery_worker_.get(); }
    const volume_item_s &scan_volume() const { return scan_volume_; }
    bool nothing_found() const { return nothing_found_; }
    // The status line under the progress bar ("Entries read: 12", "Scanned: 30.00G").
    QString status_text() const;
    // What the page shows: "Quick scan: disk.img (FAT32)", "Deep scan: USB - /dev/sdb1 (exFAT)";
    // empty before the first scan.
    QString heading_text() const;
    // While a scan runs: its time so far and, at its pace, the time left.
    QString time_text() const;
    // "Unreadable sectors: 16" at the strip's right end; empty when none are known (or the
    // results come from a scan file).
    QString unreadable_text() const;
    // Sectors of the scanned volume known to be unreadable (met by this scan or an earlier one).
    uint64_t unreadable_sectors() const;

public slots:
    void on_timer();
    void on_thread_finished();
    void on_tree_clicked(const QModelIndex &index);
    void on_list_clicked(const QModelIndex &index);
    void on_recovery_clicked();
    void on_stop_clicked();
    void on_pause_clicked();
    void on_continue_clicked();
    void on_save_result_clicked();
    void on_check_all(bool value);
    void on_sort_column(int column);
    void on_recovery_finished();
    void on_filter_changed();
    // The keyboard's current row in the table: previewed, not ticked.
    void on_list_current(const QModelIndex &index);
    // Space on a table row: flips its tick.
    void on_list_tick(const QModelIndex &index);
    void on_preview_read();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether path (a recovery folder or a scan file) may be written for the scanned volume; when
    // it lies on that volume the box key says so (with %1 the path, %2 what it lies on, %3 the
    // volume) and false is returned.
    bool folder_allowed(const QString &path, guard_role_e role, const char *key);
    // Opens (making it where missing) an output folder, judged as a handle; asks before writing
    // where nothing shows what holds it. False when refused (the user was told) or declined.
    bool open_output_folder(const QString &path, guard_role_e role, const char *key, output_dir_c &out);
    // The question leaving the results would need now: running_key while a scan or a recovery
    // runs, the one about discarding results when there are some, else none.
    const char *discard_question(const char *running_key) const;
    // After a scan, the keyboard goes on in its results (not on Start, where Enter would scan again).
    void focus_results();
    void setup_table();
    void setup_columns();
    void setup_tree();
    void connect_signals();
    void replace_table_model();
    // Sorts the table as the header shows (by name, ascending, until a title is pressed).
    void apply_sort();
    // The files of a tree node from the engine's index, and from the page's catalogue (those of
    // them the filter lets through).
    QList<recovery_item_s> node_items(const TreeNode *node);
    QList<recovery_item_s> shown_items(const TreeNode *node) const;
    // Gathers every file of a freshly built tree into the catalogue, each with its folder.
    void fill_catalogue(const TreeModel &model);
    // Shows the files of node in the table: its own, or with a filter the matches below it.
    void show_node(const TreeNode *node);
    // Brings the rows' ticks, the header box and the folders' boxes in line with ticked_ids_.
    void refresh_ticks();
    void start_preview(const recovery_item_s &item);
    // Waits for a preview read to end; the engine's index must outlive it.
    void stop_preview();
    void set_tree_model(TreeModel *model);
    bool build_tree();
    // The end of a scan (or of a load): show the results, or offer a deep scan.
    void finish_scan();
    recovery_base_c *choose_engine(const volume_item_s &volume);
    // carry_on: the engine keeps its results and goes on from where its scan stopped.
    void start_engine(bool carry_on = false);
    // While a deep scan runs: the tree lists each kind with the files found so far.
    void show_live_tree();
    // A pause was confirmed by the engine: its results so far are shown as after a scan.
    void enter_paused_browse();
    // The scan goes on (or is stopped) after a pause: the page lets go of what it read.
    void leave_paused_browse();
    // The results may be read now: no scan runs, or a deep scan waits on a confirmed pause.
    bool results_settled() const { return !scan_running || browsing_paused_; }
    void update_continue_button();
    // Lets go of the scanned volume's handle: this page's, and the engine's at its next reset.
    void release_drives();
    void paint_status(QPainter &painter);
    // Where the column of preview, filters and table begins.
    int right_x() const { return tree_width_ + 19; }

    QWidget *main_window_;
    static constexpr int min_tree_width = 120;
    int tree_width_ = 193;
    drag_handle_c *splitter_ = nullptr;
    int deep_scan_ = 0;
    volume_item_s scan_volume_;
    // Where the scanned volume lies, as the bad-sector record names it: its drive (empty when
    // unknown) and, for a real partition, the partition's own node.
    QString scan_medium_;
    QString scan_partition_;
    uint64_t scan_offset_ = 0;
    uint64_t scan_length_ = 0;
    std::unique_ptr<engine_set_c> engines_;
    recovery_stop_c inert_engine_;
    recovery_base_c *current_engine_ = &inert_engine_;
    MyQTableView *table_view_ = nullptr;
    TreeModel *tree_model_ = nullptr;
    recovery_model_c *table_model_ = nullptr;
    QList<recovery_item_s> items_;
    // The whole result, one entry per file, and for each tree payload its files' positions there.
    QList<recovery_item_s> catalogue_;
    QHash<const void *, QList<qsizetype>> folder_files_;
    QSet<int64_t> ticked_ids_;
    bool flat_view_ = false;
    const void *unfiltered_payload_ = nullptr; // the folder shown before a filter was set
    item_filter_s shown_filter_;                // the filter the tree and table were built with
    QLabel *no_match_ = nullptr;                // "No files match the filter." over the table
    recovery_item_s preview_item_;
    QImage preview_image_;
    QString preview_text_;
    bool preview_picture_ = false;
    int preview_serial_ = 0; // the preview being read; 0 when none
    std::unique_ptr<preview_reader_c> preview_reader_;
    progress_bar_c progress_;
    QTimer timer_;
    scan_clock_c scan_clock_;
    int engine_kind_ = 0; // 0 FAT, 1 NTFS, 2 deep scan, 3 exFAT, 4 ext
    MyHeaderView *header_view_ = nullptr;
    filter_bar_c *filter_bar_ = nullptr;
    QMovie *animation_ = nullptr;
    bool preview_ready_ = false;
    QString preview_message_;
    bool loaded_ = false;        // the results come from a scan file, not from a scan
    bool nothing_found_ = false; // the last scan (or load) ended with an empty result
    bool discard_pending_ = false; // the running scan was abandoned: its end shows nothing
    bool browsing_paused_ = false;
    bool free_only_ = false;
    QList<QPair<QByteArray, int64_t>> live_counts_; // the counts the live tree shows
    int live_ticks_ = 0;                            // timer ticks since the live tree was refreshed
    double progress_base_ = -1.0; // the progress a scan (carried on) began at; -1 until read
    QPushButton *btn_continue_ = nullptr;
    std::unique_ptr<recovery_file_c> recovery_worker_;
};
