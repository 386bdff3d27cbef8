#include "skin/warning_box.h"

#include "app/translations.h"
#include "skin/rtl.h"
#include "skin/skinned_box.h"

#include <QGuiApplication>

#include <QPixmap>

warning_hook_t warning_box_hook;

std::unique_ptr<QMessageBox> make_warning_box(const QString &title, const char *key,
                                              QMessageBox::StandardButtons buttons,
                                              QWidget *parent)
{
    // In the program's own frame: no minimise or maximise button, whatever the window manager.
    auto box = std::make_unique<skinned_box_c>(QMessageBox::Warning, title, text_for(key), buttons, parent);
    box->setIconPixmap(QPixmap(QStringLiteral(":/images/top.ico")));
    return box;
}

int warning_box_text(const QString &title, const char *key, const QString &text,
                     QMessageBox::StandardButtons buttons, QWidget *parent,
                     QMessageBox::StandardButton default_button)
{
    if (warning_box_hook) {
        const warning_request_s request{title, QString::fromLatin1(key), text, buttons, parent, default_button};
        return warning_box_hook(request);
    }
    auto box = make_warning_box(title, key, buttons, parent);
    // In a right-to-left sentence a path's slashes would drift to its other end. Rich text
    // (only what starts with <html>: names from a disk are never taken for markup) isolates its
    // own paths, a tag's slash being no path.
    const bool rich = text.startsWith(QLatin1String("<html>"));
    box->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    box->setText(QGuiApplication::layoutDirection() == Qt::RightToLeft && !rich ? isolate_paths(text) : text);
    if (default_button != QMessageBox::NoButton)
        box->setDefaultButton(default_button);
    const int answer = box->exec();
    // A Yes/No box closed by its window button reports Escape's button; treat it as No.
    if ((buttons & QMessageBox::Yes) && answer != QMessageBox::Yes)
        return QMessageBox::No;
    return answer;
}

int warning_box(const QString &title, const char *key, QMessageBox::StandardButtons buttons,
                QWidget *parent)
{
    return warning_box_text(title, key, text_for(key), buttons, parent);
}

bool warning_yes(const char *key, QWidget *parent)
{
    return warning_box(warning_title, key, QMessageBox::Yes | QMessageBox::No, parent) ==
           QMessageBox::Yes;
}

bool warning_yes_to_write(const char *key, QWidget *parent, const QString &text)
{
    return warning_box_text(warning_title, key, text.isEmpty() ? text_for(key) : text,
                            QMessageBox::Yes | QMessageBox::No, parent, QMessageBox::No) == QMessageBox::Yes;
}
