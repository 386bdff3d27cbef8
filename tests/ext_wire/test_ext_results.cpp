// What the results page makes of an ext index, on a small hand-made one: which folders the tree
// shows (the orphans folder whatever mode the engine gave it), which entries the table lists and
// how, and the copy of live files from a mounted volume, which must stay below its mount point.

#include "engines/copy_plain_file.h"
#include "results/recovery_item.h"
#include "results/tree_build.h"
#include "results/tree_model.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr uint16_t mode_dir = 0x41ED;
constexpr uint16_t mode_file = 0x81A4;

struct index_s {
    QHash<int64_t, ext_entry_s> entries;

    ext_entry_s &add(int64_t id, int64_t parent, const char *name, uint16_t mode, uint8_t flags = 0)
    {
        ext_entry_s &e = entries[id];
        e.id = id;
        e.parent_id = parent;
        e.inode = id < ext_orphans_id ? uint32_t(id) : 0;
        e.name = name;
        e.mode = mode;
        e.flags = flags;
        return e;
    }
    // Children and has_files as the engine leaves them: a folder with a file anywhere below it.
    void link()
    {
        for (ext_entry_s &e : entries)
            if (e.id != ext_root_id && entries.contains(e.parent_id))
                entries[e.parent_id].children.append(&e);
        for (ext_entry_s &e : entries)
            if (!e.is_directory() && e.id != ext_orphans_id)
                for (int64_t up = e.parent_id, hops = 0; entries.contains(up) && hops < 64; ++hops) {
                    entries[up].has_files = 1;
                    if (up == ext_root_id)
                        break;
                    up = entries[up].parent_id;
                }
    }
    const ext_entry_s *root() const { return &entries.find(ext_root_id).value(); }
};

index_s sample()
{
    index_s x;
    x.add(ext_root_id, ext_root_id, "", mode_dir);
    x.add(12, ext_root_id, "Photos", mode_dir);
    x.add(20, 12, "a.jpg", mode_file).size = 1000;
    ext_entry_s &b = x.add(21, 12, "b.jpg", mode_file, ext_entry_deleted);
    b.condition = condition_overwritten;
    b.modified_time = 1600000000;
    x.add(13, ext_root_id, "empty", mode_dir);
    x.add(14, ext_root_id, "gone", mode_dir, ext_entry_deleted);
    x.add(22, 14, "c.txt", mode_file, ext_entry_deleted | ext_entry_in_deleted_dir);
    x.add(ext_orphans_id, ext_root_id, "Orphan files", 0, ext_entry_deleted);
    x.add(ext_nameonly_base, ext_orphans_id, "lost name.doc", 0, ext_entry_deleted | ext_entry_from_journal);
    x.add(23, ext_root_id, "top.txt", mode_file);
    x.add(24, ext_root_id, "link", 0xA1FF);
    x.add(25, ext_root_id, "pipe", 0x11A4);
    x.add(26, ext_root_id, "socket", 0xC1ED);
    x.link();
    return x;
}

QStringList names_of(const QList<recovery_item_s> &items)
{
    QStringList names;
    for (const recovery_item_s &i : items)
        names << i.name;
    names.sort();
    return names;
}

} // namespace

class test_ext_results : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tree_shows_folders_with_files()
    {
        const index_s x = sample();
        const auto model = build_ext_tree(x.root());
        const TreeNode *top = tree_top(*model);
        QVERIFY(top);
        QStringList shown;
        for (const TreeNode *child : top->children)
            shown << child->name + (child->deleted ? QStringLiteral(" (deleted)") : QString());
        QCOMPARE(shown, (QStringList{"gone (deleted)", "Orphan files (deleted)", "Photos"}));
        QVERIFY(!tree_is_empty(*model, !items_of(*x.root()).isEmpty()));
        QVERIFY(build_ext_tree(nullptr)->root()->children.isEmpty());
    }

    // A damaged index whose folder lists the root among its children builds a finite tree.
    void tree_of_a_looping_index_ends()
    {
        index_s x = sample();
        x.entries[12].children.append(&x.entries[ext_root_id]);
        x.entries[14].children.append(&x.entries[12]);
        const auto model = build_ext_tree(x.root());
        int nodes = 0;
        for (const TreeNode *n : model->nodes())
            nodes += n ? 1 : 0;
        QVERIFY(nodes > 0 && nodes <= 5);
    }

    void table_lists_regular_files_and_lost_names()
    {
        const index_s x = sample();
        // Links, pipes and sockets hold nothing to recover; folders are in the tree.
        QCOMPARE(names_of(items_of(*x.root())), QStringList{"top.txt"});
        const QList<recovery_item_s> photos = items_of(x.entries[12]);
        QCOMPARE(names_of(photos), (QStringList{"a.jpg", "b.jpg"}));
        for (const recovery_item_s &i : photos) {
            const bool b = i.name == QLatin1String("b.jpg");
            QCOMPARE(i.deleted, b);
            QCOMPARE(int(i.condition), b ? int(condition_overwritten) : int(condition_ok));
            QCOMPARE(i.file_id, int64_t(b ? 21 : 20));
            QCOMPARE(i.date1, int64_t(b ? 1600000000 : 0));
        }
        const QList<recovery_item_s> gone = items_of(x.entries[14]);
        QCOMPARE(gone.size(), 1);
        QVERIFY(gone[0].deleted);
        const QList<recovery_item_s> orphans = items_of(x.entries[ext_orphans_id]);
        QCOMPARE(orphans.size(), 1);
        QCOMPARE(orphans[0].file_id, ext_nameonly_base);
        QCOMPARE(orphans[0].name, QStringLiteral("lost name.doc"));
    }

    // Live files of a mounted volume are copied from the mount, by paths built from names on the
    // disk: only what lies below the mount point is copied, also for the volume mounted on "/".
    void live_copy_stays_below_the_mount_data()
    {
        QTest::addColumn<QString>("mount"); // relative to the scratch folder, "/" for the root
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("copied");
        QTest::newRow("below the mount") << "mnt" << "mnt/d/file.bin" << true;
        QTest::newRow("mount point with a slash") << "mnt/" << "mnt/d/file.bin" << true;
        QTest::newRow("volume mounted on /") << "/" << "mnt/d/file.bin" << true;
        QTest::newRow("out through ..") << "mnt" << "mnt/../outside.bin" << false;
        QTest::newRow("out through a link") << "mnt" << "mnt/d/link out" << false;
        QTest::newRow("a neighbour sharing the prefix") << "mnt" << "mnt2/file.bin" << false;
        QTest::newRow("the mount point itself") << "mnt" << "mnt" << false;
        QTest::newRow("mount point missing") << "nowhere" << "mnt/d/file.bin" << false;
    }
    void live_copy_stays_below_the_mount()
    {
        QFETCH(QString, mount);
        QFETCH(QString, source);
        QFETCH(bool, copied);
        QTemporaryDir tmp;
        const QDir dir(tmp.path());
        QVERIFY(dir.mkpath(QStringLiteral("mnt/d")) && dir.mkpath(QStringLiteral("mnt2")));
        for (const char *p : {"mnt/d/file.bin", "outside.bin", "mnt2/file.bin"})
            QVERIFY(test_write_file(dir.filePath(QString::fromLatin1(p)), QByteArray(p)));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside.bin")), dir.filePath(QStringLiteral("mnt/d/link out"))));
        const QString out_path = dir.filePath(QStringLiteral("copy.bin"));
        recovery_output_c out(out_path);
        const int r = out.finish(copy_live_file(dir.filePath(source), mount == QLatin1String("/") ? mount : dir.filePath(mount), out));
        QCOMPARE(r == 0, copied);
        QCOMPARE(QFileInfo::exists(out_path), copied);
        if (copied)
            QCOMPARE(test_read_file(out_path), QByteArray("mnt/d/file.bin"));
    }
};

QTEST_MAIN(test_ext_results)
#include "test_ext_results.moc"
