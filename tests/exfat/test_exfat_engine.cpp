// The exFAT engine on images made by mkfs.exfat and the FUSE driver, with The Sleuth Kit as the
// oracle where it is installed; damaged boot regions and entry sets patched as bytes.

#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_layout.h"
#include "platform/drives.h"
#include "tests/exfat/exfat_fixture.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

QString md5_of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
}

QStringList deleted_paths(const QList<found_row_s> &rows)
{
    QStringList paths;
    for (const found_row_s &row : rows)
        if (row.deleted)
            paths.append(row.path);
    paths.sort();
    return paths;
}

#define REQUIRE_IMAGES()                                                                          \
    const exfat_images_s &images = exfat_images();                                                \
    if (images.folder.isEmpty())                                                                  \
        QSKIP(qPrintable(images.why_not));

} // namespace

class test_exfat_engine : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void timestamps_data()
    {
        QTest::addColumn<uint32_t>("stamp");
        QTest::addColumn<int>("utc");
        QTest::addColumn<qint64>("seconds");
        // 2020-02-29 12:34:56: year 40, month 2, day 29, hour 12, minute 34, 28 double seconds.
        const uint32_t leap = 40u << 25 | 2u << 21 | 29u << 16 | 12u << 11 | 34u << 5 | 28u;
        QTest::newRow("utc") << leap << 0x80 << qint64(1582979696);
        QTest::newRow("two hours east") << leap << (0x80 | 8) << qint64(1582979696 - 7200);
        QTest::newRow("five hours west") << leap << (0x80 | (0x80 - 20)) << qint64(1582979696 + 18000);
        QTest::newRow("month 13") << (40u << 25 | 13u << 21 | 1u << 16) << 0x80 << qint64(0);
        QTest::newRow("day 0") << (40u << 25 | 1u << 21) << 0x80 << qint64(0);
        QTest::newRow("hour 24") << (40u << 25 | 1u << 21 | 1u << 16 | 24u << 11) << 0x80 << qint64(0);
    }
    void timestamps()
    {
        QFETCH(uint32_t, stamp);
        QFETCH(int, utc);
        QFETCH(qint64, seconds);
        QCOMPARE(exfat_time_to_seconds(stamp, uint8_t(utc)), seconds);
    }

    // Every deleted file and folder The Sleuth Kit lists, we list under the same path, and no other.
    void same_deleted_paths_as_sleuthkit()
    {
        REQUIRE_IMAGES();
        VORN_REQUIRE_TOOL("fls");
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(images.main));
        QCOMPARE(engine.open_result(), int(exfat_ok));
        const QStringList expected = exfat_sleuthkit_deleted(images.main);
        QVERIFY(expected.size() > 70);
        QCOMPARE(deleted_paths(engine.found_rows()), expected);
    }

    // Tree shape: live folders and files are rows and not deleted, a deleted
    // folder's subfolders and files are deleted rows below it, names keep every character.
    void tree_of_live_and_deleted_folders()
    {
        REQUIRE_IMAGES();
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(images.main));
        const QList<found_row_s> rows = engine.found_rows();
        const found_row_s *docs = exfat_row(rows, QStringLiteral("/docs"));
        QVERIFY(docs && docs->directory && !docs->deleted && docs->parent_id == -1);
        const found_row_s *keep = exfat_row(rows, QStringLiteral("/docs/keep.txt"));
        QVERIFY(keep && !keep->deleted && !keep->directory && keep->size == 5000 && keep->parent_id == docs->id);
        const found_row_s *raw = exfat_row(rows, QStringLiteral("/Old stuff/2019/raw"));
        QVERIFY(raw && raw->directory && raw->deleted);
        const found_row_s *nef = exfat_row(rows, QStringLiteral("/Old stuff/2019/raw/DSC0001.NEF"));
        QVERIFY(nef && nef->deleted && nef->parent_id == raw->id && nef->size == 33000);
        QVERIFY(exfat_row(rows, QStringLiteral("/Old stuff/empty folder")));
        QVERIFY(exfat_row(rows, QString::fromUtf8("/photos/写真 2.png")));
        QVERIFY(exfat_row(rows, QString::fromUtf8("/Old stuff/2020/Übersicht.pdf")));
        QVERIFY(exfat_row(rows, QStringLiteral("/photos/") + QString(190, QLatin1Char('a')) + QStringLiteral(" 3.jpeg")));
        const found_row_s *report = exfat_row(rows, QStringLiteral("/docs/report 4.txt"));
        QVERIFY(report && report->modified_time > 1700000000 && report->created_time > 1700000000);
        QCOMPARE(engine.get_found_count(), qint64(rows.size()));

        QString path;
        QCOMPARE(engine.get_file_path(nef->id, path), 0);
        QCOMPARE(path, QStringLiteral("/Old stuff/2019/raw/DSC0001.NEF")); // no mount point set
        QCOMPARE(engine.get_file_path(123456789, path), -1);
    }

    // Every deleted file whose bytes are still on disk comes back exact, the fragmented one and
    // the empty ones included; at least as many as tsk_recover gets right.
    void recovered_bytes()
    {
        REQUIRE_IMAGES();
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(images.main));
        const QList<found_row_s> rows = engine.found_rows();
        const QString out = tmp.filePath(QStringLiteral("one"));
        int exact = 0;
        for (auto it = images.exact_md5.cbegin(); it != images.exact_md5.cend(); ++it) {
            const found_row_s *row = exfat_row(rows, it.key());
            QVERIFY2(row, qPrintable(it.key()));
            // The fragmented file's clusters are guessed (the free ones onward), and they were
            // deleted files' before: which wrote them last is not known for certain. Files of a
            // kind with a structure are doubtful where their bytes are not whole (noise under a
            // picture's name), with the reason.
            if (it.key() == QLatin1String("/frag/spread.bin")) {
                QCOMPARE(row->condition, condition_doubtful);
            } else if (images.kind_whole.contains(it.key())) {
                const bool whole = images.kind_whole.value(it.key());
                QCOMPARE(row->condition, whole ? condition_ok : condition_doubtful);
                QCOMPARE(row->reason.isEmpty(), whole);
            } else {
                QCOMPARE(row->condition, condition_ok);
            }
            QCOMPARE(engine.recover_file(row->id, out), 0);
            QVERIFY2(md5_of(out) == it.value(), qPrintable(it.key()));
            ++exact;
        }
        QVERIFY(images.exact_md5.contains(QStringLiteral("/frag/spread.bin")));
        QVERIFY(images.kind_whole.value(QStringLiteral("/kinds/whole.png")));
        QVERIFY(images.kind_whole.contains(QStringLiteral("/kinds/noise.png")));
        // The pieces whose clusters it took hold its bytes: never listed whole. (The first one's
        // entry went to the fragmented file.)
        int pieces = 0;
        for (int i = 1; i <= 11; i += 2) {
            if (const found_row_s *piece = exfat_row(rows, QStringLiteral("/frag/piece %1.bin").arg(i))) {
                QVERIFY(piece->deleted);
                QVERIFY2(piece->condition != condition_ok, qPrintable(piece->path));
                ++pieces;
            }
        }
        QVERIFY(pieces >= 4);
        if (!test_have_tool(QStringLiteral("tsk_recover")))
            return;
        const QString tsk = tmp.filePath(QStringLiteral("tsk"));
        QCOMPARE(test_run_tool(QStringLiteral("tsk_recover"), {images.main, tsk}), 0);
        int tsk_exact = 0;
        for (auto it = images.exact_md5.cbegin(); it != images.exact_md5.cend(); ++it)
            tsk_exact += md5_of(tsk + it.key()) == it.value();
        QVERIFY2(exact >= tsk_exact, qPrintable(QStringLiteral("%1 < %2").arg(exact).arg(tsk_exact)));
    }

    // Folders the driver shrank as their entries went, then removed whole: their files lie in
    // free clusters the folders' own entries no longer lead to. Each whose entry set survives
    // comes back exact, with its name, in its folder ("taken" lost its first cluster to a new
    // file, and the files listed there with it), and no fewer than The Sleuth Kit recovers.
    void orphaned_directory_clusters()
    {
        REQUIRE_IMAGES();
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(images.orphans));
        const QList<found_row_s> rows = engine.found_rows();
        const QString out = tmp.filePath(QStringLiteral("orphan"));
        QHash<QString, int> exact; // by folder
        QSet<QString> sums;
        for (auto it = images.orphan_md5.cbegin(); it != images.orphan_md5.cend(); ++it) {
            const found_row_s *row = exfat_row(rows, it.key());
            if (!row)
                continue;
            QVERIFY2(row->deleted, qPrintable(it.key()));
            if (engine.recover_file(row->id, out) == 0 && md5_of(out) == it.value()) {
                ++exact[it.key().section(QLatin1Char('/'), 1, 1)];
                sums.insert(it.value());
            }
        }
        QCOMPARE(exact.value(QStringLiteral("shrunk")), 200);
        QVERIFY2(exact.value(QStringLiteral("taken")) >= 250, qPrintable(QString::number(exact.value(QStringLiteral("taken")))));
        QVERIFY(!exfat_row(rows, QStringLiteral("/Orphan files"))); // every file went to its folder
        // A live folder took the first cluster of the deleted "old": its files are its own and
        // live, never listed as the deleted folder's.
        for (const char *live : {"/parent/fresh/fresh file 1.bin", "/parent/fresh/fresh file 3.bin"}) {
            const found_row_s *row = exfat_row(rows, QLatin1String(live));
            QVERIFY2(row && !row->deleted && row->condition == condition_ok, live);
        }
        const found_row_s *old = exfat_row(rows, QStringLiteral("/old"));
        QVERIFY(old && old->deleted && old->condition == condition_overwritten);
        for (const found_row_s &row : rows)
            QVERIFY2(row.parent_id != old->id, qPrintable(row.path));
        if (!test_have_tool(QStringLiteral("tsk_recover")))
            return;
        const QString tsk = tmp.filePath(QStringLiteral("tsk-orphans"));
        QCOMPARE(test_run_tool(QStringLiteral("tsk_recover"), {images.orphans, tsk}), 0);
        int tsk_exact = 0;
        QDirIterator files(tsk, QDir::Files, QDirIterator::Subdirectories);
        QSet<QString> wanted(images.orphan_md5.cbegin(), images.orphan_md5.cend());
        while (files.hasNext()) {
            const QString sum = md5_of(files.next());
            tsk_exact += wanted.contains(sum);
            QVERIFY2(!wanted.contains(sum) || sums.contains(sum), qPrintable(files.filePath()));
        }
        QVERIFY(tsk_exact > 400);
    }

    // Folders renamed or moved, then removed, leave removed sets at their old places too, and a
    // removed folder's first cluster may hold a newer removed folder's sets: each file is shown
    // at its folder's last place (the set with the newest times), exact, never below the others.
    void moved_and_reused_folders_data()
    {
        QTest::addColumn<bool>("reuse");
        QTest::newRow("renamed, and moved to another folder") << false;
        QTest::newRow("first cluster taken by a newer folder") << true;
    }
    void moved_and_reused_folders()
    {
        REQUIRE_IMAGES();
        QFETCH(bool, reuse);
        const QHash<QString, QString> &wanted = reuse ? images.reuse_md5 : images.moved_md5;
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(reuse ? images.reuse : images.moved));
        const QList<found_row_s> rows = engine.found_rows();
        QCOMPARE(wanted.size(), reuse ? 2 : 6);
        const QString out = tmp.filePath(QStringLiteral("moved"));
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            const found_row_s *row = exfat_row(rows, it.key());
            QVERIFY2(row && row->deleted, qPrintable(it.key()));
            QCOMPARE(engine.recover_file(row->id, out), 0);
            QCOMPARE(md5_of(out), it.value());
        }
        // Names are unique in the history: a file shown anywhere else is shown at a place it was
        // not in last.
        for (const found_row_s &row : rows)
            for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
                QVERIFY2(row.path == it.key() || row.name != it.key().section(QLatin1Char('/'), -1),
                         qPrintable(row.path + QStringLiteral(" is also ") + it.key()));
    }

    // Deleted files whose first cluster a live file took are flagged overwritten.
    void reused_clusters_are_flagged()
    {
        REQUIRE_IMAGES();
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(images.main));
        const QList<found_row_s> rows = engine.found_rows();
        int seen = 0;
        for (const QString &path : images.reused) {
            if (const found_row_s *row = exfat_row(rows, path)) {
                QVERIFY2(row->condition == condition_overwritten, qPrintable(path));
                ++seen;
            }
        }
        QVERIFY(seen >= 4); // the first of each group may have lost its slots to the new file
    }

    // A deleted file's entry set ran across the end of its folder's first cluster, and a new
    // file took the cluster that held its name entries. Its file entry and stream extension are
    // listed in the folder under a name made from their place, flagged, and recovered exact, as
    // The Sleuth Kit recovers the file without a name.
    void set_cut_at_a_cluster_end()
    {
        REQUIRE_IMAGES();
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, test_read_file(images.cut));
        const QList<found_row_s> rows = engine.found_rows();
        QList<found_row_s> cut;
        int live = 0;
        for (const found_row_s &row : rows) {
            if (row.condition == condition_name_incomplete)
                cut.append(row);
            else
                QVERIFY2(row.condition == condition_ok, qPrintable(row.path));
            live += !row.deleted && row.path.startsWith(QLatin1String("/cut/f"));
        }
        QCOMPARE(live, 42);
        QCOMPARE(cut.size(), 1);
        QVERIFY(cut[0].deleted && !cut[0].directory);
        QCOMPARE(cut[0].path, QStringLiteral("/cut/#%1").arg(cut[0].id));
        QCOMPARE(cut[0].size, uint64_t(9000));
        const QString out = tmp.filePath(QStringLiteral("cut"));
        QCOMPARE(engine.recover_file(cut[0].id, out), 0);
        QCOMPARE(md5_of(out), images.cut_md5);
        if (!test_have_tool(QStringLiteral("tsk_recover")))
            return;
        const QString tsk = tmp.filePath(QStringLiteral("tsk-cut"));
        QCOMPARE(test_run_tool(QStringLiteral("tsk_recover"), {images.cut, tsk}), 0);
        bool found = false;
        QDirIterator files(tsk, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            found |= md5_of(files.next()) == images.cut_md5;
        QVERIFY(found);
    }

    void damaged_boot_region_data()
    {
        QTest::addColumn<QList<int>>("zeroed"); // byte offsets set to zero (512-byte sectors)
        QTest::addColumn<bool>("readable");
        QTest::newRow("main boot sector") << QList<int>{0, 510} << true;
        QTest::newRow("main checksum") << QList<int>{11 * 512} << true;
        QTest::newRow("main fat offset") << QList<int>{80, 81, 82, 83} << true;
        QTest::newRow("both signatures") << QList<int>{510, 12 * 512 + 510} << false;
        QTest::newRow("both checksums") << QList<int>{11 * 512, 23 * 512} << false;
    }
    // A damaged main boot region is read from its backup with the same result; with both
    // damaged nothing is found and nothing else is read.
    void damaged_boot_region()
    {
        REQUIRE_IMAGES();
        QFETCH(QList<int>, zeroed);
        QFETCH(bool, readable);
        const QByteArray intact = test_read_file(images.main);
        exfat_recovery_c reference;
        exfat_scan_bytes(reference, intact);
        QByteArray image = intact;
        for (int at : zeroed)
            image[at] = image[at] == 0 ? char(0xFF) : char(0);
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, image);
        if (!readable) {
            QVERIFY(engine.open_result() != exfat_ok);
            QVERIFY(engine.found_rows().isEmpty());
            QCOMPARE(engine.index().size(), 1); // the root alone
            QCOMPARE(engine.recover_file(reference.found_rows().last().id, tmp.filePath(QStringLiteral("x"))), -1);
            QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("x"))));
            return;
        }
        QVERIFY(engine.used_backup_boot());
        QCOMPARE(deleted_paths(engine.found_rows()), deleted_paths(reference.found_rows()));
    }

    // Entry sets patched as bytes: a failed checksum is offered as doubtful; a set whose file
    // entry or stream extension is unsound is not offered; a set whose name entries are broken
    // is offered with what is left of its name (or a made-up one), as name incomplete, since its
    // stream extension still tells where the data lies. The other entries are unaffected.
    void damaged_entry_sets_data()
    {
        const QString report = QStringLiteral("/docs/report 7.txt");
        const QString song = QStringLiteral("/music/A rather long name for song number 7 (extended mix).flac");
        QTest::addColumn<QString>("victim");
        QTest::addColumn<int>("at");    // byte within the set
        QTest::addColumn<int>("value"); // new byte; -2 flips bits
        QTest::addColumn<int>("shown"); // -1 gone, else the condition
        QTest::addColumn<QString>("name"); // as listed; "#" a name made from its place
        QTest::newRow("checksum") << report << 2 << -2 << int(condition_doubtful) << "report 7.txt";
        QTest::newRow("attributes") << report << 4 << -2 << int(condition_doubtful) << "report 7.txt";
        QTest::newRow("name length 0") << report << 32 + 3 << 0 << -1 << "";
        QTest::newRow("secondary count 1") << report << 1 << 1 << -1 << "";
        QTest::newRow("stream in use") << report << 32 << 0xC0 << -1 << "";
        QTest::newRow("first cluster past the heap") << report << 32 + 23 << 0x7F << -1 << "";
        QTest::newRow("name longer than its entries")
            << report << 32 + 3 << 200 << int(condition_name_incomplete) << "report 7.txt";
        QTest::newRow("NUL in the name") << report << 64 + 2 << 0 << int(condition_name_incomplete) << "#";
        QTest::newRow("first name entry gone") << report << 64 << 0x05 << int(condition_name_incomplete) << "#";
        QTest::newRow("third of four name entries in use")
            << song << 4 * 32 << 0xC1 << int(condition_name_incomplete) << "A rather long name for song nu";
    }
    void damaged_entry_sets()
    {
        REQUIRE_IMAGES();
        QFETCH(QString, victim);
        QFETCH(int, at);
        QFETCH(int, value);
        QFETCH(int, shown);
        QFETCH(QString, name);
        QByteArray image = test_read_file(images.main);
        exfat_recovery_c reference;
        exfat_scan_bytes(reference, image);
        const QList<found_row_s> before = reference.found_rows();
        const found_row_s *row = exfat_row(before, victim);
        QVERIFY(row);
        const int64_t id = row->id;
        const qint64 offset = exfat_entry_offset(id) + at;
        image[offset] = value == -2 ? char(image[offset] ^ 0x5A) : char(value);
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, image);
        QStringList others_before, others;
        const found_row_s *patched = nullptr;
        for (const found_row_s &r : before)
            if (r.id != id)
                others_before.append(r.path);
        const QList<found_row_s> rows = engine.found_rows();
        for (const found_row_s &r : rows) {
            if (r.id == id)
                patched = &r;
            else
                others.append(r.path);
        }
        QCOMPARE(others, others_before);
        if (shown < 0) {
            QVERIFY(!patched);
            return;
        }
        QVERIFY(patched);
        QCOMPARE(int(patched->condition), shown);
        QCOMPARE(patched->name, name == QLatin1String("#") ? QStringLiteral("#%1").arg(id) : name);
        QCOMPARE(patched->size, row->size);
        QVERIFY(patched->deleted);
    }

    // The engine through its thread, as the page runs it: the volume is opened by name.
    void scan_by_volume_name_and_errors()
    {
        REQUIRE_IMAGES();
        platform_clear_images();
        QCOMPARE(platform_add_image(images.main), 0);
        exfat_recovery_c engine;
        engine.set_volume(test_opened(exfat_volume_of(images.main)));
        engine.start();
        QVERIFY(engine.wait(60000));
        const QList<found_row_s> rows = engine.found_rows();
        const found_row_s *folder = exfat_row(rows, QStringLiteral("/Old stuff/2020"));
        QVERIFY(folder);
        QString path;
        QCOMPARE(engine.get_file_path(folder->id, path), 0);
        QCOMPARE(path, QStringLiteral("/media/card/Old stuff/2020"));
        const QString out = tmp.filePath(QStringLiteral("never"));
        QCOMPARE(engine.recover_file(folder->id, out), -1);  // a folder
        QCOMPARE(engine.recover_file(987654321, out), -1);   // unknown
        QVERIFY(!QFile::exists(out));
        const found_row_s *file = exfat_row(rows, QStringLiteral("/Old stuff/notes.txt"));
        QCOMPARE(engine.recover_file(file->id, tmp.filePath(QStringLiteral("no/such/folder/x"))), -1);
        platform_clear_images();
    }
};

QTEST_GUILESS_MAIN(test_exfat_engine)
#include "test_exfat_engine.moc"
