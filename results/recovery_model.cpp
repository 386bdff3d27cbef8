/*
 * Presents the window's item list, which it does not own, as a six-column table: column 0 holds
 * the tick box and columns 1–5 hold name, size, date1, date2 and condition. Display data for every
 * cell is the whole record wrapped in a QVariant, and the delegate decides what to draw. Only the
 * condition column adds a tooltip. Sorting reorders the shared list in place, remembers each
 * column's direction in sort_ascending and then signals that every cell changed. Ticking writes
 * into the list and signals only that row's box cell.
 */
#include "results/recovery_model.h"

#include "app/translations.h"

#include <algorithm>

recovery_model_c::recovery_model_c(QList<recovery_item_s> *items, QObject *parent)
    : QAbstractTableModel(parent), items_(items)
{
    register_recovery_item_type();
}

int recovery_model_c::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so no row has children.
    return parent.isValid() ? 0 : int(items_->size());
}

int recovery_model_c::columnCount(const QModelIndex &) const { return 6; }

QVariant recovery_model_c::data(const QModelIndex &index, int role) const
{
    // This is checked before the index is validated, so a view can read the flat flag with an
    // invalid index.
    if (role == flat_role)
        return flat;
    if (!index.isValid() || index.row() >= items_->size())
        return {};
    // What the condition means, where the column shows only its mark.
    if (role == Qt::ToolTipRole && index.column() == 5)
        return condition_tip(items_->at(index.row()).condition);
    if (role != Qt::DisplayRole)
        return {};
    // Every column returns the same record; only the column number tells the delegate what to
    // paint.
    return QVariant::fromValue(items_->at(index.row()));
}

QVariant recovery_model_c::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Sections 1–5 map to keys[0..4], so section 3 looks up "recovery_date1"; section 0 gets the
    // fixed text "checkbox" instead of a translated title.
    static const char *const keys[] = {"recovery_name", "drive_size", "recovery_date1", "recovery_date2",
                                       "recovery_condition"};
    if (section == 0)
        return QStringLiteral("checkbox");
    if (section >= 1 && section <= 5)
        return text_for(keys[section - 1]);
    return {};
}

// Any unknown condition ranks 5, after overwritten.
int condition_rank(uint8_t condition)
{
    switch (condition) {
    case condition_ok: return 0;
    case condition_doubtful: return 1;
    case condition_name_incomplete: return 2;
    case condition_partial: return 3;
    case condition_overwritten: return 4;
    default: return 5;
    }
}

// An unknown condition gives an empty string, so no tooltip shows.
QString condition_tip(uint8_t condition)
{
    switch (condition) {
    case condition_ok: return text_for("condition_tip_ok");
    case condition_doubtful: return text_for("condition_tip_doubtful");
    case condition_name_incomplete: return text_for("condition_tip_name");
    case condition_partial: return text_for("condition_tip_partial");
    case condition_overwritten: return text_for("condition_tip_overwritten");
    default: return {};
    }
}

namespace {

// For descending order the arguments of < are swapped rather than the result negated, which keeps
// a strict weak ordering. std::sort is not stable, so rows with equal keys can come out in any
// order.
template <typename Key>
void sort_items(QList<recovery_item_s> &items, bool ascending, Key key)
{
    if (ascending)
        std::sort(items.begin(), items.end(), [&](const auto &a, const auto &b) { return key(a) < key(b); });
    else
        std::sort(items.begin(), items.end(), [&](const auto &a, const auto &b) { return key(b) < key(a); });
}

} // namespace

void recovery_model_c::sort_by_column(int column)
{
    if (column < 1 || column > 5)
        return;
    // sort_ascending starts all false, so the first press on a column passes true and sorts
    // ascending. Index 0 is never read.
    sort_by(column, !sort_ascending[size_t(column)]);
}

void recovery_model_c::sort_by(int column, bool ascending)
{
    if (column < 1 || column > 5)
        return;
    // The direction is stored even for an empty list, so the next press still flips it.
    sort_ascending[size_t(column)] = ascending;
    switch (column) {
    case 1:
        // Case-sensitive, UTF-16 code unit order.
        if (ascending)
            std::sort(items_->begin(), items_->end(),
                      [](const auto &a, const auto &b) { return QString::compare(a.name, b.name) < 0; });
        else
            std::sort(items_->begin(), items_->end(),
                      [](const auto &a, const auto &b) { return QString::compare(b.name, a.name) < 0; });
        break;
    case 2: sort_items(*items_, ascending, [](const recovery_item_s &i) { return i.size; }); break;
    case 3: sort_items(*items_, ascending, [](const recovery_item_s &i) { return i.date1; }); break;
    case 4: sort_items(*items_, ascending, [](const recovery_item_s &i) { return i.date2; }); break;
    // The best chances first: whole, then a doubtful record, a name lost, data cut, overwritten.
    case 5: sort_items(*items_, ascending, [](const recovery_item_s &i) { return condition_rank(i.condition); }); break;
    }
    // The change range covers rows 0 to size−1 and columns 0–5. For an empty list index(−1, 5)
    // would be invalid, so no signal is sent.
    if (!items_->isEmpty())
        emit dataChanged(index(0, 0), index(int(items_->size()) - 1, 5));
}

void recovery_model_c::set_item_ticked(int row, bool value)
{
    if (row < 0 || row >= items_->size())
        return;
    (*items_)[row].ticked = value;
    // Only the box cell of that row is announced as changed.
    emit dataChanged(index(row, 0), index(row, 0));
}
