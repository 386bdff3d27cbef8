/*
 * Gives the view its own copy of the page's list and hands each row's whole record to the delegate
 * in the display role. Rows that hold a partition outside an intact table also get a check state.
 * Ticking goes to the worker, and only once its search has ended. An addition goes through
 * select_additions. Any other row goes through select_partitions, after which the chosen and
 * overlapping flags are copied back, in order, from the worker's snapshot.
 */
#include "partition/partition_model.h"

#include "partition/partition_repair.h"

#include <mutex>

partition_model_c::partition_model_c(const QList<partition_item_s> *list, QObject *parent)
    : QAbstractListModel(parent), items(list ? *list : QList<partition_item_s>{})
{
    register_partition_item();
    // Views and accessibility ask for a row's text; the record answers with its file system.
    static std::once_flag registered;
    // call_once registers the converter a single time for all the models the page builds.
    std::call_once(registered, [] {
        QMetaType::registerConverter<partition_item_s, QString>(
            [](const partition_item_s &item) { return item.fs_name; });
    });
}

int partition_model_c::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(items.size());
}

QVariant partition_model_c::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= items.size())
        return {};
    const partition_item_s &item = items.at(index.row());
    if (role == Qt::DisplayRole)
        return QVariant::fromValue(item);
    // Title rows and intact-table entries have no check state, so the delegate falls back to
    // chosen or in_table. An addition is ticked only while its row is in ticked_additions_.
    if (role == Qt::CheckStateRole && !item.fs_name.isEmpty() && !item.in_table)
        return (item.addition ? ticked_additions_.contains(index.row()) : item.chosen) ? Qt::Checked : Qt::Unchecked;
    return {};
}

Qt::ItemFlags partition_model_c::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    if (index.isValid() && index.row() < items.size() && !items.at(index.row()).fs_name.isEmpty() &&
        !items.at(index.row()).in_table)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool partition_model_c::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= items.size() ||
        items.at(index.row()).fs_name.isEmpty() || items.at(index.row()).in_table)
        return false;
    // The set is the worker's once the search has ended; while it runs the list is still growing.
    if (!worker_ || worker_->isRunning())
        return false;
    const bool on = value.value<Qt::CheckState>() == Qt::Checked;
    // The worker's numbers (from 1, title rows left out) of the rows ticked says yes to.
    const auto numbered = [this](const auto &ticked) {
        QList<int> numbers;
        int number = 0;
        for (qsizetype r = 0; r < items.size(); ++r)
            if (!items.at(r).fs_name.isEmpty() && (++number, ticked(int(r))))
                numbers.append(number);
        return numbers;
    };
    if (items.at(index.row()).addition) {
        // The row is removed first, so ticking twice never lists it twice. ticked_additions_
        // changes only once the worker accepts the set.
        QList<int> rows = ticked_additions_;
        rows.removeAll(index.row());
        if (on)
            rows.append(index.row());
        if (worker_->select_additions(numbered([&rows](int r) { return rows.contains(r); })) != 0)
            return false;
        ticked_additions_ = rows;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    const QList<int> numbers =
        numbered([&](int r) { return r == index.row() ? on : items.at(r).chosen; });
    if (worker_->select_partitions(numbers) < 0)
        return false;
    // The n-th record of the worker's list answers the model's n-th partition row. If the snapshot
    // is shorter, the remaining rows keep their flags.
    const QList<partition_item_s> marked = worker_->snapshot();
    int number = 0;
    for (partition_item_s &item : items) {
        if (item.fs_name.isEmpty() || number >= marked.size())
            continue;
        item.chosen = marked[number].chosen;
        item.overlapping = marked[number].overlapping;
        ++number;
    }
    // Every row is refreshed, since one tick can change the overlap mark of any row.
    emit dataChanged(this->index(0), this->index(int(items.size()) - 1), {Qt::DisplayRole, Qt::CheckStateRole});
    return true;
}
