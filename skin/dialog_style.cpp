#include "skin/dialog_style.h"

#include <QApplication>
#include <QProxyStyle>

namespace {

class dialog_style_c final : public QProxyStyle {
public:
    explicit dialog_style_c(QStyle *base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

void install_dialog_style()
{
    // The proxy wraps the style in use (the desktop's, which it then owns) and is owned by the
    // application from here on.
    if (!dynamic_cast<dialog_style_c *>(QApplication::style()))
        QApplication::setStyle(new dialog_style_c(QApplication::style()));
}
