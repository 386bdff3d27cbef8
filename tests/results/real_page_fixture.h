#pragma once
// A results page over the program's own engines, shown, with its dialogs and questions answered
// by the test.

#include "results/recovery_window.h"
#include "skin/warning_box.h"

#include <QStringList>
#include <QTest>
#include <memory>

struct real_page_s {
    real_page_s()
    {
        page = std::make_unique<recovery_window_c>(nullptr);
        page->dialogs.choose_folder = [this](QWidget *, const QString &, const QString &) { return folder; };
        page->dialogs.save_file = [this](QWidget *, const QString &) { return scan_file; };
        page->dialogs.open_file = [this](QWidget *, const QString &) { return scan_file; };
        page->dialogs.open_folder = [this](const QString &f) { opened << f; };
        warning_box_hook = [this](const warning_request_s &r) {
            // The question before writing the ticked files is answered on its own.
            if (r.key == QLatin1String("recovery_confirm")) {
                confirm_texts << r.text;
                return int(confirm_answer);
            }
            boxes << r.key;
            texts << r.text;
            return int(answer);
        };
        page->resize(800, 600);
        page->show();
    }
    ~real_page_s()
    {
        page.reset();
        warning_box_hook = nullptr;
    }
    real_page_s(const real_page_s &) = delete;
    real_page_s &operator=(const real_page_s &) = delete;

    // Starts a scan and waits until the page has handled its end.
    bool scan(const volume_item_s &v, int deep)
    {
        return page->begin_scan(v, deep) == 0 && QTest::qWaitFor([] { return !scan_running; }, 60000);
    }

    std::unique_ptr<recovery_window_c> page;
    QString folder, scan_file;
    QStringList opened, boxes, texts, confirm_texts;
    QMessageBox::StandardButton confirm_answer = QMessageBox::Yes;
    // No by default: no deep scan is offered after an empty quick scan.
    QMessageBox::StandardButton answer = QMessageBox::No;
};
