// The results page with the program's own engines on real FAT images made by mkfs.fat and mtools:
// scan, tree, table, preview, recovery of ticked files, the deep-scan question, the scan file.

#include "tests/results/page_clicks.h"
#include "app/translations.h"
#include "engines/fat/sector_layer.h"
#include "platform/drives.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"
#include "tests/results/real_page_fixture.h"
#include "tests/support/test_tools.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs an mtools command on the image with "-i image" put before args, a 120-second limit and
// MTOOLS_SKIP_CHECK set; true only on exit code 0.
bool mtools(const QString &tool, const QString &image, const QStringList &args)
{
    QStringList full{QStringLiteral("-i"), image};
    full << args;
    return test_run_tool(tool, full, nullptr, 120000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0;
}

// A PNG of one solid colour, made in memory; its bytes are compared with recovered files and its
// colour is looked for in the preview.
QByteArray png_of(QColor colour, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Adds helpers over the page's tree: the top-level nodes are the children of the root at index(0,
// 0).
struct page_s : real_page_s {
    QStringList top_level() const
    {
        QStringList names;
        TreeModel *m = page->tree_model();
        for (int i = 0; i < m->rowCount(m->index(0, 0)); ++i)
            names << m->index(i, 0, m->index(0, 0)).data().toString();
        return names;
    }
    // Clicks the top-level node with this display text; if it is missing, the QVERIFY failure ends
    // only this helper.
    void click_node(const QString &name)
    {
        TreeModel *m = page->tree_model();
        const int row = int(top_level().indexOf(name));
        QVERIFY(row >= 0);
        page->on_tree_clicked(m->index(row, 0, m->index(0, 0)));
    }
    // Index of the first listed item whose name ends with ending, ignoring case, or -1 if none
    // does.
    int row_ending(const QString &ending) const
    {
        for (int i = 0; i < page->items().size(); ++i)
            if (page->items()[i].name.endsWith(ending, Qt::CaseInsensitive))
                return i;
        return -1;
    }
};

} // namespace

// Shares one FAT16 image and the original picture and text bytes across the slots, so each test
// can compare what it recovers with what was written.
class test_results_e2e : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString image_;
    QByteArray picture_, note_;
    volume_item_s volume_;

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        // Temporary files go inside dir_, so they are removed with it.
        qputenv("TMPDIR", QFile::encodeName(dir_.filePath("tmp")));
        QDir().mkpath(dir_.filePath("tmp"));
        load_language(QStringLiteral("English"), true);

        // /photos holds a deleted picture and a deleted text among live files; /empty holds none.
        image_ = dir_.filePath("fat16.img");
        // -C creates the image file; 16384 blocks of 1 KiB make a 16 MiB FAT16 volume.
        QVERIFY(test_run_tool("mkfs.fat", {"-C", "-F", "16", image_, "16384"}) == 0);
        picture_ = png_of(QColor(0, 200, 0), 120, 60);
        // 15 bytes repeated 200 times: a 3000-byte text.
        note_ = QByteArray("recovered text\n").repeated(200);
        QByteArray noise(70000, Qt::Uninitialized);
        for (char &c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        test_write_file(dir_.filePath("pic.png"), picture_);
        test_write_file(dir_.filePath("note.txt"), note_);
        test_write_file(dir_.filePath("keep.bin"), noise);
        QVERIFY(mtools("mmd", image_, {"::/photos", "::/empty"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("pic.png"), "::/photos/PIC.PNG"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("note.txt"), "::/photos/NOTE.TXT"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("keep.bin"), "::/photos/KEEP.BIN"}));
        // PIC.PNG and NOTE.TXT are deleted; KEEP.BIN stays live in the same folder.
        QVERIFY(mtools("mdel", image_, {"::/photos/PIC.PNG", "::/photos/NOTE.TXT"}));

        platform_clear_images();
        QCOMPARE(platform_add_image(image_), 0);
        // Started after the image is added; cleanupTestCase shuts it down.
        init_sector_layer();
        volume_ = volume_item_s{};
        volume_.volume_name = volume_.device_name = volume_.mount_point = QFileInfo(image_).absoluteFilePath();
        volume_.file_system = QStringLiteral("FAT16");
        volume_.total_bytes = uint64_t(QFileInfo(image_).size());
    }

    void cleanupTestCase() { shutdown_sector_layer(); }

    void quick_scan_preview_and_recovery()
    {
        page_s p;
        // Kind 0 scans the file system, so the tree holds folders; the deep tests pass 1 and get
        // kinds by extension.
        QVERIFY(p.scan(volume_, 0));
        QCOMPARE(p.top_level(), QStringList{"photos"});
        p.click_node("photos");
        QCOMPARE(p.page->items().size(), 3); // the two deleted files and the live KEEP.BIN
        const int pic = p.row_ending(".PNG");
        const int note = p.row_ending(".TXT");
        QStringList names;
        for (const auto &i : p.page->items())
            names << i.name;
        QVERIFY2(pic >= 0 && note >= 0, qPrintable(names.join(QLatin1Char(','))));
        // The name as the disk holds it, with "#" for the deletion mark (fls shows "_IC.PNG").
        QVERIFY2(names.contains(QStringLiteral("#IC.PNG")), qPrintable(names.join(QLatin1Char(','))));

        // A click in column 1 previews the row; clicks in column 0 below tick it.
        QVERIFY(click_row(*p.page, p.page->table_model()->index(pic, 1)));
        QVERIFY(p.page->preview_ready());
        const QImage shot = p.page->grab().toImage();
        // 120x60 drawn 172 high and 344 wide from x = 329.
        QCOMPARE(QColor(shot.pixel(329 + 100, 84 + 50)), QColor(0, 200, 0));
        // Right to left the preview area stands mirrored, the picture in it as it is.
        QApplication::setLayoutDirection(Qt::RightToLeft);
        const QImage mirrored = p.page->grab().toImage();
        QApplication::setLayoutDirection(Qt::LeftToRight);
        // The page is mirrored, so the same point is found at width − 1 − x.
        QCOMPARE(QColor(mirrored.pixel(p.page->width() - 1 - (329 + 100), 84 + 50)), QColor(0, 200, 0));

        // A text reads in black: the red of the found count stays in the status strip.
        QVERIFY(click_row(*p.page, p.page->table_model()->index(note, 1)));
        // Only the preview area is counted: dark pixels with red and blue within 40 of each other
        // count as black text, and strongly red pixels must be absent.
        const QImage text = p.page->grab().toImage().copy(p.page->preview_rect());
        int dark = 0, red = 0;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x) {
                const QColor c = text.pixelColor(x, y);
                dark += c.lightness() < 100 && std::abs(c.red() - c.blue()) < 40;
                red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        QVERIFY(dark > 20);
        QCOMPARE(red, 0);

        QTemporaryDir out;
        p.folder = out.path();
        QVERIFY(click_row(*p.page, p.page->table_model()->index(pic, 0)));
        QVERIFY(click_row(*p.page, p.page->table_model()->index(note, 0)));
        p.page->on_recovery_clicked();
        // The opened folder is the sign that recovery finished.
        QVERIFY(QTest::qWaitFor([&] { return !p.opened.isEmpty(); }, 30000));
        // An image elsewhere is not the destination's device: no question, only the summary.
        QVERIFY(QTest::qWaitFor([&] { return !p.boxes.isEmpty(); }, 30000));
        QCOMPARE(p.boxes, QStringList{"recovery_done"});
        // In their folder below the chosen one, as the command line writes them.
        const QDir photos(QDir(out.path()).filePath("photos"));
        // Hidden files are counted too; only the two ticked files may be there, so the live
        // KEEP.BIN is not written.
        QCOMPARE(photos.entryList(QDir::Files | QDir::Hidden).size(), 2);
        // Each file keeps the name the item shows, such as "#IC.PNG".
        QCOMPARE(test_read_file(photos.filePath(p.page->items()[pic].name)), picture_);
        QCOMPARE(test_read_file(photos.filePath(p.page->items()[note].name)), note_);
    }

    void deep_scan_save_and_load()
    {
        page_s p;
        QVERIFY(p.scan(volume_, 1));
        QVERIFY(p.page->btn_filter->isVisible());
        const QStringList categories = p.top_level();
        QVERIFY2(categories.contains("png"), qPrintable(categories.join(',')));
        p.click_node("png");
        QList<recovery_item_s> found = p.page->items();
        QVERIFY(!found.isEmpty());
        // Carved names end in the lower-case extension of their kind.
        QVERIFY(found.first().name.endsWith(".png"));

        p.scan_file = dir_.filePath("result.sav");
        p.page->on_save_result_clicked();
        QVERIFY(QFileInfo(p.scan_file).size() > 256);

        page_s q;
        const QList<volume_item_s> saved = volume_list;
        // The scanned volume is placed second, after an empty entry, so loading has to find it in
        // the list rather than take the first; the list is restored right after.
        volume_list = {volume_item_s{}, volume_};
        q.scan_file = p.scan_file;
        QCOMPARE(q.page->load_scan_file(), 0);
        volume_list = saved;
        QCOMPARE(q.top_level(), categories);
        q.click_node("png");
        QCOMPARE(q.page->items().size(), found.size());
        // Same order, names and sizes as before the save.
        for (int i = 0; i < found.size(); ++i) {
            QCOMPARE(q.page->items()[i].name, found[i].name);
            QCOMPARE(q.page->items()[i].size, found[i].size);
        }
        // The carved picture comes back with the original bytes.
        QTemporaryDir out;
        q.folder = out.path();
        q.page->on_check_all(true);
        q.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !q.opened.isEmpty(); }, 30000));
        // In its kind's folder, as the command line writes carved files.
        QCOMPARE(test_read_file(QDir(out.path()).filePath("png/" + found.first().name)), picture_);

        // A file that is no scan file is refused with the reason, and nothing is shown.
        page_s r;
        // 4096 bytes of 'r' are refused with one message box that gives the reason, and the tree
        // stays empty.
        r.scan_file = dir_.filePath("random.sav");
        QVERIFY(test_write_file(r.scan_file, QByteArray(4096, 'r')));
        QCOMPARE(r.page->load_scan_file(), -1);
        QCOMPARE(r.boxes, QStringList{"scan_load_refused"});
        QVERIFY(r.texts.value(0).contains(QStringLiteral("not a scan file")));
        QVERIFY(r.top_level().isEmpty());
    }

    void ntfs_scan_and_recovery()
    {
        VORN_REQUIRE_TOOL("mkntfs");
        VORN_REQUIRE_TOOL("ntfs-3g");
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            QSKIP("FUSE is not available");
        const QString image = dir_.filePath("ntfs.img");
        const QString mnt = dir_.filePath("mnt");
        QDir().mkpath(mnt);
        QVERIFY(test_make_sparse_file(image, 16 * 1024 * 1024));
        QCOMPARE(test_run_tool("mkntfs", {"-F", "-Q", "-q", image}), 0);
        if (test_run_tool("ntfs-3g", {image, mnt}) != 0)
            QSKIP("ntfs-3g cannot mount here");
        QDir(mnt).mkpath("photos/old");
        // The result is checked only after umount, so a failed write does not leave the image
        // mounted.
        const bool filled = test_write_file(mnt + "/photos/pic.png", picture_) &&
                            test_write_file(mnt + "/photos/old/note.txt", note_) &&
                            test_write_file(mnt + "/photos/live.txt", "live");
        QFile::remove(mnt + "/photos/pic.png");
        QFile::remove(mnt + "/photos/old/note.txt");
        // Unmounted before the scan, so the writes and removals have reached the image.
        QCOMPARE(test_run_tool("umount", {mnt}), 0);
        QVERIFY(filled);

        QCOMPARE(platform_add_image(image), 0);
        volume_item_s v;
        v.volume_name = v.device_name = v.mount_point = QFileInfo(image).absoluteFilePath();
        v.file_system = QStringLiteral("NTFS");
        v.total_bytes = uint64_t(QFileInfo(image).size());
        const QList<volume_item_s> saved = volume_list;
        volume_list = {volume_item_s{}, v};
        page_s p;
        QVERIFY(p.scan(v, 0));
        volume_list = saved;
        QCOMPARE(p.top_level(), QStringList{"photos"});
        TreeModel *m = p.page->tree_model();
        const QModelIndex photos = m->index(0, 0, m->index(0, 0));
        // The folder "old" is listed under photos, though its only file was removed.
        QCOMPARE(m->index(0, 0, photos).data().toString(), QStringLiteral("old"));
        p.click_node("photos");
        QCOMPARE(p.page->items().size(), 1);
        QCOMPARE(p.page->items()[0].name, QStringLiteral("pic.png"));

        QVERIFY(click_row(*p.page, p.page->table_model()->index(0, 1)));
        QVERIFY(p.page->preview_ready());
        // The same point as in the FAT test, so the preview places the picture the same way here.
        QCOMPARE(QColor(p.page->grab().toImage().pixel(329 + 100, 84 + 50)), QColor(0, 200, 0));

        QTemporaryDir out;
        p.folder = out.path();
        QVERIFY(click_row(*p.page, p.page->table_model()->index(0, 0)));
        p.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !p.opened.isEmpty(); }, 30000));
        QCOMPARE(QDir(out.filePath("photos")).entryList(QDir::Files), QStringList{"pic.png"});
        QCOMPARE(test_read_file(out.filePath("photos/pic.png")), picture_);

        // Clicking the "old" folder lists its own deleted file.
        p.page->on_tree_clicked(m->index(0, 0, photos));
        QCOMPARE(p.page->items().size(), 1);
        QCOMPARE(p.page->items()[0].name, QStringLiteral("note.txt"));
    }

    // An image received as E01 or as a virtual machine disk is opened, scanned and recovered from
    // in the window like the raw image it holds.
    void image_copies_scan_like_raw_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *f : {"E01", "qcow2", "vmdk", "vhdx"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void image_copies_scan_like_raw()
    {
        QFETCH(QString, format);
        const QString base = dir_.filePath("copy-" + format);
        QString copy = base + "." + format;
        if (format == QLatin1String("E01")) {
            VORN_REQUIRE_TOOL("ewfacquire");
            // -u runs without questions and -c none turns off compression; the tool adds the .E01
            // extension to the base, which copy already holds.
            QCOMPARE(test_run_tool("ewfacquire", {"-u", "-q", "-c", "none", "-t", base, image_}), 0);
        } else {
            VORN_REQUIRE_TOOL("qemu-img");
            QCOMPARE(test_run_tool("qemu-img", {"convert", "-f", "raw", "-O", format, image_, copy}), 0);
        }
        QCOMPARE(platform_add_image(copy), 0);
        shutdown_sector_layer(); // the FAT reader opens the drives it knows, as the window does
        init_sector_layer();     // after it opened an image
        volume_item_s v = volume_;
        // Keeps the file system and size of the raw volume; only the names point to the copy.
        v.volume_name = v.device_name = v.mount_point = QFileInfo(copy).absoluteFilePath();

        // Rows are kept in the page's order, so the two pages must also list them in the same
        // order.
        auto listing = [](page_s &p) {
            QStringList rows;
            for (const auto &item : p.page->items())
                rows << QStringLiteral("%1 %2 %3").arg(item.name).arg(item.size).arg(item.deleted);
            return rows;
        };
        page_s raw, got;
        QVERIFY(raw.scan(volume_, 0));
        QVERIFY(got.scan(v, 0));
        QCOMPARE(got.top_level(), raw.top_level());
        raw.click_node("photos");
        got.click_node("photos");
        QCOMPARE(listing(got), listing(raw));

        QTemporaryDir out;
        got.folder = out.path();
        const int picture = got.row_ending(".PNG");
        QVERIFY(picture >= 0);
        QVERIFY(click_row(*got.page, got.page->table_model()->index(picture, 0)));
        got.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !got.opened.isEmpty(); }, 30000));
        // Reads whatever single file was written, whatever its name.
        const QStringList written = QDir(out.filePath("photos")).entryList(QDir::Files);
        QCOMPARE(written.size(), 1);
        QCOMPARE(test_read_file(out.filePath("photos/" + written[0])), picture_);
    }

    // A deleted picture directly in the root folder is listed under "/" and no deep scan is
    // offered; a volume with nothing deleted offers one.
    void root_files_listed_empty_volume_offers_deep_scan()
    {
        const QString image = dir_.filePath("root_only.img");
        // 2048 blocks of 1 KiB: a 2 MiB FAT12 volume.
        QVERIFY(test_run_tool("mkfs.fat", {"-C", "-F", "12", image, "2048"}) == 0);
        QVERIFY(mtools("mcopy", image, {dir_.filePath("pic.png"), "::/PIC.PNG"}));
        QVERIFY(mtools("mdel", image, {"::/PIC.PNG"}));
        const QString empty = dir_.filePath("empty.img");
        QVERIFY(test_run_tool("mkfs.fat", {"-C", "-F", "12", empty, "2048"}) == 0);
        QCOMPARE(platform_add_image(image), 0);
        QCOMPARE(platform_add_image(empty), 0);
        shutdown_sector_layer();
        init_sector_layer();
        auto volume_of = [&](const QString &path) {
            volume_item_s v = volume_;
            v.volume_name = v.device_name = v.mount_point = QFileInfo(path).absoluteFilePath();
            v.file_system = QStringLiteral("FAT12");
            return v;
        };

        page_s p;
        // Any question is answered Yes; here none may be asked.
        p.answer = QMessageBox::Yes;
        QVERIFY(p.scan(volume_of(image), 0));
        QVERIFY(p.boxes.isEmpty());
        // A file in the root is no folder node, so it shows among the items instead.
        QCOMPARE(p.top_level(), QStringList{});
        QCOMPARE(p.page->items().size(), 1);
        QCOMPARE(p.page->items()[0].name, QStringLiteral("#IC.PNG"));
        QVERIFY(p.page->items()[0].deleted);

        page_s q;
        q.answer = QMessageBox::Yes;
        QVERIFY(q.scan(volume_of(empty), 0));
        // The volume has nothing deleted, so the page asks about a deep scan; Yes starts it, and
        // the test waits for it to end.
        QCOMPARE(q.boxes, QStringList{"deep_scan_query"});
        QVERIFY(QTest::qWaitFor([&] { return !scan_running; }, 60000));
        QCOMPARE(q.page->engine_kind(), 2);
        QVERIFY(q.page->nothing_found()); // zero bytes of anything: the page says so
    }
};

// A full application, as the tests grab widgets and change the layout direction.
QTEST_MAIN(test_results_e2e)
#include "test_results_e2e.moc"
