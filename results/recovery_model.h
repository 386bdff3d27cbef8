#pragma once
// The file table: a thin model over the page's item list (not owned). Every cell's display data
// is the whole record; the delegate paints it. Replaced, never reset, when the list changes.

#include "results/recovery_item.h"

#include <QAbstractTableModel>
#include <array>

class recovery_model_c : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit recovery_model_c(QList<recovery_item_s> *items, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Columns 1 name, 2 size, 3 date1, 4 date2, 5 condition; each press flips that column's direction,
    // the first press sorting ascending.
    void sort_by_column(int column);
    // Sorts by column (1..5) in the given direction and remembers it as that column's direction.
    void sort_by(int column, bool ascending);
    void set_item_ticked(int row, bool value);

    std::array<bool, 6> sort_ascending{};
    // The rows come from several folders: the name column shows each one's folder too.
    bool flat = false;
    static constexpr int flat_role = Qt::UserRole + 1;

private:
    QList<recovery_item_s> *items_;
};

// How good a found file's chances are, 0 the best (for sorting by condition).
int condition_rank(uint8_t condition);
// What a condition means for the file, as its mark's tooltip says.
QString condition_tip(uint8_t condition);
