// The results page as users work with it, on a real FAT image made by mkfs.fat and mtools with
// the program's own engines: ticks in several folders that survive folder changes, filters and
// sorting and are all recovered; a filter listing its matches from the whole volume; previews that
// leave nothing on any disk; Escape that asks before throwing the results away.

#include "app/main_window.h"
#include "app/settings.h"
#include "app/translations.h"
#include "engines/fat/sector_layer.h"
#include "pages/volume_window.h"
#include "platform/drives.h"
#include "results/filter_bar.h"
#include "results/item_filter.h"
#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/table_view.h"
#include "results/tree_model.h"
#include "tests/results/page_clicks.h"
#include "tests/results/real_page_fixture.h"
#include "tests/support/test_tools.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

bool mtools(const QString &tool, const QString &image, const QStringList &args)
{
    QStringList full{QStringLiteral("-i"), image};
    full << args;
    return test_run_tool(tool, full, nullptr, 120000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0;
}

// The files put on the image and deleted, by folder; every name is long (kept in its long-name
// entries) and unique across folders.
const QList<QPair<QString, QStringList>> layout{
    {QStringLiteral("/trip"),
     {"trip photo 01.jpg", "trip photo 02.jpg", "trip photo 03.jpg", "trip photo 04.jpg", "trip photo 05.jpg",
      "trip photo 06.jpg", "trip diary.txt"}},
    {QStringLiteral("/work"), {"work notes one.txt", "work notes two.txt", "work notes three.txt", "work chart.png"}},
    {QStringLiteral("/old/deep"),
     {"deep scan 01.jpg", "deep scan 02.jpg", "deep scan 03.jpg", "deep scan 04.jpg", "deep scan 05.jpg",
      "deep letter.txt"}},
    {QStringLiteral("/"), {"root picture.jpg", "root readme.txt", "root anim.gif"}},
};

QByteArray content_of(const QString &name)
{
    // Different sizes, so that sorting by size reorders the rows.
    return (name.toUtf8() + QByteArray("\n")).repeated(40 + int(qHash(name) % 200));
}

// Every file below a folder with its size and modification time: what a look at it would miss
// if something were written there.
QStringList listing(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

QModelIndex node_at(TreeModel &model, const QString &path)
{
    QModelIndex at = model.index(0, 0);
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QModelIndex next;
        for (int i = 0; i < model.rowCount(at); ++i)
            if (TreeModel::node_of(model.index(i, 0, at))->name == part)
                next = model.index(i, 0, at);
        if (!next.isValid())
            return {};
        at = next;
    }
    return at;
}

int row_named(const recovery_window_c &page, const QString &name)
{
    for (int i = 0; i < page.items().size(); ++i)
        if (page.items()[i].name == name)
            return i;
    return -1;
}

QStringList ticked_names(const recovery_window_c &page)
{
    QStringList names;
    for (const recovery_item_s &i : page.items())
        if (i.ticked)
            names << i.name;
    names.sort();
    return names;
}

} // namespace

class test_results_work : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString image_;
    volume_item_s volume_;

    // The page shows folder in its tree and table (a click, as the user would make).
    static bool open_folder(recovery_window_c &page, const QString &folder)
    {
        const QModelIndex at = node_at(*page.tree_model(), folder);
        if (!at.isValid())
            return false;
        page.tv_dirtree->setCurrentIndex(at);
        return TreeModel::node_of(page.tv_dirtree->currentIndex()) == TreeModel::node_of(at);
    }

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        QVERIFY(dir_.isValid());
        qputenv("TMPDIR", QFile::encodeName(dir_.filePath("tmp")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.filePath("run")));
        QDir().mkpath(dir_.filePath("tmp"));
        QDir().mkpath(dir_.filePath("run"));
        QFile::setPermissions(dir_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        load_language(QStringLiteral("English"), true);
        qputenv("TZ", "UTC"); // the times mtools writes and the ones read back, in one zone

        image_ = dir_.filePath("work.img");
        QVERIFY(test_run_tool("mkfs.fat", {"-C", "-F", "16", image_, "16384"}) == 0);
        QVERIFY(mtools("mmd", image_, {"::/trip", "::/work", "::/old", "::/old/deep"}));
        const QString files = dir_.filePath("files");
        QDir().mkpath(files);
        QStringList deleted;
        for (const auto &[folder, names] : layout)
            for (const QString &name : names) {
                QVERIFY(test_write_file(QDir(files).filePath(name), content_of(name)));
                const QString target = QStringLiteral("::") + (folder == QLatin1String("/") ? QString() : folder) + "/" + name;
                QVERIFY(mtools("mcopy", image_, {QDir(files).filePath(name), target}));
                deleted << target;
            }
        QVERIFY(mtools("mdel", image_, deleted));

        platform_clear_images();
        QCOMPARE(platform_add_image(image_), 0);
        init_sector_layer();
        volume_.volume_name = volume_.device_name = volume_.mount_point = QFileInfo(image_).absoluteFilePath();
        volume_.file_system = QStringLiteral("FAT16");
        volume_.total_bytes = uint64_t(QFileInfo(image_).size());
    }

    void cleanupTestCase() { shutdown_sector_layer(); }

    // Ticks made in three folders (a row's box, Space on a row, a folder's box in the tree) stay
    // through folder changes, a filter and a sort; the filter lists every picture of the volume
    // with its folder; Recover asks once for all of them and writes exactly those.
    void ticks_across_folders_filters_and_recovery()
    {
        real_page_s p;
        QVERIFY(p.scan(volume_, 0));
        recovery_window_c &page = *p.page;
        QCOMPARE(page.catalogue().size(), 20);

        QVERIFY(open_folder(page, "/trip"));
        QCOMPARE(page.items().size(), 7);
        QVERIFY(click_row(page, page.table_model()->index(row_named(page, "trip photo 02.jpg"), 0)));

        QVERIFY(open_folder(page, "/work"));
        QCOMPARE(page.items().size(), 4);
        page.table_view()->setCurrentIndex(page.table_model()->index(row_named(page, "work notes two.txt"), 1));
        QTest::keyClick(page.table_view(), Qt::Key_Space);

        TreeModel *tree = page.tree_model();
        QVERIFY(tree->setData(node_at(*tree, "/old/deep"), Qt::Checked, Qt::CheckStateRole));
        const auto state = [&](const QString &path) { return node_at(*page.tree_model(), path).data(Qt::CheckStateRole).toInt(); };
        QCOMPARE(state("/old/deep"), int(Qt::Checked));
        QCOMPARE(state("/old"), int(Qt::Checked)); // everything below it is ticked
        QCOMPARE(state("/trip"), int(Qt::PartiallyChecked));
        QCOMPARE(state("/"), int(Qt::PartiallyChecked));
        QCOMPARE(page.ticked_ids().size(), 8);

        QVERIFY(open_folder(page, "/trip"));
        QCOMPARE(ticked_names(page), QStringList{"trip photo 02.jpg"});
        QVERIFY(open_folder(page, "/old/deep"));
        QCOMPARE(ticked_names(page).size(), 6);
        QVERIFY(page.header_view() != nullptr);

        // "Pictures": every picture of the volume, each with its folder, ticks as they were.
        filter_bar_c *bar = page.filter_bar();
        bar->kind_box()->setCurrentIndex(bar->kind_box()->findData(uint(file_kind_picture)));
        QVERIFY(page.flat_view());
        QStringList pictures, expected;
        for (const recovery_item_s &i : page.items())
            pictures << i.folder + " " + i.name;
        for (const auto &[folder, names] : layout)
            for (const QString &name : names)
                if (file_kind_of(name) == file_kind_picture)
                    expected << folder + " " + name;
        pictures.sort();
        expected.sort();
        QCOMPARE(pictures, expected);
        QStringList shown_ticked = ticked_names(page);
        QCOMPARE(shown_ticked.size(), 6); // trip photo 02 and the five deep scans
        QVERIFY(shown_ticked.contains("trip photo 02.jpg"));
        // The tree marks the folders holding matches, and keeps only those (and their way).
        QCOMPARE(node_at(*page.tree_model(), "/work").data().toString(), QStringLiteral("work (1)"));
        QCOMPARE(node_at(*page.tree_model(), "/trip").data().toString(), QStringLiteral("trip (6)"));
        // Sorting the flat view moves rows, not ticks.
        page.on_sort_column(2);
        QCOMPARE(ticked_names(page), shown_ticked);
        // A search typed on top narrows it further, across folders.
        bar->search_edit()->setText(QStringLiteral("*02*"));
        QCOMPARE(ticked_names(page), (QStringList{"deep scan 02.jpg", "trip photo 02.jpg"}));
        QCOMPARE(page.items().size(), 2);

        // Cleared: back to the folder the user was in, with its ticks.
        bar->search_edit()->clear();
        bar->kind_box()->setCurrentIndex(0);
        QVERIFY(!page.flat_view());
        QCOMPARE(TreeModel::node_of(page.tv_dirtree->currentIndex())->name, QStringLiteral("deep"));
        QCOMPARE(ticked_names(page).size(), 6);

        QTemporaryDir out;
        p.folder = out.path();
        page.on_recovery_clicked();
        uint64_t bytes = 0;
        QStringList want;
        for (const recovery_item_s &i : page.catalogue())
            if (page.ticked_ids().contains(i.file_id)) {
                bytes += i.size;
                want << i.name;
            }
        QCOMPARE(want.size(), 8);
        QCOMPARE(p.confirm_texts, QStringList{text_for("recovery_confirm").arg(8).arg(format_size(bytes)).arg(out.path())});
        QVERIFY(QTest::qWaitFor([&] { return !p.opened.isEmpty(); }, 30000));
        // Each in the folder it was found in, below the chosen one.
        QStringList written, want_paths;
        QDirIterator it(out.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            written << QDir(out.path()).relativeFilePath(it.next());
        for (const recovery_item_s &i : page.catalogue())
            if (page.ticked_ids().contains(i.file_id))
                want_paths << (i.folder.mid(1).isEmpty() ? i.name : i.folder.mid(1) + "/" + i.name);
        written.sort();
        want_paths.sort();
        QCOMPARE(written, want_paths);
        QCOMPARE(want_paths.filter(QStringLiteral("old/deep/")).size(), 6);
        for (const QString &path : want_paths)
            QCOMPARE(test_read_file(QDir(out.path()).filePath(path)), content_of(QFileInfo(path).fileName()));
    }

    // Two ticked folders holding files of the same name come out of the window as the command
    // line writes them: the same folders below the chosen one, the same names, bytes and
    // modification times.
    void recovered_folders_match_the_command_line()
    {
        VORN_REQUIRE_TOOL("touch");
        const QString image = dir_.filePath("camera.img");
        QVERIFY(test_run_tool("mkfs.fat", {"-C", "-F", "16", image, "16384"}) == 0);
        QVERIFY(mtools("mmd", image, {"::/DCIM", "::/DCIM/100CANON", "::/DCIM/101CANON", "::/docs"}));
        const QString files = dir_.filePath("camera");
        struct file_s {
            const char *target, *stamp;
            QByteArray bytes;
        };
        const QList<file_s> put{
            {"::/DCIM/100CANON/IMG_0001.JPG", "2019-05-04 10:20:30", QByteArray("first camera ").repeated(300)},
            {"::/DCIM/100CANON/IMG_0002.JPG", "2019-05-04 10:21:00", QByteArray("second shot ").repeated(700)},
            {"::/DCIM/101CANON/IMG_0001.JPG", "2020-01-02 03:04:06", QByteArray("other camera ").repeated(500)},
            {"::/docs/letter.txt", "2018-11-12 13:14:16", QByteArray("not ticked\n").repeated(20)},
        };
        for (qsizetype i = 0; i < put.size(); ++i) {
            const QString local = QDir(files).filePath(QString::number(i));
            QDir().mkpath(files);
            QVERIFY(test_write_file(local, put[i].bytes));
            QVERIFY(test_run_tool("touch", {"-d", put[i].stamp, local}) == 0);
            QVERIFY(mtools("mcopy", image, {"-m", local, put[i].target}));
        }
        QVERIFY(mtools("mdel", image, {"::/DCIM/100CANON/IMG_0002.JPG"}));
        QCOMPARE(platform_add_image(image), 0);
        shutdown_sector_layer(); // the FAT reader opens the drives it knows, as the window does
        init_sector_layer();     // after it opened an image
        volume_item_s camera = volume_;
        camera.volume_name = camera.device_name = camera.mount_point = QFileInfo(image).absoluteFilePath();
        camera.total_bytes = uint64_t(QFileInfo(image).size());

        real_page_s p;
        QVERIFY(p.scan(camera, 0));
        TreeModel *tree = p.page->tree_model();
        for (const char *folder : {"/DCIM/100CANON", "/DCIM/101CANON"})
            QVERIFY(tree->setData(node_at(*tree, folder), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(p.page->ticked_ids().size(), 3);
        QTemporaryDir from_window, from_cli;
        p.folder = from_window.path();
        p.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !p.opened.isEmpty(); }, 30000));
        QVERIFY(QTest::qWaitFor([&] { return !p.boxes.isEmpty(); }, 30000));
        QCOMPARE(p.boxes, QStringList{"recovery_done"});
        // Status 1 says a file is not whole (the deleted picture's bytes are no real JPEG): the
        // files are written all the same.
        const int cli_status = test_run_tool(test_bin_dir() + "/vornrecovery-cli", {"recover", camera.volume_name, "--out",
                                                                                    from_cli.path(), "/DCIM/100CANON", "/DCIM/101CANON"});
        QVERIFY2(cli_status == 0 || cli_status == 1, qPrintable(QString::number(cli_status)));

        // Path, size, time and a digest of every file, relative to where it was written.
        const auto tree_of = [](const QString &root) {
            QStringList out;
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                out << QStringLiteral("%1 %2 %3 %4")
                           .arg(QDir(root).relativeFilePath(info.filePath()))
                           .arg(info.size())
                           .arg(info.lastModified().toSecsSinceEpoch())
                           .arg(QString::fromLatin1(QCryptographicHash::hash(test_read_file(info.filePath()),
                                                                             QCryptographicHash::Sha1).toHex()));
            }
            out.sort();
            return out;
        };
        const QStringList window = tree_of(from_window.path());
        QCOMPARE(window, tree_of(from_cli.path()));
        QCOMPARE(window.size(), 3);
        // Each camera's file under its own folder with its own time, not "IMG_0001 (2).JPG".
        const QString first = QDir(from_window.path()).filePath("DCIM/100CANON/IMG_0001.JPG");
        const QString other = QDir(from_window.path()).filePath("DCIM/101CANON/IMG_0001.JPG");
        QCOMPARE(test_read_file(first), put[0].bytes);
        QCOMPARE(test_read_file(other), put[2].bytes);
        QCOMPARE(QFileInfo(first).lastModified(), QDateTime::fromString(put[0].stamp, "yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(QFileInfo(other).lastModified(), QDateTime::fromString(put[2].stamp, "yyyy-MM-dd HH:mm:ss"));
        QVERIFY(!QFileInfo::exists(QDir(from_window.path()).filePath("docs")));
        QVERIFY(QDir(from_window.path()).entryList(QDir::Files).isEmpty());
    }

    // Twenty previews, pictures and texts alike, leave nothing in the temporary folder, the
    // runtime folder or the source image.
    void previews_leave_nothing_behind()
    {
        real_page_s p;
        QVERIFY(p.scan(volume_, 0));
        recovery_window_c &page = *p.page;
        const QStringList tmp_before = listing(dir_.filePath("tmp"));
        const QStringList run_before = listing(dir_.filePath("run"));
        const QByteArray image_before = QCryptographicHash::hash(test_read_file(image_), QCryptographicHash::Sha256);
        const QDateTime image_time = QFileInfo(image_).lastModified();
        int previews = 0;
        for (const auto &[folder, names] : layout) {
            QVERIFY(open_folder(page, folder));
            for (int row = 0; row < page.items().size(); ++row) {
                QVERIFY(click_row(page, page.table_model()->index(row, 1)));
                QVERIFY2(page.preview_ready(), qPrintable(page.items()[row].name));
                ++previews;
            }
        }
        QCOMPARE(previews, 20);
        QCOMPARE(listing(dir_.filePath("tmp")), tmp_before);
        QCOMPARE(listing(dir_.filePath("run")), run_before);
        QCOMPARE(QCryptographicHash::hash(test_read_file(image_), QCryptographicHash::Sha256), image_before);
        QCOMPARE(QFileInfo(image_).lastModified(), image_time);
    }

    // Escape on the results of a finished scan asks (No is the default) and No keeps them; Yes
    // leaves the page.
    void escape_asks_before_dropping_results()
    {
        main_window_c w;
        QStringList keys;
        QList<QMessageBox::StandardButton> defaults;
        QMessageBox::StandardButton answer = QMessageBox::No;
        warning_box_hook = [&](const warning_request_s &r) {
            keys << r.key;
            defaults << r.default_button;
            return int(answer);
        };
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        recovery_window_c *page = w.results_page();
        QCOMPARE(page->begin_scan(volume_, 0), 0);
        w.show_page(4);
        QVERIFY(QTest::qWaitFor([] { return !scan_running; }, 60000));
        QVERIFY(keys.isEmpty());
        QCOMPARE(page->catalogue().size(), 20);

        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(keys, QStringList{"results_discard_warning"});
        QCOMPARE(defaults, QList<QMessageBox::StandardButton>{QMessageBox::No});
        QCOMPARE(w.current_page, static_cast<QWidget *>(page));
        QCOMPARE(page->catalogue().size(), 20);
        QVERIFY(node_at(*page->tree_model(), "/trip").isValid());

        answer = QMessageBox::Yes;
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(keys.size(), 2);
        QCOMPARE(w.current_page, static_cast<QWidget *>(w.volume_page()));
        QVERIFY(page->catalogue().isEmpty());
        warning_box_hook = nullptr;
    }
};

QTEST_MAIN(test_results_work)
#include "test_results_work.moc"
