/*
 * Supplies the page's default dialog callbacks: choosing a folder, picking a scan file to save or
 * open, and showing a folder in the desktop's file manager. It also shows a warning with free
 * text, handing it to warning_box_hook when one is set instead of opening a modal box.
 */
#include "results/page_dialogs.h"

#include "app/translations.h"
#include "skin/warning_box.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {

// "VornRecovery scan files (*.sav)", in the chosen language.
QString scan_selected() { return text_for("scan_file_filter") + QStringLiteral(" (*.sav)"); }
// Qt separates filter entries with ";;", so the scan-file entry comes first and "all files"
// second.
QString scan_filter() { return scan_selected() + QStringLiteral(";;") + text_for("all_files_filter") + QStringLiteral(" (*)"); }

} // namespace

page_dialogs_s default_page_dialogs()
{
    page_dialogs_s d;
    d.choose_folder = [](QWidget *parent, const QString &caption, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, caption, start,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    d.save_file = [](QWidget *parent, const QString &start) {
        // Passed as the selected filter so the dialog opens on the scan-file entry; it matches
        // because scan_filter() is built from the same text.
        QString selected = scan_selected();
        return QFileDialog::getSaveFileName(parent, text_for("scan_save_title"), start, scan_filter(), &selected);
    };
    d.open_file = [](QWidget *parent, const QString &start) {
        QString selected = scan_selected();
        return QFileDialog::getOpenFileName(parent, text_for("scan_open_title"), start, scan_filter(), &selected);
    };
    d.open_folder = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    return d;
}

int warning_box_with_text(QWidget *parent, const char *key, const QString &text,
                          QMessageBox::StandardButtons buttons)
{
    // With a hook set, its answer replaces the dialog entirely and no box is built.
    if (warning_box_hook)
        return warning_box_hook({warning_title, QString::fromLatin1(key), text, buttons, parent});
    auto box = make_warning_box(warning_title, key, buttons, parent);
    box->setText(text);
    // exec() blocks until the user answers and returns the button pressed.
    return box->exec();
}
