#pragma once
// The help page that comes with the program, opened in the desktop's browser.
//
// The desktop's opener (xdg-open) is started and watched: it ends with an error when no browser
// is set up, and only then does the window show the help itself. Whether the opener could be
// started says nothing about that.

#include <QObject>
#include <QString>
#include <QTimer>
#include <sys/types.h>

// Path of help.html among the data files, or empty when it is not installed.
QString help_page_path();

// Test seam: the program run instead of xdg-open (empty restores xdg-open).
void platform_set_help_opener(const QString &program);

class help_opener_c : public QObject {
    Q_OBJECT
public:
    explicit help_opener_c(QObject *parent = nullptr);
    // A browser still running is left running.
    ~help_opener_c() override;

    // Starts the opener on path. -1 when it could not be started at all (failed() follows too).
    int open(const QString &path);

signals:
    // The opener ended well, or is still busy after a while (a browser it runs in front).
    void opened();
    // The opener could not start or ended with an error: nothing shows the page.
    void failed();
    // The opener has ended (or never started); after opened() or failed().
    void ended();

private:
    void poll();

    pid_t pid_ = -1;
    int polls_ = 0;
    bool told_ = false;
    QTimer timer_;
};
