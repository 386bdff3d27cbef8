/*
 * Builds the volume page: the buttons, the list view, the free-space box, and a painted heading
 * that names the scan kind. Controls are placed by hand on every resize. set_volume_list gives the
 * view a new model and keeps the list's address, so selected_volume and update_free_only can read
 * the current row's record. The buttons and a double-click lead to the main window's slots. The
 * kinds button and the free-only box show only while the main window's deep_scan_chosen is set,
 * which is checked each time the page is shown.
 */
#include "pages/volume_window.h"

#include "app/main_window.h"
#include "app/translations.h"
#include "pages/admin_notice.h"
#include "pages/kinds_dialog.h"
#include "pages/page_common.h"
#include "pages/volume_delegate.h"
#include "pages/volume_model.h"
#include "results/engine_set.h"
#include "skin/warning_box.h"
#include "skin/rtl.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QPushButton>

volume_window_c::volume_window_c(main_window_c *window) : QWidget(nullptr), main_window(window)
{
    // setup_form creates every widget that the lines below dereference, so it has to run first.
    setup_form();
    lv_volumes->setItemDelegate(new volume_delegate_c(lv_volumes));
    btn_back->setText(text_for("btn_back"));
    btn_refresh->setText(text_for("btn_refresh"));
    btn_scan->setText(text_for("btn_scan"));
    btn_open_image->setText(text_for("btn_open_image"));
    // Wider than its neighbours where the language needs it; it ends left of Back (at 175).
    btn_open_image->resize(qBound(100, btn_open_image->sizeHint().width() + 12, 130), 30);
    connect(btn_open_image, &QPushButton::clicked, main_window, &main_window_c::on_click_open_image);
    btn_kinds->setText(text_for("btn_kinds"));
    // The width is the hint plus 12, held between 100 and 140: a hint of 90 gives 102, and a hint
    // of 150 gives 140.
    btn_kinds->resize(qBound(100, btn_kinds->sizeHint().width() + 12, 140), 30);
    btn_kinds->setToolTip(text_for("kinds_title"));
    connect(btn_kinds, &QPushButton::clicked, this, &volume_window_c::on_kinds_clicked);
    free_only_box->setText(text_for("volume_free_only"));
    free_only_box->setToolTip(text_for("volume_free_only_tip"));
    // Sizing the box to its text matters because resizeEvent right-aligns it by its width.
    free_only_box->adjustSize();
    // The default blocks in exec until the dialog closes, and on_kinds_clicked applies the answer
    // only when it was accepted.
    run_kinds_dialog = [](kinds_dialog_c &dialog) { return dialog.exec() == QDialog::Accepted; };
    connect(btn_scan, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_scan);
    // A double-click emits start_scan, so it reaches the same main-window slot as a click on Scan.
    connect(this, &volume_window_c::start_scan, main_window, &main_window_c::on_click_volume_scan);
    connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_back);
    connect(btn_refresh, &QPushButton::clicked, main_window,
            &main_window_c::on_click_volume_refresh);
    connect(lv_volumes, &QListView::doubleClicked, this, &volume_window_c::on_double_clicked);
}

// The model has no parent (each list brings a new one), so the page owns the last one.
volume_window_c::~volume_window_c() { delete current_model; }

void volume_window_c::setup_form()
{
    setup_page(this, "VolumeForm", 579, 420);
    btn_back = make_blue_button(this, "btn_back", false);
    btn_refresh = make_blue_button(this, "btn_refresh", true);
    btn_scan = make_blue_button(this, "btn_scan", false);
    btn_open_image = make_blue_button(this, "btn_open_image", false);
    btn_kinds = make_blue_button(this, "btn_kinds", false);
    // Stays hidden until showEvent finds the deep scan chosen.
    btn_kinds->hide();
    free_only_box = new QCheckBox(this);
    free_only_box->setObjectName(QStringLiteral("free_only_box"));
    free_only_box->hide();
    lv_volumes = new QListView(this);
    lv_volumes->setObjectName(QStringLiteral("lv_volumes"));
    lv_volumes->setGeometry(30, 20, 511, 311);
    setup_list_view(lv_volumes);
    admin_notice = new admin_notice_c(lv_volumes);
    setWindowTitle(QStringLiteral("Vorn Data Recovery Pro"));
}

// The model and shown_list keep only the address of list, so the caller must keep that list alive
// and unchanged until the next call.
void volume_window_c::set_volume_list(const QList<volume_item_s> &list)
{
    auto *model = new volume_model_c(&list);
    lv_volumes->setModel(model);
    // The view no longer uses the old model; its selection model goes with it.
    delete current_model;
    current_model = model;
    shown_list = &list;
    admin_notice->refresh();
    // This is connected again on each call because setModel gives the view a new selection model,
    // and the old connection goes with the old one.
    connect(lv_volumes->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { update_free_only(); });
    // The new model has no current row, so this greys the box until a row is chosen.
    update_free_only();
}

void volume_window_c::update_free_only()
{
    const int row = lv_volumes->currentIndex().row();
    // Row -1 (no current index) and rows past the list give false, and so does a row whose file
    // system free_only_known rejects.
    const bool known = shown_list && row >= 0 && row < shown_list->size() && free_only_known(shown_list->at(row).file_system);
    free_only_box->setEnabled(known);
}

bool volume_window_c::free_only_chosen() const
{
    // A tick counts only while the box is enabled for the current row and the deep scan is chosen,
    // so a tick left from another volume or mode is ignored.
    return main_window && main_window->deep_scan_chosen && free_only_box->isEnabled() && free_only_box->isChecked();
}

const volume_item_s *volume_window_c::selected_volume()
{
    const int row = lv_volumes->currentIndex().row();
    if (row < 0 || !shown_list || row >= shown_list->size()) {
        warning_box(warning_title, "scan_nosel_warning", QMessageBox::Ok, this);
        return nullptr;
    }
    // The pointer goes into shown_list and is valid only while that list stays unchanged.
    return &shown_list->at(row);
}

const char *volume_window_c::scan_mode_key() const
{
    return main_window && main_window->deep_scan_chosen ? "volume_mode_deep" : "volume_mode_quick";
}

void volume_window_c::on_double_clicked(const QModelIndex &) { Q_EMIT start_scan(); }

void volume_window_c::on_kinds_clicked()
{
    kinds_dialog_c dialog(this);
    // When run_kinds_dialog is empty, the dialog is built but never shown, and nothing is applied.
    if (run_kinds_dialog && run_kinds_dialog(dialog))
        dialog.apply();
}

void volume_window_c::showEvent(QShowEvent *event)
{
    // Decided on each show, because deep_scan_chosen may change while the page is hidden.
    btn_kinds->setVisible(main_window && main_window->deep_scan_chosen);
    free_only_box->setVisible(main_window && main_window->deep_scan_chosen);
    update_free_only();
    QWidget::showEvent(event);
}

void volume_window_c::resizeEvent(QResizeEvent *event)
{
    const int w = width(), h = height();
    btn_back->move(175, h - 54);
    // At the 579 width this puts Refresh at x 239, between Back (from 175) and Scan (at 304).
    btn_refresh->move(w / 2 - 50, h - 54);
    btn_scan->move(w - 275, h - 54);
    // Right-aligned to x 170 whatever its width of 100 to 130, so it starts between x 40 and x 70.
    btn_open_image->move(170 - btn_open_image->width(), h - 54);
    btn_kinds->move(w - 25 - btn_kinds->width(), h - 54); // right of Scan, which ends at w - 175
    // At a height of 420 the list runs from y 45 to y 325, and the box below goes at y 328.
    lv_volumes->setGeometry(25, 45, w - 50, h - 140);
    // Under the list, at its right end, above the buttons.
    free_only_box->move(w - 25 - free_only_box->width(), h - 92);
    QWidget::resizeEvent(event);
}

void volume_window_c::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint_header_band(p, width());
    // Which scan the chosen volume gets, in bold before the request: the two pages look alike.
    QFont bold(QStringLiteral("Arial"), 12);
    bold.setBold(true);
    p.setFont(bold);
    const mirror_scope_c mirror(&p, rect());
    const QString mode = text_for(scan_mode_key());
    draw_text(&p, QPoint(23, 30), mode);
    // The request starts 14 pixels after the bold text: a mode 100 pixels wide puts it at x 137.
    const int after = 23 + QFontMetrics(bold).horizontalAdvance(mode) + 14;
    p.setFont(QFont(QStringLiteral("Arial"), 12));
    draw_text(&p, QPoint(after, 30), text_for("volume_select"));
}
