// The results page with the program's own engines on the exFAT test image: the engine is chosen
// by the file system name, the tree shows the deleted folders, the table the deleted files,
// which preview and recover with their bytes.

#include "app/translations.h"
#include "platform/drives.h"
#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"
#include "tests/exfat/exfat_fixture.h"
#include "tests/results/page_clicks.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// A GUI test that scans the exFAT image through the results window, then checks the folder tree,
// the file table, the preview and the recovered bytes.
class test_exfat_page : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { load_language(QStringLiteral("English"), true); }

    void scan_tree_preview_and_recovery()
    {
        const exfat_images_s &images = exfat_images();
        // The fixture leaves folder empty when it could not make the images, and why_not then
        // carries the reason.
        if (images.folder.isEmpty())
            QSKIP(qPrintable(images.why_not));
        QTemporaryDir out;
        // Points temporary files at a folder inside out, so anything written there is removed with
        // out.
        qputenv("TMPDIR", QFile::encodeName(out.filePath(QStringLiteral("tmp"))));
        QDir().mkpath(out.filePath(QStringLiteral("tmp")));
        // Starts from an empty image list, so the main image is the only volume present. A result
        // of 0 means it was added.
        platform_clear_images();
        QCOMPARE(platform_add_image(images.main), 0);
        QStringList boxes;
        // Answers every warning box without a click. recovery_confirm gets Yes so recovery goes
        // ahead. Every other key is recorded and refused, which lets the check after recovery
        // require the summary box and nothing else.
        warning_box_hook = [&](const warning_request_s &r) {
            if (r.key == QLatin1String("recovery_confirm"))
                return int(QMessageBox::Yes);
            boxes << r.key;
            return int(QMessageBox::No);
        };
        auto page = std::make_unique<recovery_window_c>(nullptr);
        QStringList opened;
        const QString folder = out.filePath(QStringLiteral("written"));
        QDir().mkpath(folder);
        // The folder chooser always returns the written folder. open_folder only records its
        // argument, and that record is what the wait after recovery polls for.
        page->dialogs.choose_folder = [&](QWidget *, const QString &, const QString &) { return folder; };
        page->dialogs.open_folder = [&](const QString &f) { opened << f; };
        page->resize(800, 600);
        page->show();

        QCOMPARE(page->begin_scan(exfat_volume_of(images.main), 0), 0);
        QCOMPARE(page->engine_kind(), 3);
        // The scan runs in the background, and the test polls the global scan_running flag for up
        // to a minute.
        QVERIFY(QTest::qWaitFor([] { return !scan_running; }, 60000));
        TreeModel *model = page->tree_model();
        const QModelIndex top = model->index(0, 0);
        for (const char *name : {"docs", "photos", "music", "Old stuff", "frag"})
            QVERIFY2(child_named(*model, top, QString::fromLatin1(name)).isValid(), name);
        const QModelIndex old = child_named(*model, top, QStringLiteral("Old stuff"));
        const QModelIndex raw = child_named(*model, child_named(*model, old, QStringLiteral("2019")), QStringLiteral("raw"));
        QVERIFY(raw.isValid());
        // A removed folder that holds no files gets no node in the tree.
        QVERIFY(!child_named(*model, old, QStringLiteral("empty folder")).isValid()); // holds no files

        page->on_tree_clicked(child_named(*model, top, QStringLiteral("photos")));
        QCOMPARE(page->items().size(), 21); // the deleted files and the live one
        int live = 0;
        for (const recovery_item_s &item : page->items())
            live += !item.deleted && item.name == QLatin1String("keep.txt");
        QCOMPARE(live, 1);
        int pick = -1;
        // Keeps the last matching row, and pick stays -1 when no row matches.
        for (int i = 0; i < page->items().size(); ++i)
            if (page->items()[i].name == QString::fromUtf8("写真 6.png"))
                pick = i;
        QVERIFY(pick >= 0);
        QVERIFY(click_row(*page, page->table_model()->index(pick, 1)));
        QVERIFY(page->preview_ready());
        QVERIFY(click_row(*page, page->table_model()->index(pick, 0))); // tick it
        page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 30000));
        QCOMPARE(boxes, QStringList{QStringLiteral("recovery_done")}); // only the closing summary
        // The file is written under photos/ inside the chosen folder, keeping its folder from the
        // volume.
        const QByteArray bytes = test_read_file(QDir(folder).filePath("photos/" + page->items()[pick].name));
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()),
                 images.exact_md5.value(QString::fromUtf8("/photos/写真 6.png")));
        // The window is destroyed first, and only then are the hook and the image list reset, so
        // later tests start from a clean state.
        page.reset();
        warning_box_hook = nullptr;
        platform_clear_images();
    }
};

QTEST_MAIN(test_exfat_page)
#include "test_exfat_page.moc"
