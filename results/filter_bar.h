#pragma once
// The row of filters above the file table: a search field (a text the name contains, or a
// pattern such as *.jpg), the file kind, a size range, a date range and "deleted only". Every
// change hands the page a new filter; a field that cannot be read is marked and left out. Every
// field is as wide as its hint; where one row cannot hold them all, the ranges go to a second.

#include "results/item_filter.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

class filter_bar_c : public QWidget {
    Q_OBJECT
public:
    explicit filter_bar_c(QWidget *parent = nullptr);

    const item_filter_s &filter() const { return filter_; }
    // Whether the results know which files were deleted (a deep scan's do not): the box is
    // offered only then, and cleared otherwise.
    void set_deleted_known(bool known);
    // Empties every field without a word to the page: a new scan starts unfiltered.
    void clear();

    // The bar's height at a width: one row when every field fits beside the others with its
    // whole hint, else two rows (the ranges below the search).
    int height_for(int width) const;
    static constexpr int row_height = 26;
    static constexpr int spacing = 4;

    // Read by tests.
    QLineEdit *search_edit() const { return search_; }
    QComboBox *kind_box() const { return kind_; }
    QLineEdit *min_size_edit() const { return min_size_; }
    QLineEdit *max_size_edit() const { return max_size_; }
    QLineEdit *since_edit() const { return since_; }
    QLineEdit *until_edit() const { return until_; }
    QCheckBox *deleted_box() const { return deleted_; }

signals:
    void filter_changed();

public slots:
    void on_field_changed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLineEdit *small_edit(const char *placeholder_key);
    int needed_width(const QWidget *w) const;
    int one_row_width() const;
    void arrange();

    item_filter_s filter_;
    QLineEdit *search_ = nullptr;
    QComboBox *kind_ = nullptr;
    QLineEdit *min_size_ = nullptr;
    QLineEdit *max_size_ = nullptr;
    QLineEdit *since_ = nullptr;
    QLineEdit *until_ = nullptr;
    QCheckBox *deleted_ = nullptr;
};
