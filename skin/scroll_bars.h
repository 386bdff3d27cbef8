#pragma once
// Scroll bars of the lists, the tree and the table: a light groove with a darker handle (on the
// pages' white palette the style's own drew a white handle on a grey groove, which read inverted).

#include <QColor>
#include <QString>

inline QString scroll_bar_style()
{
    const QColor groove(238, 245, 253), handle(160, 192, 232), hover(112, 160, 220);
    return QStringLiteral("QScrollBar:vertical{background:%1;width:12px;margin:0;border:none;}"
                          "QScrollBar:horizontal{background:%1;height:12px;margin:0;border:none;}"
                          "QScrollBar::handle{background:%2;border-radius:4px;margin:2px;}"
                          "QScrollBar::handle:vertical{min-height:24px;}"
                          "QScrollBar::handle:horizontal{min-width:24px;}"
                          "QScrollBar::handle:hover{background:%3;}"
                          "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;border:none;background:none;}"
                          "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
        .arg(groove.name(), handle.name(), hover.name());
}
