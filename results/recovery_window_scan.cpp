// The scan lifecycle of the results page: start, pause, stop, start again, the end of a scan,
// leaving the page and closing the program.

#include "results/recovery_window.h"

#include "app/translations.h"
#include "disk/volume_enum.h"
#include "platform/drives.h"
#include "results/filter_bar.h"
#include "results/recovery_file.h"
#include "results/table_view.h"
#include "results/tree_build.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"

#include <QApplication>
#include <QMovie>
#include <QPushButton>
#include <QTreeView>

namespace {
// The page's own numbering of its engines.
constexpr int kind_fat = 0;
constexpr int kind_ntfs = 1;
constexpr int kind_deep = 2;
constexpr int kind_exfat = 3;
constexpr int kind_ext = 4;
} // namespace

recovery_base_c *recovery_window_c::choose_engine(const volume_item_s &volume)
{
    const engine_kind_e kind = choose_engine_kind(volume, deep_scan_ != 0);
    recovery_base_c *engine = engines_->engine(kind);
    if (!engine)
        return nullptr;
    engine_kind_ = kind == engine_deep  ? kind_deep
        : kind == engine_ntfs           ? kind_ntfs
        : kind == engine_exfat          ? kind_exfat
        : kind == engine_ext            ? kind_ext
                                        : kind_fat;
    return engine;
}

void recovery_window_c::start_engine(bool carry_on)
{
    loaded_ = false;
    nothing_found_ = false;
    discard_pending_ = false;
    browsing_paused_ = false;
    live_counts_.clear();
    live_ticks_ = 0;
    progress_base_ = carry_on ? -1.0 : 0.0; // a carried-on scan's start is read on the first tick
    btn_continue_->hide();
    // Each scan starts unfiltered: a filter left from the last one could hide every new result.
    filter_bar_->clear();
    btn_filter->setEnabled(false); // the deep-scan index is being filled
    // A scan carried on keeps what it found before the place it goes on from.
    if (!carry_on) {
        current_engine_->reset();
        engines_->set_raw_free_only(engine_kind_ == kind_deep && free_only_);
    } else {
        current_engine_->set_stop(stop_none); // the Stop that ended the scan being carried on
        current_engine_->set_pause(0);
    }
    // The volume is opened here, once per scan; the engine, the previews and the recovery read
    // through this handle (never by the volume's name again), until the results are left.
    scan_volume_.source.reset();
    volume_attach_source(scan_volume_);
    current_engine_->set_volume(scan_volume_);
    volume_location_s loc;
    const bool located = platform_locate_volume(scan_volume_.volume_name, loc) == 0;
    scan_medium_ = located ? loc.drive_node : QString();
    scan_partition_ = located && loc.volume_node != loc.drive_node ? loc.volume_node : QString();
    scan_offset_ = loc.offset;
    scan_length_ = loc.length;
    scan_running = true;
    scan_clock_.start();
    current_engine_->start();
    timer_.start(200);
    animation_->start();
}

int recovery_window_c::begin_scan(const volume_item_s &volume, int deep)
{
    if (scan_running)
        return -1;
    show_scan_buttons();
    clear_tree();
    deep_scan_ = deep ? 1 : 0;
    btn_filter->hide();
    scan_volume_ = volume;
    current_engine_->reset();
    recovery_base_c *engine = choose_engine(scan_volume_);
    if (!engine)
        return -1;
    current_engine_ = engine;
    start_engine();
    return 0;
}

bool recovery_window_c::can_continue() const
{
    return !scan_running && engine_kind_ == kind_deep && current_engine_ == engines_->engine(engine_deep) &&
           engines_->raw_stopped_early() && !scan_volume_.volume_name.isEmpty();
}

void recovery_window_c::update_continue_button() { btn_continue_->setVisible(can_continue()); }

int recovery_window_c::continue_scan()
{
    if (!can_continue())
        return -1;
    // The ticks and the tree go: the files after the place the scan goes on from are found again.
    clear_tree();
    clear_table();
    deep_scan_ = 1;
    // A scan file does not say whether its scan kept to the free space: a loaded one goes on whole.
    if (loaded_)
        engines_->set_raw_free_only(false);
    engines_->set_raw_resume(true);
    start_engine(true);
    show_scan_buttons();
    return 0;
}

void recovery_window_c::on_continue_clicked() { continue_scan(); }

int recovery_window_c::restart_scan()
{
    if (scan_running)
        return -1;
    current_engine_->reset();
    recovery_base_c *engine = choose_engine(scan_volume_);
    if (!engine)
        return -1;
    current_engine_ = engine;
    start_engine();
    show_scan_buttons();
    return 0;
}

void recovery_window_c::on_pause_clicked()
{
    if (current_engine_->isRunning()) {
        if (current_engine_->get_pause()) {
            leave_paused_browse();
            current_engine_->set_pause(0);
            scan_clock_.resume();
            btn_pause->setText(text_for("btn_pause"));
        } else {
            current_engine_->set_pause(1);
            scan_clock_.pause();
            btn_pause->setText(text_for("btn_resume"));
        }
        return;
    }
    if (scan_running)
        return; // the thread has ended but its finished() is still on its way
    // Start on finished results throws them and their ticks away: only after a Yes (or a Save).
    if (!may_discard_results("back_warning", this) || scan_running)
        return;
    clear_tree();
    clear_table();
    btn_pause->setText(text_for("btn_pause"));
    btn_stop->show();
    restart_scan();
}

void recovery_window_c::on_stop_clicked()
{
    // The engine adds what it still holds as it ends: the page lets go of what it read first.
    leave_paused_browse();
    current_engine_->set_stop(stop_user);
    btn_stop->hide();
}

void recovery_window_c::on_timer()
{
    if (recovery_worker_ && recovery_worker_->isRunning() && recovery_worker_->total() > 0)
        progress_.value = double(recovery_worker_->done()) / recovery_worker_->total();
    else
        progress_.value = current_engine_->get_progress();
    if (scan_running && engine_kind_ == kind_deep && current_engine_->isRunning()) {
        if (progress_base_ < 0)
            progress_base_ = current_engine_->get_progress();
        if (current_engine_->get_pause()) {
            if (!browsing_paused_ && current_engine_->pause_confirmed())
                enter_paused_browse();
        } else if (live_ticks_++ % 2 == 0) {
            show_live_tree(); // 2.5 times a second: a count that changes faster cannot be read anyway
        }
    }
    update();
}

void recovery_window_c::show_live_tree()
{
    QList<QPair<QByteArray, int64_t>> counts = engines_->raw_live_counts();
    if (counts == live_counts_ && tree_top(*tree_model_))
        return;
    live_counts_ = std::move(counts);
    auto model = std::make_unique<TreeModel>();
    auto *top = new TreeNode(QStringLiteral("/"), nullptr, nullptr);
    model->root()->append(top);
    int64_t total = 0;
    for (const auto &[extension, count] : std::as_const(live_counts_)) {
        auto *node = new TreeNode(QString::fromLatin1(extension), top, nullptr);
        node->found_so_far = qsizetype(count);
        top->append(node);
        total += count;
    }
    top->found_so_far = qsizetype(total);
    set_tree_model(model.release());
    tv_dirtree->expandToDepth(0);
}

void recovery_window_c::enter_paused_browse()
{
    // The engine's thread waits: its results stay as they are until the pause is lifted.
    browsing_paused_ = true;
    catalogue_.clear();
    folder_files_.clear();
    if (build_tree())
        focus_results();
    btn_filter->show();
    btn_filter->setEnabled(true);
}

void recovery_window_c::leave_paused_browse()
{
    if (!browsing_paused_)
        return;
    // What was read from the engine goes; the ticks (by file id) stay for the end of the scan.
    stop_preview();
    browsing_paused_ = false;
    btn_filter->setEnabled(false);
    preview_ready_ = false;
    preview_message_.clear();
    preview_item_ = recovery_item_s{};
    catalogue_.clear();
    folder_files_.clear();
    clear_table();
    live_counts_.clear();
    show_live_tree();
}

bool recovery_window_c::build_tree()
{
    std::unique_ptr<TreeModel> model;
    bool files_in_root = false;
    switch (engine_kind_) {
    case kind_ntfs:
        if (const ntfs_entry_s *root = engines_->ntfs_root()) {
            model = build_ntfs_tree(root);
            files_in_root = !items_of(*root).isEmpty();
        }
        break;
    case kind_fat:
        if (const fat_entry_s *root = engines_->fat_root()) {
            model = build_fat_tree(root);
            files_in_root = !items_of(*root).isEmpty();
        }
        break;
    case kind_exfat:
        if (const exfat_entry_s *root = engines_->exfat_root()) {
            model = build_exfat_tree(root);
            files_in_root = !items_of(*root).isEmpty();
        }
        break;
    case kind_ext:
        if (const ext_entry_s *root = engines_->ext_root()) {
            model = build_ext_tree(root);
            files_in_root = !items_of(*root).isEmpty();
        }
        break;
    case kind_deep:
        model = build_deep_tree(engines_->raw_categories());
        btn_filter->show();
        break;
    default: break;
    }
    if (!model || tree_is_empty(*model, files_in_root)) {
        clear_tree();
        return false;
    }
    // The catalogue is made once per result; a filter change only rebuilds the tree around it.
    if (folder_files_.isEmpty())
        fill_catalogue(*model);
    // A filter shows its matches from the top of the volume; clearing it goes back to the folder
    // the user was in.
    shown_filter_ = filter_bar_->filter();
    const bool filtering = shown_filter_.active();
    const TreeNode *shown = TreeModel::node_of(tv_dirtree->currentIndex());
    // The folder on screen while no filter was set is where clearing one goes back to (also after
    // a field that could not be read and so filtered nothing).
    if (!flat_view_)
        unfiltered_payload_ = shown ? shown->payload : nullptr;
    // Folders without a file the filter lets through, nor a way to one, are left out.
    if (filtering)
        prune_tree(*model, [this](const TreeNode *node) { return !shown_items(node).isEmpty(); });
    set_tree_model(model.release());
    tv_dirtree->expandToDepth(0);
    QModelIndex target = tree_model_->index(0, 0);
    if (!filtering && unfiltered_payload_)
        for (const TreeNode *node : tree_model_->nodes())
            if (node->payload == unfiltered_payload_)
                target = tree_model_->index_of(node);
    for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
        tv_dirtree->expand(up);
    tv_dirtree->setCurrentIndex(target);
    on_tree_clicked(target);
    return true;
}

void recovery_window_c::on_thread_finished()
{
    // A late finished() of an engine that is no longer polled changes nothing.
    if (sender() && sender() != current_engine_)
        return;
    finish_scan();
}

void recovery_window_c::finish_scan()
{
    btn_pause->setText(text_for("btn_start"));
    btn_stop->hide();
    btn_filter->setEnabled(true);
    browsing_paused_ = false;
    live_counts_.clear();
    // The live tree (or a paused view) read the engine before its end: the results are read anew.
    catalogue_.clear();
    folder_files_.clear();
    // A scan left while its end was on its way is thrown away as asked, whatever the engine
    // recorded when it had already ended.
    const int32_t code = discard_pending_ ? stop_discard : current_engine_->get_stop();
    discard_pending_ = false;
    scan_running = false; // before the tree is built: listing the root's files needs it
    scan_clock_.stop();
    bool found = false;
    if (code == stop_discard) {
        release_drives();
        current_engine_->reset();
    } else {
        // Only a scan that ran to its end covered the whole volume; a stopped one keeps the
        // share it had read, and a loaded scan file has no progress of its own.
        if (code != stop_user && !loaded_)
            current_engine_->set_progress(1.0);
        found = build_tree();
    }
    nothing_found_ = code != stop_discard && !found;
    update_continue_button();
    // Carved files carry no trace of having been deleted: the box could only hide them all.
    filter_bar_->set_deleted_known(engine_kind_ != kind_deep);
    animation_->stop();
    update();
    if (found)
        focus_results();
    if (found || code == stop_discard || code == stop_user || deep_scan_ || engine_kind_ == kind_deep ||
        !isVisible())
        return;
    if (!warning_yes("deep_scan_query", this))
        return;
    current_engine_->reset();
    deep_scan_ = 1;
    restart_scan();
}

void recovery_window_c::focus_results()
{
    if (!isVisible())
        return;
    // Someone typing a filter keeps the keyboard.
    const QWidget *focused = QApplication::focusWidget();
    if (focused && filter_bar_->isAncestorOf(focused))
        return;
    if (!items_.isEmpty())
        table_view_->setFocus(Qt::OtherFocusReason);
    else
        tv_dirtree->setFocus(Qt::OtherFocusReason);
}

void recovery_window_c::abort_scan()
{
    if (scan_running) {
        leave_paused_browse();
        current_engine_->set_stop(stop_discard);
        discard_pending_ = true;
    }
}

void recovery_window_c::reset_page()
{
    // A recovery still writing reads the index that is about to be emptied.
    if (recovery_worker_ && recovery_worker_->isRunning()) {
        recovery_worker_->request_stop();
        recovery_worker_->wait();
    }
    clear_tree();
    clear_table();
    if (!scan_running) {
        release_drives(); // a running scan's end does it
        current_engine_->reset();
    }
    progress_.value = 0.0;
    timer_.stop();
    loaded_ = false;
    nothing_found_ = false;
    btn_continue_->hide();
}

void recovery_window_c::release_drives()
{
    // The page and the engine let go of the volume's handle: once the results are left nothing
    // holds the drive or image open.
    scan_volume_.source.reset();
    if (scan_running)
        return;
    stop_preview(); // a preview reads through the engine
    current_engine_->set_volume(scan_volume_); // the engine lets go of it when next reset
}

void recovery_window_c::shutdown()
{
    timer_.stop();
    stop_preview();
    for (engine_kind_e kind : {engine_ntfs, engine_fat, engine_deep, engine_exfat, engine_ext}) {
        recovery_base_c *engine = engines_->engine(kind);
        if (!engine)
            continue;
        disconnect(engine, nullptr, this, nullptr);
        if (engine->isRunning()) {
            engine->set_pause(0);
            engine->set_stop(stop_discard);
        }
        engine->wait();
    }
    scan_running = false;
    if (recovery_worker_) {
        recovery_worker_->request_stop();
        recovery_worker_->wait();
    }
    release_drives();
}
