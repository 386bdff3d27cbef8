#include "skin/help_viewer.h"

#include "app/translations.h"
#include "platform/help_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

QDialog *show_help_viewer(QWidget *owner)
{
    if (auto *open = owner->findChild<QDialog *>(QStringLiteral("help_viewer"), Qt::FindDirectChildrenOnly)) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("help_viewer"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(text_for("menu_help"));
    auto *layout = new QVBoxLayout(dialog);
    auto *browser = new QTextBrowser(dialog);
    browser->setObjectName(QStringLiteral("help_text"));
    // Links to the web go to the browser, if there is one; the page's own anchors stay here.
    browser->setOpenExternalLinks(true);
    // The installed page where there is one (it may be newer); else the copy built in.
    const QString path = help_page_path();
    browser->setSource(!path.isEmpty() && QFileInfo(path).isReadable() ? QUrl::fromLocalFile(path)
                                                                       : QUrl(QStringLiteral("qrc:/help/help.html")));
    layout->addWidget(browser);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->resize(640, 520);
    dialog->show();
    return dialog;
}
