#pragma once
// List model over the found partitions; each row hands its whole record to the delegate in the
// display role. The page builds a new model over a fresh snapshot whenever the search finds
// another partition. Rows with a file system carry a check box: ticked for the partitions the
// repair writes. With a worker set, ticking one makes the worker take the ticked set and the
// rows show its overlap marks. With an intact table its entries carry no box, and a deleted
// partition found in its free space is ticked to be added to it.

#include "partition/partition_item.h"

#include <QAbstractListModel>
#include <QList>

class partition_repair_c;

class partition_model_c : public QAbstractListModel {
    Q_OBJECT
public:
    // Copies list (the page's snapshot, a title row with an empty file system name first).
    explicit partition_model_c(const QList<partition_item_s> *list, QObject *parent = nullptr);

    // The worker whose set the check boxes choose (the partitions are those of its snapshot, in
    // order, after any title rows). Null: the boxes only show the choice.
    void set_worker(partition_repair_c *worker) { worker_ = worker; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    QList<partition_item_s> items;
    QList<int> ticked_additions_; // rows of the deleted partitions ticked to be added
    partition_repair_c *worker_ = nullptr;
};
