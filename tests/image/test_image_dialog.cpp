// "Make an image first" on the drive page, over a disk served with failing areas: the copy runs
// to its end with the bad areas in the map, Stop and Close leave a map the next run carries on
// from, the new image joins the lists when asked, and mistakes are refused before anything is
// written over.

#include "tests/gui/gui_fixture.h"
#include "tests/image/failing_disk.h"
#include "tests/image/failing_source.h"
#include "tests/support/test_tools.h"

#include "app/main_window.h"
#include "app/translations.h"
#include "disk/rescue_map.h"
#include "pages/drive_window.h"
#include "pages/image_dialog.h"
#include "platform/drives.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 medium_size = 8 << 20;

// The areas that fail: scattered blocks and a longer stretch, in whole pages (the file behind
// nbdfuse is read a page at a time).
const QList<failing_area_s> bad_areas = {
    {64 * 1024, 4096}, {1000 * 1024, 8192}, {3 << 20, 4096}, {(5 << 20) + 4096, 20 * 4096}};

rescue_map_c read_map(const QString &path, bool *ok)
{
    rescue_map_c map;
    QString error;
    *ok = map.parse(test_read_file(path), medium_size, &error) == 0;
    return map;
}

} // namespace

class test_image_dialog : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    failing_disk_c disk;
    QByteArray medium;
    int serial = 0;

    QString fresh() { return tmp.filePath(QStringLiteral("copy%1.img").arg(++serial)); }

    // A window whose drive page lists the failing disk, first drive chosen, answering the image
    // question with image.
    struct window_s {
        main_window_c w;
        drive_window_c *page;
        window_s(const QString &drive, const QString &image) : page(w.drive_page())
        {
            drive_list = {drive_item_s{}, make_drive(drive, medium_size)};
            page->set_drive_list(drive_list);
            page->lv_drives->setCurrentIndex(page->lv_drives->model()->index(1, 0)); // as the user picks it
            page->choose_image_path = [image](QWidget *, const QString &) { return image; };
        }
    };

    // The image holds the medium wherever it could be read and zeros in the failing areas.
    void verify_copy(const QString &image)
    {
        QByteArray want = medium;
        for (const failing_area_s &a : bad_areas)
            want.replace(a.offset, a.length, QByteArray(a.length, '\0'));
        const QByteArray got = test_read_file(image);
        QCOMPARE(got.size(), want.size());
        QVERIFY(got == want);
        bool ok = false;
        const rescue_map_c map = read_map(image + QStringLiteral(".map"), &ok);
        QVERIFY(ok);
        QCOMPARE(map.areas(rescue_bad), int(bad_areas.size()));
        qint64 bad = 0;
        for (const failing_area_s &a : bad_areas)
            bad += a.length;
        QCOMPARE(map.bytes(rescue_bad), uint64_t(bad));
        QCOMPARE(map.bytes(rescue_finished), uint64_t(medium_size - bad));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        set_language_file(test_source_dir() + QStringLiteral("/data/language.ini"));
        QCOMPARE(load_language(QStringLiteral("English"), false), 0);
        platform_set_root(tmp.path()); // no machine drives: the failing disk only
        medium = failing_pattern(medium_size);
        const QString path = tmp.filePath(QStringLiteral("medium.img"));
        QVERIFY(test_write_file(path, medium));
        QString error;
        if (!disk.start(path, bad_areas, tmp.path(), &error))
            QSKIP(qPrintable(error));
    }
    void cleanup()
    {
        platform_clear_images();
        QCOMPARE(load_language(QStringLiteral("English"), false), 0);
    }

    // The button sits right of Scan, clear of it, and shows its whole text in every language.
    void button_fits_every_language()
    {
        const QStringList languages = language_names;
        QVERIFY(languages.size() > 1);
        for (const QString &language : languages) {
            QCOMPARE(load_language(QStringLiteral("English"), false), 0);
            QCOMPARE(load_language(language, true), 0);
            drive_window_c page(nullptr);
            page.resize(795, 497);
            page.show();
            const QPushButton *button = page.btn_make_image;
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(), qPrintable(language));
            QCOMPARE(button->geometry().right(), 795 - 25 - 1);
            QVERIFY2(button->x() >= page.btn_scan->geometry().right() + 5, qPrintable(language));
            QCOMPARE(button->y(), page.btn_scan->y());
        }
    }

    // Interrupted at once, by Stop (then Resume) or by Close (then the page again on the same
    // file), the copy ends with every readable byte and the failing areas in the map; Yes to the
    // last question adds the image to the drive list, No leaves the lists alone.
    void interrupted_and_carried_on_data()
    {
        QTest::addColumn<bool>("by_close");
        QTest::addColumn<bool>("open_it");
        QTest::newRow("Stop, Resume, open") << false << true;
        QTest::newRow("Close, again from the page, keep closed") << true << false;
    }
    void interrupted_and_carried_on()
    {
        QFETCH(bool, by_close);
        QFETCH(bool, open_it);
        const QString image = fresh(), map_path = image + QStringLiteral(".map");
        window_s s(disk.path(), image);
        warning_recorder_c boxes(open_it ? QMessageBox::Yes : QMessageBox::No);

        s.page->btn_make_image->click();
        QPointer<image_dialog_c> dialog = s.page->image_dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->running());
        QCOMPARE(dialog->map_path(), map_path);
        (by_close ? dialog->btn_close : dialog->btn_stop)->click();
        if (by_close) {
            QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000); // closed once the map is saved
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 30000);
            QCOMPARE(dialog->worker().result(), rescue_stopped);
            QVERIFY(dialog->lbl_status->text().endsWith(text_for("image_stopped")));
            QVERIFY(dialog->lbl_status->text().contains(QStringLiteral("Time left: -\n")));
            QCOMPARE(dialog->btn_stop->text(), text_for("btn_resume"));
        }
        bool ok = false;
        const rescue_map_c stopped = read_map(map_path, &ok);
        QVERIFY(ok);
        QVERIFY(stopped.bytes(rescue_non_tried) > 0); // stopped well before the end
        QVERIFY(boxes.requests.isEmpty());

        if (by_close) {
            s.page->btn_make_image->click(); // the map exists: no question, the copy carries on
            dialog = s.page->image_dialog();
            QVERIFY(dialog);
            QVERIFY(dialog->lbl_intro->text().endsWith(text_for("image_resuming")));
        } else {
            dialog->btn_stop->click(); // Resume
            QVERIFY(dialog->running());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.requests.isEmpty(), 60000);
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("image_done_query")});
        QVERIFY2(boxes.last().text.contains(QStringLiteral("in %1 areas").arg(bad_areas.size())), qPrintable(boxes.last().text));
        verify_copy(image);
        const bool listed = std::any_of(drive_list.cbegin(), drive_list.cend(),
                                        [&](const drive_item_s &d) { return d.device_path == image; });
        QCOMPARE(listed, open_it);
        if (open_it) {
            QTRY_VERIFY(!dialog); // closed after opening the image
        } else {
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->progress_bar().value, 1.0);
            QVERIFY(dialog->lbl_status->text().startsWith(QStringLiteral("Rescued ")));
            dialog->btn_close->click();
            QTRY_VERIFY(!dialog);
        }
    }

    // What is refused: no drive chosen, a cancelled question, an image that exists without a map
    // (unless confirmed), the source itself as the image (another path is asked for), a map of
    // another medium. Nothing is written over in any of them.
    void refusals_data()
    {
        QTest::addColumn<QString>("image");        // SRC: the failing disk; NEW: a fresh path; empty: cancelled
        QTest::addColumn<QByteArray>("existing");  // the image's content before, when it exists
        QTest::addColumn<QByteArray>("map");       // the map's content before, when it exists
        QTest::addColumn<bool>("no_drive");
        QTest::addColumn<int>("answer");           // to the replace question
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("no drive chosen") << "NEW" << QByteArray() << QByteArray() << true << 0
                                         << QStringList{"main_warning1"};
        QTest::newRow("cancelled") << "" << QByteArray() << QByteArray() << false << 0 << QStringList{};
        QTest::newRow("existing file kept") << "NEW" << QByteArray("keep me") << QByteArray() << false
                                            << int(QMessageBox::No) << QStringList{"image_replace_query"};
        // Refused before the replace question; asked again, the user cancels.
        QTest::newRow("the source itself") << "SRC" << QByteArray() << QByteArray() << false << 0
                                           << QStringList{"image_on_source"};
        QTest::newRow("map of another medium") << "NEW" << QByteArray() << QByteArray("0 ?\n0x0 0x10000000 +\n")
                                               << false << 0 << QStringList{"image_failed_map"};
    }
    void refusals()
    {
        QFETCH(QString, image);
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, map);
        QFETCH(bool, no_drive);
        QFETCH(int, answer);
        QFETCH(QStringList, boxes);
        if (image == QLatin1String("SRC"))
            image = disk.path();
        else if (image == QLatin1String("NEW"))
            image = fresh();
        if (!existing.isEmpty())
            QVERIFY(test_write_file(image, existing));
        if (!map.isEmpty())
            QVERIFY(test_write_file(image + QStringLiteral(".map"), map));
        window_s s(disk.path(), image);
        s.page->choose_image_path = [image, asked = 0](QWidget *, const QString &) mutable {
            return asked++ == 0 ? image : QString();
        };
        if (no_drive)
            s.page->lv_drives->setCurrentIndex(QModelIndex());
        warning_recorder_c recorder(QMessageBox::Ok);
        if (answer)
            recorder.answer_next(answer);

        s.page->btn_make_image->click();
        if (image_dialog_c *dialog = s.page->image_dialog())
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 30000);
        QCOMPARE(recorder.keys(), boxes);
        if (image != disk.path() && !image.isEmpty()) {
            QCOMPARE(QFile::exists(image), !existing.isEmpty());
            QCOMPARE(test_read_file(image), existing);
            QCOMPARE(test_read_file(image + QStringLiteral(".map")), map);
        }
    }
};

QTEST_MAIN(test_image_dialog)
#include "test_image_dialog.moc"
