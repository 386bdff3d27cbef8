#pragma once
// Drive page: the painted list of physical drives; Back, Refresh and Scan lead to the main
// window, "Make an image first" copies the chosen drive to an image file.

#include "disk/drive_item.h"
#include "pages/image_dialog.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QListView;
class QPushButton;
class drive_model_c;
class main_window_c;

class drive_window_c : public QWidget {
    Q_OBJECT
public:
    explicit drive_window_c(main_window_c *main_window);
    ~drive_window_c() override;

    // A new model over list with no row current: the user picks the drive.
    void set_drive_list(const QList<drive_item_s> &list);
    // Enumerates the drives again and shows them with no row current.
    void refresh_drives();
    // The record of the current row; the header item (empty device_path) when no row is
    // current. Null only before the first list arrived.
    const drive_item_s *selected_drive() const;
    drive_model_c *model() const { return current_model; }

    QListView *lv_drives = nullptr;
    QPushButton *btn_back = nullptr;
    QPushButton *btn_refresh = nullptr;
    QPushButton *btn_scan = nullptr;
    QPushButton *btn_open_image = nullptr; // adds a disk image file to the lists
    QPushButton *btn_make_image = nullptr; // copies the chosen drive to an image file

    // The image file to write; tests answer it. Empty when cancelled.
    std::function<QString(QWidget *parent, const QString &suggested)> choose_image_path;
    // The copy's window while it is open.
    image_dialog_c *image_dialog() const { return image_dialog_.data(); }

public Q_SLOTS:
    // Asks for the image file (its map beside it) and copies the chosen drive there; a map that
    // exists already carries on the copy it belongs to.
    void on_make_image_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setup_form();
    void show_list(const QList<drive_item_s> &list);

    main_window_c *main_window;
    drive_model_c *current_model = nullptr;
    const QList<drive_item_s> *shown_list = nullptr;
    QPointer<image_dialog_c> image_dialog_;
};
