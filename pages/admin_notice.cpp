/*
 * Builds a one-line notice that sits under a list view: a wrapped label and a restart button in
 * one horizontal row. The widget is a child of the list's parent, not of the list, and it filters
 * events from both. A move or resize of the list runs place() again, and showing the parent runs
 * refresh(). The notice is visible only while the platform counts disks that need administrator
 * rights. The button restarts the program with those rights, passing the open images, and quits on
 * success.
 */
#include "pages/admin_notice.h"

#include "app/translations.h"
#include "pages/page_common.h"
#include "platform/admin_restart.h"
#include "platform/drives.h"
#include "skin/warning_box.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int notice_height = 38;
} // namespace

admin_notice_c::admin_notice_c(QWidget *list_view) : QWidget(list_view->parentWidget()), list(list_view)
{
    setObjectName(QStringLiteral("admin_notice"));
    lbl_text = new QLabel(text_for("admin_needed"), this);
    lbl_text->setObjectName(QStringLiteral("lbl_admin_needed"));
    lbl_text->setWordWrap(true);
    lbl_text->setFont(QFont(QStringLiteral("Arial"), 9));
    btn_restart = make_blue_button(this, "btn_restart_admin", false);
    btn_restart->setText(text_for("btn_restart_admin"));
    btn_restart->setFixedSize(btn_restart->sizeHint().width() + 16, 30);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(lbl_text, 1);
    row->addWidget(btn_restart);
    connect(btn_restart, &QPushButton::clicked, this, &admin_notice_c::on_click_restart);
    // Without this filter, the notice would stay at the spot it got in the constructor after the
    // list moves or resizes.
    list->installEventFilter(this);
    parentWidget()->installEventFilter(this);
    // No event has arrived yet, so position and visibility are set once here.
    place();
    refresh();
}

void admin_notice_c::refresh() { setVisible(platform_disks_needing_admin() > 0); }

void admin_notice_c::place()
{
    const QRect r = list->geometry();
    // QRect::bottom() is top + height - 1, so a list at y 20 with height 311 ends at 330 and the
    // notice starts at 332.
    setGeometry(r.left(), r.bottom() + 2, r.width(), notice_height);
}

bool admin_notice_c::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    else if (watched == parentWidget() && event->type() == QEvent::Show)
        refresh(); // disks may have come or gone, or rights changed, while the page was hidden
    // Events are always passed on and never consumed, so the list and page still handle their own
    // resizes and shows.
    return QWidget::eventFilter(watched, event);
}

void admin_notice_c::on_click_restart()
{
    // The images this window lists come along, so the new window lists them too.
    const QStringList args = QStringList{QStringLiteral("--")} + platform_images();
    QString why;
    // A nonzero result leaves this window running, and the platform's reason is shown in the
    // warning.
    if (platform_restart_as_admin(QCoreApplication::applicationFilePath(), args, &why) != 0) {
        warning_box_text(warning_title, "admin_restart_failed", text_for("admin_restart_failed").arg(why),
                         QMessageBox::Ok, this);
        return;
    }
    Q_EMIT restarting();
    // Ends the running event loop, as the window's own Exit does; nothing happens without one.
    QCoreApplication::quit();
}
