// The results page with the program's own engines on the ext4 test image: the ext engine is
// chosen by the file system name, the tree shows the folders, the table their live files, which
// recover with their bytes; a volume the engine cannot open shows nothing and offers the deep scan.

#include "app/translations.h"
#include "platform/drives.h"
#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"
#include "tests/ext_wire/ext_wire_fixture.h"
#include "tests/results/page_clicks.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A results page shown at 800 by 600 whose dialogs are replaced by hooks. Choosing a folder
// returns a fixed folder inside a temporary directory, opening a folder is recorded, and every
// warning box is recorded and answered without being shown.
struct page_s {
    QTemporaryDir out;
    QStringList boxes, opened;
    std::unique_ptr<recovery_window_c> page;
    QString folder;

    page_s()
    {
        // TMPDIR points into the temporary directory, so the temporary files the process makes
        // during the test land there; the setting lasts for the whole process.
        qputenv("TMPDIR", QFile::encodeName(out.filePath(QStringLiteral("tmp"))));
        QDir().mkpath(out.filePath(QStringLiteral("tmp")));
        folder = out.filePath(QStringLiteral("written"));
        QDir().mkpath(folder);
        // The recovery confirmation is answered Yes so recovery goes ahead. Every other box is
        // recorded by key in boxes and answered No, which declines the deep scan offer.
        warning_box_hook = [this](const warning_request_s &r) {
            if (r.key == QLatin1String("recovery_confirm"))
                return int(QMessageBox::Yes);
            boxes << r.key;
            return int(QMessageBox::No);
        };
        page = std::make_unique<recovery_window_c>(nullptr);
        // Recovery writes into folder without a dialog. open_folder only records its argument, and
        // the tests wait for that record to know recovery has ended.
        page->dialogs.choose_folder = [this](QWidget *, const QString &, const QString &) { return folder; };
        page->dialogs.open_folder = [this](const QString &f) { opened << f; };
        page->resize(800, 600);
        page->show();
    }
    ~page_s()
    {
        // The page goes before the hook is cleared, so any box it raises while being destroyed
        // still reaches the hook. Clearing the images leaves none registered for the next test.
        page.reset();
        warning_box_hook = nullptr;
        platform_clear_images();
    }
};

} // namespace

class test_ext_page : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { load_language(QStringLiteral("English"), true); }

    // Until the engine reads volumes this is what the user sees; afterwards the image opens.
    void engine_chosen_for_ext()
    {
        const ext_wire_images_s &images = ext_wire_images();
        if (images.folder.isEmpty())
            QSKIP(qPrintable(images.why_not));
        platform_clear_images();
        QCOMPARE(platform_add_image(images.live), 0);
        page_s p;
        QCOMPARE(p.page->begin_scan(ext_volume_of(images.live), 0), 0);
        QCOMPARE(p.page->engine_kind(), 4);
        // scan_running is polled for up to 60 seconds until the scan clears it, and the boxes
        // recorded by then tell how the scan ended.
        QVERIFY(QTest::qWaitFor([] { return !scan_running; }, 60000));
        if (!ext_engine_missing(images.live).isEmpty())
            QCOMPARE(p.boxes, QStringList{QStringLiteral("deep_scan_query")}); // nothing found: the deep scan is offered
        else
            QVERIFY2(p.boxes.isEmpty(), qPrintable(p.boxes.join(' ')));
    }

    void scan_tree_and_recovery_of_live_files()
    {
        const ext_wire_images_s &images = ext_wire_images();
        if (images.folder.isEmpty())
            QSKIP(qPrintable(images.why_not));
        if (const QString missing = ext_engine_missing(images.live); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        platform_clear_images();
        QCOMPARE(platform_add_image(images.live), 0);
        page_s p;
        recovery_window_c &page = *p.page;
        QCOMPARE(page.begin_scan(ext_volume_of(images.live), 0), 0);
        QVERIFY(QTest::qWaitFor([] { return !scan_running; }, 60000));
        TreeModel *model = page.tree_model();
        const QModelIndex top = model->index(0, 0);
        for (const char *name : {"Documents", "Photos", "a", "big folder"})
            QVERIFY2(child_named(*model, top, QString::fromLatin1(name)).isValid(), name);
        const QModelIndex year = child_named(*model, child_named(*model, top, QStringLiteral("Photos")), QStringLiteral("2021"));
        QVERIFY(year.isValid());

        page.on_tree_clicked(child_named(*model, top, QStringLiteral("big folder")));
        QCOMPARE(page.items().size(), 300); // a hashed folder, every entry
        page.on_tree_clicked(year);
        QCOMPARE(page.items().size(), 2);
        // The row is found by its name, so the test does not depend on the table's order.
        int pick = -1;
        for (int i = 0; i < page.items().size(); ++i)
            if (page.items()[i].name == QString::fromUtf8("Fotó ünïcødé.jpg"))
                pick = i;
        QVERIFY(pick >= 0);
        QVERIFY(!page.items()[pick].deleted);
        QVERIFY(click_row(page, page.table_model()->index(pick, 0))); // tick it
        page.on_recovery_clicked();
        // The recorded open_folder call is the sign that recovery finished, and recovery_done must
        // be the only box raised.
        QVERIFY(QTest::qWaitFor([&] { return !p.opened.isEmpty(); }, 30000));
        QCOMPARE(p.boxes, QStringList{QStringLiteral("recovery_done")});
        // The file is written under its folder path below the chosen folder, and its MD5 must
        // equal the one recorded for the image.
        QCOMPARE(ext_md5_of(QDir(p.folder).filePath("Photos/2021/" + page.items()[pick].name)),
                 images.md5.value(QString::fromUtf8("/Photos/2021/Fotó ünïcødé.jpg")));
    }
};

QTEST_MAIN(test_ext_page)
#include "test_ext_page.moc"
