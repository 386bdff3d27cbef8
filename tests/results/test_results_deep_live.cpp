// A deep scan on the results page while it runs: a pause is confirmed by the engine before the
// results are shown and Save is offered, the tree counts each kind found so far, a scan file
// saved during the pause carries the scan on, and a scan stopped at about a third and continued
// (after Stop, or from its scan file in a new page) finds what one scan that never stopped finds.
// "Free space only" keeps to what a FAT or ext file system leaves free: deleted pictures, not live ones.

#include "app/translations.h"
#include "disk/volume_enum.h"
#include "platform/drives.h"
#include "results/engine_set.h"
#include "results/recovery_window.h"
#include "results/tree_build.h"
#include "results/tree_model.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/results/real_page_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>

namespace {

// Pictures one after another over many of the scan's 2 MiB blocks, with old data between them:
// many files, so that a scan stopped part of the way has found some and not others.
QByteArray packed_disk(qsizetype bytes)
{
    QByteArray disk;
    uint32_t n = 7;
    const QByteArray pdf = build_pdf(false);
    while (disk.size() < bytes) {
        n = n * 1103515245u + 12345u;
        QByteArray file = n % 9 == 0 ? pdf : build_bmp(qsizetype(30 + n % 500) * 1024, n);
        file.resize((file.size() + 511) / 512 * 512, '\0');
        disk += file;
        disk += random_bytes(qsizetype((n >> 8) % 16) * 512, n + 1);
    }
    disk.resize(bytes);
    return disk;
}

// What a finished deep scan lists, one line per file: its folder and name, size and condition.
QStringList listing(recovery_window_c &page)
{
    QStringList out;
    for (const found_row_s &row : page.current_engine()->found_rows())
        out << QStringLiteral("%1 %2 %3").arg(row.path).arg(row.size).arg(int(row.condition));
    out.sort();
    return out;
}

// The kinds the tree shows, with the count beside each ("bmp (12)").
QStringList tree_texts(recovery_window_c &page)
{
    QStringList texts;
    TreeModel *m = page.tree_model();
    const QModelIndex top = m->index(0, 0);
    for (int i = 0; i < m->rowCount(top); ++i)
        texts << m->index(i, 0, top).data().toString();
    return texts;
}

int64_t tree_total(recovery_window_c &page)
{
    const TreeNode *top = tree_top(*page.tree_model());
    return top ? int64_t(top->found_so_far) : -1;
}

} // namespace

class test_results_deep_live : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    volume_item_s volume_;
    QStringList whole_; // what one scan that never stopped lists

    // Waits until the scan has covered share of the source; false when it ended first.
    static bool wait_for_share(real_page_s &p, double share)
    {
        return QTest::qWaitFor([&] { return !scan_running || p.page->current_engine()->get_progress() >= share; }, 120000) &&
               scan_running;
    }

    static bool finished() { return QTest::qWaitFor([] { return !scan_running; }, 180000); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        load_language(QStringLiteral("English"), true);
        const QString image = dir_.filePath("packed.img");
        QVERIFY(test_write_file(image, packed_disk(256 * 1024 * 1024)));
        platform_clear_images();
        QCOMPARE(platform_add_image(image), 0);
        volume_.volume_name = volume_.device_name = volume_.mount_point = QFileInfo(image).absoluteFilePath();
        volume_.total_bytes = uint64_t(QFileInfo(image).size());

        real_page_s p;
        QVERIFY(p.scan(volume_, 1));
        whole_ = listing(*p.page);
        QVERIFY(whole_.size() > 200);
        QVERIFY(!p.page->can_continue());
        QVERIFY(!p.page->continue_button()->isVisible());
    }

    // A pause is shown (results, Save) only once the engine has stopped adding, and then stays
    // put; going on, the tree lists each kind with the files found so far while the scan runs.
    void confirmed_pause_and_live_tree()
    {
        real_page_s p;
        QCOMPARE(p.page->begin_scan(volume_, 1), 0);
        QVERIFY2(wait_for_share(p, 0.2), "the scan ended before a fifth");
        QVERIFY(p.page->items().isEmpty()); // files are listed once the engine holds still
        QVERIFY(!p.page->btn_filter->isEnabled());
        p.page->on_pause_clicked();
        QVERIFY(QTest::qWaitFor([&] { return p.page->browsing_paused(); }, 10000));
        QVERIFY(p.page->current_engine()->pause_confirmed());
        QVERIFY(p.page->btn_filter->isEnabled());
        const int64_t found = p.page->current_engine()->get_found_count();
        QVERIFY(found > 0);
        QCOMPARE(int64_t(p.page->catalogue().size()), found);
        QTest::qWait(600);
        QCOMPARE(p.page->current_engine()->get_found_count(), found);
        // The paused results can be browsed and ticked.
        QVERIFY(!tree_texts(*p.page).isEmpty());
        p.page->on_tree_clicked(p.page->tree_model()->index(0, 0, p.page->tree_model()->index(0, 0)));
        QVERIFY(!p.page->items().isEmpty());
        p.page->on_check_all(true);
        QVERIFY(!p.page->ticked_ids().isEmpty());

        // Going on: the kinds with their counts so far, no files listed, Save grey until the end.
        p.page->on_pause_clicked();
        QVERIFY(!p.page->browsing_paused());
        QVERIFY(!p.page->btn_filter->isEnabled());
        QVERIFY(p.page->items().isEmpty());
        QVERIFY(tree_total(*p.page) >= found);
        QVERIFY2(tree_texts(*p.page).join(',').contains(QStringLiteral("bmp (")), qPrintable(tree_texts(*p.page).join(',')));
        QVERIFY(finished());
        QCOMPARE(listing(*p.page), whole_);
        QCOMPARE(tree_total(*p.page), -1); // the finished results, folders without counts
    }

    // Live and deleted pictures on a file system: the deep scan of the free space lists the
    // deleted ones only, the whole deep scan both, and the heading says which it was.
    void free_space_only_data()
    {
        QTest::addColumn<QString>("file_system");
        QTest::newRow("FAT16") << "FAT16";
        QTest::newRow("ext4") << "ext4";
    }
    void free_space_only()
    {
        QFETCH(QString, file_system);
        const bool fat = file_system == QLatin1String("FAT16");
        if (!test_have_tool(fat ? QStringLiteral("mcopy") : QStringLiteral("debugfs")))
            QSKIP("mtools or e2fsprogs is missing");
        QTemporaryDir work;
        const QString files = work.filePath("files"), image = work.filePath("fs.img");
        QDir().mkpath(files);
        // Sizes tell the pictures apart: live ones are 40-49 KiB, deleted ones 60-69 KiB.
        QStringList live, deleted;
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("pic%1.bmp").arg(i);
            const bool kept = i % 2 == 0;
            QVERIFY(test_write_file(QDir(files).filePath(name), build_bmp((kept ? 40 + i : 60 + i) * 1024, 100 + i)));
            (kept ? live : deleted) << name;
        }
        if (fat) {
            QVERIFY(test_run_tool("mkfs.fat", {"-C", "-F", "16", image, "16384"}) == 0);
            for (const QString &name : live + deleted)
                QVERIFY(test_run_tool("mcopy", {"-i", image, QDir(files).filePath(name), "::/" + name}, nullptr, 60000,
                                      {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0);
            for (const QString &name : deleted)
                QVERIFY(test_run_tool("mdel", {"-i", image, "::/" + name}, nullptr, 60000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0);
        } else {
            QVERIFY(test_run_tool("mkfs.ext4", {"-q", "-F", "-b", "4096", "-d", files, image, "16M"}) == 0);
            for (const QString &name : deleted)
                QVERIFY(test_run_tool("debugfs", {"-w", "-R", "rm /" + name, image}) == 0);
        }
        QCOMPARE(platform_add_image(image), 0);
        volume_item_s v;
        v.volume_name = v.device_name = v.mount_point = QFileInfo(image).absoluteFilePath();
        v.total_bytes = uint64_t(QFileInfo(image).size());
        v.file_system = file_system;

        const auto bmp_sizes = [](recovery_window_c &page) {
            QList<uint64_t> sizes;
            for (const found_row_s &row : page.current_engine()->found_rows())
                if (row.extension == QLatin1String("bmp"))
                    sizes << row.size;
            std::sort(sizes.begin(), sizes.end());
            return sizes;
        };
        const auto sizes_of = [&](const QStringList &names) {
            QList<uint64_t> sizes;
            for (const QString &name : names)
                sizes << uint64_t(QFileInfo(QDir(files).filePath(name)).size());
            std::sort(sizes.begin(), sizes.end());
            return sizes;
        };
        QVERIFY(free_only_known(file_system));
        real_page_s p;
        p.page->set_free_only(true);
        QVERIFY(p.scan(v, 1));
        QCOMPARE(bmp_sizes(*p.page), sizes_of(deleted));
        QVERIFY2(p.page->heading_text().contains(text_for("heading_free_only")), qPrintable(p.page->heading_text()));
        p.page->set_free_only(false);
        p.page->reset_page();
        QVERIFY(p.scan(v, 1));
        QCOMPARE(bmp_sizes(*p.page), sizes_of(live + deleted));
        QVERIFY(!p.page->heading_text().contains(text_for("heading_free_only")));
    }

    void stopped_at_a_third_and_continued_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("after Stop") << "stop";
        QTest::newRow("from the stopped scan's file") << "stopped file";
        QTest::newRow("from a file saved while paused") << "paused file";
    }
    void stopped_at_a_third_and_continued()
    {
        QFETCH(QString, how);
        auto p = std::make_unique<real_page_s>();
        p->scan_file = dir_.filePath(how.replace(' ', '_') + ".sav");
        QCOMPARE(p->page->begin_scan(volume_, 1), 0);
        QVERIFY2(wait_for_share(*p, 1.0 / 3), "the scan ended before a third");
        if (how == QLatin1String("paused_file")) {
            p->page->on_pause_clicked();
            QVERIFY(QTest::qWaitFor([&] { return p->page->browsing_paused(); }, 10000));
            QCOMPARE(p->page->save_results(), 0);
            QCOMPARE(p->boxes.value(0), QStringLiteral("scan_saved"));
            p->page->abort_scan(); // the page is left: the running scan is thrown away
            QVERIFY(finished());
        } else {
            p->page->on_stop_clicked();
            QVERIFY(finished());
            const double reached = p->page->current_engine()->get_progress();
            QVERIFY2(reached < 0.95, qPrintable(QString::number(reached)));
            QVERIFY(p->page->can_continue());
            QVERIFY(p->page->continue_button()->isVisible());
            QVERIFY(listing(*p->page).size() < whole_.size());
            if (how == QLatin1String("stopped_file"))
                QCOMPARE(p->page->save_results(), 0);
        }

        if (how != QLatin1String("stop")) {
            // A new page (a new start of the program) loads the file and offers to continue.
            const QString file = p->scan_file;
            p.reset();
            p = std::make_unique<real_page_s>();
            p->scan_file = file;
            const QList<volume_item_s> saved = volume_list;
            volume_list = {volume_};
            QCOMPARE(p->page->load_scan_file(), 0);
            volume_list = saved;
            QVERIFY(p->page->can_continue());
            QVERIFY(p->page->continue_button()->isVisible());
        }
        p->page->continue_button()->click();
        QVERIFY(scan_running);
        QVERIFY(!p->page->continue_button()->isVisible());
        QVERIFY(finished());
        QVERIFY(!p->page->can_continue());
        QCOMPARE(p->page->current_engine()->get_progress(), 1.0);
        QCOMPARE(listing(*p->page), whole_);
    }
};

QTEST_MAIN(test_results_deep_live)
#include "test_results_deep_live.moc"
