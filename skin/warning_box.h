#pragma once
// The program's one message-box form: a modal warning with a translated text, a title, the
// program's icon and a set of standard buttons.
//
// Tests answer boxes through warning_box_hook: while it is set, warning_box() hands the request
// to the hook and returns its answer instead of running the box.

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

inline const QString warning_title = QStringLiteral("VornRecovery");
inline const QString warning_title_pro = QStringLiteral("Vorn Data Recovery Pro");

struct warning_request_s {
    QString title;
    QString key;  // translation key of the text
    QString text; // text_for(key)
    QMessageBox::StandardButtons buttons;
    QWidget *parent = nullptr;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton; // NoButton: the toolkit's choice
};

// Returns the button the user pressed (a QMessageBox::StandardButton).
using warning_hook_t = std::function<int(const warning_request_s &)>;
extern warning_hook_t warning_box_hook;

// Builds the box without running it. buttons NoButton leaves the toolkit's single OK button.
std::unique_ptr<QMessageBox> make_warning_box(const QString &title, const char *key,
                                              QMessageBox::StandardButtons buttons,
                                              QWidget *parent);

// Shows the box modally and returns the pressed button. Closing a Yes/No box answers No.
int warning_box(const QString &title, const char *key, QMessageBox::StandardButtons buttons,
                QWidget *parent);

// The same with a text of its own instead of text_for(key) (key still names the box), and a default
// button (NoButton leaves the toolkit's choice). A text starting with "<html>" is rich text; any
// other is shown as plain text.
int warning_box_text(const QString &title, const char *key, const QString &text,
                     QMessageBox::StandardButtons buttons, QWidget *parent,
                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// A Yes/No box: true only for Yes.
bool warning_yes(const char *key, QWidget *parent);
// A Yes/No box whose Yes leads to writing: No is the default button, so Enter does not write.
// text replaces text_for(key) when it is not empty.
bool warning_yes_to_write(const char *key, QWidget *parent, const QString &text = {});
