#pragma once
// Volume page: the painted list of volumes; Back, Refresh and Scan lead to the main window.

#include "disk/volume_item.h"

#include <QModelIndex>
#include <QWidget>
#include <functional>

class QCheckBox;
class QListView;
class QPushButton;
class admin_notice_c;
class kinds_dialog_c;
class main_window_c;
class volume_model_c;

class volume_window_c : public QWidget {
    Q_OBJECT
public:
    explicit volume_window_c(main_window_c *main_window);
    ~volume_window_c() override;

    // A new model over list; no row is current afterwards.
    void set_volume_list(const QList<volume_item_s> &list);
    // The record of the current row, or null (after the "scan_nosel_warning" box) when no row
    // is current.
    const volume_item_s *selected_volume();
    volume_model_c *model() const { return current_model; }
    // The heading's scan kind: "volume_mode_deep" when the deep scan is chosen, else
    // "volume_mode_quick".
    const char *scan_mode_key() const;

    QPushButton *btn_back = nullptr;
    QPushButton *btn_refresh = nullptr;
    QPushButton *btn_scan = nullptr;
    QPushButton *btn_open_image = nullptr; // adds a disk image file to the lists
    QPushButton *btn_kinds = nullptr;      // the kinds of files a deep scan looks for (deep scan only)
    // Deep scan only: keep to the free space of the chosen volume's file system, where one is
    // known (else the box is greyed).
    QCheckBox *free_only_box = nullptr;
    // Whether the deep scan about to start keeps to the free space.
    bool free_only_chosen() const;
    // Runs the kinds question; true when answered OK. Tests answer it.
    std::function<bool(kinds_dialog_c &dialog)> run_kinds_dialog;
    QListView *lv_volumes = nullptr;
    admin_notice_c *admin_notice = nullptr; // why disks are missing, for a user without rights

Q_SIGNALS:
    void start_scan();

public Q_SLOTS:
    void on_double_clicked(const QModelIndex &index);
    // Asks which kinds of files the deep scan looks for and keeps the answer for the next scans.
    void on_kinds_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The kinds button shows only when the page heads for a deep scan.
    void showEvent(QShowEvent *event) override;

private:
    void setup_form();
    // The box can be ticked only for a volume whose file system's map we read.
    void update_free_only();

    main_window_c *main_window;
    volume_model_c *current_model = nullptr;
    const QList<volume_item_s> *shown_list = nullptr;
};
