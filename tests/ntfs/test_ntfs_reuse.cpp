// Deleted NTFS data that new files took, and named streams, on images made by mkntfs at three
// cluster sizes and filled through ntfs-3g, against The Sleuth Kit: every deleted stream fls
// lists we list, with icat's bytes; a file or stream is flagged overwritten exactly when a
// cluster of its data is allocated again; recover counts such files apart from the written.
// Where the $Bitmap cannot be trusted, the runs of the live records tell the same.

#include "engines/ntfs/ntfs_layout.h"
#include "engines/ntfs/ntfs_recovery.h"
#include "engines/ntfs/ntfs_volume.h"
#include "platform/source.h"
#include "tests/ntfs/ntfs_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

struct history_s {
    QString image;
    QHash<QString, QByteArray> deleted; // "/victim.bin:big" -> its bytes
    QHash<QString, QByteArray> live;
    QString error;
};

// With the volume full, a file and its streams are deleted and a new file the size of them is
// written: it can only take their clusters. Then a 2-cluster file takes part of a stream whose
// file is resident. Files deleted last keep their clusters free.
history_s make_history(const QString &folder, int cluster)
{
    history_s h;
    h.image = folder + QStringLiteral("/reuse.img");
    const QString mnt = folder + QStringLiteral("/mnt");
    QDir().mkpath(mnt);
    const qint64 image_bytes = cluster >= 65536 ? 48 * 1024 * 1024 : 16 * 1024 * 1024;
    if (!test_make_sparse_file(h.image, image_bytes)
        || test_run_tool(QStringLiteral("mkntfs"), {"-F", "-Q", "-q", "-c", QString::number(cluster), h.image}) != 0) {
        h.error = QStringLiteral("mkntfs failed");
        return h;
    }
    if (!ntfs_mount(h.image, mnt, {QStringLiteral("streams_interface=windows")})) {
        h.error = QStringLiteral("ntfs-3g could not mount the image");
        return h;
    }
    const QList<std::pair<QString, QByteArray>> files = {
        {"/victim.bin", ntfs_random_bytes(8 * cluster - 100, 1)},
        {"/victim.bin:big", ntfs_random_bytes(4 * cluster - 7, 2)},
        {"/victim.bin:small", ntfs_random_bytes(300, 3)},
        {"/streamy.txt", "resident\n"},
        {"/streamy.txt:payload", ntfs_random_bytes(6 * cluster - 1, 4)},
        {"/kept.bin", ntfs_random_bytes(6 * cluster - 5, 5)},
        {"/kept.bin:note", ntfs_random_bytes(3 * cluster, 6)},
        {"/tiny.txt", "t\n"},
        {"/tiny.txt:ads", "alternate\n"},
        {"/keep.txt", "k\n"},
        {"/keep.txt:live", ntfs_random_bytes(2 * cluster + 9, 7)},
    };
    bool ok = true;
    // More streams than one record holds: the rest go to extension records, named in the
    // file's attribute list. Deleting it, ntfs-3g drops the name (it went to an extension record)
    // and the last stream: the file is listed as lost_file_<record>, as TSK lists an orphan.
    QList<std::pair<QString, QByteArray>> many{{"/many.txt", "many\n"}};
    for (int i = 0; i < 24; ++i)
        many.append({QStringLiteral("/many.txt:s%1").arg(i, 2, 10, QLatin1Char('0')), ntfs_random_bytes(80 + i, 100 + i)});
    for (const auto &[path, bytes] : files + many) {
        ok = ok && test_write_file(mnt + path, bytes);
        h.live.insert(path, bytes);
    }
    auto remove = [&](const QString &file) {
        for (auto it = h.live.begin(); it != h.live.end();) {
            if (it.key() == file || it.key().startsWith(file + QLatin1Char(':'))) {
                h.deleted.insert(it.key(), it.value());
                it = h.live.erase(it);
            } else {
                ++it;
            }
        }
        return QFile::remove(mnt + file);
    };
    ok = ok && ntfs_fill_free_space(mnt + QStringLiteral("/pad.bin"), 0);
    ok = ok && remove(QStringLiteral("/victim.bin"))
        && test_write_file(mnt + QStringLiteral("/new1.bin"), ntfs_random_bytes(12 * cluster, 8));
    ok = ok && remove(QStringLiteral("/streamy.txt"))
        && test_write_file(mnt + QStringLiteral("/new2.bin"), ntfs_random_bytes(2 * cluster, 9));
    ok = ok && remove(QStringLiteral("/kept.bin")) && remove(QStringLiteral("/tiny.txt"))
        && remove(QStringLiteral("/many.txt"));
    if (!ntfs_unmount(mnt))
        h.error = QStringLiteral("umount failed");
    else if (!ok)
        h.error = QStringLiteral("writing the history failed");
    return h;
}

// TSK's view: each deleted file or stream fls lists ("/victim.bin:big" -> "66-128-4").
QHash<QString, QString> tsk_deleted(const QString &image)
{
    QByteArray out;
    test_run_tool(QStringLiteral("fls"), {QStringLiteral("-rdp"), image}, &out);
    static const QRegularExpression line(QStringLiteral("^-/r \\* ([0-9]+-[0-9]+-[0-9]+):\\t(.*)$"));
    QHash<QString, QString> found;
    static const QRegularExpression orphan(QStringLiteral("^\\$OrphanFiles/OrphanFile-"));
    for (const QByteArray &l : out.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (!m.hasMatch())
            continue;
        const QString path = QString(m.captured(2)).replace(orphan, QStringLiteral("lost_file_"));
        if (!path.startsWith(QLatin1Char('$')))
            found.insert(QLatin1Char('/') + path, m.captured(1));
    }
    return found;
}

// Whether TSK sees any cluster of attribute "record-type-id" allocated now (istat's cluster list
// of that attribute against blkls's allocated clusters).
bool tsk_taken(const QString &image, const QString &attribute, const QSet<qint64> &allocated)
{
    const QStringList parts = attribute.split(QLatin1Char('-'));
    QByteArray out;
    test_run_tool(QStringLiteral("istat"), {image, parts[0]}, &out);
    const QString tag = QStringLiteral("(%1-%2)").arg(parts[1], parts[2]);
    bool in_attribute = false;
    for (const QByteArray &raw : out.split('\n')) {
        const QString l = QString::fromUtf8(raw);
        if (l.startsWith(QLatin1String("Type:"))) {
            in_attribute = l.contains(tag) && l.contains(QLatin1String("Non-Resident"));
            continue;
        }
        if (!in_attribute)
            continue;
        for (const QString &n : l.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (allocated.contains(n.toLongLong()))
                return true;
    }
    return false;
}

QSet<qint64> tsk_allocated(const QString &image)
{
    QByteArray out;
    test_run_tool(QStringLiteral("blkls"), {QStringLiteral("-l"), QStringLiteral("-a"), image}, &out);
    QSet<qint64> set;
    for (const QByteArray &l : out.split('\n'))
        if (l.endsWith("|a"))
            set.insert(l.left(l.indexOf('|')).toLongLong());
    return set;
}

QHash<QString, found_row_s> scan_rows(const QString &image, bool keep_live, ntfs_recovery_c &engine)
{
    use_image_as_volume(image);
    engine.set_volume(test_opened(volume_list[1]));
    engine.set_keep_live(keep_live);
    engine.start();
    QHash<QString, found_row_s> rows;
    if (!engine.wait(60000))
        return rows;
    for (const found_row_s &row : engine.found_rows())
        rows.insert(row.path, row);
    return rows;
}

// Our row for a path of the history, the file with many streams under its lost_file_ name.
const found_row_s *row_of(const QHash<QString, found_row_s> &rows, const QString &path)
{
    if (const auto it = rows.constFind(path); it != rows.cend())
        return &*it;
    static const QRegularExpression lost(QStringLiteral("^/lost_file_[0-9]+"));
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        if (QString(it.key()).replace(lost, QStringLiteral("/many.txt")) == path)
            return &*it;
    return nullptr;
}

// A new 16 MiB volume at image (mkntfs), mounted through ntfs-3g on mnt (made here).
bool mount_empty_volume(const QString &image, const QString &mnt)
{
    return QDir().mkpath(mnt) && test_make_sparse_file(image, 16 * 1024 * 1024) &&
           test_run_tool(QStringLiteral("mkntfs"), {"-F", "-Q", "-q", image}) == 0 && ntfs_mount(image, mnt);
}

// Taken whole (the file and a stream), in part (a stream); resident data is never taken.
const QSet<QString> taken_paths{"/victim.bin", "/victim.bin:big", "/streamy.txt:payload"};

// The runs of a live file's unnamed data in image.
std::vector<ntfs::run_s> live_runs(const ntfs::volume_c &v, int64_t record)
{
    std::vector<uint8_t> buffer;
    ntfs::record_header_s h;
    ntfs::data_stream_s data;
    if (v.read_record(record, buffer, h) == ntfs::record_ok)
        v.collect_data(record, buffer.data(), h, data);
    return data.runs;
}

} // namespace

class test_ntfs_reuse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reuse_and_streams_data()
    {
        QTest::addColumn<int>("cluster");
        QTest::newRow("512-byte clusters") << 512;
        QTest::newRow("4 KiB clusters") << 4096;
        QTest::newRow("64 KiB clusters") << 65536;
    }
    void reuse_and_streams()
    {
        if (const QString why = ntfs_fixture_unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(int, cluster);
        QTemporaryDir dir;
        const history_s h = make_history(dir.path(), cluster);
        if (!h.error.isEmpty())
            QSKIP(qPrintable(h.error));

        ntfs_recovery_c engine;
        const QHash<QString, found_row_s> rows = scan_rows(h.image, false, engine);
        const QSet<QString> &overwritten = taken_paths;
        const QString out = dir.filePath(QStringLiteral("out.bin"));
        int many = 0;
        for (auto it = h.deleted.cbegin(); it != h.deleted.cend(); ++it) {
            const QString &path = it.key();
            const found_row_s *found = row_of(rows, path);
            if (!found && path.startsWith(QLatin1String("/many.txt:")))
                continue; // the stream the attribute list lost
            QVERIFY2(found, qPrintable(path + QStringLiteral(" is not listed")));
            const found_row_s &row = *found;
            many += path.startsWith(QLatin1String("/many.txt:"));
            QVERIFY(row.deleted && !row.directory);
            QCOMPARE(row.size, uint64_t(it->size()));
            // Whole data under a made-up name says so.
            QCOMPARE(row.condition, overwritten.contains(path)                          ? condition_overwritten
                                    : row.path.startsWith(QLatin1String("/lost_file_")) ? condition_name_incomplete
                                                                                        : condition_ok);
            QCOMPARE(engine.recover_file(row.id, out), 0);
            if (!overwritten.contains(path))
                QVERIFY2(test_read_file(out) == *it, qPrintable(path + QStringLiteral(" differs")));
        }
        QVERIFY(many >= 23);
        // The file's name went to a freed extension record: read from there, not made up.
        QVERIFY(rows.contains(QStringLiteral("/many.txt")));

        if (test_have_tool(QStringLiteral("fls")) && test_have_tool(QStringLiteral("icat"))
            && test_have_tool(QStringLiteral("blkls"))) {
            // Every deleted file and stream TSK lists, we list with its bytes (icat's), and
            // flag overwritten exactly when TSK sees one of its clusters allocated.
            const QHash<QString, QString> tsk = tsk_deleted(h.image);
            const QSet<qint64> allocated = tsk_allocated(h.image);
            int streams = 0;
            static const QRegularExpression orphaned(QStringLiteral("^/lost_file_[0-9]+"));
            for (auto it = tsk.cbegin(); it != tsk.cend(); ++it) {
                // TSK lists the file whose name we read from its freed extension record as an
                // orphan.
                const found_row_s row = rows.value(QString(it.key()).replace(orphaned, QStringLiteral("/many.txt")));
                QVERIFY2(row.id > 0, qPrintable(it.key() + QStringLiteral(" (listed by fls)")));
                QByteArray theirs;
                QCOMPARE(test_run_tool(QStringLiteral("icat"), {h.image, it.value()}, &theirs), 0);
                QCOMPARE(engine.recover_file(row.id, out), 0);
                QVERIFY2(test_read_file(out) == theirs, qPrintable(it.key()));
                QCOMPARE(row.condition == condition_overwritten, tsk_taken(h.image, it.value(), allocated));
                streams += it.key().contains(QLatin1Char(':'));
            }
            QVERIFY(streams >= 5 + 23);
        }

        // A live file's stream comes out through the library when live files are wanted.
        ntfs_recovery_c every;
        const found_row_s live = scan_rows(h.image, true, every).value(QStringLiteral("/keep.txt:live"));
        QVERIFY(live.id > 0 && !live.deleted);
        QString path;
        QCOMPARE(every.get_file_path(live.id, path), -1); // no path to copy it from
        QCOMPARE(every.recover_file(live.id, out), 0);
        QVERIFY(test_read_file(out) == h.live.value(QStringLiteral("/keep.txt:live")));

        // recover writes what it can of the taken files but counts them apart.
        QByteArray log;
        QCOMPARE(test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"),
                               {"recover", h.image, "--out", dir.filePath(QStringLiteral("rec")), "--deleted-only"},
                               &log),
                 overwritten.isEmpty() ? 0 : 1);
        qsizetype listed = 0;
        for (const found_row_s &row : rows)
            listed += row.deleted && !row.directory;
        const QString summary = QStringLiteral("%1 files written, 0 partially recovered (unreadable sectors), "
                                               "%2 overwritten, 0 failed")
                                    .arg(listed - overwritten.size())
                                    .arg(overwritten.size());
        QVERIFY2(log.contains(summary.toUtf8()), log.constData());
        QVERIFY(test_read_file(dir.filePath(QStringLiteral("rec/kept.bin:note"))) == h.deleted.value("/kept.bin:note"));
    }

    void bitmap_not_trusted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("$Bitmap stale, volume marked dirty") << "stale";
        QTest::newRow("$Bitmap unreadable") << "unreadable";
    }
    // Every record is read then, and the live files' runs show what they took.
    void bitmap_not_trusted()
    {
        if (const QString why = ntfs_fixture_unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const history_s h = make_history(dir.path(), 4096);
        if (!h.error.isEmpty())
            QSKIP(qPrintable(h.error));
        QByteArray img = test_read_file(h.image);
        std::unique_ptr<ntfs::volume_c> v;
        QCOMPARE(ntfs::volume_c::open(std::make_unique<memory_source_c>(img), v), 0);
        const uint32_t cs = v->geometry().cluster_size, rs = v->geometry().record_size;
        auto record_offset = [&](int64_t n) { return ntfs_stream_offset(v->mft_runs(), cs, uint64_t(n) * rs); };
        constexpr int64_t volume_record = 3, bitmap_record = 6;
        if (kind == QLatin1String("stale")) {
            // The new files' clusters read as free in the $Bitmap; $Volume says not closed cleanly.
            ntfs_recovery_c every;
            const QHash<QString, found_row_s> live = scan_rows(h.image, true, every);
            // The volume's own records and their streams ($BadClus:$Bad, as long as the volume)
            // are not files to list or recover.
            for (auto it = live.cbegin(); it != live.cend(); ++it)
                QVERIFY2(!it.key().startsWith(QLatin1String("/$")), qPrintable(it.key()));
            const std::vector<ntfs::run_s> bitmap = live_runs(*v, bitmap_record);
            int cleared = 0;
            for (const char *file : {"/new1.bin", "/new2.bin"}) {
                QVERIFY(live.contains(QLatin1String(file)));
                for (const ntfs::run_s &r : live_runs(*v, live.value(QLatin1String(file)).id))
                    for (uint64_t c = uint64_t(r.lcn); c < uint64_t(r.lcn) + r.length; ++c) {
                        const qint64 at = ntfs_stream_offset(bitmap, cs, c / 8);
                        QVERIFY(at > 0);
                        img[at] = char(uint8_t(img[at]) & ~(1u << (c % 8)));
                        ++cleared;
                    }
            }
            QCOMPARE(cleared, 14);
            ntfs_patch_record(img, record_offset(volume_record), rs, [](uint8_t *r) {
                const int a = ntfs_attribute_offset(r, 0x70); // $VOLUME_INFORMATION
                if (a > 0)
                    r[a + ntfs::le16(r + a + 0x14) + 0x0A] |= 1; // dirty
            });
        } else {
            std::memcpy(img.data() + record_offset(bitmap_record), "BAAD", 4);
        }
        const QString image = dir.filePath(QStringLiteral("changed.img"));
        QVERIFY(test_write_file(image, img));
        ntfs_recovery_c engine;
        const QHash<QString, found_row_s> rows = scan_rows(image, false, engine);
        for (auto it = h.deleted.cbegin(); it != h.deleted.cend(); ++it) {
            const found_row_s *row = row_of(rows, it.key());
            QVERIFY2(row || it.key().startsWith(QLatin1String("/many.txt:")), qPrintable(it.key()));
            if (row)
                QCOMPARE(row->condition, taken_paths.contains(it.key())                    ? condition_overwritten
                                         : row->path.startsWith(QLatin1String("/lost_file_")) ? condition_name_incomplete
                                                                                             : condition_ok);
        }
    }

    // A deleted file whose bytes are not what its kind promises (a picture whose clusters another
    // file's bytes fill) is doubtful with the reason; a whole picture, and a file of a kind
    // without a structure to walk, stay whole.
    void removed_files_checked_by_their_kind()
    {
        if (const QString why = ntfs_fixture_unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        const QList<test_kind_case_s> cases = test_kind_cases(dir.path());
        if (cases.isEmpty())
            QSKIP("ImageMagick's convert is not installed");
        const QString image = dir.filePath(QStringLiteral("kinds.img")), mnt = dir.filePath(QStringLiteral("mnt"));
        if (!mount_empty_volume(image, mnt))
            QSKIP("ntfs-3g could not mount the image");
        bool ok = true;
        for (const test_kind_case_s &c : cases)
            ok = ok && test_write_file(mnt + QLatin1Char('/') + c.name, c.bytes);
        for (const test_kind_case_s &c : cases)
            ok = ok && QFile::remove(mnt + QLatin1Char('/') + c.name);
        QVERIFY(ntfs_unmount(mnt));
        QVERIFY(ok);
        ntfs_recovery_c engine;
        const QHash<QString, found_row_s> rows = scan_rows(image, false, engine);
        for (const test_kind_case_s &c : cases) {
            const QString path = QLatin1Char('/') + c.name;
            QVERIFY2(rows.contains(path), qPrintable(path));
            QCOMPARE(rows[path].condition, c.whole ? condition_ok : condition_doubtful);
            QCOMPARE(rows[path].reason.isEmpty(), c.whole);
        }
    }

    // A file with several names (hard links made through ntfs-3g) is a row per name, each
    // written with the file's bytes, live or deleted. Deleting a name takes its $FILE_NAME out of
    // the record, so a deleted file keeps the name it had last.
    void every_name_of_a_file()
    {
        if (const QString why = ntfs_fixture_unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("links.img")), mnt = dir.filePath(QStringLiteral("mnt"));
        if (!mount_empty_volume(image, mnt))
            QSKIP("ntfs-3g could not mount the image");
        const QByteArray live_bytes = ntfs_random_bytes(20000, 31), gone_bytes = ntfs_random_bytes(9000, 32);
        bool ok = QDir().mkpath(mnt + QStringLiteral("/snap/daily.0")) && QDir().mkpath(mnt + QStringLiteral("/snap/daily.1")) &&
                  QDir().mkpath(mnt + QStringLiteral("/gone")) &&
                  test_write_file(mnt + QStringLiteral("/snap/daily.1/photo.jpg"), live_bytes) &&
                  test_write_file(mnt + QStringLiteral("/gone/one.bin"), gone_bytes);
        ok = ok && ::link(QFile::encodeName(mnt + QStringLiteral("/snap/daily.1/photo.jpg")).constData(),
                          QFile::encodeName(mnt + QStringLiteral("/snap/daily.0/photo.jpg")).constData()) == 0;
        ok = ok && ::link(QFile::encodeName(mnt + QStringLiteral("/snap/daily.1/photo.jpg")).constData(),
                          QFile::encodeName(mnt + QStringLiteral("/snap/daily.0/copy of photo.jpg")).constData()) == 0;
        ok = ok && ::link(QFile::encodeName(mnt + QStringLiteral("/gone/one.bin")).constData(),
                          QFile::encodeName(mnt + QStringLiteral("/gone/two.bin")).constData()) == 0;
        ok = ok && QDir(mnt + QStringLiteral("/gone")).removeRecursively();
        QVERIFY(ntfs_unmount(mnt));
        QVERIFY(ok);

        ntfs_recovery_c engine;
        const QHash<QString, found_row_s> rows = scan_rows(image, true, engine);
        const QString out = dir.filePath(QStringLiteral("out.bin"));
        QSet<int64_t> ids;
        for (const char *path : {"/snap/daily.1/photo.jpg", "/snap/daily.0/photo.jpg", "/snap/daily.0/copy of photo.jpg"}) {
            QVERIFY2(rows.contains(QLatin1String(path)), path);
            const found_row_s &row = rows[QLatin1String(path)];
            QVERIFY(!row.deleted);
            QVERIFY(!ids.contains(row.id));
            ids.insert(row.id);
            QCOMPARE(engine.recover_file(row.id, out), 0);
            QVERIFY2(test_read_file(out) == live_bytes, path);
        }
        const found_row_s last = rows.contains(QStringLiteral("/gone/two.bin")) ? rows[QStringLiteral("/gone/two.bin")]
                                                                                  : rows[QStringLiteral("/gone/one.bin")];
        QVERIFY(last.id > 0 && last.deleted);
        QCOMPARE(last.condition, condition_ok);
        QCOMPARE(engine.recover_file(last.id, out), 0);
        QVERIFY(test_read_file(out) == gone_bytes);
    }

    // With the volume full, a deleted file's clusters can only go to what is written next: a
    // file, a named stream of another file, and a folder's index blocks, all deleted in turn. The
    // bitmap shows every cluster free, but the older files' clusters hold the newer ones' bytes:
    // overwritten, not whole.
    void taken_by_what_was_deleted_later()
    {
        if (const QString why = ntfs_fixture_unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        constexpr int cluster = 4096;
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("later.img"));
        const QString mnt = dir.filePath(QStringLiteral("mnt"));
        QDir().mkpath(mnt);
        QVERIFY(test_make_sparse_file(image, 16 * 1024 * 1024));
        QCOMPARE(test_run_tool(QStringLiteral("mkntfs"), {"-F", "-Q", "-q", "-c", QString::number(cluster), image}), 0);
        if (!ntfs_mount(image, mnt, {QStringLiteral("streams_interface=windows")}))
            QSKIP("ntfs-3g could not mount the image");
        const QByteArray old_bytes = ntfs_random_bytes(6 * cluster, 11), newer_bytes = ntfs_random_bytes(6 * cluster, 12);
        const QByteArray streamed_bytes = ntfs_random_bytes(5 * cluster, 14), stream_bytes = ntfs_random_bytes(5 * cluster, 15);
        const QByteArray indexed_bytes = ntfs_random_bytes(2 * cluster, 13);
        // The folder and its names are made first (their records exist before the volume is
        // full); its index grows into clusters only when the names are given to it later.
        // Every record is made before any file is deleted, so that none takes another's record.
        bool ok = QDir().mkdir(mnt + QStringLiteral("/names")) && test_write_file(mnt + QStringLiteral("/newer.bin"), {}) &&
                  test_write_file(mnt + QStringLiteral("/carrier.txt"), "c\n");
        for (int i = 0; ok && i < 24; ++i)
            ok = test_write_file(mnt + QStringLiteral("/n%1").arg(i), "x");
        ok = ok && test_write_file(mnt + QStringLiteral("/old.bin"), old_bytes) &&
             test_write_file(mnt + QStringLiteral("/indexed.bin"), indexed_bytes) &&
             test_write_file(mnt + QStringLiteral("/streamed.bin"), streamed_bytes) &&
             ntfs_fill_free_space(mnt + QStringLiteral("/pad.bin"), 0);
        const bool filled = ok;
        ok = ok && QFile::remove(mnt + QStringLiteral("/old.bin")) &&
             test_write_file(mnt + QStringLiteral("/newer.bin"), newer_bytes);
        const bool newer_done = ok;
        // The freed clusters of streamed.bin can only go to the stream written next.
        ok = ok && QFile::remove(mnt + QStringLiteral("/streamed.bin")) &&
             test_write_file(mnt + QStringLiteral("/carrier.txt:payload"), stream_bytes) &&
             QFile::remove(mnt + QStringLiteral("/carrier.txt"));
        const bool stream_done = ok;
        ok = ok && QFile::remove(mnt + QStringLiteral("/indexed.bin"));
        for (int i = 0; ok && i < 24; ++i)
            ok = QFile::rename(mnt + QStringLiteral("/n%1").arg(i),
                               mnt + QStringLiteral("/names/a rather long name for the entry number %1 of the folder").arg(i));
        ok = ok && QDir(mnt + QStringLiteral("/names")).removeRecursively() &&
             QFile::remove(mnt + QStringLiteral("/newer.bin"));
        QVERIFY(ntfs_unmount(mnt));
        QVERIFY(filled);
        QVERIFY(newer_done);
        QVERIFY(stream_done);
        QVERIFY(ok);

        ntfs_recovery_c engine;
        const QHash<QString, found_row_s> rows = scan_rows(image, false, engine);
        const QString out = dir.filePath(QStringLiteral("out.bin"));
        const QHash<QString, QByteArray> truths{{"/old.bin", old_bytes}, {"/newer.bin", newer_bytes},
                                                {"/indexed.bin", indexed_bytes}, {"/streamed.bin", streamed_bytes},
                                                {"/carrier.txt:payload", stream_bytes}};
        for (auto it = truths.cbegin(); it != truths.cend(); ++it) {
            const QByteArray path = it.key().toUtf8();
            QVERIFY2(rows.contains(it.key()), path.constData());
            const found_row_s &row = rows[it.key()];
            QCOMPARE(engine.recover_file(row.id, out), 0);
            const QByteArray &truth = it.value();
            // Listed whole only with its own bytes.
            if (row.condition == condition_ok)
                QVERIFY2(test_read_file(out) == truth, path.constData());
        }
        QCOMPARE(rows[QStringLiteral("/old.bin")].condition, condition_overwritten);
        QCOMPARE(rows[QStringLiteral("/streamed.bin")].condition, condition_overwritten);
        QCOMPARE(rows[QStringLiteral("/carrier.txt:payload")].condition, condition_ok);
        QCOMPARE(rows[QStringLiteral("/indexed.bin")].condition, condition_overwritten);
        QCOMPARE(rows[QStringLiteral("/newer.bin")].condition, condition_ok);
    }
};

QTEST_GUILESS_MAIN(test_ntfs_reuse)
#include "test_ntfs_reuse.moc"
