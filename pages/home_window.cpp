/*
 * The home page: two picture buttons, start scan and resume recovery, whose clicks go straight to
 * the main window's slots, over a painted intro panel of a picture and three translated lines.
 * setup_form builds the widgets with their first sizes and pictures, and the constructor then
 * replaces their geometry and style sheets. resizeEvent keeps the buttons and the hidden label
 * anchored to the page's height. paintEvent draws the header band and the panel, mirrored in a
 * right-to-left window.
 */
#include "pages/home_window.h"

#include "app/main_window.h"
#include "app/translations.h"
#include "pages/page_common.h"
#include "skin/palette.h"
#include "skin/rtl.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// Where the two cards begin, as a left-to-right page reads (a right-to-left one mirrors it).
constexpr int cards_left = 40;

} // namespace

home_window_c::home_window_c(main_window_c *window) : QWidget(nullptr), main_window(window)
{
    // setup_form creates the widgets, so it must run before any of the calls below, which override
    // its geometry and style sheets.
    setup_form();
    // The label is hidden, but resizeEvent still places it by this height of 188.
    lbl_wenzi->setGeometry(55, 262, 692, 188);
    btn_start->setGeometry(cards_left, 105, 330, 106);
    btn_resume->setGeometry(425, 105, 323, 106);
    btn_start->setStyleSheet(button_style_sheet(localized_image_path(QStringLiteral("btn_start_scan1.png")),
                                                localized_image_path(QStringLiteral("btn_start_scan2.png")),
                                                localized_image_path(QStringLiteral("btn_start_scan3.png"))));
    btn_resume->setStyleSheet(
        button_style_sheet(localized_image_path(QStringLiteral("btn_resume_recovery1.png")),
                           localized_image_path(QStringLiteral("btn_resume_recovery2.png")),
                           localized_image_path(QStringLiteral("btn_resume_recovery3.png"))));
    connect(btn_start, &QPushButton::clicked, main_window, &main_window_c::on_click_home_start);
    connect(btn_resume, &QPushButton::clicked, main_window, &main_window_c::on_click_home_resume);
    lbl_wenzi->hide(); // its picture is painted by paintEvent
}

home_window_c::~home_window_c() = default;

void home_window_c::setup_form()
{
    setup_page(this, "HomeForm", 676, 492);
    btn_start = new QPushButton(this);
    btn_start->setObjectName(QStringLiteral("btn_start"));
    // These first geometries and style sheets are replaced by the constructor; resizeEvent later
    // changes only the vertical positions.
    btn_start->setGeometry(130, 190, 111, 41);
    btn_start->setStyleSheet(QStringLiteral(
        "QPushButton{ border-image: url(:/images/home/buttonscan1.png); }\nQPushButton:hover{ "
        "border-image: url(:/images/home/buttonscan2.png);}\nQPushButton:pressed{  border-image: "
        "url(:/images/home/buttonscan3.png);}"));
    btn_resume = new QPushButton(this);
    btn_resume->setObjectName(QStringLiteral("btn_resume"));
    btn_resume->setGeometry(370, 190, 121, 41);
    btn_resume->setStyleSheet(QStringLiteral(
        "QPushButton { border-image: url(:/images/home/buttonrecovery1.png); }\nQPushButton:hover "
        "{ border-image: url(:/images/home/buttonrecovery2.png);}\nQPushButton:pressed {  "
        "border-image: url(:/images/home/buttonrecovery3.png);}"));
    lbl_wenzi = new QLabel(this);
    lbl_wenzi->setObjectName(QStringLiteral("lbl_wenzi"));
    lbl_wenzi->setGeometry(150, 300, 301, 91);
    lbl_wenzi->setStyleSheet(QStringLiteral("#lbl_wenzi {border-image: url(:/images/home/wenzi.png); }"));
    setWindowTitle(QStringLiteral("Form"));
    for (QPushButton *b : {btn_start, btn_resume})
        b->setCursor(Qt::PointingHandCursor);
}

// Only y changes, and each button's bottom sits at 45% of the height. For h = 492 and a 106-pixel
// button, y = 492 - (270.6 + 106) = 115.4, truncated to 115. The label's bottom stays 60 pixels
// above the page's bottom.
void home_window_c::resizeEvent(QResizeEvent *event)
{
    const int h = height();
    for (QPushButton *b : {btn_start, btn_resume})
        b->move(b->x(), static_cast<int>(h - (h * 0.55 + b->height())));
    lbl_wenzi->move(lbl_wenzi->x(), h - lbl_wenzi->height() - 60);
    QWidget::resizeEvent(event);
}

void home_window_c::paintEvent(QPaintEvent *)
{
    const int w = width(), h = height();
    QPainter p(this);
    paint_header_band(p, w);
    const mirror_scope_c mirror(&p, rect()); // right to left: the panel's bullets on the right
    // The panel's edges line up with the cards' (drawn 1 pixel inside their buttons); the painter
    // mirrors it with them in a right-to-left window.
    const int panel_left = cards_left + 1;
    // The panel picture's top is 240 pixels above the bottom, and the three lines' baselines are
    // 190, 140 and 90 above it, 30 pixels in from the panel's edge, so the panel follows the
    // page's height.
    p.drawPixmap(panel_left, h - 240, QPixmap(QStringLiteral(":/images/home/wenzi.png")));
    p.setFont(QFont(QStringLiteral("arial"), 8));
    p.setPen(QColor(look::intro_text));
    draw_text(&p, QPoint(panel_left + 30, h - 190), text_for("home_text1"));
    draw_text(&p, QPoint(panel_left + 30, h - 140), text_for("home_text2"));
    draw_text(&p, QPoint(panel_left + 30, h - 90), text_for("home_text3"));
}
