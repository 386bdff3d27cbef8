// The FAT scan engine on real images made by mkfs.fat and mtools, checked against what mtools
// deleted and against The Sleuth Kit; the index rules on crafted images.

#include "app/translations.h"
#include "engines/fat/sector_layer.h"
#include "engines/fat/fat_recovery.h"
#include "tests/fat/fat_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <functional>

namespace {

QByteArray random_bytes(int n, quint32 seed)
{
    QByteArray b(n, '\0');
    QRandomGenerator gen(seed);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>(gen.bounded(256));
    return b;
}

// The mark of writers that delete an entry with 0 instead of 0xE5: every slot marked 0xE5 (the
// images' file bytes hold no 0xE5) gets 0. How many, or -1 when the image cannot be written.
int mark_deleted_with_zero(const QString &img)
{
    QByteArray raw = test_read_file(img);
    int marked = 0;
    for (qsizetype at = 0; at + 32 <= raw.size(); at += 32)
        if (uchar(raw[at]) == 0xE5) {
            raw[at] = 0;
            ++marked;
        }
    return test_write_file(img, raw) ? marked : -1;
}

// A whole deleted file: ok, or name incomplete where its deletion mark took its first letter.
found_condition_e whole_condition(const found_row_s &row)
{
    return row.name.startsWith(QLatin1Char('#')) ? condition_name_incomplete : condition_ok;
}

void scan(fat_recovery_c &engine, const volume_item_s &v)
{
    engine.reset();
    engine.set_volume(test_opened(v));
    engine.start();
    QVERIFY(engine.wait(60000));
}

QMap<QString, const found_row_s *> rows_by_path(const QList<found_row_s> &rows)
{
    QMap<QString, const found_row_s *> m;
    for (const found_row_s &r : rows)
        m.insert(r.path, &r);
    return m;
}

// Every deleted file The Sleuth Kit lists has its first cluster in our index as a deleted file,
// and what icat writes for it is what recover_file writes.
void compare_with_sleuthkit(const QString &img, fat_recovery_c &engine)
{
    if (!test_have_tool(QStringLiteral("fls")))
        return;
    QByteArray listing;
    QCOMPARE(test_run_tool(QStringLiteral("fls"), {"-rdp", img}, &listing), 0);
    const QByteArray bytes = test_read_file(img);
    const fat_geometry_s g = fat_geometry(bytes);
    const qint64 sector_bytes = uchar(bytes[11]) | uchar(bytes[12]) << 8; // istat counts in these
    const QRegularExpression line(QStringLiteral("^r/r \\* (\\d+):\\t(.*)$"), QRegularExpression::MultilineOption);
    int compared = 0;
    for (auto it = line.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        const auto m = it.next();
        QByteArray stat;
        QCOMPARE(test_run_tool(QStringLiteral("istat"), {img, m.captured(1)}, &stat), 0);
        const auto sectors = QRegularExpression(QStringLiteral("Sectors:\\s+(\\d+)")).match(QString::fromUtf8(stat));
        if (QString::fromUtf8(stat).contains(QStringLiteral("\nSize: 0\n")) || !sectors.hasMatch())
            continue; // an empty file has no cluster to find it by
        const uint32_t cluster = static_cast<uint32_t>(
            (sectors.captured(1).toLongLong() * sector_bytes - g.data_offset) / g.cluster_bytes + 2);
        const auto found = engine.index().constFind(cluster);
        QVERIFY2(found != engine.index().constEnd(), qPrintable(m.captured(2)));
        QVERIFY2(found->attributes & fat_attr_deleted, qPrintable(m.captured(2)));
        QVERIFY(!(found->attributes & fat_attr_directory));
        QByteArray theirs;
        QCOMPARE(test_run_tool(QStringLiteral("icat"), {img, m.captured(1)}, &theirs), 0);
        const QString out = QFileInfo(img).path() + "/ours.bin";
        QCOMPARE(engine.recover_file(cluster, out), 0);
        QCOMPARE(test_read_file(out), theirs);
        ++compared;
    }
    QCOMPARE(compared, 4);
}

QByteArray floppy_image()
{
    static QByteArray image;
    if (image.isEmpty()) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.img"));
        if (fat_make_image(path, 12, 1440))
            image = test_read_file(path);
    }
    return image;
}

const uint16_t day = fat_date(2020, 1, 1);
const uint16_t early = fat_clock(10, 0, 0);
const uint16_t late = fat_clock(11, 0, 0);

QByteArray deleted_file(const char *name11, uint32_t cluster, uint16_t ctime = early, uint32_t size = 100)
{
    QByteArray n(name11);
    n[0] = char(0xE5);
    return fat_short_entry(n, 0x20, cluster, size, day, ctime);
}
QByteArray deleted_dir(const char *name11, uint32_t cluster, uint16_t ctime = early)
{
    QByteArray n(name11);
    n[0] = char(0xE5);
    return fat_short_entry(n, 0x10, cluster, 0, day, ctime);
}
QByteArray live_dir(const char *name11, uint32_t cluster) { return fat_short_entry(name11, 0x10, cluster, 0, day, early); }
QByteArray live_file(const char *name11, uint32_t cluster) { return fat_short_entry(name11, 0x20, cluster, 10, day, early); }

// A floppy image whose root holds root, and whose free cluster 70 holds inner (the body of a
// deleted directory).
QString crafted_image(const QString &dir, const QByteArray &root, const QByteArray &inner = {})
{
    fat_patch_s img(floppy_image());
    img.put(img.root_slot(0), root);
    if (!inner.isEmpty())
        img.put(img.cluster_offset(70), inner);
    static int n = 0;
    const QString path = dir + QStringLiteral("/crafted%1.img").arg(++n);
    test_write_file(path, img.bytes);
    return path;
}

QStringList row_paths(const QList<found_row_s> &rows)
{
    QStringList paths;
    for (const found_row_s &r : rows)
        paths << r.path + (r.directory ? "/" : "");
    return paths;
}

// Every entry whose parent is indexed is among that parent's children, once.
void verify_linked(const QHash<uint32_t, fat_entry_s> &index)
{
    QVERIFY(index.contains(0));
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        if (it.key() == 0)
            continue;
        const auto parent = index.constFind(it->parent_cluster);
        if (parent == index.constEnd())
            continue;
        QCOMPARE(parent->children.count(&it.value()), 1);
    }
}

// Calls a function on the n-th read and serves reads from another source.
class tripwire_source_c final : public source_c {
public:
    tripwire_source_c(std::unique_ptr<source_c> inner, int n, std::function<void()> trip)
        : inner_(std::move(inner)), n_(n), trip_(std::move(trip)) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (++reads_ == n_)
            trip_();
        return inner_->read_at(pos, buf, len);
    }
    uint64_t size() const override { return inner_->size(); }
    QString description() const override { return inner_->description(); }

private:
    std::unique_ptr<source_c> inner_;
    int n_;
    std::function<void()> trip_;
    mutable std::atomic<int> reads_{0};
};

// A live directory BIG at clusters 100.. holding count deleted files.
QString big_directory_image(const QString &dir, int count)
{
    fat_patch_s img(floppy_image());
    img.put(img.root_slot(0), live_dir("BIG        ", 100));
    const int clusters = (count + 15) / 16;
    for (int c = 0; c < clusters; ++c)
        img.set_fat(100 + c, c + 1 < clusters ? 100 + c + 1 : 0xFFF);
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QByteArray::number(i).rightJustified(8, '0') + "BIN";
        img.put(img.cluster_offset(100 + i / 16) + (i % 16) * 32, deleted_file(name.constData(), 1000 + i));
    }
    const QString path = dir + QStringLiteral("/big%1.img").arg(count);
    test_write_file(path, img.bytes);
    return path;
}

} // namespace

class test_fat_engine : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void cleanupTestCase() { shutdown_sector_layer(); }

    // Live and deleted directories, deleted files in deleted directories, a long name, an empty
    // file: what mtools deleted is found, named and recovered byte for byte.
    // A deleted file's clusters taken by a file written after it, deleted too: the bitmap of
    // the FAT shows both free, and the older one's clusters hold the newer one's bytes. Neither
    // is listed whole but the newer one's bytes are still what it held.
    void spans_of_two_deleted_files_overlap()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        const QString dir = tmp.path();
        const QString img = dir + QStringLiteral("/overlap.img");
        QVERIFY(fat_make_image(img, 16, 16384));
        const QByteArray old_bytes = random_bytes(9000, 21), newer_bytes = random_bytes(6000, 22);
        // In two folders (no entry takes the other's place), the newer one starting a cluster
        // before the older one (no two start alike).
        QVERIFY(fat_mtools("mmd", img, {"::/a", "::/b"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "first", "x"), "::/a/FIRST.TXT"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "old", old_bytes), "::/a/OLD.BIN"}));
        QVERIFY(fat_mtools("mdel", img, {"::/a/FIRST.TXT", "::/a/OLD.BIN"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "newer", newer_bytes), "::/b/NEWER.BIN"}));
        QVERIFY(fat_mtools("mdel", img, {"::/b/NEWER.BIN"}));
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> rows = engine.found_rows();
        const QMap<QString, const found_row_s *> by_path = rows_by_path(rows);
        const found_row_s *old_row = by_path.value(QStringLiteral("/a/#LD.BIN"));
        const found_row_s *newer_row = by_path.value(QStringLiteral("/b/#EWER.BIN"));
        QVERIFY(old_row && newer_row);
        QVERIFY(old_row->condition != condition_ok);
        QVERIFY(newer_row->condition != condition_overwritten);
        const QString out = dir + "/out.bin";
        QCOMPARE(engine.recover_file(newer_row->id, out), 0);
        QCOMPARE(test_read_file(out), newer_bytes);
    }

    // The clusters a deleted file is judged by are the ones the reader reads for it: its first,
    // then the free ones after it, round the volume's end. A file written round a live folder's
    // cluster comes back exact and is not flagged for that cluster; a file whose clusters a later
    // file took by wrapping round the end is not listed whole.
    void spans_as_the_reader_reads_them_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::newRow("FAT16, written round a live folder") << false;
        QTest::newRow("FAT32, taken by a later file wrapping round the end") << true;
    }
    void spans_as_the_reader_reads_them()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(bool, wrap);
        const QString dir = tmp.filePath(wrap ? QStringLiteral("span-wrap") : QStringLiteral("span-around"));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + QStringLiteral("/v.img");
        QVERIFY(fat_make_image(img, wrap ? 32 : 16, wrap ? 34000 : 20000, {"-s", "1"}));
        const QByteArray old_bytes = random_bytes(2000, 61), newer_bytes = random_bytes(2500, 62);
        QString old_path, newer_path;
        if (!wrap) {
            // A file of two clusters, a folder after it and a live file: the file removed, a
            // file of five clusters fills its two, passes the folder and the live file, goes on.
            // Its entry takes the removed one's place.
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "x", random_bytes(1024, 60)), "::/X.BIN"}));
            QVERIFY(fat_mtools("mmd", img, {"::/F"}));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "y", random_bytes(700, 63)), "::/Y.BIN"}));
            QVERIFY(fat_mtools("mdel", img, {"::/X.BIN"}));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "newer", newer_bytes), "::/B.BIN"}));
            QVERIFY(fat_mtools("mdel", img, {"::/B.BIN"}));
            newer_path = QStringLiteral("/#.BIN");
        } else {
            // Two clusters left free at the end: the newer file takes them and wraps round to
            // the older one's clusters near the start.
            QVERIFY(fat_mtools("mmd", img, {"::/a", "::/b"}));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "old", old_bytes), "::/a/OLD.BIN"}));
            QByteArray listing;
            QCOMPARE(test_run_tool(QStringLiteral("mdir"), {"-i", img, "::/"}, &listing, 120000, {"MTOOLS_SKIP_CHECK=1"}), 0);
            const auto m = QRegularExpression(QStringLiteral("([\\d ]+) bytes free")).match(QString::fromUtf8(listing));
            QVERIFY(m.hasMatch());
            const qint64 free_bytes = m.captured(1).remove(QLatin1Char(' ')).toLongLong();
            QVERIFY(free_bytes > 2 * 512);
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "filler", QByteArray(int(free_bytes - 2 * 512), 'F')),
                                              "::/FILL.BIN"}));
            QVERIFY(fat_mtools("mdel", img, {"::/a/OLD.BIN"}));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "newer", newer_bytes), "::/b/NEWER.BIN"}));
            QVERIFY(fat_mtools("mdel", img, {"::/b/NEWER.BIN"}));
            old_path = QStringLiteral("/a/#LD.BIN");
            newer_path = QStringLiteral("/b/#EWER.BIN");
        }
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> rows = engine.found_rows();
        const QMap<QString, const found_row_s *> by_path = rows_by_path(rows);
        const QString out = dir + QStringLiteral("/out.bin");
        const found_row_s *newer = by_path.value(newer_path);
        QVERIFY2(newer, qPrintable(newer_path));
        QVERIFY(newer->deleted);
        QCOMPARE(engine.recover_file(newer->id, out), 0);
        QCOMPARE(test_read_file(out), newer_bytes);
        if (!wrap) {
            QCOMPARE(int(newer->condition), int(whole_condition(*newer)));
            return;
        }
        QVERIFY(newer->condition != condition_overwritten);
        const found_row_s *old = by_path.value(old_path);
        QVERIFY(old);
        QVERIFY(old->condition != condition_ok);
        // What it held at its first clusters is the newer file's now.
        QCOMPARE(engine.recover_file(old->id, out), 0);
        QVERIFY(test_read_file(out) != old_bytes);
    }

    // A deleted file whose bytes, read either way, are not what its kind promises (a picture
    // another file's bytes replaced) is doubtful with the reason; a whole picture and a file of
    // a kind without a structure to walk stay whole.
    void removed_files_checked_by_their_kind()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        const QString dir = tmp.filePath(QStringLiteral("kinds"));
        QVERIFY(QDir().mkpath(dir));
        const QList<test_kind_case_s> cases = test_kind_cases(dir);
        if (cases.isEmpty())
            QSKIP("ImageMagick's convert is not installed");
        const QString img = dir + QStringLiteral("/v.img");
        QVERIFY(fat_make_image(img, 16, 20000));
        QVERIFY(fat_mtools("mmd", img, {"::/k"}));
        for (const test_kind_case_s &c : cases)
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, QStringLiteral("src"), c.bytes), QStringLiteral("::/k/") + c.name}));
        QVERIFY(fat_mtools("mdeltree", img, {"::/k"}));
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> rows = engine.found_rows();
        for (const test_kind_case_s &c : cases) {
            const found_row_s *row = nullptr;
            for (const found_row_s &r : rows) // the first letter of a deleted name is lost
                if (r.deleted && !r.directory && r.path.endsWith(c.name.mid(1)) && r.size == uint64_t(c.bytes.size()))
                    row = &r;
            QVERIFY2(row, qPrintable(c.name));
            QCOMPARE(row->condition, c.whole ? whole_condition(*row) : condition_doubtful);
            QCOMPARE(row->reason.isEmpty(), c.whole);
        }
    }

    void real_images_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size_kib");
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("fat12") << 12 << 1440 << QStringList{};
        QTest::newRow("fat16") << 16 << 16384 << QStringList{};
        QTest::newRow("fat32") << 32 << 40000 << QStringList{QStringLiteral("-s"), QStringLiteral("1")};
        QTest::newRow("fat12, 4096-byte sectors") << 12 << 4096 << QStringList{QStringLiteral("-S"), QStringLiteral("4096")};
        QTest::newRow("fat16, 4096-byte sectors") << 16 << 65536 << QStringList{QStringLiteral("-S"), QStringLiteral("4096")};
    }
    void real_images()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(int, size_kib);
        QFETCH(QStringList, extra);
        const QString dir = tmp.path();
        const QString img = dir + QStringLiteral("/real%1.img").arg(bits);
        QVERIFY(fat_make_image(img, bits, size_kib, extra));
        const QByteArray big = random_bytes(10000, 1), longer = random_bytes(3000, 2),
                         inner = random_bytes(700, 3), deep = random_bytes(5000, 4);
        QVERIFY(fat_mtools("mmd", img, {"::/docs", "::/docs/sub", "::/keep", "::/gone", "::/gone/deeper"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "a.txt", "live"), "::/docs/a.txt"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "big", big), "::/docs/BIG.BIN"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "long", longer), "::/docs/sub/A long file name.bin"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "live", "keep me"), "::/keep/LIVE.TXT"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "inner", inner), "::/gone/INNER.TXT"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "deep", deep), "::/gone/deeper/X.BIN"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "empty", ""), "::/docs/EMPTY.TXT"}));
        QVERIFY(fat_mtools("mdel", img, {"::/docs/BIG.BIN", "::/docs/EMPTY.TXT"}));
        QVERIFY(fat_mtools("mdeltree", img, {"::/docs/sub", "::/gone"}));

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> rows = engine.found_rows();
        QStringList paths;
        for (const found_row_s &r : rows)
            paths << r.path + (r.directory ? "/" : "") + (r.deleted ? " *" : "");
        // A deleted long name comes back whole. Deleted entries with only an 8.3 name have "#"
        // for the byte the deletion mark replaced ("BIG" -> "#IG"); mtools stores all-lower-case
        // names with the case flags and no long name. Live files are rows too, not deleted.
        const QStringList expected{"/#one/ *",          "/#one/#eeper/ *", "/#one/#eeper/#.BIN *",
                                   "/#one/#NNER.TXT *", "/docs/",          "/docs/#IG.BIN *",
                                   "/docs/#MPTY.TXT *", "/docs/#ub/ *",    "/docs/#ub/A long file name.bin *",
                                   "/docs/a.txt",       "/keep/",          "/keep/LIVE.TXT"};
        QCOMPARE(paths, expected);
        QCOMPARE(engine.get_found_count(), qint64(rows.size()));

        const QMap<QString, const found_row_s *> by_path = rows_by_path(rows);
        const QList<QPair<QString, QByteArray>> contents{{"/docs/#IG.BIN", big},
                                                         {"/docs/#ub/A long file name.bin", longer},
                                                         {"/#one/#NNER.TXT", inner},
                                                         {"/#one/#eeper/#.BIN", deep}};
        for (const auto &[path, bytes] : contents) {
            const found_row_s *row = by_path.value(path);
            QVERIFY2(row, qPrintable(path));
            QCOMPARE(row->size, uint64_t(bytes.size()));
            const QString out = dir + "/out.bin";
            QCOMPARE(engine.recover_file(row->id, out), 0);
            QCOMPARE(test_read_file(out), bytes);
        }
        compare_with_sleuthkit(img, engine);
        QString live;
        QCOMPARE(engine.get_file_path(by_path.value("/#one/#eeper/#.BIN")->id, live), 0);
        QCOMPARE(live, QStringLiteral("/media/test/#one/#eeper/#.BIN"));
    }

    // Which entry keeps a first cluster that two entries claim.
    void duplicates_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<uint>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("attributes");
        QTest::newRow("later deleted file wins")
            << deleted_file("X1      TXT", 50, early) + deleted_file("X2      TXT", 50, late) + live_file("LIVE    TXT", 91)
            << QByteArray() << 50u << "#2.TXT" << 0x60;
        QTest::newRow("equal times: the first stays")
            << deleted_file("X1      TXT", 50) + deleted_file("X2      TXT", 50) << QByteArray() << 50u << "#1.TXT" << 0x60;
        QTest::newRow("live directory takes the slot")
            << deleted_file("X1      TXT", 50, late) + live_dir("LIVE       ", 50) << QByteArray() << 50u << "LIVE" << 0x10;
        QTest::newRow("a deleted file does not replace a live directory")
            << live_dir("LIVE       ", 50) + deleted_file("X1      TXT", 50, late) << QByteArray() << 50u << "LIVE" << 0x10;
        QTest::newRow("deleted directory keeps out of a live one")
            << live_dir("LIVE       ", 50) + deleted_dir("X1         ", 50, late) << QByteArray() << 50u << "LIVE" << 0x10;
        QTest::newRow("later deleted directory wins over a file")
            << deleted_file("X1      TXT", 50, early) + deleted_dir("X2         ", 50, late) << QByteArray()
            << 50u << "#2" << 0x50;
        QTest::newRow("live entry not replaced from inside a deleted directory")
            << live_dir("KEEP       ", 60) + deleted_dir("X9DEL      ", 70) << live_dir("SUB        ", 60)
            << 60u << "KEEP" << 0x10;
        QTest::newRow("intact directory inside a deleted one is marked, its name kept")
            << deleted_dir("X9DEL      ", 70) << live_dir("INNER      ", 90) + live_file("LIVE    TXT", 92)
            << 90u << "INNER" << 0x50;
        QTest::newRow("intact file inside a deleted directory is listed")
            << deleted_dir("X9DEL      ", 70) << live_file("LIVE    TXT", 92) << 92u << "LIVE.TXT" << 0x60;
    }
    void duplicates()
    {
        QFETCH(QByteArray, root);
        QFETCH(QByteArray, inner);
        QFETCH(uint, key);
        QFETCH(QString, name);
        QFETCH(int, attributes);
        fat_recovery_c engine;
        scan(engine, fat_use_image(crafted_image(tmp.path(), root, inner)));
        const auto it = engine.index().constFind(key);
        QVERIFY(it != engine.index().constEnd());
        QCOMPARE(it->name_text(), name);
        QCOMPARE(int(it->attributes), attributes);
        // A live file is indexed as live, apart from every claimant of the deleted one's cluster.
        if (root.contains("LIVE    TXT"))
            QVERIFY(engine.index().contains(91) && !(engine.index().value(91).attributes & fat_attr_deleted));
        verify_linked(engine.index());
    }

    // Progress before the n-th directory read is (n - 1) / 2000, 0.99 once that passes 1.0; the
    // search of the free clusters that follows carries it on to 0.99.
    void progress_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("reads");
        QTest::addColumn<double>("progress");
        QTest::newRow("small") << 3 << qint64(6) << 0.99;
        QTest::newRow("1998 files") << 1998 << qint64(2001) << 0.99;
        QTest::newRow("2100 files") << 2100 << qint64(2103) << 0.99;
    }
    void progress()
    {
        QFETCH(int, files);
        QFETCH(qint64, reads);
        QFETCH(double, progress);
        fat_recovery_c engine;
        scan(engine, fat_use_image(big_directory_image(tmp.path(), files)));
        QCOMPARE(engine.get_scanned_count(), reads); // root entry, the files, two directory ends
        QCOMPARE(engine.get_progress(), progress);
        QCOMPARE(engine.get_found_count(), qint64(files + 1));
    }

    // Stopping part way keeps what was found, linked into a tree.
    void stop_keeps_a_tree()
    {
        const QString img = big_directory_image(tmp.path(), 2100);
        fat_recovery_c engine;
        auto source = std::make_unique<tripwire_source_c>(file_source_c::open(img), 40,
                                                          [&engine] { engine.set_stop(stop_user); });
        scan(engine, fat_use_image(img, std::move(source)));
        QCOMPARE(engine.get_stop(), int(stop_user));
        QVERIFY(engine.get_found_count() > 1);
        QVERIFY(engine.get_found_count() < 2101);
        verify_linked(engine.index());
        QCOMPARE(engine.found_rows().size(), engine.index().size() - 1);
        QCOMPARE(engine.found_rows().first().path, QStringLiteral("/BIG"));
    }

    // Pausing holds the walk; stop still ends it.
    void pause_then_stop()
    {
        const QString img = big_directory_image(tmp.path(), 2100);
        fat_recovery_c engine;
        auto source = std::make_unique<tripwire_source_c>(file_source_c::open(img), 10,
                                                          [&engine] { engine.set_pause(1); });
        engine.set_volume(test_opened(fat_use_image(img, std::move(source))));
        engine.start();
        while (!engine.get_pause())
            QThread::msleep(5);
        const qint64 held = engine.get_scanned_count();
        QThread::msleep(250);
        QCOMPARE(engine.get_scanned_count(), held);
        engine.set_stop(stop_user);
        QVERIFY(engine.wait(10000));
        verify_linked(engine.index());
    }

    // Damaged and hostile volumes end with what could be read.
    void bad_volumes_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QStringList>("paths");
        const QByteArray floppy = floppy_image();
        {
            fat_patch_s img(floppy);
            img.put(img.root_slot(0), live_dir("LOOP       ", 40) + deleted_file("X1      TXT", 300));
            img.put(img.cluster_offset(40), live_dir("LOOP       ", 40) + deleted_file("X2      TXT", 301));
            img.set_fat(40, 0xFFF);
            QTest::newRow("directory containing itself") << img.bytes << QStringList{"/#1.TXT", "/LOOP/", "/LOOP/#2.TXT"};
        }
        {
            fat_patch_s img(floppy);
            img.put(img.root_slot(0), live_dir("CHAIN      ", 40));
            QStringList paths{"/CHAIN/"};
            for (int i = 0; i < 17; ++i) { // 16 in cluster 40, one in 41, which leads back to 40
                const QByteArray name = "X" + QByteArray::number(i).rightJustified(2, '0') + "     TXT";
                img.put(img.cluster_offset(40 + i / 16) + (i % 16) * 32, deleted_file(name.constData(), 300 + i));
                paths << QStringLiteral("/CHAIN/#%1.TXT").arg(i, 2, 10, QLatin1Char('0'));
            }
            img.set_fat(40, 41);
            img.set_fat(41, 40);
            QTest::newRow("looping directory chain") << img.bytes << paths;
        }
        {
            fat_patch_s img(floppy);
            img.put(img.root_slot(0), live_dir("FAR        ", 0xFF0) + live_dir("ONE        ", 1) +
                                          deleted_file("X1      TXT", 0xFF5, early, 5000));
            QTest::newRow("clusters beyond the end") << img.bytes << QStringList{"/#1.TXT", "/FAR/", "/ONE/"};
        }
        {
            QByteArray img = floppy;
            img[11] = 0;
            img[12] = 0x10;
            QTest::newRow("4096 bytes per sector") << img << QStringList{};
        }
        {
            QByteArray img = floppy;
            img.replace(0, 512, QByteArray(512, '\0'));
            QTest::newRow("zeroed boot sector") << img << QStringList{};
        }
        {
            fat_patch_s img(floppy);
            img.put(img.root_slot(0), live_dir("DIR        ", 40) + deleted_file("X1      TXT", 300));
            QTest::newRow("truncated inside the root") << img.bytes.left(int(img.root_slot(0)) + 512) << QStringList{"/#1.TXT", "/DIR/"};
            QTest::newRow("truncated before the root") << img.bytes.left(int(img.root_slot(0))) << QStringList{};
        }
    }
    void bad_volumes()
    {
        QFETCH(QByteArray, image);
        QFETCH(QStringList, paths);
        const QString path = tmp.filePath(QStringLiteral("bad.img"));
        QVERIFY(test_write_file(path, image));
        fat_recovery_c engine;
        scan(engine, fat_use_image(path));
        QCOMPARE(row_paths(engine.found_rows()), paths);
        verify_linked(engine.index());
    }

    // recover_file: missing key, a read that fails at once, one that wraps at the volume's end.
    void recover_results_data()
    {
        QTest::addColumn<uint>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("bytes"); // -1: no file created
        QTest::newRow("not in the index") << 777u << -1 << -1;
        QTest::newRow("first cluster beyond the end") << 0xFF5u << -1 << -1;
        // the allocator wraps to cluster 2 after the last one, and so does the reading
        QTest::newRow("runs past the last cluster") << 2848u << 0 << 3 * 512;
        QTest::newRow("whole") << 300u << 0 << 100;
    }
    void recover_results()
    {
        QFETCH(uint, key);
        QFETCH(int, result);
        QFETCH(int, bytes);
        fat_patch_s img(floppy_image());
        QCOMPARE(img.g.data_offset / 512 + 2847, qint64(2880)); // cluster 2848 is the last
        img.put(img.root_slot(0), deleted_file("X1      TXT", 0xFF5, early, 5000) +
                                      deleted_file("X2      TXT", 2848, early, 3 * 512) +
                                      deleted_file("X3      TXT", 300, early, 100));
        const QString path = tmp.filePath(QStringLiteral("recover.img"));
        QVERIFY(test_write_file(path, img.bytes));
        fat_recovery_c engine;
        scan(engine, fat_use_image(path));
        const QString out = tmp.filePath(QStringLiteral("recovered-%1").arg(key));
        QCOMPARE(engine.recover_file(key, out), result);
        QCOMPARE(QFileInfo::exists(out) ? int(QFileInfo(out).size()) : -1, bytes);
    }

    // A deleted PDF whose second cluster the FAT gives away: when a live file owns it, the
    // file continues after it; when the cluster is allocated but holds the PDF's own bytes (a
    // lost chain), only the contiguous reading makes a whole PDF and that one is written. A
    // file of a type without a check keeps the skipping reading.
    void format_check_chooses_the_reading_data()
    {
        QTest::addColumn<bool>("fragmented");
        QTest::addColumn<QByteArray>("name11");
        QTest::addColumn<bool>("exact");
        QTest::newRow("fragmented around a live file") << true << QByteArray("REPORT  PDF") << true;
        QTest::newRow("contiguous, a cluster wrongly in use") << false << QByteArray("REPORT  PDF") << true;
        QTest::newRow("contiguous, no check for the type") << false << QByteArray("REPORT  BIN") << false;
    }
    void format_check_chooses_the_reading()
    {
        QFETCH(bool, fragmented);
        QFETCH(QByteArray, name11);
        QFETCH(bool, exact);
        QByteArray pdf = "%PDF-1.4\n" + random_bytes(1400, 7).toBase64().left(1400) + "\n%%EOF\n";
        fat_patch_s img(floppy_image());
        QByteArray n = name11;
        n[0] = char(0xE5);
        img.put(img.root_slot(0), fat_short_entry(n, 0x20, 300, uint32_t(pdf.size()), day, early));
        img.set_fat(301, 0xFFF);
        if (fragmented) {
            img.put(img.cluster_offset(300), pdf.left(512));
            img.put(img.cluster_offset(301), QByteArray(512, 'L'));
            img.put(img.cluster_offset(302), pdf.mid(512));
        } else {
            img.put(img.cluster_offset(300), pdf);
        }
        const QString path = tmp.filePath(QStringLiteral("pdf.img"));
        QVERIFY(test_write_file(path, img.bytes));
        fat_recovery_c engine;
        scan(engine, fat_use_image(path));
        const QString out = tmp.filePath(QStringLiteral("pdf.out"));
        QCOMPARE(engine.recover_file(300, out), 0);
        QCOMPARE(test_read_file(out) == pdf, exact);
    }

    // A volume that cannot be bound yields the root alone, also after an earlier good scan, and
    // the earlier volume is no longer read by recover_file.
    void binding_failure()
    {
        fat_recovery_c engine;
        scan(engine, fat_use_image(crafted_image(tmp.path(), deleted_file("X1      TXT", 300))));
        QCOMPARE(engine.get_found_count(), qint64(1));
        volume_item_s missing;
        missing.volume_name = tmp.filePath(QStringLiteral("no-such.img"));
        scan(engine, missing);
        QCOMPARE(engine.index().size(), 1);
        QCOMPARE(engine.get_found_count(), qint64(0));
        QVERIFY(engine.found_rows().isEmpty());
        QCOMPARE(engine.recover_file(300, tmp.filePath(QStringLiteral("x"))), -1);
    }

    // Volumes right at the FAT type boundaries (mkfs.fat's volume with its sector count cut or
    // grown to the cluster count wanted): the type follows the cluster count, as mtools, the
    // kernel and The Sleuth Kit read it, so the folder's chain and the deleted file come back.
    void type_boundaries_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size_kib");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("clusters");
        const QStringList small_root{"-s", "1", "-R", "1", "-r", "512", "-f", "1"};
        QTest::newRow("4084 clusters: FAT12") << 12 << 2070 << small_root << 4084;
        QTest::newRow("4085 clusters: FAT16") << 16 << 2080 << small_root << 4085;
        QTest::newRow("65524 clusters: FAT16") << 16 << 32800 << small_root << 65524;
        QTest::newRow("65525 clusters: FAT32") << 32 << 33000 << QStringList{"-s", "1", "-f", "1"} << 65525;
    }
    void type_boundaries()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(int, size_kib);
        QFETCH(QStringList, extra);
        QFETCH(int, clusters);
        const QString img = tmp.filePath(QStringLiteral("boundary%1.img").arg(clusters));
        QVERIFY(fat_make_image(img, bits, size_kib, extra));
        QByteArray bytes = test_read_file(img);
        const fat_geometry_s g = fat_geometry(bytes);
        const qint64 total = g.data_offset / 512 + qint64(clusters) * g.sectors_per_cluster;
        auto *b = reinterpret_cast<uchar *>(bytes.data());
        if (total < 65536 && (b[19] | b[20]))
            qToLittleEndian<quint16>(quint16(total), b + 19);
        else {
            qToLittleEndian<quint16>(0, b + 19);
            qToLittleEndian<quint32>(quint32(total), b + 32);
        }
        bytes.resize(total * 512, '\0');
        QVERIFY(test_write_file(img, bytes));
        QCOMPARE(fat_geometry(bytes).bits, clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32);
        const QByteArray data = random_bytes(3000, 40);
        QVERIFY(fat_mtools("mmd", img, {"::/d"}));
        QStringList live; // the folder outgrows its first cluster: its chain is read from the FAT
        for (int i = 0; i < 20; ++i)
            live << fat_host_file(tmp.path(), QStringLiteral("L%1.TXT").arg(i), "live");
        QVERIFY(fat_mtools("mcopy", img, live << "::/d/"));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(tmp.path(), "boundary", data), "::/d/Some file.bin"}));
        QVERIFY(fat_mtools("mdel", img, {"::/d/Some file.bin"}));
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> listed = engine.found_rows();
        const found_row_s *row = rows_by_path(listed).value("/d/Some file.bin");
        QVERIFY(row);
        const QString out = tmp.filePath(QStringLiteral("boundary.out"));
        QCOMPARE(engine.recover_file(row->id, out), 0);
        QCOMPARE(test_read_file(out), data);
        if (test_have_tool(QStringLiteral("fls"))) {
            QByteArray listing;
            QCOMPARE(test_run_tool(QStringLiteral("fls"), {"-rdp", img}, &listing), 0);
            QVERIFY2(listing.contains("d/Some file.bin"), listing.constData());
        }
    }

    // Deleted files with long names (spaces, accents) in three folders, one of them a deleted
    // folder of many files that grew past its first cluster while files were written into it:
    // each comes back at its path, under its long name, with its bytes.
    void deleted_folders_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size_kib");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("files");
        QTest::newRow("fat32, 512-byte clusters, 30 files") << 32 << 40000 << QStringList{"-s", "1"} << 30;
        QTest::newRow("fat12, 512-byte clusters, 60 files") << 12 << 1440 << QStringList{} << 60;
        QTest::newRow("fat16, 2 KiB clusters, 200 files") << 16 << 16384 << QStringList{"-s", "4"} << 200;
    }
    void deleted_folders()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(int, size_kib);
        QFETCH(QStringList, extra);
        QFETCH(int, files);
        const QString dir = tmp.filePath(QStringLiteral("folders%1").arg(files));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/v.img";
        QVERIFY(fat_make_image(img, bits, size_kib, extra));
        QVERIFY(fat_mtools("mmd", img, {"::/Holiday photos", "::/Work", "::/Old stuff"}));
        QMap<QString, QByteArray> wanted; // path -> bytes
        auto put = [&](const QString &path, const QByteArray &bytes) {
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "src", bytes), "::" + path}));
            wanted.insert(path, bytes);
        };
        put(QString::fromUtf8("/Holiday photos/Sunset at the lake.tga"), random_bytes(1500, 10));
        put(QStringLiteral("/Work/Holiday plans.txt"), random_bytes(700, 11));
        put(QString::fromUtf8("/Work/Réunion été.rtf"), random_bytes(2100, 12));
        for (int i = 0; i < files; ++i)
            put(QStringLiteral("/Old stuff/Letter number %1.txt").arg(i), random_bytes(300 + i, quint32(100 + i)));
        QVERIFY(fat_mtools("mdel", img, {"::/Holiday photos/Sunset at the lake.tga", "::/Work/Holiday plans.txt",
                                         QString::fromUtf8("::/Work/Réunion été.rtf")}));
        QVERIFY(fat_mtools("mdeltree", img, {"::/Old stuff"}));

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        QMap<QString, QByteArray> got;
        for (const found_row_s &r : engine.found_rows()) {
            if (r.directory)
                continue;
            QVERIFY2(r.deleted, qPrintable(r.path));
            QCOMPARE(int(r.condition), int(condition_ok));
            const QString out = dir + "/out.bin";
            QCOMPARE(engine.recover_file(r.id, out), 0);
            got.insert(r.path, test_read_file(out));
        }
        QCOMPARE(got.keys(), wanted.keys());
        QCOMPARE(got, wanted);
    }

    // A folder moved into another one (and renamed), then removed, alone or with the folder it
    // went to: both its old and its new entry are removed ones that name it. Its files are shown
    // where its own ".." says it was last, exact, and none under its old place.
    void moved_then_deleted_folders_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size_kib");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("removed");
        QTest::newRow("fat12, the moved folder removed") << 12 << 1440 << QStringList{} << "::/New/Journey 2024";
        QTest::newRow("fat16, the folder it went to removed") << 16 << 16384 << QStringList{"-s", "4"} << "::/New";
        QTest::newRow("fat32, the moved folder removed") << 32 << 40000 << QStringList{"-s", "1"} << "::/New/Journey 2024";
    }
    void moved_then_deleted_folders()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(int, size_kib);
        QFETCH(QStringList, extra);
        QFETCH(QString, removed);
        const QString dir = tmp.filePath(QStringLiteral("moved%1-%2").arg(bits).arg(removed.size()));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/v.img";
        QVERIFY(fat_make_image(img, bits, size_kib, extra));
        QVERIFY(fat_mtools("mmd", img, {"::/Old", "::/New", "::/Old/Trip photos"}));
        QMap<QString, QByteArray> wanted; // path after the move -> bytes
        for (int i = 1; i <= 20; ++i) {
            const QString name = QStringLiteral("Beach notes %1.bin").arg(i);
            const QByteArray bytes = random_bytes(200 + i * 97, quint32(500 + i));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "src", bytes), "::/Old/Trip photos/" + name}));
            wanted.insert("/New/Journey 2024/" + name, bytes);
        }
        QVERIFY(fat_mtools("mmove", img, {"::/Old/Trip photos", "::/New/Journey 2024"}));
        QVERIFY(fat_mtools("mdeltree", img, {removed}));

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        QMap<QString, QByteArray> got;
        for (const found_row_s &r : engine.found_rows()) {
            QVERIFY2(!r.path.startsWith(QStringLiteral("/Old/Trip photos/")), qPrintable(r.path));
            if (r.directory || !wanted.contains(r.path))
                continue;
            QCOMPARE(int(r.condition), int(condition_ok));
            const QString out = dir + "/out.bin";
            QCOMPARE(engine.recover_file(r.id, out), 0);
            got.insert(r.path, test_read_file(out));
        }
        QCOMPARE(got, wanted);
    }

    // Files copied into three folders in turn: each folder grows a cluster at a time, its later
    // clusters after the other folders' data. The deleted folders' files all come back whole
    // with their long names: in their folder where the evidence holds (one deleted folder: the
    // allocator's order), else in the orphans folder. With taken, a live file took the first
    // cluster of the first deleted folder: the files in its other clusters are still found.
    void folder_clusters_apart_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size_kib");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("at_path");
        const QStringList one{"A"}, two{"A", "B"};
        QTest::newRow("fat12, 512-byte clusters") << 12 << 1440 << QStringList{} << one << false << true;
        QTest::newRow("fat16, 1 KiB clusters") << 16 << 16384 << QStringList{"-s", "2"} << one << false << true;
        QTest::newRow("fat32, 512-byte clusters") << 32 << 40000 << QStringList{"-s", "1"} << one << false << true;
        QTest::newRow("fat16, two folders deleted") << 16 << 16384 << QStringList{"-s", "1"} << two << false << false;
        QTest::newRow("fat16, first cluster taken") << 16 << 16384 << QStringList{"-s", "1"} << one << true << false;
    }
    void folder_clusters_apart()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(int, size_kib);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, deleted);
        QFETCH(bool, taken);
        QFETCH(bool, at_path);
        const QString dir = tmp.filePath(QStringLiteral("apart%1-%2").arg(bits).arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/v.img";
        QVERIFY(fat_make_image(img, bits, size_kib, extra));
        QVERIFY(fat_mtools("mmd", img, {"::/A", "::/B", "::/C"}));
        QMap<QString, QByteArray> wanted; // long name -> bytes, of the files in deleted folders
        for (int i = 1; i <= 30; ++i) {
            for (const QString folder : {"A", "B", "C"}) {
                const QString name = QStringLiteral("%1 picture with a long name %2.jpg").arg(folder).arg(i);
                const QByteArray bytes = random_bytes(300 + (i * 7919) % 4000, quint32(i * 3 + folder[0].unicode()));
                QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "src", bytes), "::/" + folder + "/" + name}));
                if (deleted.contains(folder))
                    wanted.insert(name, bytes);
            }
        }
        fat_patch_s patch(test_read_file(img));
        const uint32_t first_of_a = [&] {
            for (int i = 0; i < 16; ++i) {
                const QByteArray e = patch.bytes.mid(patch.root_slot(i), 32);
                if (e.startsWith("A          "))
                    return uint32_t(uchar(e[26]) | uchar(e[27]) << 8 | uchar(e[20]) << 16 | uchar(e[21]) << 24);
            }
            return uint32_t(0);
        }();
        QVERIFY(first_of_a >= 2);
        for (const QString &folder : deleted)
            QVERIFY(fat_mtools("mdeltree", img, {"::/" + folder}));
        if (taken) {
            fat_patch_s after(test_read_file(img));
            after.set_fat(first_of_a, 0x0FFFFFFF);
            after.put(after.cluster_offset(first_of_a), random_bytes(int(after.g.cluster_bytes), 77));
            QVERIFY(test_write_file(img, after.bytes));
            for (int i = 1; i <= 3; ++i) // the entries the first cluster held are gone with it
                wanted.remove(QStringLiteral("A picture with a long name %1.jpg").arg(i));
        }

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        QMap<QString, QByteArray> got;        // name -> bytes
        QMap<QByteArray, QString> path_of;    // bytes -> path
        for (const found_row_s &r : engine.found_rows()) {
            if (r.directory || !r.deleted)
                continue;
            const QString out = dir + "/out.bin";
            QCOMPARE(engine.recover_file(r.id, out), 0);
            got.insert(r.name, test_read_file(out));
            path_of.insert(got.value(r.name), r.path);
        }
        for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
            // The file that lost the first pieces of its long name with the first cluster keeps
            // its bytes and 8.3 name; every other one keeps its long name.
            QVERIFY2(path_of.contains(it.value()), qPrintable(it.key()));
            if (!taken)
                QCOMPARE(got.value(it.key()), it.value());
            if (at_path)
                QVERIFY2(path_of.value(it.value()).startsWith("/#/"), qPrintable(path_of.value(it.value())));
        }
    }

    // A deleted file of 30 clusters, some of which a live file took afterwards (its chain and
    // bytes patched in). Whatever cluster is live now, the file is flagged overwritten; when
    // the reuse begins at its first cluster, the clusters that survive are read at their places.
    void partly_reused_files_data()
    {
        QTest::addColumn<int>("from"); // first cluster taken, counted in the file
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("intact_from"); // clusters of the recovered file equal from here on; -1 none checked
        QTest::newRow("first five taken") << 0 << 5 << 5;
        QTest::newRow("five in the middle taken") << 10 << 5 << -1;
        QTest::newRow("none taken") << 0 << 0 << 0;
    }
    void partly_reused_files()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, from);
        QFETCH(int, count);
        QFETCH(int, intact_from);
        const QString dir = tmp.filePath(QStringLiteral("reused%1-%2").arg(from).arg(count));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/v.img";
        QVERIFY(fat_make_image(img, 16, 16384, {"-s", "1"}));
        const QByteArray bytes = random_bytes(30 * 512, 9);
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "src", bytes), "::/Thirty clusters.bin"}));
        QVERIFY(fat_mtools("mdel", img, {"::/Thirty clusters.bin"}));
        fat_patch_s patch(test_read_file(img));
        const QByteArray e = patch.bytes.mid(patch.root_slot(2), 32); // after two long-name pieces
        const uint32_t first = uchar(e[26]) | uchar(e[27]) << 8;
        QVERIFY(first >= 2);
        for (int i = 0; i < count; ++i) {
            const uint32_t c = first + uint32_t(from + i);
            patch.set_fat(c, i + 1 < count ? c + 1 : 0xFFFF);
            patch.put(patch.cluster_offset(c), random_bytes(512, quint32(1000 + i)));
        }
        QVERIFY(test_write_file(img, patch.bytes));
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> rows = engine.found_rows();
        const found_row_s *row = rows_by_path(rows).value("/Thirty clusters.bin");
        QVERIFY(row);
        QCOMPARE(int(row->condition), count ? int(condition_overwritten) : int(condition_ok));
        const QString out = dir + "/out.bin";
        QCOMPARE(engine.recover_file(row->id, out), 0);
        const QByteArray got = test_read_file(out);
        QCOMPARE(got.size(), bytes.size());
        if (intact_from >= 0)
            QCOMPARE(got.mid(intact_from * 512), bytes.mid(intact_from * 512));
    }

    // mtools gives a new file the first free clusters, which a deleted file left: the new file
    // takes the deleted file's first five. When the deleted file had been written around two
    // older files, its later clusters lie past them; on a nearly full FAT32 volume the allocator
    // wraps round to them. Whatever the layout, the deleted file is flagged overwritten, every
    // cluster of it that survives is read at its place, and no cluster The Sleuth Kit reads
    // right is read wrong.
    void first_clusters_taken_by_a_new_file_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size_kib");
        QTest::addColumn<int>("sectors_per_cluster");
        QTest::addColumn<bool>("around_older_files");
        QTest::addColumn<bool>("nearly_full");
        QTest::newRow("FAT12, 1 KiB clusters") << 12 << 4000 << 2 << false << false;
        QTest::newRow("FAT12, 2 KiB clusters, around older files") << 12 << 4000 << 4 << true << false;
        QTest::newRow("FAT16, 512-byte clusters") << 16 << 20000 << 1 << false << false;
        QTest::newRow("FAT16, 2 KiB clusters, around older files") << 16 << 20000 << 4 << true << false;
        QTest::newRow("FAT32, nearly full: the allocator wraps round") << 32 << 34000 << 1 << false << true;
    }
    void first_clusters_taken_by_a_new_file()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(int, size_kib);
        QFETCH(int, sectors_per_cluster);
        QFETCH(bool, around_older_files);
        QFETCH(bool, nearly_full);
        const QString dir = tmp.filePath(QStringLiteral("taken-%1-%2").arg(bits).arg(sectors_per_cluster));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/v.img";
        QVERIFY(fat_make_image(img, bits, size_kib, {"-s", QString::number(sectors_per_cluster)}));
        const int cluster = 512 * sectors_per_cluster;
        if (around_older_files) {
            for (int i = 1; i <= 4; ++i)
                QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "hole", random_bytes(3 * cluster, quint32(40 + i))),
                                                  QStringLiteral("::/Older %1.bin").arg(i)}));
            QVERIFY(fat_mtools("mdel", img, {"::/Older 1.bin", "::/Older 3.bin"}));
        }
        const QByteArray victim = random_bytes(30 * cluster - 100, 50);
        QVERIFY(fat_mtools("mmd", img, {"::/d"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "victim", victim), "::/d/Victim file.bin"}));
        if (nearly_full) {
            // Two clusters left free after the filler: the new file wraps round to cluster 2.
            QByteArray listing;
            QCOMPARE(test_run_tool(QStringLiteral("mdir"), {"-i", img, "::/"}, &listing, 120000, {"MTOOLS_SKIP_CHECK=1"}), 0);
            const auto m = QRegularExpression(QStringLiteral("([\\d ]+) bytes free")).match(QString::fromUtf8(listing));
            QVERIFY(m.hasMatch());
            const qint64 free_bytes = m.captured(1).remove(QLatin1Char(' ')).toLongLong();
            QVERIFY(free_bytes > 2 * cluster);
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "filler", QByteArray(int(free_bytes - 2 * cluster), 'F')),
                                              "::/Filler.bin"}));
        }
        QVERIFY(fat_mtools("mdel", img, {"::/d/Victim file.bin"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "new", random_bytes(5 * cluster, 51)), "::/New file.bin"}));

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> listed = engine.found_rows();
        const found_row_s *row = rows_by_path(listed).value("/d/Victim file.bin");
        QVERIFY(row);
        QCOMPARE(int(row->condition), int(condition_overwritten));
        const QString out = dir + "/out.bin";
        QCOMPARE(engine.recover_file(row->id, out), 0);
        const QByteArray ours = test_read_file(out);
        QCOMPARE(ours.size(), victim.size());
        // At most its first five clusters were overwritten.
        QCOMPARE(ours.mid(5 * cluster), victim.mid(5 * cluster));
        if (!test_have_tool(QStringLiteral("icat")))
            return;
        QByteArray names;
        QCOMPARE(test_run_tool(QStringLiteral("fls"), {"-rdp", img}, &names), 0);
        const auto line = QRegularExpression(QStringLiteral("^r/r \\* (\\d+):\\td/")).match(QString::fromUtf8(names));
        QVERIFY(line.hasMatch());
        QByteArray theirs;
        QCOMPARE(test_run_tool(QStringLiteral("icat"), {"-r", img, line.captured(1)}, &theirs), 0);
        for (int c = 0; c * cluster < victim.size(); ++c)
            if (theirs.mid(c * cluster, cluster) == victim.mid(c * cluster, cluster))
                QVERIFY2(ours.mid(c * cluster, cluster) == victim.mid(c * cluster, cluster), qPrintable(QString::number(c)));
    }

    // A live folder made after a deletion takes the deleted file's first cluster: the folder is
    // still walked, the file still listed, marked overwritten.
    void live_folder_on_a_deleted_files_cluster()
    {
        VORN_REQUIRE_TOOL("mcopy");
        const QString img = tmp.filePath(QStringLiteral("reuse.img"));
        QVERIFY(fat_make_image(img, 12, 1440));
        QVERIFY(fat_mtools("mmd", img, {"::/a"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(tmp.path(), "first", random_bytes(400, 20)), "::/a/First file.txt"}));
        QVERIFY(fat_mtools("mdel", img, {"::/a/First file.txt"}));
        QVERIFY(fat_mtools("mmd", img, {"::/New folder"}));
        QVERIFY(fat_mtools("mcopy", img, {fat_host_file(tmp.path(), "inner", random_bytes(300, 21)), "::/New folder/Inner note.txt"}));
        QVERIFY(fat_mtools("mdel", img, {"::/New folder/Inner note.txt"}));
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> listed = engine.found_rows();
        const auto rows = rows_by_path(listed);
        QVERIFY(rows.contains("/New folder"));
        QVERIFY(rows.contains("/New folder/Inner note.txt"));
        QVERIFY(rows.contains("/a/First file.txt"));
        QCOMPARE(int(rows.value("/a/First file.txt")->condition), int(condition_overwritten));
        QCOMPARE(int(rows.value("/New folder/Inner note.txt")->condition), int(condition_ok));
        QCOMPARE(rows.value("/a/First file.txt")->id >= fat_spare_key_base, true); // the folder kept the cluster's key
    }

    // Writers that delete an entry by setting its first byte to 0 instead of 0xE5 (the mark of
    // a folder's end): entries so marked are read as deleted, with their long names and bytes,
    // where a used slot after them in their cluster shows the folder went on. In the fixed root
    // of FAT16 and in a folder of FAT32; an entry so marked at the folder's end stays its end.
    void entries_deleted_with_zero_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("last_kept"); // a live file after the deleted ones
        QTest::newRow("fat16 root") << 16 << "" << true;
        QTest::newRow("fat32 folder") << 32 << "/Letters" << true;
        QTest::newRow("fat16 folder, deleted last") << 16 << "/Letters" << false;
    }
    void entries_deleted_with_zero()
    {
        VORN_REQUIRE_TOOL("mcopy");
        QFETCH(int, bits);
        QFETCH(QString, folder);
        QFETCH(bool, last_kept);
        const QString dir = tmp.filePath(QStringLiteral("zero%1%2").arg(bits).arg(last_kept));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/z.img";
        QVERIFY(fat_make_image(img, bits, bits == 32 ? 40000 : 16384));
        if (!folder.isEmpty())
            QVERIFY(fat_mtools("mmd", img, {"::" + folder}));
        // Text without the byte 0xE5, so only directory slots carry the deletion mark below.
        auto text = [](int n, int seed) {
            QByteArray b;
            while (b.size() < n)
                b += QByteArray("line %1 of letter %2\n").replace("%1", QByteArray::number(b.size())).replace("%2", QByteArray::number(seed));
            return b.left(n);
        };
        const QStringList names{"A first letter.txt", "Second letter to Anne.txt", "THIRD.TXT", "Fourth, kept.txt"};
        QMap<QString, QByteArray> bytes;
        for (int i = 0; i < names.size(); ++i) {
            bytes.insert(names[i], text(700 + 900 * i, i));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "src", bytes[names[i]]), "::" + folder + "/" + names[i]}));
        }
        QStringList gone{names[1], names[2]};
        if (!last_kept)
            gone << names[3];
        QStringList del;
        for (const QString &n : gone)
            del << "::" + folder + "/" + n;
        QVERIFY(fat_mtools("mdel", img, del));
        QVERIFY(mark_deleted_with_zero(img) >= 2 * gone.size());

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> listed = engine.found_rows();
        const auto rows = rows_by_path(listed);
        const QString out = dir + "/out.bin";
        for (QString n : names) {
            const bool deleted = gone.contains(n);
            const bool short_only = n == QLatin1String("THIRD.TXT");
            if (deleted && short_only)
                n[0] = u'#'; // the mark took its first character
            const found_row_s *row = rows.value(folder + "/" + n);
            if (deleted && !last_kept) {
                QVERIFY2(!row, qPrintable(n)); // a 0 at the folder's end ends it
                continue;
            }
            QVERIFY2(row, qPrintable(n));
            QCOMPARE(row->deleted, deleted);
            QCOMPARE(int(row->condition), int(deleted && short_only ? condition_name_incomplete : condition_ok));
            QCOMPARE(engine.recover_file(row->id, out), 0);
            QCOMPARE(test_read_file(out), bytes[short_only ? QStringLiteral("THIRD.TXT") : n]);
        }
    }

    // A live folder of two clusters whose first cluster ends in entries deleted with 0: its FAT
    // chain goes on, and so does the folder. The live files in its second cluster are listed,
    // exact, and the deleted ones are read as deleted.
    void live_folder_past_entries_deleted_with_zero()
    {
        VORN_REQUIRE_TOOL("mcopy");
        const QString dir = tmp.filePath(QStringLiteral("zero-chain"));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/z.img";
        QVERIFY(fat_make_image(img, 32, 40000, {"-s", "1"})); // 16 slots a cluster
        QVERIFY(fat_mtools("mmd", img, {"::/Big"}));
        QMap<QString, QByteArray> bytes;
        for (int i = 1; i <= 20; ++i) { // "." and ".." then F01..F14 fill the first cluster
            const QString name = QStringLiteral("F%1.TXT").arg(i, 2, 10, QLatin1Char('0'));
            bytes.insert(name, QByteArray("note ") + QByteArray::number(i).repeated(50 + i));
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "src", bytes[name]), "::/Big/" + name}));
        }
        QVERIFY(fat_mtools("mdel", img, {"::/Big/F13.TXT", "::/Big/F14.TXT"}));
        QCOMPARE(mark_deleted_with_zero(img), 2); // the files' bytes hold no 0xE5

        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> listed = engine.found_rows();
        const auto rows = rows_by_path(listed);
        const QString out = dir + "/out.bin";
        for (int i = 15; i <= 20; ++i) {
            const QString name = QStringLiteral("F%1.TXT").arg(i);
            const found_row_s *row = rows.value("/Big/" + name);
            QVERIFY2(row && !row->deleted, qPrintable(name));
            QCOMPARE(engine.recover_file(row->id, out), 0);
            QCOMPARE(test_read_file(out), bytes[name]);
        }
        for (const char *gone : {"/Big/#13.TXT", "/Big/#14.TXT"})
            QVERIFY2(rows.value(QLatin1String(gone)) && rows.value(QLatin1String(gone))->deleted, gone);
    }

    // Deleted files fragmented around live ones: small files fill the volume, every other one is
    // deleted, large files are copied into the holes and deleted in turn. Skipping the clusters
    // live files own gives each large file back exact.
    void fragmented_deleted_files()
    {
        VORN_REQUIRE_TOOL("mcopy");
        const QString dir = tmp.filePath(QStringLiteral("frag"));
        QVERIFY(QDir().mkpath(dir));
        const QString img = dir + "/frag.img";
        QVERIFY(fat_make_image(img, 12, 360));
        QVERIFY(fat_mtools("mmd", img, {"::/f"}));
        QStringList small;
        for (int i = 0; i < 300; ++i)
            small << fat_host_file(dir, QStringLiteral("S%1.BIN").arg(i, 3, 10, QLatin1Char('0')), random_bytes(500, quint32(i)));
        QVERIFY(fat_mtools("mcopy", img, small + QStringList{"::/f/"}));
        QStringList gone;
        for (int i = 0; i < 300; i += 2)
            gone << QStringLiteral("::/f/S%1.BIN").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(fat_mtools("mdel", img, gone));
        QMap<QString, QByteArray> wanted;
        for (int i = 0; i < 4; ++i) {
            const QByteArray bytes = random_bytes(9000 + 1000 * i, quint32(500 + i));
            const QString name = QStringLiteral("Large file %1.bin").arg(i);
            QVERIFY(fat_mtools("mcopy", img, {fat_host_file(dir, "large", bytes), "::/f/" + name}));
            wanted.insert("/f/" + name, bytes);
        }
        QVERIFY(fat_mtools("mdel", img, {"::/f/Large file 0.bin", "::/f/Large file 1.bin", "::/f/Large file 2.bin", "::/f/Large file 3.bin"}));
        fat_recovery_c engine;
        scan(engine, fat_use_image(img));
        const QList<found_row_s> listed = engine.found_rows();
        const auto rows = rows_by_path(listed);
        for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
            const found_row_s *row = rows.value(it.key());
            QVERIFY2(row, qPrintable(it.key()));
            const QString out = dir + "/out.bin";
            QCOMPARE(engine.recover_file(row->id, out), 0);
            QVERIFY2(test_read_file(out) == it.value(), qPrintable(it.key()));
        }
    }

    // 8.3 names are read in the code page of the language chosen when the volume was set.
    void short_names_in_the_languages_code_page_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::newRow("Deutsch: 850") << QString::fromUtf8("Deutsch") << QString::fromUtf8("øÉ");
        QTest::newRow("English: 437") << QStringLiteral("English") << QString::fromUtf8("¢É");
        QTest::newRow("العربية: 720") << QString::fromUtf8("العربية") << QString::fromUtf8("ؤ?");
    }
    void short_names_in_the_languages_code_page()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        const QString img = crafted_image(tmp.path(), live_dir("\x9B\x90        ", 50));
        const QString before = current_language;
        current_language = language;
        fat_recovery_c engine;
        engine.set_volume(test_opened(fat_use_image(img)));
        current_language = before;
        engine.start();
        QVERIFY(engine.wait(60000));
        QCOMPARE(engine.index().value(50).name_text(), name);
    }

    // On FAT32 the upper half of a first cluster counts, for deleted entries too.
    void fat32_upper_cluster_half()
    {
        const QString path = tmp.filePath(QStringLiteral("high.img"));
        QVERIFY(fat_make_image(path, 32, 40000, {QStringLiteral("-s"), QStringLiteral("1")}));
        fat_patch_s img(test_read_file(path));
        QCOMPARE(img.g.bits, 32);
        const uint32_t cluster = 70000;
        const QByteArray data = QByteArray(512, 'Z') + QByteArray(88, 'z');
        img.put(img.root_slot(0), deleted_file("X1      BIN", cluster, early, uint32_t(data.size())));
        img.put(img.cluster_offset(cluster), data);
        QVERIFY(test_write_file(path, img.bytes));
        fat_recovery_c engine;
        scan(engine, fat_use_image(path));
        QVERIFY(engine.index().contains(cluster));
        const QString out = tmp.filePath(QStringLiteral("high.bin"));
        QCOMPARE(engine.recover_file(cluster, out), 0);
        QCOMPARE(test_read_file(out), data);
    }
};

QTEST_GUILESS_MAIN(test_fat_engine)
#include "test_fat_engine.moc"
