#include "pages/drive_window.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "app/translations.h"
#include "disk/drive_enum.h"
#include "pages/admin_notice.h"
#include "pages/drive_delegate.h"
#include "pages/drive_model.h"
#include "pages/image_dialog.h"
#include "pages/page_common.h"
#include "skin/rtl.h"
#include "skin/warning_box.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QPainter>
#include <QPushButton>

drive_window_c::drive_window_c(main_window_c *window) : QWidget(nullptr), main_window(window)
{
    setup_form();
    lv_drives->setItemDelegate(new drive_delegate_c(lv_drives));
    btn_back->setText(text_for("btn_back"));
    btn_refresh->setText(text_for("btn_refresh"));
    btn_scan->setText(text_for("btn_scan"));
    btn_open_image->setText(text_for("btn_open_image"));
    // Wider than its neighbours where the language needs it; it ends left of Back (at 175).
    btn_open_image->resize(qBound(100, btn_open_image->sizeHint().width() + 12, 130), 30);
    btn_make_image->setText(text_for("btn_make_image"));
    // Right of Scan (which ends at w - 175) with a gap; a long text gets a smaller font to fit.
    btn_make_image->setToolTip(btn_make_image->text());
    for (int points = 10; points >= 8 && btn_make_image->sizeHint().width() + 12 > 140; --points) {
        QFont font = btn_make_image->font();
        font.setPointSize(points);
        btn_make_image->setFont(font);
    }
    btn_make_image->resize(qBound(100, btn_make_image->sizeHint().width() + 12, 140), 30);
    connect(btn_open_image, &QPushButton::clicked, main_window, &main_window_c::on_click_open_image);
    connect(btn_make_image, &QPushButton::clicked, this, &drive_window_c::on_make_image_clicked);
    choose_image_path = [](QWidget *parent, const QString &suggested) {
        // An image that exists is carried on from its map, so no question about replacing it here.
        return QFileDialog::getSaveFileName(parent, text_for("btn_make_image"), suggested, QString(),
                                            nullptr, QFileDialog::DontConfirmOverwrite);
    };
    connect(btn_refresh, &QPushButton::clicked, main_window, &main_window_c::on_click_drive_refresh);
    connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_drive_back);
    connect(btn_scan, &QPushButton::clicked, main_window, &main_window_c::on_click_drive_scan);
}

drive_window_c::~drive_window_c() { delete current_model; }

void drive_window_c::setup_form()
{
    setup_page(this, "DriveForm", 616, 409);
    lv_drives = new QListView(this);
    lv_drives->setObjectName(QStringLiteral("lv_drives"));
    lv_drives->setGeometry(40, 20, 511, 311);
    setup_list_view(lv_drives);
    new admin_notice_c(lv_drives); // a child of the page, placed under the list
    btn_back = make_blue_button(this, "btn_back", false);
    btn_refresh = make_blue_button(this, "btn_refresh", true);
    btn_scan = make_blue_button(this, "btn_scan", false);
    btn_open_image = make_blue_button(this, "btn_open_image", false);
    btn_make_image = make_blue_button(this, "btn_make_image", false);
    setWindowTitle(QStringLiteral("Form"));
}

void drive_window_c::show_list(const QList<drive_item_s> &list)
{
    auto *model = new drive_model_c(&list);
    lv_drives->setModel(model);
    delete current_model;
    current_model = model;
    shown_list = &list;
}

void drive_window_c::set_drive_list(const QList<drive_item_s> &list)
{
    // No drive is chosen for the user: the first one may be the system disk or someone else's
    // loop device, and a search (or a repair after it) must start from a deliberate choice.
    show_list(list);
}

void drive_window_c::refresh_drives()
{
    enumerate_drives();
    show_list(drive_list);
}

const drive_item_s *drive_window_c::selected_drive() const
{
    if (!shown_list || shown_list->isEmpty())
        return nullptr;
    const int row = lv_drives->currentIndex().row();
    if (row < 0 || row >= shown_list->size())
        return &shown_list->at(0);
    return &shown_list->at(row);
}

void drive_window_c::on_make_image_clicked()
{
    const drive_item_s *selected = selected_drive();
    if (!selected || selected->device_path.isEmpty()) {
        warning_box(warning_title_pro, "main_warning1", QMessageBox::NoButton, nullptr);
        return;
    }
    if (image_dialog_) { // one copy at a time
        image_dialog_->raise();
        return;
    }
    const QString suggested = QDir::home().filePath(QFileInfo(selected->device_path).completeBaseName() +
                                                    QStringLiteral("-copy.img"));
    QString image;
    // The image and its map are checked before the copy starts: not on the drive being copied,
    // and not a device (the window writes images to files only). The user picks another path.
    for (;;) {
        image = choose_image_path ? choose_image_path(this, suggested) : QString();
        if (image.isEmpty())
            return;
        rescue_job_s job;
        job.source = selected->device_path;
        job.image = image;
        job.map = image + QStringLiteral(".map");
        QString error;
        guard_report_s found;
        guard_device_s device;
        if (platform_guard_device(image, &device) == 0 && device.is_device) {
            warning_box_text(warning_title, "image_on_device",
                             text_for("image_on_device").arg(QDir::toNativeSeparators(image), format_size(device.size)),
                             QMessageBox::Ok, this);
            continue;
        }
        if (rescue_check_paths(job, &error, &found) == 0)
            break;
        const QString where = found.found.isEmpty() ? error : found.found;
        warning_box_text(warning_title, "image_on_source",
                         text_for("image_on_source").arg(QDir::toNativeSeparators(image), where, job.source),
                         QMessageBox::Ok, this);
    }
    if (QFileInfo::exists(image) && !QFileInfo::exists(image + QStringLiteral(".map")) &&
        !warning_yes_to_write("image_replace_query", this,
                              text_for("image_replace_query").arg(QDir::toNativeSeparators(image))))
        return;
    image_dialog_ = new image_dialog_c(selected->device_path, image, this);
    image_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    image_dialog_->setWindowModality(Qt::WindowModal);
    if (main_window)
        connect(image_dialog_, &image_dialog_c::open_image, main_window, &main_window_c::open_image_file);
    image_dialog_->show();
    image_dialog_->start();
}

void drive_window_c::resizeEvent(QResizeEvent *event)
{
    const int w = width(), h = height();
    btn_back->move(175, h - 54);
    btn_refresh->move(w / 2 - 50, h - 54);
    btn_scan->move(w - 275, h - 54);
    btn_open_image->move(170 - btn_open_image->width(), h - 54);
    btn_make_image->move(w - 25 - btn_make_image->width(), h - 54);
    lv_drives->setGeometry(25, 45, w - 50, h - 140);
    QWidget::resizeEvent(event);
}

void drive_window_c::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint_header_band(p, width());
    p.setFont(QFont(QStringLiteral("Arial"), 12));
    const mirror_scope_c mirror(&p, rect());
    draw_text(&p, QPoint(23, 30), text_for("volume_select"));
}
