// Shared engine pieces: the inert engine, engine choice, safe names, where rows are written,
// finishing passes.

#include "engines/engine_factory.h"
#include "engines/found_entries.h"
#include "engines/found_index.h"
#include "engines/found_paths.h"
#include "engines/safe_name.h"

#include <QTest>

// Each test checks one shared piece on its own: the stopped engine, engine choice by file system
// name, name cleaning, path naming for found rows, and the linking passes over an index of found
// entries.
class test_engine_contract : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // recovery_stop_c reports itself stopped and empty: zero progress and counts, stop set to 1,
    // pause 0.
    void inert_engine()
    {
        recovery_stop_c engine;
        QCOMPARE(engine.get_progress(), 0.0);
        QCOMPARE(engine.get_stop(), 1);
        QCOMPARE(engine.get_pause(), 0);
        QCOMPARE(engine.get_scanned_count(), 0);
        QCOMPARE(engine.get_found_count(), 0);
        QVERIFY(engine.recover_file(7, QStringLiteral("/nonexistent/x")) < 0); // it has nothing to write
        QString path = QStringLiteral("unchanged");
        // The call returns 0 yet leaves the path as it was, so a caller cannot tell from the
        // result alone that no path was given.
        QCOMPARE(engine.get_file_path(7, path), 0);
        QCOMPARE(path, QStringLiteral("unchanged"));
    }

    // Names match only in their exact case. Deep scanning picks the deep engine whatever the file
    // system, even when the name is empty.
    void engine_choice_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<int>("kind");
        QTest::newRow("ntfs") << "NTFS" << false << int(engine_ntfs);
        QTest::newRow("ntfs lower case is not ntfs") << "ntfs" << false << int(engine_none);
        QTest::newRow("fat12") << "FAT12" << false << int(engine_fat);
        QTest::newRow("fat32") << "FAT32" << false << int(engine_fat);
        QTest::newRow("exfat") << "exFAT" << false << int(engine_exfat);
        QTest::newRow("exfat lower case is not exfat") << "exfat" << false << int(engine_none);
        QTest::newRow("ext2") << "ext2" << false << int(engine_ext);
        QTest::newRow("ext3") << "ext3" << false << int(engine_ext);
        QTest::newRow("ext4") << "ext4" << false << int(engine_ext);
        QTest::newRow("ext4 upper case is not ext4") << "EXT4" << false << int(engine_none);
        QTest::newRow("jbd journal device is not a volume") << "jbd" << false << int(engine_none);
        QTest::newRow("xfs") << "xfs" << false << int(engine_xfs);
        QTest::newRow("btrfs") << "btrfs" << false << int(engine_none);
        QTest::newRow("empty") << "" << false << int(engine_none);
        QTest::newRow("deep wins") << "NTFS" << true << int(engine_deep);
        QTest::newRow("deep of unformatted") << "" << true << int(engine_deep);
    }
    void engine_choice()
    {
        QFETCH(QString, fs);
        QFETCH(bool, deep);
        QFETCH(int, kind);
        // Only file_system is set; the rest of the volume keeps its defaults, so the choice rests
        // on the name and the deep flag alone.
        volume_item_s v;
        v.file_system = fs;
        QCOMPARE(int(choose_engine_kind(v, deep)), kind);
    }

    void safe_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "photo.jpg" << "photo.jpg";
        QTest::newRow("deleted mark kept") << "#HOTO.JPG" << "#HOTO.JPG";
        QTest::newRow("slash") << "../../etc/passwd" << ".._.._etc_passwd";
        QTest::newRow("backslash") << "a\\b" << "a_b";
        // ".", ".." and the empty name cannot be used as a component, so the fallback passed in,
        // "id42", replaces them.
        QTest::newRow("dot") << "." << "id42";
        QTest::newRow("dotdot") << ".." << "id42";
        QTest::newRow("empty") << "" << "id42";
        // The length of 4 keeps the embedded NUL in the string. Both the NUL and the \x01 become
        // "_".
        QTest::newRow("nul and control") << QString::fromUtf16(u"a\0b\x01", 4) << "a_b_";
        QTest::newRow("unicode kept") << QString::fromUtf8("照片 é.png") << QString::fromUtf8("照片 é.png");
        // 300 é characters take 600 bytes in UTF-8. At 2 bytes each, 127 characters make 254
        // bytes, and a 128th would reach 256, so the cut lands on a whole character.
        QTest::newRow("too long cut to 255 bytes") << QString(300, QChar(0x00e9)) << QString(127, QChar(0x00e9));
    }
    void safe_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(safe_name_component(name, QStringLiteral("id42")), safe);
    }

    // Rows of one folder under one name are versions of it: the live one (else the newest) keeps
    // the name, the others read "(older)", "(older 2)", newest first; no id shows in a name.
    void row_paths()
    {
        struct row_s {
            int64_t id, parent;
            const char *name;
            bool deleted;
            int64_t mtime;
        };
        struct case_s {
            const char *what;
            std::vector<row_s> rows;
            std::vector<const char *> paths; // by row, in order
        };
        // 250 x's plus ".txt" is 254 bytes, which fits in 255. Adding " (older)" would not, so at
        // most 243 x's can stay before " (older).txt".
        const QString long_stem(250, QLatin1Char('x'));
        // Rows below folder 1, whose row (the root's) is not among them.
        const std::vector<case_s> cases = {
            {"live keeps the name, removed ones newest first",
             {{7, 1, "letter.py", true, 100}, {8, 1, "letter.py", false, 50},
              {1099511627809, 1, "letter.py", true, 300}},
             {"letter (older 2).py", "letter.py", "letter (older).py"}},
            {"no live one: the newest removed one keeps it (of equal times, the lower id)",
             {{5, 1, "a.txt", true, 10}, {6, 1, "a.txt", true, 20}, {4, 1, "a.txt", true, 20}},
             {"a (older 2).txt", "a (older).txt", "a.txt"}},
            {"a reused folder: files below the older one follow its name",
             {{2, 1, "Photos", false, 9}, {3, 1, "Photos", true, 5}, {10, 3, "x.jpg", true, 5},
              {11, 2, "x.jpg", false, 9}},
             {"Photos", "Photos (older)", "Photos (older)/x.jpg", "Photos/x.jpg"}},
            {"a name the folder holds already is passed over",
             {{2, 1, "a (older).txt", true, 1}, {3, 1, "a.txt", false, 1}, {4, 1, "a.txt", true, 1}},
             {"a (older).txt", "a.txt", "a (older 2).txt"}},
            {"two live names equal but for case, no extension",
             {{2, 1, "Readme", false, 1}, {3, 1, "README", false, 1}},
             {"Readme", "README (2)"}},
            {"same name in other folders is no clash",
             {{2, 1, "d", false, 0}, {3, 1, "n.txt", true, 0}, {4, 2, "n.txt", true, 0}},
             {"d", "n.txt", "d/n.txt"}},
        };
        // Each case builds its rows, maps ids to paths and checks every row in order. The failure
        // message gives the case and the path actually produced.
        for (const case_s &c : cases) {
            QList<found_row_s> rows;
            for (const row_s &r : c.rows) {
                found_row_s row;
                row.id = r.id;
                row.parent_id = r.parent;
                row.name = QString::fromUtf8(r.name);
                row.deleted = r.deleted;
                row.modified_time = r.mtime;
                rows.append(row);
            }
            const QHash<int64_t, QString> paths = found_row_paths(rows);
            // value() gives an empty string for an id with no path, so a row left out of the
            // result fails here too.
            for (size_t k = 0; k < c.rows.size(); ++k)
                QVERIFY2(paths.value(c.rows[k].id) == QString::fromUtf8(c.paths[k]),
                         qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(c.what), paths.value(c.rows[k].id))));
        }
        // A name at the length limit gives up the end of its stem, never the tag or extension.
        QList<found_row_s> rows(3);
        for (int k = 1; k < 3; ++k) { // row 0 the folder they are in
            rows[k].id = k + 1;
            rows[k].parent_id = 1;
            rows[k].name = long_stem + QStringLiteral(".txt");
            rows[k].deleted = true;
            // The row with id 2 gets time 9 and the row with id 3 gets time 8. Both are removed,
            // so the newer one, id 2, keeps the plain name.
            rows[k].modified_time = 10 - k;
        }
        const QHash<int64_t, QString> paths = found_row_paths(rows);
        QCOMPARE(paths.value(2), long_stem + QStringLiteral(".txt"));
        QVERIFY(paths.value(3).endsWith(QStringLiteral(" (older).txt")));
        QVERIFY(paths.value(3).toUtf8().size() <= 255);
    }

    // Children are linked, has_files climbs to the root, a parent loop neither hangs nor crashes.
    void finishing_passes()
    {
        QHash<uint32_t, fat_entry_s> index;
        // The name is one letter, 'a' plus the key modulo 26, so keys 3, 4 and 9 are named d, e
        // and j.
        auto add = [&index](uint32_t key, uint32_t parent, uint8_t attr) {
            fat_entry_s e;
            e.first_cluster = key;
            e.parent_cluster = parent;
            e.attributes = attr;
            e.name = QChar(char16_t('a' + key % 26));
            index.insert(key, e);
        };
        // Key 0 is the root and is its own parent. The root test passed to link_children below
        // keeps it from being listed as its own child.
        add(0, 0, fat_attr_directory);
        add(3, 0, fat_attr_directory);
        add(4, 3, fat_attr_directory | fat_attr_deleted);
        add(9, 4, fat_attr_deleted);     // deleted file two levels down
        add(20, 21, fat_attr_directory); // loop: 20 <-> 21
        add(21, 20, fat_attr_directory);
        add(30, 21, fat_attr_deleted);   // file below the loop
        auto parent_of = [](const fat_entry_s &e) { return e.parent_cluster; };
        link_children(index, parent_of, [](uint32_t key, const fat_entry_s &e) { return key == 0 && e.parent_cluster == 0; });
        // Entries without the directory flag count as files. The mark goes on their ancestors, not
        // on the files themselves, which is why index[9] stays unmarked.
        mark_has_files(index, parent_of, [](const fat_entry_s &e) { return !(e.attributes & fat_attr_directory); });
        QCOMPARE(index[0].children.size(), 1);
        QCOMPARE(index[3].children.size(), 1);
        QVERIFY(index[0].has_files && index[3].has_files && index[4].has_files);
        QVERIFY(!index[9].has_files);
        // Both folders of the loop are marked through file 30 below 21, and the pass ends despite
        // the cycle.
        QVERIFY(index[20].has_files && index[21].has_files);

        QString path;
        auto name_of = [](const fat_entry_s &e) { return e.name_text(); };
        // Climbing from 9 goes through 4 (e) and 3 (d) to the root 0. The root adds no name, which
        // gives "/mnt/usb/" + "d/e/j".
        QCOMPARE(found_entry_path(index, uint32_t(9), uint32_t(0), QStringLiteral("/mnt/usb/"), parent_of, name_of, path), 0);
        QCOMPARE(path, QStringLiteral("/mnt/usb/d/e/j"));
        // Entry 30 climbs into the 20/21 loop and never reaches key 0, so the call fails with -1.
        QCOMPARE(found_entry_path(index, uint32_t(30), uint32_t(0), QStringLiteral("/m"), parent_of, name_of, path), -1);
        // A key missing from the index fails the same way.
        QCOMPARE(found_entry_path(index, uint32_t(77), uint32_t(0), QStringLiteral("/m"), parent_of, name_of, path), -1);
    }
};

QTEST_GUILESS_MAIN(test_engine_contract)
#include "test_engine_contract.moc"
