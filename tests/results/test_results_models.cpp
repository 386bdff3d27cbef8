// The results tree and the file table: structure, filtering, sorting, header presses, painting
// inputs. Every model is checked with QAbstractItemModelTester.

#include "fake_engines.h"
#include "app/translations.h"
#include "results/header_view.h"
#include "results/recovery_delegate.h"
#include "results/preview_reader.h"
#include "results/recovery_model.h"
#include "results/scan_clock.h"
#include "results/table_view.h"
#include "results/tree_build.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <QColor>
#include <QTest>

namespace {

// Gathers the names of a node's direct children in the order the node holds them, so a test can
// compare the displayed order in one step.
QStringList child_names(const TreeNode *node)
{
    QStringList names;
    for (const TreeNode *c : node->children)
        names << c->name;
    return names;
}

// Gathers item names in list order; the sort tests compare whole orderings this way, since sorting
// reorders the list in place.
QStringList item_names(const QList<recovery_item_s> &items)
{
    QStringList names;
    for (const auto &i : items)
        names << i.name;
    return names;
}

// A FAT volume: /DOCS (deleted file inside), /EMPTY (no files), /DOCS/SUB/#OLD.TXT, a deleted
// file in the root, and an entry with first cluster 0 that must be left out.
QHash<uint32_t, fat_entry_s> fat_volume()
{
    // The index is keyed by first cluster; each fat_dir or fat_file names its own cluster, then
    // its parent's cluster (0 is the root), then the name.
    QHash<uint32_t, fat_entry_s> index;
    // LIVE sits under EMPTY but holds no files, so EMPTY still leads to nothing; #UB is built with
    // the extra true flag, and the colour check below expects it drawn as deleted.
    for (fat_entry_s e : {fat_dir(3, 0, "DOCS"), fat_dir(4, 0, "EMPTY"), fat_dir(5, 3, "#UB", true),
                          fat_file(10, 3, "#EPORT.TXT", 100), fat_file(11, 5, "#OLD.TXT", 5),
                          fat_file(12, 0, "#OOT.BIN", 7), fat_dir(6, 4, "LIVE")})
        index.insert(e.first_cluster, e);
    fat_entry_s zero = fat_file(0, 3, "#ERO.TXT", 0);
    index.insert(99, zero); // key != first cluster 0: an empty file; linked but never listed
    // finish_fat runs once every entry is in; each test here calls it before building a tree or
    // items from the index.
    finish_fat(index);
    return index;
}

QHash<int64_t, ntfs_entry_s> ntfs_volume()
{
    // Keyed by record number; record 5 is "." and names itself as its parent, which marks it as
    // the root.
    QHash<int64_t, ntfs_entry_s> index;
    const uint32_t dir = ntfs_flag_directory, file = ntfs_flag_file, del = ntfs_flag_deleted;
    // $Extend, with $Secure inside, and $Boot are system records; nofiles is a folder with no
    // files; only photos and root.txt are expected to show.
    for (ntfs_entry_s e : {ntfs_entry(5, 5, ".", dir), ntfs_entry(11, 5, "$Extend", dir),
                           ntfs_entry(9, 11, "$Secure", file | del), ntfs_entry(40, 5, "photos", dir),
                           ntfs_entry(41, 40, "a.jpg", file | del, 2048), ntfs_entry(42, 5, "root.txt", file | del, 3),
                           ntfs_entry(43, 5, "nofiles", dir), ntfs_entry(7, 5, "$Boot", file | del)})
        index.insert(e.record_number, e);
    // finish_ntfs runs after all inserts, just as finish_fat does for the FAT index.
    finish_ntfs(index);
    return index;
}

} // namespace

// Each test builds an index, list or widget by hand and checks what the model, header or view
// gives back; QAbstractItemModelTester, where attached, checks the model's consistency for as long
// as it lives, failing through QtTest.
class test_results_models : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fat_tree_shows_directories_that_lead_to_files()
    {
        auto index = fat_volume();
        // The tree starts from index[0], the root entry, and takes payload pointers into this same
        // hash, so the hash must outlive the model.
        auto model = build_fat_tree(&index[0]);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // tree_top gives the "/" node that sits as the model's only top row.
        const TreeNode *top = tree_top(*model);
        QVERIFY(top);
        QCOMPARE(top->name, QStringLiteral("/"));
        // A folder is listed only if files lie somewhere below it: EMPTY's only child LIVE has
        // none, and #OOT.BIN in the root adds no folder.
        QCOMPARE(child_names(top), QStringList{"DOCS"}); // EMPTY holds no files
        // Files are not tree nodes: DOCS holds #EPORT.TXT and #UB, but only the folder appears.
        QCOMPARE(child_names(top->children[0]), QStringList{"#UB"});
        // The payload is the entry's address inside the hash, not a copy of it.
        QCOMPARE(top->children[0]->payload, static_cast<const void *>(&index[3]));
        // parent() answers the node's own row in its parent.
        const QModelIndex docs = model->index(0, 0, model->index(0, 0));
        // index(0, 0) is "/", so docs is its row 0 and sub, row 0 under DOCS, is #UB.
        const QModelIndex sub = model->index(0, 0, docs);
        QCOMPARE(model->parent(sub), docs);
        QCOMPARE(model->columnCount(docs), 1);
        // Nodes can be ticked but not edited.
        QCOMPARE(model->flags(docs), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        QCOMPARE(model->data(docs, Qt::DisplayRole).toString(), QStringLiteral("DOCS"));
        QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Title"));
        // Deleted folders are drawn in their own colour; live ones in the view's.
        QCOMPARE(model->data(sub, Qt::ForegroundRole).value<QColor>(), deleted_color);
        // A live folder returns no colour at all, so the view's palette applies.
        QVERIFY(!model->data(docs, Qt::ForegroundRole).isValid());
    }

    // A table row carries what the table marks: deleted, and data a live file took over.
    void items_carry_deleted_and_condition()
    {
        // fat_file entries come out deleted, as the deleted flag asserted on row 237 shows; the
        // condition is set separately.
        fat_entry_s overwritten = fat_file(10, 3, "Holiday plans.txt", 100);
        overwritten.condition = condition_overwritten;
        const recovery_item_s fat = item_from(overwritten);
        QVERIFY(fat.deleted);
        QCOMPARE(int(fat.condition), int(condition_overwritten));
        QCOMPARE(fat.name, QStringLiteral("Holiday plans.txt"));
        // fat_dir without the trailing true flag gives a live folder.
        QVERIFY(!item_from(fat_dir(3, 0, "DOCS")).deleted);
        // A file whose own entry looks live but lies in a deleted folder is deleted all the same.
        fat_entry_s inside = fat_file(11, 3, "inside.txt", 5);
        // Clearing the deleted bit makes the entry itself live.
        inside.attributes &= uint8_t(~fat_attr_deleted);
        QVERIFY(!item_from(inside).deleted);
        // in_deleted_dir alone is enough for deleted, whatever the entry's own bit says.
        inside.in_deleted_dir = 1;
        QVERIFY(item_from(inside).deleted);
        // For NTFS the deleted flag in the record decides.
        QVERIFY(item_from(ntfs_entry(41, 40, "a.jpg", ntfs_flag_file | ntfs_flag_deleted, 2048)).deleted);
        QVERIFY(!item_from(ntfs_entry(40, 5, "photos", ntfs_flag_directory)).deleted);
    }

    // Folders are listed by name whatever order the index holds them in, so the same volume
    // shows the same tree on every scan.
    void folders_are_listed_by_name()
    {
        QHash<uint32_t, fat_entry_s> index;
        uint32_t cluster = 3;
        for (const char *name : {"zeta", "Alpha", "beta", "alpha", "Gamma"}) {
            index.insert(cluster, fat_dir(cluster, 0, QString::fromLatin1(name)));
            // Each folder gets one file, at cluster + 100, so that every folder leads to a file
            // and is listed.
            index.insert(cluster + 100, fat_file(cluster + 100, cluster, QStringLiteral("f.txt"), 1));
            ++cluster;
        }
        finish_fat(index);
        auto model = build_fat_tree(&index[0]);
        // The order ignores letter case, and Alpha ahead of alpha is what the test requires of the
        // tie.
        QCOMPARE(child_names(tree_top(*model)), (QStringList{"Alpha", "alpha", "beta", "Gamma", "zeta"}));
    }

    // Files only in the root: "/" has no folders below it, yet the result is not empty.
    void fat_tree_of_files_only_in_the_root_is_a_result()
    {
        QHash<uint32_t, fat_entry_s> index;
        index.insert(12, fat_file(12, 0, "#OOT.BIN", 7));
        finish_fat(index);
        auto model = build_fat_tree(&index[0]);
        QVERIFY(tree_top(*model)->children.isEmpty());
        // The root's single file is found in the items of index[0] even though the tree has no
        // folder nodes.
        QCOMPARE(items_of(index[0]).size(), 1);
        // With true, files in the root count and the result is not empty; with false, only folders
        // count, and there are none.
        QVERIFY(!tree_is_empty(*model, true));
        QVERIFY(tree_is_empty(*model, false));
        // A default TreeModel has no "/" node, so it is empty even when root files would count.
        QVERIFY(tree_is_empty(TreeModel(), true)); // no "/" at all
    }

    void ntfs_tree_hides_system_records_and_the_root_itself()
    {
        auto index = ntfs_volume();
        // Built from record 5, the root; the root itself appears only as "/", not as a child.
        auto model = build_ntfs_tree(&index[5]);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // $Extend is hidden and nofiles leads to no file, leaving photos.
        QCOMPARE(child_names(tree_top(*model)), QStringList{"photos"});
        // A null root gives a model with no rows rather than a failure.
        QCOMPARE(build_ntfs_tree(nullptr)->rowCount(), 0);
    }

    void deep_tree_has_one_leaf_per_extension()
    {
        // std::map keeps its keys sorted and its values at fixed addresses, which the categories
        // point into.
        std::map<QByteArray, QList<int64_t>> map{{"doc", {1}}, {"jpg", {0, 2}}, {"png", {3}}};
        QList<raw_category_s> categories;
        // Each category holds a pointer to the map's id list, so the map must outlive the model.
        for (const auto &[ext, ids] : map)
            categories.append({ext, &ids});
        auto model = build_deep_tree(categories);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const TreeNode *top = tree_top(*model);
        // The top node of the deep tree stands for no category and carries no payload.
        QCOMPARE(top->payload, nullptr);
        QCOMPARE(child_names(top), (QStringList{"doc", "jpg", "png"}));
        // The jpg leaf points at the map's own list of ids.
        QCOMPARE(top->children[1]->payload, static_cast<const void *>(&map["jpg"]));
        QVERIFY(top->children[1]->children.isEmpty());
        // Even with no categories there is a top node under the root, and it has no children.
        QVERIFY(build_deep_tree({})->root()->children.first()->children.isEmpty());
    }

    void deep_directory_chain_builds_without_recursion()
    {
        // 20,000 nested deleted directories with one file at the bottom.
        QHash<uint32_t, fat_entry_s> index;
        const uint32_t depth = 20000;
        // Cluster 2 sits in the root and each later cluster under the one before, all deleted,
        // giving folders D2 through D20001.
        for (uint32_t c = 2; c < depth + 2; ++c)
            index.insert(c, fat_dir(c, c == 2 ? 0 : c - 1, QStringLiteral("D%1").arg(c), true));
        // The only file lies in the deepest folder, cluster 20001, so the whole chain leads to a
        // file and every level is listed.
        index.insert(depth + 2, fat_file(depth + 2, depth + 1, "#F", 1));
        finish_fat(index);
        auto model = build_fat_tree(&index[0]);
        // Walks down first children from "/"; each step is one folder, so 20,000 steps reach the
        // bottom.
        const TreeNode *node = tree_top(*model);
        uint32_t levels = 0;
        while (!node->children.isEmpty()) {
            node = node->children.first();
            ++levels;
        }
        QCOMPARE(levels, depth);
    }

    void items_are_made_from_each_engine_record()
    {
        auto fat = fat_volume();
        // DOCS holds one file and one folder; items list files only.
        QCOMPARE(item_names(items_of(fat[3])), QStringList{"#EPORT.TXT"});
        const recovery_item_s f = items_of(fat[3]).first();
        // Size, id, both dates and attributes are carried over from the entry for cluster 10.
        QCOMPARE(f.size, 100u);
        QCOMPARE(f.file_id, 10);
        QCOMPARE(f.date1, 1700000010);
        QCOMPARE(f.date2, 1600000010);
        QCOMPARE(f.attributes, uint32_t(0x20 | fat_attr_deleted));
        QVERIFY(!f.ticked);

        auto ntfs = ntfs_volume();
        QCOMPARE(item_names(items_of(ntfs[5])), QStringList{"root.txt"}); // not $Boot (record 7)
        // $Extend's only child $Secure is a system record, so nothing is listed.
        QCOMPARE(item_names(items_of(ntfs[11])), QStringList{});

        fake_engine_set_c engines;
        engines.records = {raw_entry(0, "jpg", 10), raw_entry(1, "docxxxxx", 20), raw_entry(12, "jpg", 30)};
        // Ids are positions in engines.records: 0 and 2 pick the first and third records.
        const QList<int64_t> ids{0, 2, 7}; // 7 is beyond the records: left out
        const auto raw = items_of(engines, &ids);
        // A name is the record's own number padded to eight digits plus its extension, so position
        // 2 gives 00000012.jpg.
        QCOMPARE(item_names(raw), (QStringList{"00000000.jpg", "00000012.jpg"}));
        // file_id is the position in the records list, 2, not the record's number 12.
        QCOMPARE(raw[1].file_id, 2);
        QCOMPARE(raw[1].date1, 0);
        QCOMPARE(item_from(engines.records[1]).name, QStringLiteral("00000001.docxxxxx"));
        // A null id list gives no items.
        QVERIFY(items_of(engines, nullptr).isEmpty());
    }

    void sort_by_column_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        // The first press sorts ascending by character code, so uppercase B comes before a; the
        // second press reverses.
        QTest::newRow("name") << 1 << QStringList{"B", "a", "c"} << QStringList{"c", "a", "B"};
        QTest::newRow("size") << 2 << QStringList{"a", "c", "B"} << QStringList{"B", "c", "a"};
        QTest::newRow("date1") << 3 << QStringList{"c", "B", "a"} << QStringList{"a", "B", "c"};
        // The second dates are compared as signed values: -50 < -10 < -5.
        QTest::newRow("date2") << 4 << QStringList{"B", "c", "a"} << QStringList{"a", "c", "B"};
        // Column 5 is the condition column; every item here has the same condition, so both
        // presses leave the order as built.
        QTest::newRow("no such column") << 5 << QStringList{"a", "B", "c"} << QStringList{"a", "B", "c"};
    }

    void sort_by_column()
    {
        QFETCH(int, column);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QList<recovery_item_s> items(3);
        const char *names[] = {"a", "B", "c"};
        const uint64_t sizes[] = {1, 300, 20};
        const int64_t d1[] = {30, 20, 10};
        const int64_t d2[] = {-5, -50, -10};
        for (int i = 0; i < 3; ++i)
            items[i] = {names[i], sizes[i], d1[i], d2[i], i, 0, i == 1};
        // The model works on the caller's list by pointer, so sorting reorders items itself.
        recovery_model_c model(&items);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Two presses on the same column flip its direction.
        model.sort_by_column(column);
        QCOMPARE(item_names(items), first);
        model.sort_by_column(column);
        QCOMPARE(item_names(items), second);
        // Ticks travel with their items.
        for (const auto &i : items)
            QCOMPARE(i.ticked, i.name == QLatin1String("B"));
    }

    void columns_keep_their_own_direction()
    {
        // Two items whose name order and size order are opposite, so each press shows which way it
        // went.
        QList<recovery_item_s> items{{"b", 2, 0, 0, 0, 0, false}, {"a", 1, 0, 0, 1, 0, false}};
        recovery_model_c model(&items);
        // Name sorts ascending: a, b.
        model.sort_by_column(1);
        model.sort_by_column(2); // size starts ascending although name is now ascending
        QCOMPARE(item_names(items), (QStringList{"a", "b"}));
        // Name remembered its last direction, ascending, so this press sorts descending.
        model.sort_by_column(1);
        QCOMPARE(item_names(items), (QStringList{"b", "a"}));

        QList<recovery_item_s> none;
        recovery_model_c empty(&none);
        QSignalSpy changed(&empty, &QAbstractItemModel::dataChanged);
        // On an empty list a press still records the direction but reports no changed rows.
        empty.sort_by_column(1);
        QVERIFY(empty.sort_ascending[1]);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(empty.rowCount(), 0);
    }

    void model_hands_the_whole_record_to_every_column()
    {
        QList<recovery_item_s> items{{"x.txt", 5, 1, 2, 77, 0x80, false}};
        recovery_model_c model(&items);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A tick column and five data columns.
        QCOMPARE(model.columnCount(), 6);
        // Every display cell carries the whole item; the delegate picks what to draw for its
        // column.
        const auto item = model.data(model.index(0, 3), Qt::DisplayRole).value<recovery_item_s>();
        QCOMPARE(item.file_id, 77);
        QVERIFY(!model.data(model.index(0, 3), Qt::EditRole).isValid());
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("checkbox"));
        // Column 6 does not exist, so its header gives no value.
        QVERIFY(!model.headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Ticking writes into the list and reports only the tick cell, row 0 column 0, as changed.
        model.set_item_ticked(0, true);
        QVERIFY(items[0].ticked);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), model.index(0, 0));
        QCOMPARE(changed[0][1].toModelIndex(), model.index(0, 0));
    }

    // Each condition has its own explanation on the condition column, and sorting by it puts
    // the best chances first (a press again, the worst first).
    void condition_column_explains_and_sorts()
    {
        // The English texts are loaded so the header and tooltips can be compared with text_for.
        load_language(QStringLiteral("English"), true);
        // Conditions are given out of their ranked order so that sorting has to move every one.
        const uint8_t conditions[] = {condition_overwritten, condition_ok, condition_partial, condition_doubtful,
                                      condition_name_incomplete};
        QList<recovery_item_s> items;
        for (uint8_t c : conditions) {
            recovery_item_s i;
            i.name = QStringLiteral("f%1").arg(c);
            i.condition = c;
            items << i;
        }
        recovery_model_c model(&items);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), text_for("recovery_condition"));
        QSet<QString> tips;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString tip = model.data(model.index(row, 5), Qt::ToolTipRole).toString();
            QVERIFY(!tip.isEmpty());
            tips << tip;
        }
        // Five distinct tooltips: no two conditions share an explanation.
        QCOMPARE(tips.size(), 5);
        QVERIFY(!model.data(model.index(0, 1), Qt::ToolTipRole).isValid()); // only the condition's cell
        const auto order = [&] {
            QList<int> out;
            for (const recovery_item_s &i : items)
                out << i.condition;
            return out;
        };
        // The ranking runs ok, doubtful, name incomplete, partial, overwritten; it is not the
        // numeric order of the values.
        model.sort_by_column(5);
        QCOMPARE(order(), (QList<int>{condition_ok, condition_doubtful, condition_name_incomplete, condition_partial,
                                      condition_overwritten}));
        model.sort_by_column(5);
        // The second press reverses the ranking, so the worst comes first.
        QCOMPARE(order().first(), int(condition_overwritten));
    }

    // The time a scan has taken and, at its pace, the time it still needs.
    void scan_time_text_data()
    {
        QTest::addColumn<qint64>("elapsed_ms");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("just started: no estimate yet") << qint64(4000) << 0.005 << QStringLiteral("0:04 elapsed");
        // Left time is elapsed × (1 − progress) / progress: 61 s × 0.5 / 0.5 = 61 s, shown as
        // 1:01.
        QTest::newRow("half way") << qint64(61000) << 0.5 << QStringLiteral("1:01 elapsed, about 1:01 left");
        // 3605 s × 0.75 / 0.25 = 10815 s, shown with hours as 3:00:15.
        QTest::newRow("a quarter in an hour") << qint64(3605000) << 0.25
                                              << QStringLiteral("1:00:05 elapsed, about 3:00:15 left");
        QTest::newRow("done: nothing left to estimate") << qint64(90000) << 1.0 << QStringLiteral("1:30 elapsed");
        // With zero progress there is nothing to divide by, and the text has no estimate.
        QTest::newRow("progress unknown") << qint64(0) << 0.0 << QStringLiteral("0:00 elapsed");
    }
    void scan_time_text()
    {
        QFETCH(qint64, elapsed_ms);
        QFETCH(double, progress);
        QFETCH(QString, text);
        load_language(QStringLiteral("English"), true);
        QCOMPARE(::scan_time_text(elapsed_ms, progress), text);
    }

    // A PDF preview is its first page drawn, in the page's proportions; bytes that are no PDF
    // give no picture.
    void pdf_first_page()
    {
        // Qt PDF is optional at build time, so the test is skipped without it.
        if (!preview_reader_c::renders_pdf())
            QSKIP("built without Qt PDF");
        // One page of 200 x 100 points filled red.
        const QByteArray content = "1 0 0 rg 0 0 200 100 re f\n";
        const QList<QByteArray> objects{
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        };
        QByteArray pdf = "%PDF-1.4\n";
        // Each object's byte offset is recorded before it is written, for the cross-reference
        // table.
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            offsets << pdf.size();
            pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        // Entry 0 is the free-list head that PDF requires; the count includes it, so four objects
        // give five entries.
        pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (qsizetype at : offsets)
            pdf += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
        pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               QByteArray::number(xref) + "\n%%EOF\n";

        // The 200 × 100 page is scaled to fit 400 × 400 keeping its proportions, hence 400 × 200.
        const QImage page = preview_reader_c::pdf_first_page(pdf, QSize(400, 400));
        QVERIFY(!page.isNull());
        QCOMPARE(page.size(), QSize(400, 200));
        // The centre pixel lies inside the red rectangle.
        QCOMPARE(QColor(page.pixel(200, 100)), QColor(Qt::red));
        QVERIFY(preview_reader_c::pdf_first_page("%PDF-1.4 and then nothing", QSize(400, 400)).isNull());
        // Cutting the file in half loses the cross-reference table and trailer, and the result is
        // a null image.
        QVERIFY(preview_reader_c::pdf_first_page(pdf.left(pdf.size() / 2), QSize(400, 400)).isNull());
    }

    void header_press_positions_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("signal");
        // Sections 33, 235, 100, 100, 100: borders at 33, 268, 368, 468, 568.
        QTest::newRow("tick box") << 5 << 0;
        // The tick box's right edge, x = 33, still belongs to the tick box.
        QTest::newRow("tick box right edge") << 33 << 0;
        QTest::newRow("name") << 34 << 1;
        // A border pixel between text columns belongs to no column, so a press there neither sorts
        // nor ticks.
        QTest::newRow("border name/size") << 268 << -1;
        QTest::newRow("size") << 269 << 2;
        QTest::newRow("date1") << 400 << 3;
        QTest::newRow("date2") << 567 << 4;
        QTest::newRow("border right of date2") << 568 << -1;
        // With these widths x = 700 lies past date2 and gives -1.
        QTest::newRow("beyond") << 700 << -1;
    }

    void header_press_positions()
    {
        QFETCH(int, x);
        QFETCH(int, signal);
        QList<recovery_item_s> items;
        recovery_model_c model(&items);
        QTableView view;
        auto *header = new MyHeaderView(&view);
        view.setHorizontalHeader(header);
        view.setModel(&model);
        header->resizeSection(0, 33);
        header->resizeSection(1, 235);
        for (int i = 2; i < 5; ++i)
            header->resizeSection(i, 100);
        view.resize(800, 300);
        view.show();
        QSignalSpy check(header, &MyHeaderView::check_all);
        QSignalSpy sort(header, &MyHeaderView::sort_column);
        // A click at y = 10 lands inside the header row.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 10));
        // column_at_x agrees with what the click did: 0 ticks all, 1 to 4 sort, -1 does nothing.
        QCOMPARE(header->column_at_x(x), signal);
        QCOMPARE(check.count(), signal == 0 ? 1 : 0);
        QCOMPARE(sort.count(), signal > 0 ? 1 : 0);
        if (signal == 0) {
            // The first press on the tick box ticks everything, and the signal carries true.
            QVERIFY(header->all_ticked);
            QCOMPARE(check[0][0].toBool(), true);
        }
        if (signal > 0)
            QCOMPARE(sort[0][0].toInt(), signal);
        QCOMPARE(header->sizeHint().height(), 24);
    }

    // A keyboard move to another row asks for its preview (never a tick, whatever the column);
    // Space asks for the current row's tick, Enter for its preview again.
    void keyboard_moves_preview_and_space_ticks()
    {
        QList<recovery_item_s> items(3);
        recovery_model_c model(&items);
        MyQTableView view;
        view.setModel(&model);
        view.show();
        // Start on row 0 so the Down key below moves to row 1.
        view.setCurrentIndex(model.index(0, 0));
        QSignalSpy moved(&view, &MyQTableView::current_moved);
        QSignalSpy ticked(&view, &MyQTableView::tick_pressed);
        QSignalSpy clicked(&view, &QAbstractItemView::clicked);
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved[0][0].toModelIndex(), model.index(1, 0));
        // Only a change of row counts; moving along row 1 sends nothing.
        QTest::keyClick(&view, Qt::Key_Right); // same row: nothing new
        QCOMPARE(moved.count(), 1);
        QTest::keyClick(&view, Qt::Key_Space);
        QCOMPARE(ticked.count(), 1);
        QCOMPARE(ticked[0][0].toModelIndex().row(), 1);
        // Enter asks again for the current row's preview through the same signal.
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(moved.count(), 2);
        QCOMPARE(clicked.count(), 0); // a click would tick in the first column
    }

    void dates_are_local_calendar_days()
    {
        // The expected days hold only in UTC; tzset makes the C library read the new TZ before
        // dates are made.
        qputenv("TZ", "UTC");
        tzset();
        // 0 means unknown and gives empty text, while 1 second is a real date.
        QCOMPARE(recovery_delegate_c::date_text(0), QString()); // unknown, never 1970-01-01
        QCOMPARE(recovery_delegate_c::date_text(1), QStringLiteral("1970-01-01"));
        QCOMPARE(recovery_delegate_c::date_text(1700000000), QStringLiteral("2023-11-14"));
        // A value too large for a calendar date gives "-".
        QCOMPARE(recovery_delegate_c::date_text(INT64_MAX), QStringLiteral("-"));
    }
};

// QTEST_MAIN builds the application object the views need and runs every slot; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(test_results_models)
#include "test_results_models.moc"
