// The ext scan's phases that decide from what earlier phases found, on small hand-made inputs:
// which life of an inode number a name meant (journal lives), where each removed file and folder
// goes and under which name (placement), and which removed file lost its blocks (claims). The
// phases that read a volume (live walk, data mapping) are checked on real volumes by
// test_ext_engine.

#include "engines/ext/ext_scan.h"

#include <QTest>

namespace {

// A scan over no volume: its phases are fed by hand.
struct bare_scan_s {
    ext_scan_state_s state;
    memory_source_c source{QByteArray()};
    QHash<int64_t, ext_entry_s> index;
    ext_scan_hooks_s hooks;
    ext_scan_c scan{state, source, false, index, hooks};
};

inode_life_s seen_life(int64_t id, uint32_t first, uint32_t last, uint16_t type = 0x8000)
{
    inode_life_s l;
    l.id = id;
    l.type = type;
    l.first = first;
    l.last = last;
    l.seen = true;
    return l;
}

ext_entry_s entry(int64_t id, int64_t parent, uint16_t mode, bool deleted, const char *name = "")
{
    ext_entry_s e;
    e.id = id;
    e.inode = uint32_t(id);
    e.parent_id = parent;
    e.mode = mode;
    e.links = 1;
    e.size = 100;
    e.name = name;
    if (deleted)
        e.flags |= ext_entry_deleted;
    return e;
}

name_seen_s seen_name(int64_t target, int64_t folder, const char *name, uint32_t rank)
{
    name_seen_s n;
    n.inode = uint32_t(target);
    n.target = target;
    n.folder = folder;
    n.name = name;
    n.rank = rank;
    return n;
}

} // namespace

class test_ext_scan_phases : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Inode 20 had two lives the journal shows (transactions 10-14 and 20-25, the second begun
    // after 16) and is in use on the disk now, in a life that began after 25.
    void the_life_a_name_meant_data()
    {
        QTest::addColumn<uint32_t>("ino");
        QTest::addColumn<uint32_t>("sequence");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<uint16_t>("type");
        QTest::addColumn<qint64>("meant");
        QTest::newRow("in the first life") << 20u << 12u << true << false << uint16_t(0x8000) << qint64(1001);
        QTest::newRow("in the second life") << 20u << 22u << true << false << uint16_t(0x8000) << qint64(1002);
        QTest::newRow("after both: the life on the disk") << 20u << 30u << true << false << uint16_t(0x8000) << qint64(20);
        QTest::newRow("before the first copy: the oldest life") << 20u << 5u << true << false << uint16_t(0x8000) << qint64(1001);
        QTest::newRow("removed entry: the life that had ended") << 20u << 22u << true << true << uint16_t(0x8000) << qint64(1001);
        QTest::newRow("no time: the newest life not in use") << 20u << 0u << false << false << uint16_t(0x8000) << qint64(1002);
        QTest::newRow("a folder's name: no life of that type") << 20u << 22u << true << false << uint16_t(0x4000) << qint64(20);
        QTest::newRow("a number the journal never showed") << 21u << 22u << true << false << uint16_t(0x8000) << qint64(21);
    }
    void the_life_a_name_meant()
    {
        QFETCH(uint32_t, ino);
        QFETCH(uint32_t, sequence);
        QFETCH(bool, timed);
        QFETCH(bool, removed);
        QFETCH(uint16_t, type);
        QFETCH(qint64, meant);
        bare_scan_s s;
        inode_life_s second = seen_life(1002, 20, 25);
        second.born_known = true;
        second.born_after = 16;
        inode_life_s disk;
        disk.id = 20;
        disk.live = true;
        disk.type = 0x8000;
        disk.born_known = true;
        disk.born_after = 25;
        s.scan.lives[20] = {seen_life(1001, 10, 14), second, disk};
        QCOMPARE(s.scan.life_of(ino, sequence, timed, type, removed), meant);
    }

    // A copy older than every life of a number that the journal shows began (each born after a
    // copy that shows the number free) meant a life the journal no longer holds.
    void a_life_the_journal_no_longer_holds()
    {
        bare_scan_s s;
        inode_life_s only = seen_life(1001, 10, 14);
        only.born_known = true;
        only.born_after = 8;
        s.scan.lives[20] = {only};
        QCOMPARE(s.scan.life_at(20, 6, true, 0x8000), &s.scan.unknown_life);
        QCOMPARE(s.scan.life_of(20, 12, true, 0x8000), qint64(1001));
    }

    // Names and folders of removed entries, and the tree they make.
    void placement()
    {
        QHash<int64_t, ext_entry_s> index;
        index.insert(ext_root_id, entry(ext_root_id, ext_root_id, 0x4000, false));
        index.insert(40, entry(40, ext_root_id, 0x4000, false, "live folder"));
        auto removed = [&index](int64_t id, uint16_t mode) {
            index.insert(id, entry(id, ext_orphans_id, mode, true, "inode"));
        };
        removed(30, 0x8000); // a fresher name in an unknown folder, an older one in a known one
        removed(31, 0x8000); // two names (links 2) in two folders, and a third, older, copy
        removed(32, 0x8000); // no name seen
        removed(33, 0x8000); // empty, no name, nothing from the journal: nothing to show
        index[33].size = 0;
        removed(50, 0x4000); // a folder known by its ".." only
        removed(51, 0x4000); // two folders whose ".." name each other
        removed(52, 0x4000);
        removed(53, 0x8000); // in folder 50
        index[31].links = 2;
        std::vector<name_seen_s> names = {
            seen_name(30, 999, "fresher but nowhere.txt", 0), seen_name(30, ext_root_id, "report.txt", 3),
            seen_name(31, ext_root_id, "a.txt", 1), seen_name(31, 40, "b.txt", 2), seen_name(31, ext_root_id, "older a.txt", 4),
            seen_name(53, 50, "inside.txt", 0),
            seen_name(40, ext_root_id, "a live folder is not renamed", 0),
        };
        const std::unordered_map<int64_t, int64_t> dotdot = {{50, 40}, {51, 52}, {52, 51}};
        int64_t next_link_id = ext_link_base;
        ext_place_deleted(index, names, dotdot, next_link_id);

        QCOMPARE(index[30].name, QByteArray("report.txt"));
        QCOMPARE(index[30].parent_id, ext_root_id);
        QCOMPARE(index[31].name, QByteArray("a.txt"));
        QCOMPARE(next_link_id, ext_link_base + 1); // one further name, not the older copy
        const ext_entry_s &link = index[ext_link_base];
        QCOMPARE(link.link_of, qint64(31));
        QCOMPARE(link.name, QByteArray("b.txt"));
        QCOMPARE(link.parent_id, qint64(40));
        QCOMPARE(index[32].parent_id, ext_orphans_id);
        QCOMPARE(int(index[32].condition), int(condition_name_incomplete));
        QVERIFY(!index.contains(33));
        QCOMPARE(index[40].name, QByteArray("live folder"));
        QCOMPARE(index[50].parent_id, qint64(40));
        QCOMPARE(index[53].parent_id, qint64(50));
        QVERIFY(index[53].flags & ext_entry_in_deleted_dir);
        QVERIFY(!(index[30].flags & ext_entry_in_deleted_dir));
        // The loop is broken: one of the two goes to the orphans, the other stays below it.
        QVERIFY((index[51].parent_id == ext_orphans_id) != (index[52].parent_id == ext_orphans_id));
    }

    // A removed file whose blocks a file removed later took lost them for certain; two of one
    // transaction may have; a folder's condition and a worse one than doubtful stay.
    void claims()
    {
        bare_scan_s s;
        for (int64_t id : {60, 61, 62, 63, 64, 65})
            s.index.insert(id, entry(id, ext_orphans_id, 0x8000, true));
        s.index[64].mode = 0x4000;
        s.index[65].condition = condition_partial;
        s.scan.claims = {
            {100, 10, 5, 60}, {105, 2, 1, 61},  // 60 older: overwritten
            {200, 4, 3, 62}, {202, 4, 3, 63},   // one transaction: both doubtful
            {300, 4, 9, 64}, {300, 4, 2, 60},   // a folder keeps its condition
            {400, 4, 3, 65}, {400, 4, 3, 61},   // partial stays partial; 61 doubtful at worst
        };
        s.scan.settle_claims();
        QCOMPARE(int(s.index[60].condition), int(condition_overwritten));
        QCOMPARE(int(s.index[61].condition), int(condition_doubtful));
        QCOMPARE(int(s.index[62].condition), int(condition_doubtful));
        QCOMPARE(int(s.index[63].condition), int(condition_doubtful));
        QCOMPARE(int(s.index[64].condition), int(condition_ok));
        QCOMPARE(int(s.index[65].condition), int(condition_partial));
    }
};

QTEST_GUILESS_MAIN(test_ext_scan_phases)
#include "test_ext_scan_phases.moc"
