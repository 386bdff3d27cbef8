#pragma once
// The line under a source list that tells a user without administrator rights why disks are
// missing, with a button that starts the window again as the administrator (pkexec). It sits in
// the free band between the list and the page's buttons, follows the list's geometry, and shows
// itself only while some disk is left out for want of rights.

#include <QWidget>

class QLabel;
class QPushButton;

class admin_notice_c : public QWidget {
    Q_OBJECT
public:
    // A child of list's page, placed under list.
    explicit admin_notice_c(QWidget *list);

    // Asks the platform again whether disks are left out, and shows or hides the line.
    void refresh();

    QLabel *lbl_text = nullptr;
    QPushButton *btn_restart = nullptr;

Q_SIGNALS:
    // The administrator's window is on its way: this one should close.
    void restarting();

public Q_SLOTS:
    void on_click_restart();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *list;
};
