// The partition page over real disk images whose partition table is wiped: the search lists the
// partitions through the model and delegate, Stop keeps the rows and Start searches afresh,
// Repair asks first and reports what really happened to sector 0.
#include "app/main_window.h"
#include "app/settings.h"
#include "app/translations.h"
#include "cli/cli_partition.h"
#include "partition/partition_delegate.h"
#include "partition/partition_model.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "partition/partition_window.h"
#include "partition/repair_backup.h"
#include "platform/paths.h"
#include "results/recovery_window.h"
#include "tests/gui/gui_fixture.h"
#include "tests/partition/partition_fixture.h"
#include "tests/support/test_tools.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QRect row_rect(0, 0, 800, 30);

drive_item_s image_drive(const QString &path)
{
    drive_item_s drive;
    cli_drive_record(path, &drive);
    return drive;
}

QByteArray sector0(const QString &path) { return test_read_file(path).left(512); }

QStringList backups()
{
    return QDir(platform_config_dir()).entryList({QStringLiteral("partition-backup-*")}, QDir::Files);
}

partition_item_s found(const char *fs, uint64_t start, uint64_t sectors)
{
    return partition_item_s{QLatin1String(fs), fs[0] == 'N' ? 7 : 12, start, start + sectors - 1};
}

QImage paint_row(const QAbstractItemModel &model, int row, bool selected = false)
{
    QImage image(row_rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    QStyleOptionViewItem option;
    option.rect = row_rect;
    if (selected)
        option.state |= QStyle::State_Selected;
    partition_delegate_c().paint(&p, option, model.index(row, 0));
    return image;
}

QList<partition_item_s> shown(const partition_window_c &page)
{
    QList<partition_item_s> out;
    const QAbstractItemModel *m = page.lv_volumes->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out.append(m->index(r, 0).data().value<partition_item_s>());
    return out;
}

// Waits until the page has seen its search end (the queued finished() delivered).
bool wait_for_end(partition_window_c &page)
{
    if (!page.worker().wait(120000))
        return false;
    for (int i = 0; i < 200 && page.searching(); ++i)
        QTest::qWait(10);
    return !page.searching();
}

} // namespace

class test_partition_page : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString two_parts; // FAT32 at 2048 and NTFS at 83968, table wiped
    // A 6 GiB sparse drive with FAT32 at its start and a byte at every MiB after it: the search is
    // still walking the rest when the page sees the first find.
    QString big;
    const QList<image_part_s> parts{{QStringLiteral("fat32"), 2048, 81920}, {QStringLiteral("ntfs"), 83968, 32768}};

    QString copy_of(const QString &image, const QString &name)
    {
        const QString out = dir.filePath(name);
        QFile::remove(out);
        return test_run_tool(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), image, out}) == 0 ? out : QString();
    }

private slots:
    void initTestCase();
    void model_passes_tester_data();
    void model_passes_tester();
    void rows_are_painted_data();
    void rows_are_painted();
    void search_lists_partitions();
    void scan_and_back_through_the_main_window();
    void stop_keeps_rows_and_start_searches_again();
    void repair_data();
    void repair();
    void repair_question_reads_in_the_window_direction();
    void repair_after_a_stopped_search_data();
    void repair_after_a_stopped_search();
    void repair_refused_data();
    void repair_refused();
    void show_files_then_repair_and_undo();
    void repair_mends_the_chosen_volumes_boot_sector();
    void repaints_while_searching();
    void check_boxes_choose_the_set();
    void check_marks_show_the_model_and_read_the_same_way();
};

void test_partition_page::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString lang = dir.filePath(QStringLiteral("language.ini"));
    QVERIFY(test_write_file(lang, "[English]\n"
                                  "btn_stop=\"Halt\"\n"
                                  "btn_start=\"Begin\"\n"
                                  "btn_back=\"Back\"\n"
                                  "btn_repair=\"Repair\"\n"
                                  "partition_text1=\"Searching\"\n"
                                  "partition_text2=\"Done: %1 found\"\n"
                                  "partition_drive=\"Drive:\"\n"
                                  "partition_query=\"Write?\"\n"
                                  "partition_incomplete_query=\"Searched %1 of %2 (%4 %), not the last %3.\"\n"
                                  "partition_none_found=\"None found\"\n"
                                  "partition_refused_bare=\"Bare volume\"\n"
                                  "partition_backup_saved=\"Saved in:\"\n"
                                  "partition_number=\"No.\"\n"
                                  "partition_fs=\"File system\"\n"
                                  "partition_type_column=\"Type\"\n"
                                  "partition_ss=\"Start sector\"\n"
                                  "partition_es=\"End sector\"\n"
                                  "repair_table_mbr=\"Table: MBR\"\n"
                                  "repair_boot_written=\"Boot code written\"\n"
                                  "repair_active_none=\"No active entry\"\n"));
    set_language_file(lang);
    translations.clear();
    QCOMPARE(load_language(QStringLiteral("English"), true), 0);

    VORN_REQUIRE_TOOL("sfdisk");
    VORN_REQUIRE_TOOL("mkfs.fat");
    VORN_REQUIRE_TOOL("mkntfs");
    QString error;
    two_parts = build_disk_image(dir.path(), QStringLiteral("two.img"), 128 * MiB, parts, &error);
    QVERIFY2(!two_parts.isEmpty(), qPrintable(error));
    big = build_disk_image(dir.path(), QStringLiteral("big.img"), 6 * 1024 * MiB,
                           {{QStringLiteral("fat32"), 2048, 81920}}, &error);
    QVERIFY2(!big.isEmpty(), qPrintable(error));
    // A byte of data at every MiB behind the volume: the search skips the holes of a sparse image,
    // and these leave none it could skip, while the file stays small.
    QFile f(big);
    QVERIFY(f.open(QIODevice::ReadWrite));
    for (qint64 at = 64 * MiB; at < 6 * 1024 * MiB; at += MiB)
        QVERIFY(f.seek(at) && f.write("\x01", 1) == 1);
}

void test_partition_page::model_passes_tester_data()
{
    QTest::addColumn<QList<partition_item_s>>("list");
    QTest::newRow("empty") << QList<partition_item_s>{};
    QTest::newRow("title and two partitions")
        << QList<partition_item_s>{{}, found("FAT32", 2048, 81920), found("NTFS", 83968, 32768)};
}

void test_partition_page::model_passes_tester()
{
    QFETCH(QList<partition_item_s>, list);
    partition_model_c model(&list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), list.size());
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    for (int r = 0; r < list.size(); ++r) {
        const QVariant v = model.index(r, 0).data();
        QCOMPARE(v.value<partition_item_s>().start_sector, list[r].start_sector);
        QVERIFY(!model.index(r, 0).data(Qt::DecorationRole).isValid());
    }
    QVERIFY(!model.data(QModelIndex()).isValid());
}

void test_partition_page::rows_are_painted_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("title row") << 0 << false << QColor(232, 246, 255);
    QTest::newRow("odd partition row") << 1 << false << QColor(Qt::white);
    QTest::newRow("even partition row") << 2 << false << QColor(241, 250, 255);
    QTest::newRow("selected even row") << 2 << true << QColor(81, 149, 206);
}

void test_partition_page::rows_are_painted()
{
    QFETCH(int, row);
    QFETCH(bool, selected);
    QFETCH(QColor, fill);
    const QList<partition_item_s> list{{}, found("FAT32", 2048, 81920), found("NTFS", 83968, 32768)};
    const partition_model_c model(&list);
    const QImage image = paint_row(model, row, selected);
    QCOMPARE(image.pixelColor(5, 2), fill);
    if (row == 0) {
        QCOMPARE(image.pixelColor(160, 15), QColor(211, 231, 255)); // divider at 0.2 of 800
        return;
    }
    if (selected)
        return;
    // The row's texts drawn alone on its background. Row numbers are list positions: the title
    // is row 0, the first partition shows 1.
    const partition_item_s &p = list[row];
    QImage base(row_rect.size(), QImage::Format_ARGB32_Premultiplied);
    base.fill(fill);
    {
        QPainter q(&base);
        q.setFont(QFont(QStringLiteral("Verdana"), 8));
        q.setPen(Qt::black);
        q.drawText(15, 20, QString::number(row));
        q.drawText(655, 20, format_size((p.end_sector - p.start_sector + 1) * 512));
        q.drawText(335, 20, QString::number(p.start_sector));
    }
    QCOMPARE(image.copy(0, 0, 160, 30), base.copy(0, 0, 160, 30)); // number
    QCOMPARE(image.copy(320, 0, 160, 30), base.copy(320, 0, 160, 30)); // start sector
    QCOMPARE(image.copy(640, 0, 160, 30), base.copy(640, 0, 160, 30)); // size
}

void test_partition_page::search_lists_partitions()
{
    partition_window_c page(nullptr);
    QCOMPARE(page.btn_stop->text(), QStringLiteral("Halt"));
    QCOMPARE(page.lv_volumes->model()->rowCount(), 1); // the column titles only
    QCOMPARE(page.start_search(image_drive(two_parts)), 0);
    QVERIFY(page.searching());
    QCOMPARE(page.btn_stop->text(), QStringLiteral("Halt"));
    QVERIFY(wait_for_end(page));

    const QList<partition_item_s> rows = shown(page);
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0].fs_name.isEmpty());
    QCOMPARE(rows[1].fs_name, QStringLiteral("FAT32"));
    QCOMPARE(rows[1].start_sector, uint64_t(2048));
    QCOMPARE(rows[1].end_sector, uint64_t(2048 + 81920 - 1));
    QCOMPARE(rows[2].fs_name, QStringLiteral("NTFS"));
    QCOMPARE(rows[2].start_sector, uint64_t(83968));
    // A natural end: the button offers a new search, the bar shows the whole drive.
    QCOMPARE(page.btn_stop->text(), QStringLiteral("Begin"));
    page.on_timer();
    QCOMPARE(page.progress_bar().value, 1.0);

    // The view paints through the page's delegate.
    page.resize(800, 500);
    QImage shot = page.grab().toImage();
    const QRect first = page.lv_volumes->visualRect(page.lv_volumes->model()->index(0, 0));
    const QPoint title = page.lv_volumes->viewport()->mapTo(&page, first.topLeft() + QPoint(5, 5));
    QCOMPARE(shot.pixelColor(title), QColor(232, 246, 255));
    QAbstractItemModelTester tester(page.lv_volumes->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Entering the page again after a finished search: the button offers Stop while it runs.
    QCOMPARE(page.start_search(image_drive(two_parts)), 0);
    QCOMPARE(page.btn_stop->text(), QStringLiteral("Halt"));
    QCOMPARE(page.lv_volumes->model()->rowCount(), 1);
    QVERIFY(wait_for_end(page));
    QCOMPARE(shown(page).size(), 3);
}

void test_partition_page::scan_and_back_through_the_main_window()
{
    const QList<drive_item_s> drives{drive_item_s{}, image_drive(big)};
    main_window_c w;
    w.drive_page()->set_drive_list(drives);
    w.show_page(2);
    w.drive_page()->lv_drives->setCurrentIndex(w.drive_page()->lv_drives->model()->index(1, 0)); // the user's pick
    w.drive_page()->btn_scan->click();
    partition_window_c *page = w.partition_page();
    QCOMPARE(w.current_page, static_cast<QWidget *>(page));
    QVERIFY(page->searching());
    QTRY_VERIFY_WITH_TIMEOUT(page->lv_volumes->model()->rowCount() == 2, 60000);
    QVERIFY2(page->worker().isRunning(), "the search ended before Back");

    page->btn_back->click(); // stops the search and leads back to the drive list
    QCOMPARE(w.current_page, static_cast<QWidget *>(w.drive_page()));
    QVERIFY(!page->searching());
    QCOMPARE(page->btn_stop->text(), QStringLiteral("Begin"));
    QVERIFY(wait_for_end(*page));
    QCOMPARE(page->worker().search_result(), int(search_stopped));
    QCOMPARE(shown(*page).size(), 2);

    // Scan again, then close the window in the middle of the search: the thread is joined.
    w.show_page(2);
    w.drive_page()->btn_scan->click();
    QVERIFY(page->worker().isRunning());
}

void test_partition_page::stop_keeps_rows_and_start_searches_again()
{
    warning_recorder_c boxes;

    auto page = std::make_unique<partition_window_c>(nullptr);
    QCOMPARE(page->start_search(image_drive(big)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(page->lv_volumes->model()->rowCount() == 2, 60000);
    QVERIFY2(page->worker().isRunning(), "the search ended before it could be stopped");

    page->btn_repair->click(); // nothing while searching
    QVERIFY(boxes.requests.isEmpty());

    page->btn_stop->click();
    QVERIFY(!page->searching());
    QCOMPARE(page->btn_stop->text(), QStringLiteral("Begin"));
    QVERIFY(wait_for_end(*page));
    QCOMPARE(page->worker().search_result(), int(search_stopped));
    QCOMPARE(shown(*page).size(), 2); // the find stays after the thread's end
    QCOMPARE(shown(*page)[1].start_sector, uint64_t(2048));
    QCOMPARE(page->btn_stop->text(), QStringLiteral("Begin"));
    page->on_timer();
    QVERIFY(page->progress_bar().value < 1.0);

    page->btn_stop->click(); // Start: a fresh search from sector 0 with an emptied list
    QVERIFY(page->searching());
    QCOMPARE(page->btn_stop->text(), QStringLiteral("Halt"));
    QCOMPARE(page->lv_volumes->model()->rowCount(), 1);
    QCOMPARE(page->progress_bar().value, 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(page->lv_volumes->model()->rowCount() == 2, 60000);
    QVERIFY(page->worker().isRunning());

    // Leaving the page: the search is stopped and its thread joined with the page.
    page->stop_search();
    QCOMPARE(page->btn_stop->text(), QStringLiteral("Begin"));
    page->btn_stop->click();
    QVERIFY(page->worker().isRunning());
    page.reset();
    QVERIFY(boxes.requests.isEmpty());
}

void test_partition_page::repair_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("No writes nothing") << int(QMessageBox::No) << QStringList{QStringLiteral("partition_query")};
    QTest::newRow("Yes writes the table")
        << int(QMessageBox::Yes) << QStringList{QStringLiteral("partition_query"), QStringLiteral("partition_finished")};
}

void test_partition_page::repair()
{
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    VORN_REQUIRE_TOOL("cp");
    const QString image = copy_of(two_parts, QStringLiteral("repair.img"));
    QVERIFY(!image.isEmpty());
    const QByteArray old = sector0(image);
    const QStringList backups_before = backups();

    partition_window_c page(nullptr);
    QCOMPARE(page.start_search(image_drive(image)), 0);
    QVERIFY(wait_for_end(page));
    warning_recorder_c recorder;
    recorder.answer_next(answer);
    page.btn_repair->click();
    QCOMPARE(recorder.keys(), boxes);
    QCOMPARE(recorder.requests[0].title, QStringLiteral("VornRecovery"));
    QCOMPARE(recorder.requests[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(recorder.requests[0].default_button, QMessageBox::No); // Enter must not write
    QCOMPARE(recorder.requests[0].parent, &page);
    // The question names the drive, its path kept left to right in any language, and shows the
    // table it would write in the language's words, one row a partition.
    const QString &question = recorder.requests[0].text;
    QVERIFY2(question.startsWith(QStringLiteral("<html>")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("Drive: ") + QChar(0x2066) + image + QChar(0x2069)), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("<p>Table: MBR<br>")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("<th>No.</th><th>File system</th><th>Type</th><th>Start sector</th>"
                                              "<th>End sector</th>")),
             qPrintable(question));
    for (qsizetype i = 0; i < parts.size(); ++i)
        QVERIFY2(question.contains(QStringLiteral("<tr><td>%1</td>").arg(i + 1) + QStringLiteral("<td>")) &&
                     question.contains(QStringLiteral("<td>%1</td><td>%2</td></tr>")
                                           .arg(parts[i].start)
                                           .arg(parts[i].start + parts[i].sectors - 1)),
                 qPrintable(question));

    if (answer == QMessageBox::No) {
        QCOMPARE(sector0(image), old);
        QCOMPARE(backups(), backups_before);
        return;
    }
    QCOMPARE(recorder.requests[1].buttons, QMessageBox::Ok);
    // The report tells where the old sector 0 is kept, and the backup holds it.
    QVERIFY2(recorder.requests[1].text.contains(QStringLiteral("Saved in:\n") + page.worker().last_backup_path()),
             qPrintable(recorder.requests[1].text));
    repair_backup_s saved;
    QCOMPARE(load_repair_backup(page.worker().last_backup_path(), saved), int(backup_ok));
    QCOMPARE(saved.ranges.size(), 1);
    QCOMPARE(saved.ranges[0].offset, uint64_t(0));
    QCOMPARE(saved.ranges[0].bytes, old);
    QCOMPARE(saved.drive.node, image);
    QByteArray out;
    QCOMPARE(test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-J"), image}, &out), 0);
    const QJsonArray table = QJsonDocument::fromJson(out.mid(out.indexOf('{')))
                                 .object()[QStringLiteral("partitiontable")].toObject()[QStringLiteral("partitions")].toArray();
    QCOMPARE(table.size(), parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QCOMPARE(table[i].toObject()[QStringLiteral("start")].toInteger(), qint64(parts[i].start));
        QCOMPARE(table[i].toObject()[QStringLiteral("size")].toInteger(), qint64(parts[i].sectors));
    }
    QCOMPARE(shown(page).size(), 3); // the list stays as it was
}

// The question's table follows the reading direction: the toolkit never mirrors a rich-text table,
// so a right-to-left window gets its columns from the right and the table at the right edge.
void test_partition_page::repair_question_reads_in_the_window_direction()
{
    repair_plan_s plan;
    plan.entries = {found("FAT32", 2048, 81920)};
    const QString ltr = repair_question(QStringLiteral("/dev/sdb"), plan, Qt::LeftToRight);
    const QString rtl = repair_question(QStringLiteral("/dev/sdb"), plan, Qt::RightToLeft);
    for (const QString &q : {ltr, rtl})
        QVERIFY2(q.contains(QStringLiteral("Drive: ") + QChar(0x2066) + QStringLiteral("/dev/sdb") + QChar(0x2069)),
                 qPrintable(q));
    QVERIFY2(ltr.contains(QStringLiteral("<tr><th>No.</th><th>File system</th><th>Type</th><th>Start sector</th>"
                                         "<th>End sector</th></tr><tr><td>1</td><td>FAT32</td><td>0x0c</td>"
                                         "<td>2048</td><td>83967</td></tr>")),
             qPrintable(ltr));
    QVERIFY(!ltr.contains(QStringLiteral("dir=")));
    QVERIFY2(rtl.contains(QStringLiteral("<tr><th>End sector</th><th>Start sector</th><th>Type</th>"
                                         "<th>File system</th><th>No.</th></tr><tr><td>83967</td><td>2048</td>"
                                         "<td>0x0c</td><td>FAT32</td><td>1</td></tr>")),
             qPrintable(rtl));
    QVERIFY(rtl.contains(QStringLiteral("dir=\"rtl\" align=\"right\">")));
    QCOMPARE(rtl.count(QStringLiteral("<p dir=\"rtl\">")), 3);
}

// A search stopped before the drive's end knows nothing of the partitions beyond that point: the
// table is written only after a second Yes to a question saying how much was not searched.
void test_partition_page::repair_after_a_stopped_search_data()
{
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("written");
    QTest::newRow("No keeps the drive as it was") << int(QMessageBox::No) << false;
    QTest::newRow("Yes writes the incomplete table") << int(QMessageBox::Yes) << true;
}

void test_partition_page::repair_after_a_stopped_search()
{
    QFETCH(int, second);
    QFETCH(bool, written);
    VORN_REQUIRE_TOOL("cp");
    const QString image = copy_of(big, QStringLiteral("stopped.img"));
    QVERIFY(!image.isEmpty());
    const auto first_sector = [&] { // the image is 6 GiB: only its first sector is read
        QFile file(image);
        return file.open(QIODevice::ReadOnly) ? file.read(512) : QByteArray();
    };
    const QByteArray old = first_sector();
    partition_window_c page(nullptr);
    QCOMPARE(page.start_search(image_drive(image)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(page.lv_volumes->model()->rowCount() == 2, 60000);
    QVERIFY2(page.worker().isRunning(), "the search ended before it could be stopped");
    page.btn_stop->click();
    QVERIFY(wait_for_end(page));
    QCOMPARE(page.worker().search_result(), int(search_stopped));

    warning_recorder_c recorder;
    recorder.answer_next(QMessageBox::Yes);
    recorder.answer_next(second);
    page.btn_repair->click();
    QStringList keys{QStringLiteral("partition_query"), QStringLiteral("partition_incomplete_query")};
    if (written)
        keys << QStringLiteral("partition_finished");
    QCOMPARE(recorder.keys(), keys);
    const warning_request_s &asked = recorder.requests[1];
    QCOMPARE(asked.default_button, QMessageBox::No);
    // It names what was searched and what was not, in the drive's own terms.
    const uint64_t size = 6 * 1024 * MiB;
    const double share = page.worker().progress();
    QVERIFY(share > 0.0 && share < 1.0);
    const uint64_t searched = uint64_t(share * double(size)) / 512 * 512;
    QCOMPARE(asked.text, QStringLiteral("Searched %1 of %2 (%4 %), not the last %3.")
                             .arg(format_size(searched), format_size(size), format_size(size - searched),
                                  QString::number(int(share * 100))));
    QCOMPARE(first_sector() == old, !written);
    QFile::remove(image);
}

// Nothing to write, or nothing that may be written: the page says why and asks nothing.
void test_partition_page::repair_refused_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing found") << QString() << QStringLiteral("None found");
    QTest::newRow("a FAT32 volume without a partition table")
        << QStringLiteral("mkfs.fat") << QStringLiteral("Bare volume\n\n(sector 0 belongs to a FAT file system)");
}

void test_partition_page::repair_refused()
{
    QFETCH(QString, format);
    QFETCH(QString, reason);
    const QString image = dir.filePath(QStringLiteral("refused.img"));
    QFile::remove(image);
    QVERIFY(test_make_sparse_file(image, 64 * MiB));
    if (!format.isEmpty())
        QCOMPARE(test_run_tool(format, {QStringLiteral("-F"), QStringLiteral("32"), image}), 0);
    const QByteArray before = test_read_file(image);
    const QStringList backups_before = backups();
    partition_window_c page(nullptr);
    QCOMPARE(page.start_search(image_drive(image)), 0);
    QVERIFY(wait_for_end(page));

    warning_recorder_c recorder(QMessageBox::Yes);
    page.btn_repair->click();
    QCOMPARE(recorder.keys(), QStringList{QStringLiteral("partition_refused")});
    QCOMPARE(recorder.requests[0].text, reason);
    QCOMPARE(recorder.requests[0].buttons, QMessageBox::Ok);
    QCOMPARE(test_read_file(image), before);
    QCOMPARE(backups(), backups_before);
}

// The page asks for repaints while the search runs and when it ends, so the window shows the
// progress and the finished text (the frame paints a page only when asked).
void test_partition_page::repaints_while_searching()
{
    struct paint_counter_c : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    partition_window_c page(nullptr);
    page.resize(800, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.installEventFilter(&counter);
    QCOMPARE(page.start_search(image_drive(big)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints >= 2 && page.worker().progress() > 0.0, 20000);
    QVERIFY(wait_for_end(page));
    const int at_end = counter.paints;
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > at_end || page.progress_bar().value == 1.0, 5000);
    QCOMPARE(page.progress_bar().value, 1.0);
}

// Two finds that overlap: one is ticked, the other shown as an alternative. Ticking the other
// (a click on its box) makes the worker's set overlap, which the repair refuses; unticking the
// first leaves the other alone.
void test_partition_page::check_boxes_choose_the_set()
{
    sector_map_source_c source(16 * MiB);
    source.put(100 + 32, fake_mft_record()); // an NTFS whose boot sector is gone, seen through its backup
    source.put(100 + 8191, fake_ntfs_boot(8191));
    source.put(4096, fake_fat_boot(16, 8000)); // a FAT16 inside it
    source.put(4096 + 1, fake_fat_start(16));
    partition_repair_c worker;
    QCOMPARE(worker.search_source(source, source.size()), 0);
    QList<partition_item_s> list{{}};
    list.append(worker.snapshot());
    QCOMPARE(list.size(), 3);
    partition_model_c model(&list);
    model.set_worker(&worker);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto ticked = [&](int row) { return model.index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; };
    const auto item = [&](int row) { return model.index(row, 0).data().value<partition_item_s>(); };
    QVERIFY(!model.index(0, 0).data(Qt::CheckStateRole).isValid()); // the title row has no box
    QVERIFY(ticked(1) != ticked(2));
    const int on = ticked(1) ? 1 : 2, off = 3 - on;
    QVERIFY(item(off).overlapping && !item(on).overlapping);

    // A click on the alternative's box ticks it: now the chosen ones overlap.
    partition_delegate_c delegate;
    QStyleOptionViewItem option;
    option.rect = row_rect;
    const QPointF box = QRectF(partition_delegate_c::check_box_rect(row_rect)).center();
    QMouseEvent click(QEvent::MouseButtonRelease, box, box, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QVERIFY(delegate.editorEvent(&click, &model, option, model.index(off, 0)));
    QVERIFY(ticked(on) && ticked(off));
    QVERIFY(item(on).overlapping && item(off).overlapping);
    QList<partition_item_s> now = worker.snapshot();
    QVERIFY(mark_overlaps(now));
    // A click beside the box changes nothing.
    QMouseEvent beside(QEvent::MouseButtonRelease, QPointF(400, 15), QPointF(400, 15), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QVERIFY(!delegate.editorEvent(&beside, &model, option, model.index(on, 0)));

    QVERIFY(model.setData(model.index(on, 0), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!ticked(on) && ticked(off));
    QVERIFY(item(on).overlapping && !item(off).overlapping);
    QCOMPARE(chosen_partitions(worker.snapshot()).size(), 1);
    QCOMPARE(chosen_partitions(worker.snapshot()).first().start_sector, item(off).start_sector);
}

// "Show files" reads a found partition through its byte range on the results page, before any
// table exists; after a repair, Undo lists this drive's backups and writes the chosen one back.
void test_partition_page::show_files_then_repair_and_undo()
{
    VORN_REQUIRE_TOOL("cp");
    const QString image = copy_of(two_parts, QStringLiteral("files.img"));
    QVERIFY(!image.isEmpty());
    const QByteArray old = sector0(image);
    main_window_c w;
    w.drive_page()->set_drive_list({drive_item_s{}, image_drive(image)});
    partition_window_c *page = w.partition_page();
    QCOMPARE(page->start_search(image_drive(image)), 0);
    QVERIFY(wait_for_end(*page));
    w.show_page(3);

    warning_recorder_c recorder;
    page->btn_files->click(); // no row chosen yet
    QCOMPARE(recorder.keys(), QStringList{QStringLiteral("partition_choose_row")});
    page->lv_volumes->setCurrentIndex(page->lv_volumes->model()->index(1, 0));
    page->btn_files->click();
    QCOMPARE(w.current_page, static_cast<QWidget *>(w.results_page()));
    QVERIFY2(w.results_page()->scan_volume().volume_name.startsWith(image + QStringLiteral("@1048576+")),
             qPrintable(w.results_page()->scan_volume().volume_name));
    QCOMPARE(w.results_page()->scan_volume().file_system, QStringLiteral("FAT32"));
    QCOMPARE(sector0(image), old); // nothing written to show the files
    QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 60000);
    // Back leads to the partition page it came from, its finds still listed and chosen.
    recorder.answer_next(QMessageBox::Yes); // leave the results
    w.results_page()->btn_back->click();
    QCOMPARE(w.current_page, static_cast<QWidget *>(page));
    QCOMPARE(page->lv_volumes->model()->rowCount(), 3);
    QCOMPARE(page->lv_volumes->currentIndex().row(), 1);

    recorder.answer_next(QMessageBox::Yes);
    page->btn_repair->click();
    QCOMPARE(page->worker().last_refusal(), refusal_none);
    QVERIFY(sector0(image) != old);
    QVERIFY2(recorder.last().text.contains(page->worker().last_backup_path()), qPrintable(recorder.last().text));

    const QString repaired = page->worker().last_backup_path();
    QStringList offered;
    page->choose_backup = [&offered](QWidget *, const QStringList &list) {
        offered = list;
        return list.first();
    };
    recorder.answer_next(QMessageBox::Yes);
    page->btn_undo->click();
    QCOMPARE(offered, QStringList{repaired}); // this drive's one backup
    QCOMPARE(sector0(image), old);
    QCOMPARE(recorder.keys().last(), QStringLiteral("partition_undo_done"));
}

// With a row chosen whose volume's boot sector is damaged and its backup intact, Repair offers to
// mend that boot sector; the table is a repair of its own.
void test_partition_page::repair_mends_the_chosen_volumes_boot_sector()
{
    VORN_REQUIRE_TOOL("cp");
    const QString image = copy_of(two_parts, QStringLiteral("mend.img"));
    QVERIFY(!image.isEmpty());
    const QByteArray boot = test_read_file(image).mid(2048 * 512, 512);
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(2048 * 512) && f.write(QByteArray(512, '\0')) == 512);
    }
    partition_window_c page(nullptr);
    QCOMPARE(page.start_search(image_drive(image)), 0);
    QVERIFY(wait_for_end(page));
    QVERIFY(shown(page).value(1).from_backup);
    page.lv_volumes->setCurrentIndex(page.lv_volumes->model()->index(1, 0));
    warning_recorder_c recorder;
    recorder.answer_next(QMessageBox::Yes);
    page.btn_repair->click();
    QCOMPARE(recorder.keys(), (QStringList{QStringLiteral("partition_mend_query"), QStringLiteral("partition_mend_done")}));
    QCOMPARE(test_read_file(image).mid(2048 * 512, 512), boot);
    QVERIFY(test_read_file(image).left(512) == QByteArray(512, '\0')); // the table was not written
}

// The boxes show what the model says the repair does with each row: a deleted partition offered
// as an addition looks ticked once ticked (its record stays "not chosen": the table is not
// rewritten), an entry of the intact table is ticked and grey. The tick reads the same way in a
// right-to-left window, where the row is mirrored round it.
void test_partition_page::check_marks_show_the_model_and_read_the_same_way()
{
    partition_item_s addition = found("FAT16", 34816, 40960);
    addition.chosen = false;
    addition.addition = true;
    partition_item_s kept = found("FAT16", 2048, 32768);
    kept.in_table = true;
    QStandardItemModel model(3, 1);
    const auto put = [&](int row, const partition_item_s &item, QVariant state) {
        model.setData(model.index(row, 0), QVariant::fromValue(item), Qt::DisplayRole);
        model.setData(model.index(row, 0), state, Qt::CheckStateRole);
    };
    put(0, addition, Qt::Unchecked);
    put(1, addition, Qt::Checked);
    put(2, kept, QVariant());
    const QRect box = partition_delegate_c::check_box_rect(row_rect);
    // Dark pixels inside the box, its frame left out: the tick.
    const auto tick = [&](const QImage &image, const QRect &at) {
        QImage inside = image.copy(at.adjusted(2, 2, -2, -2)).convertToFormat(QImage::Format_RGB32);
        int dark = 0;
        for (int y = 0; y < inside.height(); ++y)
            for (int x = 0; x < inside.width(); ++x)
                dark += qGray(inside.pixel(x, y)) < 200;
        return std::pair{dark, inside};
    };
    const auto paint = [&](int row, Qt::LayoutDirection direction) {
        QImage image(row_rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setLayoutDirection(direction);
        QStyleOptionViewItem option;
        option.rect = row_rect;
        option.direction = direction;
        partition_delegate_c().paint(&p, option, model.index(row, 0));
        return image;
    };
    QCOMPARE(tick(paint(0, Qt::LeftToRight), box).first, 0);
    const auto [ticked_dark, ltr] = tick(paint(1, Qt::LeftToRight), box);
    QVERIFY(ticked_dark > 6);
    QVERIFY(tick(paint(2, Qt::LeftToRight), box).first > 6); // kept entries are ticked too
    // Kept: grey, never black.
    const QImage kept_row = paint(2, Qt::LeftToRight).copy(box).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < kept_row.height(); ++y)
        for (int x = 0; x < kept_row.width(); ++x)
            QVERIFY(qGray(kept_row.pixel(x, y)) > 60);

    // Right to left: the box stands mirrored, the tick inside it is the same picture.
    QRect mirrored = box;
    mirrored.moveLeft(row_rect.left() + row_rect.right() - box.right());
    const auto [rtl_dark, rtl] = tick(paint(1, Qt::RightToLeft), mirrored);
    QCOMPARE(rtl_dark, ticked_dark);
    QCOMPARE(rtl, ltr);
    QVERIFY(rtl != ltr.mirrored(true, false)); // a tick is not symmetric: the test can tell
}

QTEST_MAIN(test_partition_page)
#include "test_partition_page.moc"
