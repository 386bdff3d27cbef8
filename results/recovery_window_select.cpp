// The results page's choices: which files are shown (one folder, or with a filter every match
// below it), which are ticked (kept by file id for the whole scan, whatever is shown), and the
// preview read for the shown row.

#include "results/recovery_window.h"

#include "app/settings.h"
#include "app/translations.h"
#include "platform/paths.h"
#include "results/filter_bar.h"
#include "results/header_view.h"
#include "results/preview_reader.h"
#include "results/preview_text.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/table_view.h"
#include "results/tree_build.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"

#include <QItemSelectionModel>
#include <QTreeView>
#include <algorithm>

namespace {

const char *const image_suffixes[] = {".bmp", ".gif", ".jpg", "jpeg", ".png", ".pbm",
                                      ".pgm", ".ppm", "tiff", ".xbm", ".xpm"};

bool is_picture(const QString &name)
{
    const QString ending = name.right(4).toLower();
    // A PDF shows its first page, as a picture, where the program can draw one.
    if (ending == QLatin1String(".pdf"))
        return preview_reader_c::renders_pdf();
    return std::any_of(std::begin(image_suffixes), std::end(image_suffixes),
                       [&](const char *suffix) { return ending == QLatin1String(suffix); });
}

// "/", "/DCIM", "/DCIM/100CANON": the folder a node stands for.
QString folder_path(const TreeNode *node)
{
    QStringList parts;
    for (; node && node->parent && node->parent->parent; node = node->parent)
        parts.prepend(node->name);
    return QStringLiteral("/") + parts.join(QLatin1Char('/'));
}

// The node and every node below it.
QList<const TreeNode *> subtree(const TreeNode *node)
{
    QList<const TreeNode *> all{node};
    for (qsizetype i = 0; i < all.size(); ++i)
        for (const TreeNode *child : all[i]->children)
            all.append(child);
    return all;
}

} // namespace

void recovery_window_c::set_tree_model(TreeModel *model)
{
    TreeModel *old = tree_model_;
    tree_model_ = model;
    // The view makes a new selection model for the new tree and leaves the old one to us.
    QItemSelectionModel *old_selection = tv_dirtree->selectionModel();
    if (old_selection)
        disconnect(old_selection, nullptr, this, nullptr);
    tv_dirtree->setModel(model);
    delete old_selection;
    connect(model, &TreeModel::tick_requested, this, &recovery_window_c::tick_folder);
    // The keyboard's moves in the tree show the new folder's files as a click does.
    connect(tv_dirtree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &now) { on_tree_clicked(now); });
    delete old;
}

void recovery_window_c::clear_tree()
{
    // The results go: their ticks, catalogue and preview with them (the engine is emptied next).
    stop_preview();
    preview_ready_ = false;
    preview_message_.clear();
    preview_item_ = recovery_item_s{};
    preview_image_ = QImage();
    preview_text_.clear();
    set_tree_model(new TreeModel);
    catalogue_.clear();
    folder_files_.clear();
    ticked_ids_.clear();
    flat_view_ = false;
    unfiltered_payload_ = nullptr;
    header_view_->all_ticked = false;
    no_match_->hide();
}

void recovery_window_c::fill_catalogue(const TreeModel &model)
{
    catalogue_.clear();
    folder_files_.clear();
    for (const TreeNode *node : model.nodes()) {
        const QString folder = folder_path(node);
        QList<qsizetype> &positions = folder_files_[node->payload];
        for (recovery_item_s &item : node_items(node)) {
            item.folder = folder;
            positions.append(catalogue_.size());
            catalogue_.append(std::move(item));
        }
    }
}

QList<recovery_item_s> recovery_window_c::shown_items(const TreeNode *node) const
{
    QList<recovery_item_s> items;
    if (!node)
        return items;
    const item_filter_s &f = filter_bar_->filter();
    for (qsizetype at : folder_files_.value(node->payload)) {
        const recovery_item_s &i = catalogue_[at];
        if (!f.active() || f.matches(i.name, i.size, i.date1, i.deleted))
            items.append(i);
    }
    return items;
}

void recovery_window_c::on_tree_clicked(const QModelIndex &index)
{
    preview_ready_ = false;
    preview_serial_ = 0;
    preview_message_.clear();
    show_node(results_settled() ? TreeModel::node_of(index) : nullptr);
    update();
}

void recovery_window_c::show_node(const TreeNode *node)
{
    flat_view_ = node && filter_bar_->filter().active();
    items_.clear();
    if (flat_view_) {
        // Every match at and below the folder, each showing where it lies.
        for (const TreeNode *n : subtree(node))
            items_.append(shown_items(n));
    } else if (node) {
        items_ = shown_items(node);
    }
    replace_table_model();
    table_model_->flat = flat_view_;
    apply_sort();
    refresh_ticks();
    // A filter that lets nothing through says so instead of leaving an empty table.
    no_match_->setGeometry(table_view_->viewport()->rect().adjusted(8, 16, -8, 0));
    no_match_->setVisible(node && filter_bar_->filter().active() && items_.isEmpty());
}

void recovery_window_c::on_filter_changed()
{
    // A running scan picks the filter up when it ends; a finished one is shown again through it.
    // A change that lets the same files through (a half-typed date) leaves the view as it is.
    if (!results_settled() || !tree_top(*tree_model_) || filter_bar_->filter() == shown_filter_)
        return;
    build_tree();
}

void recovery_window_c::refresh_ticks()
{
    bool all = !items_.isEmpty();
    for (recovery_item_s &item : items_) {
        item.ticked = ticked_ids_.contains(item.file_id);
        all = all && item.ticked;
    }
    if (!items_.isEmpty())
        emit table_model_->dataChanged(table_model_->index(0, 0), table_model_->index(int(items_.size()) - 1, 0));
    header_view_->all_ticked = all;
    header_view_->viewport()->update();
    // A folder's box stands for the files at and below it that are shown; children come after
    // their parents in nodes(), so the sums run from the end.
    const QList<TreeNode *> nodes = tree_model_->nodes();
    const item_filter_s &f = filter_bar_->filter();
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it) {
        TreeNode *node = *it;
        node->files_below = node->ticked_below = 0;
        node->matches = f.active() ? 0 : -1;
        for (qsizetype at : folder_files_.value(node->payload)) {
            const recovery_item_s &i = catalogue_[at];
            if (f.active() && !f.matches(i.name, i.size, i.date1, i.deleted))
                continue;
            ++node->files_below;
            node->ticked_below += ticked_ids_.contains(i.file_id) ? 1 : 0;
            if (f.active())
                ++node->matches;
        }
        for (const TreeNode *child : node->children) {
            node->files_below += child->files_below;
            node->ticked_below += child->ticked_below;
        }
    }
    tree_model_->refresh_all();
}

void recovery_window_c::tick_folder(const TreeNode *node, bool ticked)
{
    if (!node || !results_settled())
        return;
    for (const TreeNode *n : subtree(node))
        for (const recovery_item_s &item : shown_items(n)) {
            if (ticked)
                ticked_ids_.insert(item.file_id);
            else
                ticked_ids_.remove(item.file_id);
        }
    refresh_ticks();
}

void recovery_window_c::on_check_all(bool value)
{
    for (const recovery_item_s &item : std::as_const(items_)) {
        if (value)
            ticked_ids_.insert(item.file_id);
        else
            ticked_ids_.remove(item.file_id);
    }
    refresh_ticks();
}

void recovery_window_c::on_list_tick(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= items_.size())
        return;
    const int64_t id = items_[index.row()].file_id;
    if (!ticked_ids_.remove(id))
        ticked_ids_.insert(id);
    refresh_ticks();
}

void recovery_window_c::on_list_clicked(const QModelIndex &index)
{
    if (index.isValid() && index.column() == 0)
        on_list_tick(index);
    on_list_current(index);
}

void recovery_window_c::on_list_current(const QModelIndex &index)
{
    preview_ready_ = false;
    preview_serial_ = 0;
    preview_message_.clear();
    if (!index.isValid() || index.row() >= items_.size()) {
        update();
        return;
    }
    const recovery_item_s item = items_[index.row()];
    // Read into memory, nothing written: a text or any other file shows its head however large
    // it is; a picture is decoded whole, up to a size that memory bears.
    if (is_picture(item.name) && item.size > preview_reader_c::picture_bytes)
        preview_message_ = text_for("preview_too_large").arg(format_size(preview_reader_c::picture_bytes));
    else
        start_preview(item);
    update();
}

void recovery_window_c::start_preview(const recovery_item_s &item)
{
    if (!preview_reader_) {
        preview_reader_ = std::make_unique<preview_reader_c>(
            [this](const recovery_item_s &i, QByteArray &bytes, uint64_t limit) { return read_head(i, bytes, limit); });
        connect(preview_reader_.get(), &preview_reader_c::read_done, this, &recovery_window_c::on_preview_read,
                Qt::QueuedConnection);
    }
    preview_item_ = item;
    preview_serial_ = preview_reader_->request(item, is_picture(item.name));
    preview_message_ = text_for("preview_reading");
}

void recovery_window_c::on_preview_read()
{
    if (!preview_reader_)
        return;
    preview_result_s result = preview_reader_->take_result();
    // An answer to a row the user has left since is dropped.
    if (result.serial == 0 || result.serial != preview_serial_)
        return;
    preview_serial_ = 0;
    preview_message_.clear();
    preview_image_ = std::move(result.image);
    preview_text_ = result.head.isEmpty() ? QString() : preview_text(result.head);
    preview_picture_ = is_picture(preview_item_.name);
    preview_ready_ = result.rc == 0;
    update();
}

bool recovery_window_c::preview_busy() const { return preview_serial_ != 0; }

void recovery_window_c::stop_preview()
{
    preview_serial_ = 0;
    if (preview_message_ == text_for("preview_reading"))
        preview_message_.clear();
    if (preview_reader_)
        preview_reader_->cancel();
}

const char *recovery_window_c::discard_question(const char *running_key) const
{
    const bool recovering = recovery_worker_ && recovery_worker_->isRunning();
    return scan_running || recovering ? running_key : !catalogue_.isEmpty() ? "results_discard_warning" : nullptr;
}

bool recovery_window_c::may_discard_results(const char *running_key, QWidget *parent)
{
    // The box is modal, but the scan goes on behind it: a question about a running scan may be
    // answered after it ended with results the answer was never about. Whatever changed while a
    // box stood open is asked about again.
    for (const char *key = discard_question(running_key); key;) {
        // Results that only a scan file can keep may be saved instead of lost.
        const bool savable = key != running_key && engine_kind_ == 2 && !loaded_;
        const int answer =
            warning_box_text(warning_title, key, text_for(key),
                             QMessageBox::Yes | QMessageBox::No | (savable ? QMessageBox::Save : QMessageBox::NoButton),
                             parent, QMessageBox::No);
        if (answer == QMessageBox::Save)
            return save_results() == 0;
        if (answer != QMessageBox::Yes)
            return false;
        const char *now = discard_question(running_key);
        if (now == key)
            return true;
        key = now;
    }
    return true;
}
