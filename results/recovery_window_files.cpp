// The results page's files: the table's model and sorting, writing found files, recovery of the
// ticked files, and the scan file.

#include "results/recovery_window.h"

#include "app/settings.h"
#include "app/plural_text.h"
#include "app/translations.h"
#include "engines/found_paths.h"
#include "engines/safe_name.h"
#include "engines/scan_file.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/write_guard.h"
#include "results/filter_bar.h"
#include "results/header_view.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/table_view.h"
#include "results/tree_build.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"

#include <QFileInfo>
#include <algorithm>

void recovery_window_c::replace_table_model()
{
    recovery_model_c *old = table_model_;
    table_model_ = new recovery_model_c(&items_);
    table_view_->setModel(table_model_);
    setup_columns();
    delete old;
}

void recovery_window_c::clear_table()
{
    items_.clear();
    replace_table_model();
}

QList<recovery_item_s> recovery_window_c::node_items(const TreeNode *node)
{
    if (!node)
        return {};
    switch (engine_kind_) {
    case 1:
        return node->payload ? items_of(*static_cast<const ntfs_entry_s *>(node->payload)) : QList<recovery_item_s>{};
    case 0:
        return node->payload ? items_of(*static_cast<const fat_entry_s *>(node->payload)) : QList<recovery_item_s>{};
    case 2: return items_of(*engines_, node->payload);
    case 3:
        return node->payload ? items_of(*static_cast<const exfat_entry_s *>(node->payload)) : QList<recovery_item_s>{};
    case 4:
        return node->payload ? items_of(*static_cast<const ext_entry_s *>(node->payload)) : QList<recovery_item_s>{};
    default: return {};
    }
}

void recovery_window_c::apply_sort()
{
    table_model_->sort_by(header_view_->sorted_column, header_view_->sorted_ascending);
    header_view_->viewport()->update();
}

void recovery_window_c::on_sort_column(int column)
{
    if (column < 1 || column > 5)
        return;
    // The sorted column flips its direction; another column starts ascending.
    header_view_->sorted_ascending = column != header_view_->sorted_column || !header_view_->sorted_ascending;
    header_view_->sorted_column = column;
    apply_sort();
}

QHash<int64_t, QString> recovery_window_c::output_paths()
{
    // The ticked files keep the folders they were found in below the chosen folder (carved files
    // their kind's folder), named exactly as the command line names them for the same files.
    const QList<found_row_s> rows = rows_with_parents(current_engine_->found_rows(), ticked_ids_);
    return engine_kind_ == 2 ? carved_row_paths(rows) : found_row_paths(rows);
}

QString recovery_window_c::output_path(const recovery_item_s &item)
{
    const QString fallback = QStringLiteral("file_%1").arg(item.file_id);
    return safe_name_component(item.name, fallback);
}

int recovery_window_c::read_head(const recovery_item_s &item, QByteArray &bytes, uint64_t limit)
{
    recovery_output_c out(item.name, {false, nullptr, &bytes, limit});
    return out.finish(write_item(item, out));
}

int recovery_window_c::write_item(const recovery_item_s &item, recovery_output_c &out)
{
    switch (engine_kind_) {
    case 1: {
        recovery_base_c *ntfs = engines_->engine(engine_ntfs);
        if (!ntfs)
            return -1;
        if (item.attributes & ntfs_flag_deleted)
            return ntfs->write_file(item.file_id, out);
        QString source;
        if (ntfs->get_file_path(item.file_id, source) < 0)
            return -1;
        // Not copied (the file cannot be read without touching its access time): through the
        // device instead.
        const int r = copy_plain_file(source, out);
        return r == copy_source_refused ? ntfs->write_file(item.file_id, out) : r;
    }
    case 0:
    case 2:
    case 3: {
        recovery_base_c *engine =
            engines_->engine(engine_kind_ == 0 ? engine_fat : engine_kind_ == 3 ? engine_exfat : engine_deep);
        return engine ? engine->write_file(item.file_id, out) : -1;
    }
    case 4: {
        recovery_base_c *ext = engines_->engine(engine_ext);
        if (!ext)
            return -1;
        // A live file of a mounted volume is copied from the mount: what the kernel has not yet
        // written back is not on the device.
        QString source;
        if (!item.deleted && QFileInfo(scan_volume_.mount_point).isDir() && ext->get_file_path(item.file_id, source) == 0)
            if (const int r = copy_live_file(source, scan_volume_.mount_point, out); r != copy_source_refused)
                return r;
        return ext->write_file(item.file_id, out);
    }
    default: return -1;
    }
}

void recovery_window_c::on_recovery_clicked()
{
    // A paused scan's results are browsed and saved; files are recovered once the scan ends.
    if (scan_running)
        return;
    // Every ticked file of the scan, whichever folder or filter the table shows now.
    QList<recovery_item_s> chosen;
    uint64_t bytes = 0;
    for (const recovery_item_s &item : std::as_const(catalogue_))
        if (ticked_ids_.contains(item.file_id)) {
            chosen.append(item);
            chosen.last().ticked = true;
            bytes += item.size;
        }
    if (chosen.isEmpty()) {
        warning_box(warning_title, "recovery_check_warning", QMessageBox::Ok, this);
        return;
    }
    if (recovery_worker_ && recovery_worker_->isRunning())
        return;
    QString folder = dialogs.choose_folder(this, text_for("recovery_select"), platform_home_dir());
    // A folder on the volume being recovered from is refused before anything is created there:
    // writing can destroy the very files wanted back. The user picks another folder.
    while (!folder.isEmpty() && !folder_allowed(folder, guard_recovering, "recovery_on_source"))
        folder = dialogs.choose_folder(this, text_for("recovery_select"), platform_home_dir());
    if (folder.isEmpty())
        return;
    const QString question = text_for_count("recovery_confirm", chosen.size())
                                 .arg(chosen.size())
                                 .arg(format_size(bytes))
                                 .arg(QDir::toNativeSeparators(folder));
    if (!warning_yes_to_write("recovery_confirm", this, question))
        return;
    // The folder is opened and judged now, after the answer, and every file is made below that
    // handle: a folder swapped for another while the question was open is judged as it is now.
    output_dir_c destination;
    if (!open_output_folder(folder, guard_recovering, "recovery_on_source", destination))
        return;
    output_file_c probe;
    if (const int r = probe.create_in(destination); r != 0) {
        warning_box_with_text(this, "recovery_failed_list",
                              text_for("recovery_failed_list").arg(QDir::toNativeSeparators(folder)) + QStringLiteral("\n") +
                                  output_error_text(r),
                              QMessageBox::Ok);
        return;
    }
    probe.discard();
    // Every ticked file counts, in whichever folder it was ticked.
    const uint64_t needed = bytes;
    const int64_t free = destination.free_bytes();
    if (free >= 0 && needed > uint64_t(free) &&
        !warning_yes_to_write("recovery_space_query", this,
                              text_for("recovery_space_query").arg(format_size(needed), format_size(uint64_t(free)))))
        return;
    if (!recovery_worker_) {
        recovery_worker_ = std::make_unique<recovery_file_c>(this);
        connect(recovery_worker_.get(), &QThread::finished, this, &recovery_window_c::on_recovery_finished,
                Qt::QueuedConnection);
    }
    recovery_worker_->prepare(std::move(destination), chosen, output_paths());
    recovery_worker_->start();
    timer_.start(200); // the status line shows the recovery's progress
}

namespace {

// What the guard compares an output with: the volume by its names and by what its open handle is.
QStringList guard_sources_of(const volume_item_s &volume)
{
    QStringList names{volume.volume_name, volume.device_name, volume.mount_point};
    if (volume.source)
        names << platform_guard_source_name(*volume.source);
    return names;
}

} // namespace

namespace {

// The partially recovered files for the summary, each with the first unreadable byte ranges of
// the medium it covered.
QString partial_files_text(const QList<partial_file_s> &files)
{
    constexpr qsizetype files_shown = 10, ranges_shown = 3;
    if (files.isEmpty())
        return {};
    QString text = QStringLiteral("\n\n") + text_for("recovery_partial_list");
    for (qsizetype i = 0; i < std::min(files.size(), files_shown); ++i) {
        // A file may run into the same area more than once: each area is named once, in order.
        std::map<uint64_t, uint64_t> areas;
        for (const byte_range_s &r : files[i].unreadable)
            merge_area(areas, r.offset, r.offset + r.length);
        QStringList ranges;
        for (const auto &[start, end] : areas) {
            if (ranges.size() == ranges_shown) {
                ranges << QStringLiteral("\u2026");
                break;
            }
            ranges << QStringLiteral("%1\u2013%2").arg(start).arg(end - 1);
        }
        text += QStringLiteral("\n") + files[i].name;
        if (!ranges.isEmpty())
            text += QStringLiteral(": ") + ranges.join(QStringLiteral(", "));
    }
    if (files.size() > files_shown)
        text += QStringLiteral("\n") + text_for("recovery_partial_more").arg(files.size() - files_shown);
    return text;
}

// Files written from overwritten data, or not written at all with the reason, for the summary.
QString noted_files_text(const char *key, const QList<noted_file_s> &files)
{
    constexpr qsizetype files_shown = 10;
    if (files.isEmpty())
        return {};
    QString text = QStringLiteral("\n\n") + text_for(key).arg(files.size());
    for (qsizetype i = 0; i < std::min(files.size(), files_shown); ++i) {
        text += QStringLiteral("\n") + files[i].name;
        if (!files[i].reason.isEmpty())
            text += QStringLiteral(": ") + files[i].reason;
    }
    if (files.size() > files_shown)
        text += QStringLiteral("\n") + text_for("recovery_partial_more").arg(files.size() - files_shown);
    return text;
}

} // namespace

void recovery_window_c::on_recovery_finished()
{
    if (!recovery_worker_)
        return;
    update();
    const int written = recovery_worker_->written();
    const int partial = recovery_worker_->partial();
    const int failed = recovery_worker_->failed();
    const QString folder = QDir::toNativeSeparators(recovery_worker_->destination().path());
    // The summary is shown whether or not a file manager opens the folder.
    if (dialogs.open_folder)
        dialogs.open_folder(recovery_worker_->destination().path());
    if (partial == 0 && failed == 0 && recovery_worker_->overwritten() == 0) {
        warning_box_with_text(this, "recovery_done",
                              text_for_count("recovery_done", written).arg(written).arg(folder) +
                                  noted_files_text("recovery_renamed_list", recovery_worker_->renamed_files()),
                              QMessageBox::Ok);
        return;
    }
    warning_box_with_text(this, "recovery_partial_warning",
                          text_for("recovery_partial_warning").arg(written).arg(partial).arg(failed).arg(folder) +
                              partial_files_text(recovery_worker_->partial_files()) +
                              noted_files_text("recovery_overwritten_list", recovery_worker_->overwritten_files()) +
                              noted_files_text("recovery_failed_list", recovery_worker_->failed_files()) +
                              noted_files_text("recovery_renamed_list", recovery_worker_->renamed_files()),
                          QMessageBox::Ok);
}

namespace {

// The box that says where a refused target lies: key's text with the path, what it lies on and
// the source.
void show_refusal(QWidget *parent, const char *key, const QString &path, const guard_report_s &found)
{
    const QString where = found.found.isEmpty() ? found.source : found.found;
    warning_box_with_text(parent, key,
                          text_for(key).arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(where),
                                            QDir::toNativeSeparators(found.source)),
                          QMessageBox::Ok);
}

} // namespace

bool recovery_window_c::folder_allowed(const QString &path, guard_role_e role, const char *key)
{
    guard_report_s found;
    const QStringList sources = guard_sources_of(scan_volume_);
    guard_options_s lenient;
    lenient.allow_unchecked = true; // asked about when the folder is opened
    if (platform_guard_write(path, sources, role, &found, lenient) == 0)
        return true;
    show_refusal(this, key, path, found);
    return false;
}

bool recovery_window_c::open_output_folder(const QString &path, guard_role_e role, const char *key, output_dir_c &out)
{
    const QStringList sources = guard_sources_of(scan_volume_);
    guard_report_s found;
    guard_options_s options;
    if (platform_guard_open_folder(path, true, sources, role, out, &found, options) == 0)
        return true;
    // Storage nobody can see into (a network share, a FUSE file system): the user decides, No
    // by default.
    if (found.unchecked) {
        if (!warning_yes_to_write("target_unchecked_query", this,
                                  text_for("target_unchecked_query")
                                      .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(found.found))))
            return false;
        options.allow_unchecked = true;
        if (platform_guard_open_folder(path, true, sources, role, out, &found, options) == 0)
            return true;
    }
    if (found.error != 0) {
        warning_box_with_text(this, "recovery_failed_list",
                              text_for("recovery_failed_list").arg(QDir::toNativeSeparators(path)) +
                                  QStringLiteral("\n") + found.text,
                              QMessageBox::Ok);
        return false;
    }
    show_refusal(this, key, path, found);
    return false;
}

QString scan_file_name(const QString &chosen)
{
    if (chosen.isEmpty() || !QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen + QStringLiteral(".sav");
}

void recovery_window_c::on_save_result_clicked() { save_results(); }

int recovery_window_c::save_results()
{
    if (!results_settled())
        return -1; // the button is disabled then; a queued click still finds the index being filled
    QString chosen = dialogs.save_file(this, QDir::currentPath());
    QString path = scan_file_name(chosen);
    while (!path.isEmpty() && !folder_allowed(path, guard_scanning, "scan_save_on_source")) {
        chosen = dialogs.save_file(this, QDir::currentPath());
        path = scan_file_name(chosen);
    }
    if (path.isEmpty())
        return -1;
    // The dialog asked about the name as typed; the name with ".sav" added may be another file.
    if (path != chosen && QFileInfo::exists(path) &&
        !warning_yes_to_write("scan_overwrite_query", this,
                              text_for("scan_overwrite_query").arg(QDir::toNativeSeparators(path))))
        return -1;
    const QFileInfo info(path);
    output_dir_c folder;
    if (!open_output_folder(info.path(), guard_scanning, "scan_save_on_source", folder))
        return -1;
    // None of the scan file's names may be the source (a side file named like it, a hard link).
    const QStringList sources = guard_sources_of(scan_volume_);
    for (const QString &name : scan_file_names(info.fileName())) {
        guard_report_s found;
        if (platform_guard_name(folder, QFile::encodeName(name), sources, guard_scanning, &found) != 0) {
            warning_box_with_text(this, "scan_save_failed",
                                  text_for("scan_save_failed").arg(path) + QStringLiteral("\n") + found.text,
                                  QMessageBox::Ok);
            return -1;
        }
    }
    if (engines_->save_results(folder, info.fileName(), true) < 0) {
        const QString why = engines_->scan_file_error();
        warning_box_with_text(this, "scan_save_failed",
                              text_for("scan_save_failed").arg(path) + (why.isEmpty() ? QString() : QStringLiteral("\n") + why),
                              QMessageBox::Ok);
        return -1;
    }
    warning_box_with_text(this, "scan_saved", text_for("scan_saved").arg(path), QMessageBox::Ok);
    return 0;
}

int recovery_window_c::load_scan_file()
{
    clear_tree();
    clear_table();
    if (!scan_running)
        current_engine_->reset();
    progress_.value = 0.0;
    timer_.stop();
    if (scan_running)
        return -1; // the deep-scan engine may be the one running
    const QString path = dialogs.open_file(this, QDir::currentPath());
    if (path.isEmpty())
        return -1;
    const QString stored = engines_->load_results(path);
    if (stored.isEmpty()) {
        if (const QString why = engines_->scan_file_error(); !why.isEmpty())
            warning_box_with_text(this, "scan_load_refused", text_for("scan_load_refused").arg(path, why),
                                  QMessageBox::Ok);
        else
            warning_box_with_text(this, "scan_load_failed", text_for("scan_load_failed").arg(path), QMessageBox::Ok);
        return -1;
    }
    const QList<volume_item_s> volumes = volume_list;
    const auto it = std::find_if(volumes.cbegin(), volumes.cend(), [&](const volume_item_s &v) {
        return !v.volume_name.isEmpty() && v.volume_name.startsWith(stored, Qt::CaseSensitive);
    });
    recovery_base_c *raw = engines_->engine(engine_deep);
    if (!raw)
        return -1;
    if (it == volumes.cend()) {
        warning_box_with_text(this, "scan_volume_missing", text_for("scan_volume_missing").arg(stored),
                              QMessageBox::Ok);
        return -1;
    }
    scan_volume_ = *it;
    engine_kind_ = 2;
    current_engine_ = raw;
    raw->set_volume(scan_volume_);
    loaded_ = true;
    finish_scan(); // as if the engine thread had ended
    // The file holds what its scan found, all of it: the bar says the results are whole.
    progress_.value = 1.0;
    btn_pause->hide();
    btn_filter->hide();
    update();
    return 0;
}
