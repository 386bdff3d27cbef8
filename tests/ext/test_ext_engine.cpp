// The ext2/3/4 quick scan on volumes made by mke2fs and written by the kernel driver: the live
// tree byte for byte, removed files and folders back at their paths through the journal, reused
// blocks flagged, a wiped primary superblock read through a backup, and damaged images that
// must not hang or crash the scan.

#include "engines/ext/ext_free_space.h"
#include "engines/ext/ext_layout.h"
#include "engines/ext/ext_volume.h"
#include "platform/source.h"
#include "tests/ext/ext_fixture.h"
#include "tests/image/failing_source.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct image_case_s {
    const char *name;
    const char *type;
    int block_size;
    const char *size;
    bool journal; // removed files come back through the journal
    QStringList options;
};

const image_case_s image_cases[] = {
    // Small groups, so that a 4 KiB volume of a few MiB has superblock backups.
    {"ext4", "ext4", 4096, "24M", true, {QStringLiteral("-g"), QStringLiteral("2048")}},
    {"ext4-1k", "ext4", 1024, "16M", true, {}},
    // Small files and folders kept inside their inodes.
    {"ext4-inline", "ext4", 1024, "16M", true, {QStringLiteral("-O"), QStringLiteral("inline_data")}},
    // Bitmaps with a bit per cluster of 4 blocks; with 1 KiB blocks the first group starts at 0.
    {"ext4-bigalloc", "ext4", 4096, "24M", true,
     {QStringLiteral("-O"), QStringLiteral("bigalloc"), QStringLiteral("-C"), QStringLiteral("16384"), QStringLiteral("-g"), QStringLiteral("1024")}},
    {"ext4-bigalloc-1k", "ext4", 1024, "16M", true,
     {QStringLiteral("-O"), QStringLiteral("bigalloc"), QStringLiteral("-C"), QStringLiteral("4096"), QStringLiteral("-g"), QStringLiteral("1024")}},
    {"ext3", "ext3", 1024, "16M", true, {}},
    {"ext2", "ext2", 4096, "16M", false, {QStringLiteral("-g"), QStringLiteral("2048")}},
};

const ext_image_s &image_of(const image_case_s &c)
{
    return ext_image(QString::fromLatin1(c.name), QString::fromLatin1(c.type), c.block_size, QString::fromLatin1(c.size), c.options);
}

void add_image_rows()
{
    QTest::addColumn<int>("which");
    for (int i = 0; i < int(std::size(image_cases)); ++i)
        QTest::newRow(image_cases[i].name) << i;
}

#define IMAGE_OR_SKIP(var, which)                                                                 \
    const ext_image_s &var = image_of(image_cases[which]);                                       \
    if (var.path.isEmpty())                                                                       \
        QSKIP(qPrintable(var.why_not))

// Scans image, or skips when it could not be made or its journal could not be read.
#define SCAN_WITH_JOURNAL_OR_SKIP(engine, image)                                                  \
    if ((image).path.isEmpty())                                                                   \
        QSKIP(qPrintable((image).why_not));                                                       \
    ext_scan_file(engine, (image).path);                                                          \
    if (!(engine).journal_read())                                                                 \
        QSKIP("the journal could not be read")

} // namespace

class test_ext_engine : public QObject {
    Q_OBJECT
private slots:
    void live_tree_exact_data();
    void live_tree_exact();
    void removed_files_at_their_paths_data();
    void removed_files_at_their_paths();
    void removed_files_whose_blocks_were_taken_data();
    void removed_files_whose_blocks_were_taken();
    void removed_file_whose_inode_was_taken();
    void every_name_of_a_file_and_data_past_the_volume();
    void unclean_volume_read_as_its_journal_leaves_it();
    void removed_picture_a_temporary_file_overwrote();
    void moved_then_removed_files_at_their_last_folder();
    void stale_copies_of_entries_name_no_other_file_data();
    void stale_copies_of_entries_name_no_other_file();
    void rounds_of_removed_folders_sharing_inode_numbers_data();
    void rounds_of_removed_folders_sharing_inode_numbers();
    void removed_files_no_journal_copy_shows_data();
    void removed_files_no_journal_copy_shows();
    void backup_superblock_when_primary_wiped_data();
    void backup_superblock_when_primary_wiped();
    void free_space_from_bitmaps_data();
    void free_space_from_bitmaps();
    void checksum_mismatch_is_evidence();
    void unreadable_sector_keeps_the_rest();
    void hostile_images_finish();
};

void test_ext_engine::live_tree_exact_data() { add_image_rows(); }

void test_ext_engine::live_tree_exact()
{
    QFETCH(int, which);
    IMAGE_OR_SKIP(image, which);
    ext_recovery_c engine;
    ext_scan_file(engine, image.path);
    QCOMPARE(engine.open_result(), 0);
    QVERIFY(!engine.used_backup_superblock());
    const QList<found_row_s> rows = engine.found_rows();
    QVERIFY(!image.live_md5.isEmpty());
    for (auto it = image.live_md5.cbegin(); it != image.live_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY2(!row->deleted, qPrintable(it.key()));
        QCOMPARE(row->condition, condition_ok);
        int32_t result = -1;
        QCOMPARE(ext_recovered_md5(engine, row->id, &result), it.value());
        QCOMPARE(result, 0);
    }
    // Parents before children, and a path for every row.
    QSet<int64_t> seen;
    for (const found_row_s &row : rows) {
        QVERIFY(row.parent_id == -1 || seen.contains(row.parent_id));
        seen.insert(row.id);
    }
    const found_row_s *link = ext_row(rows, QStringLiteral("/link"));
    QVERIFY(link);
    QString path;
    QCOMPARE(engine.get_file_path(link->id, path), 0);
    QCOMPARE(path, QStringLiteral("/link"));
}

void test_ext_engine::removed_files_at_their_paths_data() { add_image_rows(); }

void test_ext_engine::removed_files_at_their_paths()
{
    QFETCH(int, which);
    IMAGE_OR_SKIP(image, which);
    ext_recovery_c engine;
    ext_scan_file(engine, image.path);
    if (image_cases[which].journal && !engine.journal_read())
        QSKIP("the journal could not be read");
    const QList<found_row_s> rows = engine.found_rows();
    int exact = 0, named = 0;
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        if (!row)
            continue;
        ++named;
        QVERIFY2(row->deleted, qPrintable(it.key()));
        if (ext_recovered_md5(engine, row->id) == it.value())
            ++exact;
    }
    if (named != int(image.deleted_md5.size()))
        for (const found_row_s &row : rows)
            if (row.deleted)
                qInfo("found removed: %s (%llu bytes, condition %d)", qPrintable(row.path),
                      static_cast<unsigned long long>(row.size), int(row.condition));
    for (const QString &folder : image.deleted_folders) {
        const found_row_s *row = ext_row(rows, folder);
        if (image_cases[which].journal) {
            QVERIFY2(row, qPrintable(folder));
            QVERIFY(row->directory && row->deleted);
        }
    }
    qInfo("%s: %d of %d removed files at their paths, %d exact", image_cases[which].name, named,
          int(image.deleted_md5.size()), exact);
    if (image_cases[which].journal) {
        QCOMPARE(named, int(image.deleted_md5.size()));
        QCOMPARE(exact, int(image.deleted_md5.size()));
    }
    // Nothing live is reported as removed.
    for (auto it = image.live_md5.cbegin(); it != image.live_md5.cend(); ++it)
        QVERIFY(!ext_row(rows, it.key())->deleted);
}

void test_ext_engine::removed_files_whose_blocks_were_taken_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("in_use"); // the taken blocks are in use again (else free)
    // A live file took the removed file's blocks.
    QTest::newRow("taken by a live file") << "reuse" << "ext4" << "4M" << true;
    // The bitmap shows the small file's block free, but a later file's block map was written
    // there: the small file is overwritten, not whole with the map's bytes.
    QTest::newRow("taken by a removed file's block map") << "taken-map" << "ext3" << "8M" << false;
    // Mounted with data=journal: the removed files' blocks hold a later file's bytes now, their
    // own bytes are in the journal's copies logged while they owned the blocks (nothing listed
    // taken, every removed file exact).
    QTest::newRow("data=journal keeps the bytes in the journal") << "journaled" << "ext4" << "8M" << true;
}

void test_ext_engine::removed_files_whose_blocks_were_taken()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, size);
    QFETCH(bool, in_use);
    const ext_image_s &image = ext_image(name, type, 1024, size);
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    if (name == QLatin1String("taken-map") && image.reused.isEmpty())
        QSKIP("the kernel put the block map elsewhere");
    QVERIFY(!image.reused.isEmpty() || !image.deleted_md5.isEmpty());
    const QList<found_row_s> rows = engine.found_rows();
    for (const QString &path : image.reused) {
        const found_row_s *row = ext_row(rows, path);
        QVERIFY2(row, qPrintable(path));
        QVERIFY(row->deleted);
        QCOMPARE(row->condition, condition_overwritten);
        int32_t result = 0;
        ext_recovered_md5(engine, row->id, &result);
        QCOMPARE(result, in_use ? recover_partial : 0); // blocks in use come out as zeros
    }
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY(row->deleted);
        QCOMPARE(row->condition, condition_ok);
        int32_t result = -1;
        QCOMPARE(ext_recovered_md5(engine, row->id, &result), it.value());
        QCOMPARE(result, 0);
    }
}

void test_ext_engine::removed_file_whose_inode_was_taken()
{
    // A newer file holds the inode now: the removed one comes back from the journal's copy of
    // the inode as it was, under the name the journal's copy of its folder gives.
    const ext_image_s &image = ext_image(QStringLiteral("renew"), QStringLiteral("ext4"), 1024, QStringLiteral("4M"));
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QCOMPARE(image.deleted_md5.size(), 1);
    const found_row_s *row = ext_row(rows, image.deleted_md5.cbegin().key());
    QVERIFY(row);
    QVERIFY(row->deleted);
    QVERIFY(row->id >= ext_nameonly_base);
    QVERIFY(ext_row(rows, QStringLiteral("/second.txt")));
    // Its blocks may have gone to the newer file; when they did not, it is exact.
    if (row->condition == condition_ok)
        QCOMPARE(ext_recovered_md5(engine, row->id), image.deleted_md5.cbegin().value());
    else
        QCOMPARE(row->condition, condition_overwritten);
}

void test_ext_engine::every_name_of_a_file_and_data_past_the_volume()
{
    // Hard links: a "cp -al" backup history, every snapshot whole (each unchanged file is one
    // inode with a name in every snapshot), and a file with two names in two removed folders.
    // Sparse files whose data lies past the volume's size, live and removed: their bytes, not
    // zeros. Every path is a row of its own and comes back exact.
    const ext_image_s &image = ext_image(QStringLiteral("links"), QStringLiteral("ext4"), 1024, QStringLiteral("16M"));
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QCOMPARE(image.live_md5.size(), 14);
    QCOMPARE(image.deleted_md5.size(), 3);
    QSet<int64_t> ids;
    for (const bool deleted : {false, true}) {
        const QHash<QString, QString> &md5 = deleted ? image.deleted_md5 : image.live_md5;
        for (auto it = md5.cbegin(); it != md5.cend(); ++it) {
            const found_row_s *row = ext_row(rows, it.key());
            QVERIFY2(row, qPrintable(it.key()));
            QCOMPARE(row->deleted, deleted);
            QCOMPARE(row->condition, condition_ok);
            QVERIFY2(!ids.contains(row->id), qPrintable(it.key()));
            ids.insert(row->id);
            int32_t result = -1;
            QCOMPARE(ext_recovered_md5(engine, row->id, &result), it.value());
            QCOMPARE(result, 0);
        }
    }
    // Nothing listed twice: each path once.
    QSet<QString> paths;
    for (const found_row_s &row : rows) {
        QVERIFY2(!paths.contains(row.path), qPrintable(row.path));
        paths.insert(row.path);
    }
    // A removed sparse file of a kind with a structure is walked with its holes read as zeros.
    const found_row_s *disk = ext_row(rows, QStringLiteral("/gone-disk.png"));
    QVERIFY(disk);
    QCOMPARE(disk->condition, condition_doubtful);
    QVERIFY(!disk->reason.isEmpty());
    // The further names read the inode of the first: the same inode number behind both.
    const found_row_s *one = ext_row(rows, QStringLiteral("/pair/one.bin"));
    const found_row_s *two = ext_row(rows, QStringLiteral("/other/two.bin"));
    QCOMPARE(engine.index().value(one->id).inode, engine.index().value(two->id).inode);
}

void test_ext_engine::unclean_volume_read_as_its_journal_leaves_it()
{
    // A copy of a mounted volume whose last changes (files and a folder removed, files made)
    // are committed in the journal but not yet written to their places: what was removed is not
    // listed live, what was made after is live and exact. The image itself is not changed.
    const ext_image_s &image = ext_image(QStringLiteral("unclean"), QStringLiteral("ext4"), 1024, QStringLiteral("8M"));
    if (image.path.isEmpty())
        QSKIP(qPrintable(image.why_not));
    const QByteArray before = test_read_file(image.path);
    ext_recovery_c engine;
    ext_scan_file(engine, image.path);
    QVERIFY(engine.journal_read());
    QVERIFY(engine.journal_replayed());
    const QList<found_row_s> rows = engine.found_rows();
    for (auto it = image.live_md5.cbegin(); it != image.live_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY2(!row->deleted, qPrintable(it.key()));
        int32_t result = -1;
        QCOMPARE(ext_recovered_md5(engine, row->id, &result), it.value());
        QCOMPARE(result, 0);
    }
    QVERIFY(!image.deleted_md5.isEmpty());
    // Removed notes whose blocks went to new folders only the journal shows: where a block's
    // place does not hold the folder yet it holds the note, which is whole; where the kernel
    // wrote the folder there already the note is overwritten. Nothing listed whole differs.
    int notes_whole = 0;
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        if (!row)
            continue;
        QVERIFY2(row->deleted, qPrintable(it.key()));
        if (row->condition != condition_ok)
            continue;
        QCOMPARE(ext_recovered_md5(engine, row->id), it.value());
        notes_whole += it.key().startsWith(QLatin1String("/note "));
    }
    QVERIFY(notes_whole >= 1);
    for (const QString &folder : image.deleted_folders)
        if (const found_row_s *row = ext_row(rows, folder))
            QVERIFY2(row->deleted, qPrintable(folder));
    QCOMPARE(test_read_file(image.path), before);
}

void test_ext_engine::removed_picture_a_temporary_file_overwrote()
{
    // The journal shows the removed files' blocks as their own and nothing else ever in them
    // (the temporary file that overwrote them lived within one commit). The picture's bytes tell:
    // doubtful, with the reason. Noise tells nothing, but the journal shows a file made and
    // removed after it went: doubtful, with that reason. The picture and the noise removed after
    // the temporary file was gone are whole and exact.
    const ext_image_s &image = ext_image(QStringLiteral("tempfile"), QStringLiteral("ext4"), 1024, QStringLiteral("4M"));
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QCOMPARE(image.deleted_md5.size(), 4);
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY(row->deleted);
        const bool taken = image.reused.contains(it.key());
        int32_t result = -1;
        const QString md5 = ext_recovered_md5(engine, row->id, &result);
        if (taken) {
            QVERIFY(md5 != it.value());
            QCOMPARE(row->condition, condition_doubtful);
            QVERIFY2(row->reason.contains(it.key().endsWith(QLatin1String(".png")) ? QLatin1String("PNG")
                                                                                 : QLatin1String("written after it was removed")),
                     qPrintable(row->reason));
        } else {
            QCOMPARE(md5, it.value());
            QCOMPARE(row->condition, condition_ok);
            QVERIFY(row->reason.isEmpty());
        }
    }
}

void test_ext_engine::moved_then_removed_files_at_their_last_folder()
{
    // Moved (one renamed too), then removed: listed in the folder they were last in, under their
    // last name, exact, and not also at their old place.
    const ext_image_s &image = ext_image(QStringLiteral("moved"), QStringLiteral("ext4"), 1024, QStringLiteral("8M"));
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QCOMPARE(image.deleted_md5.size(), 3);
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY(row->deleted);
        QCOMPARE(ext_recovered_md5(engine, row->id), it.value());
    }
    QVERIFY(!ext_row(rows, QStringLiteral("/before/report.pdf")));
    QVERIFY(!ext_row(rows, QStringLiteral("/before/notes.txt")));
}

void test_ext_engine::stale_copies_of_entries_name_no_other_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("on the disk, of a live file") << QStringLiteral("stale");
    QTest::newRow("in the journal, of a removed file") << QStringLiteral("stale-journal");
    QTest::newRow("outliving the removal") << QStringLiteral("stale-removed");
}

void test_ext_engine::stale_copies_of_entries_name_no_other_file()
{
    // An old copy of an entry in a folder block's slack is that entry, not a removed one: the
    // removed file that had the inode number before keeps its own name and folder, and every
    // removed file comes back exact under its own name.
    QFETCH(QString, name);
    const ext_image_s &image = ext_image(name, QStringLiteral("ext4"), 1024, QStringLiteral("8M"),
                                         {QStringLiteral("-O"), QStringLiteral("^metadata_csum")});
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QVERIFY(!image.deleted_md5.isEmpty());
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY(row->deleted);
        QCOMPARE(ext_recovered_md5(engine, row->id), it.value());
    }
    int deleted_files = 0;
    for (const found_row_s &row : rows)
        deleted_files += row.deleted && !row.directory;
    QCOMPARE(deleted_files, int(image.deleted_md5.size()));
    for (auto it = image.live_md5.cbegin(); it != image.live_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row && !row->deleted, qPrintable(it.key()));
    }
}

void test_ext_engine::rounds_of_removed_folders_sharing_inode_numbers_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("block_size");
    QTest::addColumn<QString>("size");
    // ext3 maps blocks through indirect blocks the kernel empties on removal; ext4 has extents
    // and checksummed folder blocks.
    QTest::newRow("ext3-1k") << QStringLiteral("ext3") << 1024 << QStringLiteral("8M");
    QTest::newRow("ext4-4k") << QStringLiteral("ext4") << 4096 << QStringLiteral("16M");
}

void test_ext_engine::rounds_of_removed_folders_sharing_inode_numbers()
{
    // Three folders made and removed in turn: each round is handed the inode numbers the round
    // before freed, so the disk holds only the last round's inodes. Every round's files come
    // back from the journal at their own paths, never one round's name on another's bytes.
    QFETCH(QString, type);
    QFETCH(int, block_size);
    QFETCH(QString, size);
    const ext_image_s &image = ext_image(QStringLiteral("lives-") + type, type, block_size, size);
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QCOMPARE(image.deleted_md5.size(), 6);
    int exact = 0;
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY(row->deleted);
        if (row->condition == condition_ok) {
            QCOMPARE(ext_recovered_md5(engine, row->id), it.value());
            ++exact;
        } else {
            QCOMPARE(row->condition, condition_overwritten); // a later round's file took its blocks
        }
    }
    // Which blocks a later round is handed depends on when the kernel commits (a loaded machine
    // commits later): most rounds' files, not all, keep their blocks.
    QVERIFY2(exact >= 4, qPrintable(QString::number(exact)));
}

void test_ext_engine::removed_files_no_journal_copy_shows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("block_size");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("checksums");
    // The smallest journal the tools allow (1024 blocks), so that it wraps soon.
    const QStringList small_journal{QStringLiteral("-J"), QStringLiteral("size=1")};
    QTest::newRow("1k") << QStringLiteral("lost-1k") << 1024 << QStringLiteral("8M") << small_journal << true;
    QTest::newRow("4k") << QStringLiteral("lost-4k") << 4096 << QStringLiteral("24M")
                        << QStringList{QStringLiteral("-J"), QStringLiteral("size=4")} << true;
    QTest::newRow("1k without checksums")
        << QStringLiteral("lost-1k-plain") << 1024 << QStringLiteral("8M")
        << (small_journal + QStringList{QStringLiteral("-O"), QStringLiteral("^metadata_csum")}) << false;
}

void test_ext_engine::removed_files_no_journal_copy_shows()
{
    // Two files with extent tree blocks, removed long after the journal last held their inodes
    // in use; their names are in its copy of their folder's block. The freed tree blocks still
    // map them: the picture, whose own structure gives its size, comes back exact; the file of no
    // known kind comes back in whole blocks, doubtful, and only where checksums prove the tree its.
    QFETCH(QString, name);
    QFETCH(int, block_size);
    QFETCH(QString, size);
    QFETCH(QStringList, options);
    QFETCH(bool, checksums);
    const ext_image_s &image = ext_image(name, QStringLiteral("ext4"), block_size, size, options);
    ext_recovery_c engine;
    SCAN_WITH_JOURNAL_OR_SKIP(engine, image);
    const QList<found_row_s> rows = engine.found_rows();
    QCOMPARE(image.deleted_md5.size(), 2);

    const found_row_s *picture = ext_row(rows, QStringLiteral("/Camera/holiday.png"));
    QVERIFY(picture);
    QVERIFY(picture->deleted);
    QCOMPARE(picture->condition, condition_ok);
    QCOMPARE(ext_recovered_md5(engine, picture->id), image.deleted_md5.value(QStringLiteral("/Camera/holiday.png")));

    const found_row_s *other = ext_row(rows, QStringLiteral("/Camera/notes.bin"));
    QVERIFY(other);
    QVERIFY(other->deleted);
    if (!checksums) {
        QCOMPARE(other->size, uint64_t(0));
        return;
    }
    const uint64_t written = 17 * uint64_t(block_size) + 123; // as the image script writes it
    QCOMPARE(other->condition, condition_doubtful);
    QCOMPARE(other->size, (written + block_size - 1) / block_size * block_size);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("notes.bin"));
    QCOMPARE(engine.recover_file(other->id, out), 0);
    const QByteArray bytes = test_read_file(out);
    QCOMPARE(uint64_t(bytes.size()), other->size);
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes.left(qsizetype(written)), QCryptographicHash::Md5).toHex()),
             image.deleted_md5.value(QStringLiteral("/Camera/notes.bin")));
}

void test_ext_engine::backup_superblock_when_primary_wiped_data() { add_image_rows(); }

void test_ext_engine::backup_superblock_when_primary_wiped()
{
    QFETCH(int, which);
    IMAGE_OR_SKIP(image, which);
    QByteArray bytes = test_read_file(image.path);
    bytes.replace(1024, 1024, QByteArray(1024, '\0'));
    ext_recovery_c engine;
    ext_scan_bytes(engine, bytes);
    QCOMPARE(engine.open_result(), 0);
    QVERIFY(engine.used_backup_superblock());
    const QList<found_row_s> rows = engine.found_rows();
    for (auto it = image.live_md5.cbegin(); it != image.live_md5.cend(); ++it) {
        const found_row_s *row = ext_row(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QCOMPARE(ext_recovered_md5(engine, row->id), it.value());
    }
}

void test_ext_engine::free_space_from_bitmaps_data() { add_image_rows(); }

void test_ext_engine::free_space_from_bitmaps()
{
    QFETCH(int, which);
    IMAGE_OR_SKIP(image, which);
    VORN_REQUIRE_TOOL("dumpe2fs");
    QByteArray out;
    QCOMPARE(test_run_tool(QStringLiteral("dumpe2fs"), {QStringLiteral("-h"), image.path}, &out), 0);
    qint64 free_blocks = -1;
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("Free blocks:"))
            free_blocks = line.mid(12).trimmed().toLongLong();
    QVERIFY(free_blocks > 0);
    const auto source = file_source_c::open(image.path);
    uint64_t free_bytes = 0;
    QCOMPARE(ext_free_bytes(*source, free_bytes), 0);
    QCOMPARE(free_bytes, uint64_t(free_blocks) * uint64_t(image_cases[which].block_size));
    memory_source_c junk(QByteArray(64 * 1024, 'x'));
    QCOMPARE(ext_free_bytes(junk, free_bytes), -1);
}

void test_ext_engine::checksum_mismatch_is_evidence()
{
    // An inode whose access time changed behind the checksum's back: still listed and written,
    // marked doubtful.
    IMAGE_OR_SKIP(image, 0);
    QByteArray bytes = test_read_file(image.path);
    const QString path = QStringLiteral("/docs/report 12.txt");
    ext_recovery_c clean;
    ext_scan_bytes(clean, bytes);
    const QList<found_row_s> clean_rows = clean.found_rows();
    const found_row_s *before = ext_row(clean_rows, path);
    QVERIFY(before);
    memory_source_c source(bytes);
    ext_volume_c volume;
    QCOMPARE(volume.open(source), 0);
    QVERIFY(volume.super().metadata_csum());
    uint64_t block = 0;
    uint32_t offset = 0;
    QVERIFY(volume.inode_place(uint32_t(before->id), block, offset));
    bytes[qint64(block * volume.super().block_size + offset + ext_in_atime)] ^= 0x01;
    ext_recovery_c engine;
    ext_scan_bytes(engine, bytes);
    const QList<found_row_s> rows = engine.found_rows();
    const found_row_s *row = ext_row(rows, path);
    QVERIFY(row);
    QCOMPARE(row->condition, condition_doubtful);
    QCOMPARE(ext_recovered_md5(engine, row->id), image.live_md5.value(path));
}

void test_ext_engine::unreadable_sector_keeps_the_rest()
{
    // One bad sector in the middle of a live file: the file is written whole, that sector as
    // zeros, and reported partial.
    IMAGE_OR_SKIP(image, 1);
    const QByteArray bytes = test_read_file(image.path);
    const QString path = QStringLiteral("/docs/report 13.txt");
    ext_recovery_c clean;
    ext_scan_bytes(clean, bytes);
    const QList<found_row_s> clean_rows = clean.found_rows();
    const found_row_s *row = ext_row(clean_rows, path);
    QVERIFY(row);
    memory_source_c source(bytes);
    ext_volume_c volume;
    QCOMPARE(volume.open(source), 0);
    ext_inode_s inode;
    QCOMPARE(volume.read_inode(uint32_t(row->id), inode), 0);
    std::vector<ext_run_s> runs;
    bool damaged = false;
    QCOMPARE(volume.map_blocks(inode, runs, damaged), 0);
    QVERIFY(!runs.empty() && runs.front().count > 6);
    const uint32_t bs = volume.super().block_size;
    const uint64_t bad_sector = (runs.front().physical + 5) * bs / 512 + 1;
    const qint64 bad_in_file = qint64(5 * bs + 512);

    ext_recovery_c engine;
    engine.scan_source(std::make_unique<failing_source_c>(bytes, QSet<uint64_t>{bad_sector}));
    const QList<found_row_s> rows = engine.found_rows();
    const found_row_s *failing = ext_row(rows, path);
    QVERIFY(failing);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    QCOMPARE(engine.recover_file(failing->id, out), recover_partial);
    QCOMPARE(clean.recover_file(row->id, dir.filePath(QStringLiteral("clean"))), 0);
    QByteArray expected = test_read_file(dir.filePath(QStringLiteral("clean")));
    QCOMPARE(expected.size(), qint64(row->size));
    expected.replace(bad_in_file, 512, QByteArray(512, '\0'));
    QVERIFY(test_read_file(out) == expected);
}

void test_ext_engine::hostile_images_finish()
{
    IMAGE_OR_SKIP(image, 1);
    const QByteArray clean = test_read_file(image.path);
    ext_recovery_c engine;
    ext_scan_bytes(engine, clean);
    const QList<found_row_s> clean_rows = engine.found_rows();
    // Inodes of a folder and of the fragmented file, and where they sit.
    memory_source_c source(clean);
    ext_volume_c volume;
    QCOMPARE(volume.open(source), 0);
    const uint32_t bs = volume.super().block_size;
    auto inode_at = [&](const QString &path) {
        const found_row_s *row = ext_row(clean_rows, path);
        uint64_t block = 0;
        uint32_t offset = 0;
        if (!row || !volume.inode_place(uint32_t(row->id), block, offset))
            return qint64(-1);
        return qint64(block * bs + offset);
    };
    const qint64 docs = inode_at(QStringLiteral("/docs"));
    const qint64 spread = inode_at(QStringLiteral("/frag/spread.bin"));
    const found_row_s *docs_row = ext_row(clean_rows, QStringLiteral("/docs"));
    const qint64 sub_row = docs_row ? docs_row->id : -1;
    QVERIFY(docs > 0 && spread > 0 && sub_row > 0);
    auto put32 = [](QByteArray &b, qint64 at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    auto put16 = [](QByteArray &b, qint64 at, uint16_t v) {
        b[at] = char(v);
        b[at + 1] = char(v >> 8);
    };
    struct patch_s {
        const char *what;
        std::function<void(QByteArray &)> apply;
    };
    const patch_s patches[] = {
        {"extent root claiming 65535 entries", [&](QByteArray &b) {
             put16(b, spread + ext_in_block + 2, 0xFFFF);
             put16(b, spread + ext_in_block + 4, 0xFFFF);
         }},
        {"extent index looping to its own node", [&](QByteArray &b) {
             // Root of depth 2 whose one index entry names a node that names itself.
             const qint64 node = qint64(volume.super().blocks_count - 1) * bs;
             put16(b, spread + ext_in_block, ext_extent_magic);
             put16(b, spread + ext_in_block + 2, 1);
             put16(b, spread + ext_in_block + 4, 4);
             put16(b, spread + ext_in_block + 6, 2);
             put32(b, spread + ext_in_block + 16, uint32_t(node / bs));
             put16(b, node, ext_extent_magic);
             put16(b, node + 2, 1);
             put16(b, node + 4, 4);
             put16(b, node + 6, 1);
             put32(b, node + 16, uint32_t(node / bs));
         }},
        {"folder extent covering the whole volume", [&](QByteArray &b) {
             put32(b, docs + ext_in_size_lo, 0xFFFFFFF0u);
             put16(b, docs + ext_in_block + 12 + 4, 0x7FFF);
         }},
        {"folder naming itself and the root as children", [&](QByteArray &b) {
             // Every entry of the root folder's blocks pointing back at the root.
             uint64_t block = 0;
             uint32_t offset = 0;
             volume.inode_place(2, block, offset);
             ext_inode_s root;
             volume.read_inode(2, root);
             std::vector<ext_run_s> runs;
             bool damaged = false;
             volume.map_blocks(root, runs, damaged);
             for (const ext_run_s &run : runs)
                 for (qint64 at = qint64(run.physical) * bs; at < qint64(run.physical + run.count) * bs; at += 4)
                     if (ext_le32(reinterpret_cast<const uint8_t *>(clean.constData()) + at) == uint32_t(sub_row))
                         put32(b, at, 2);
         }},
        {"superblock counts out of range", [&](QByteArray &b) {
             put32(b, 1024 + ext_sb_inodes_count, 0xFFFFFFFFu);
             put32(b, 1024 + ext_sb_blocks_count_lo, 0xFFFFFFFFu);
         }},
        {"every group descriptor pointing past the end", [&](QByteArray &b) {
             for (qint64 at = 2 * 1024; at < 3 * 1024; at += 64)
                 put32(b, at + ext_gd_inode_table_lo, 0xFFFFFF00u);
         }},
    };
    for (const patch_s &p : patches) {
        QByteArray bytes = clean;
        p.apply(bytes);
        ext_recovery_c hostile;
        ext_scan_bytes(hostile, bytes);
        const QList<found_row_s> rows = hostile.found_rows();
        int written = 0;
        for (const found_row_s &row : rows)
            if (!row.directory && row.size < (1 << 20) && written++ < 40)
                ext_recovered_md5(hostile, row.id);
        qInfo("%s: %d rows", p.what, int(rows.size()));
    }
}

QTEST_GUILESS_MAIN(test_ext_engine)
#include "test_ext_engine.moc"
