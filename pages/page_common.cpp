/*
 * Builders for the look the pages share: a picture-button style sheet, the white palette, page
 * setup, the blue buttons, the framed list view and the header band. Each works on the widget or
 * painter it is given and keeps no state.
 */
#include "pages/page_common.h"

#include "pages/sticky_title.h"
#include "skin/scroll_bars.h"

#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

// Each path gets a colon in front, which makes it a Qt resource path: "/images/a.png" becomes
// url(:/images/a.png).
QString button_style_sheet(const QString &normal, const QString &hover, const QString &pressed)
{
    return QStringLiteral("QPushButton{ border-image: url(:%1); }QPushButton:hover{ border-image: "
                          "url(:%2);}QPushButton:pressed{  border-image: url(:%3);}")
        .arg(normal, hover, pressed);
}

QPalette page_palette()
{
    QPalette pal;
    // The same colours go into all three groups, so a page looks alike with or without focus; only
    // disabled texts differ.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, Qt::white);
        pal.setColor(group, QPalette::Base, Qt::white);
        pal.setColor(group, QPalette::Button, Qt::white);
        pal.setColor(group, QPalette::Light, Qt::white);
        pal.setColor(group, QPalette::Dark, QColor(127, 127, 127));
        pal.setColor(group, QPalette::Mid, QColor(170, 170, 170));
        pal.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        const QColor text = group == QPalette::Disabled ? QColor(127, 127, 127) : Qt::black;
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text,
                                         QPalette::ButtonText, QPalette::ToolTipText})
            pal.setColor(group, role, text);
    }
    return pal;
}

void setup_page(QWidget *page, const char *object_name, int w, int h)
{
    // A name set before this call is kept.
    if (page->objectName().isEmpty())
        page->setObjectName(QLatin1String(object_name));
    page->resize(w, h);
    page->setPalette(page_palette());
    // Without this, the palette's white Window colour would not be painted under the page.
    page->setAutoFillBackground(true);
}

QPushButton *make_blue_button(QWidget *page, const char *object_name, bool refresh)
{
    auto *button = new QPushButton(page);
    button->setObjectName(QLatin1String(object_name));
    QPalette pal = button->palette();
    // refresh only changes the text from #ffffff to #fdfdfd, here and in the style sheet below.
    // The two must agree, since the style sheet wins.
    pal.setColor(QPalette::Active, QPalette::ButtonText,
                 refresh ? QColor(253, 253, 253) : QColor(255, 255, 255));
    pal.setColor(QPalette::Inactive, QPalette::ButtonText,
                 refresh ? QColor(253, 253, 253) : QColor(255, 255, 255));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    button->setPalette(pal);
    QFont font(QStringLiteral("Arial"), 11);
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(button_style_sheet(QStringLiteral("/images/partition_search/btn_wai_1.png"),
                                             QStringLiteral("/images/partition_search/btn_wai_2.png"),
                                             QStringLiteral("/images/partition_search/btn_wai_3.png")) +
                          // style sheets override the palette's button text
                          QStringLiteral("QPushButton{ color: %1; }QPushButton:disabled{ color: #7f7f7f; }")
                              .arg(refresh ? QStringLiteral("#fdfdfd") : QStringLiteral("#ffffff")));
    // A default size of 100 by 30; callers place the button.
    button->resize(100, 30);
    return button;
}

void setup_list_view(QListView *view)
{
    view->setStyleSheet(QStringLiteral(
        "QListView  {\n    border-style: none;\n    border: 1px solid #8bb8fe;\n }\n") + scroll_bar_style());
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The title strip is a child of the view's viewport, so Qt deletes it with the view; nothing
    // here keeps the pointer.
    new sticky_title_c(view); // the column titles stay put when the rows scroll
}

void paint_header_band(QPainter &painter, int w)
{
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    // Used as a brush, the picture repeats across the width. The band's height is the picture's,
    // so a missing picture fills nothing.
    painter.fillRect(QRect(0, 0, w, band.height()), QBrush(band));
}
