// vornrecovery-cli on ext volumes made by mkfs.ext4 and the kernel driver: the ext engine is
// chosen by blkid's name and, when the primary superblock is damaged, by a backup superblock (in
// the volume list the window shows, too);
// scan lists and recover writes the live files with their bytes; a volume the engine cannot open
// fails instead of passing for one without files.

#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/engine_factory.h"
#include "engines/ext/ext_volume.h"
#include "engines/free_space.h"
#include "platform/drives.h"
#include "platform/source.h"
#include "tests/ext_wire/ext_wire_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

int run_cli(const QStringList &args, QByteArray *out = nullptr)
{
    return test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args, out);
}

// The JSON document of `scan --json`, which follows the progress lines in the merged output.
QJsonObject scan_json(const QByteArray &text)
{
    const qsizetype start = text.indexOf("\n{");
    return QJsonDocument::fromJson(start < 0 ? text : text.mid(start + 1)).object();
}

// The image mounted read-only through a loop device of its own on a mktemp -d folder; unmounted
// and detached when it goes.
struct read_only_mount_s {
    QString loop, folder;

    explicit read_only_mount_s(const QString &image)
    {
        QByteArray out;
        if (test_run_tool(QStringLiteral("sh"),
                          {"-c", "l=$(losetup -f --show -r \"$1\") || exit 1; m=$(mktemp -d); "
                                 "mount -o ro,noload -t ext4 \"$l\" \"$m\" || { losetup -d \"$l\"; rmdir \"$m\"; exit 1; }; "
                                 "echo \"$l\"; echo \"$m\"",
                           "sh", image},
                          &out) != 0)
            return;
        const QList<QByteArray> lines = out.trimmed().split('\n');
        if (lines.size() == 2) {
            loop = QString::fromUtf8(lines[0]);
            folder = QString::fromUtf8(lines[1]);
        }
    }
    ~read_only_mount_s()
    {
        if (!folder.isEmpty())
            test_run_tool(QStringLiteral("sh"), {"-c", "umount \"$1\"; losetup -d \"$2\"; rmdir \"$1\"", "sh", folder, loop});
    }
};

#define REQUIRE_IMAGES()                                                                          \
    const ext_wire_images_s &images = ext_wire_images();                                         \
    if (images.folder.isEmpty())                                                                  \
        QSKIP(qPrintable(images.why_not));

#define REQUIRE_ENGINE(image)                                                                     \
    if (const QString missing = ext_engine_missing(image); !missing.isEmpty())                    \
        QSKIP(qPrintable(missing));

} // namespace

class test_ext_cli : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    // An image of size MiB made by mke2fs with these options (no mount: no root needed), its
    // primary superblock zeroed when wipe is set.
    QString mke2fs_image(const QString &name, const QStringList &options, int mib, bool wipe)
    {
        const QString image = tmp.filePath(name);
        if (!test_make_sparse_file(image, qint64(mib) << 20))
            return {};
        QByteArray out;
        if (test_run_tool(QStringLiteral("mke2fs"), QStringList{"-q", "-F"} + options + QStringList{image}, &out) != 0) {
            qWarning("%s", out.constData());
            return {};
        }
        QFile f(image);
        if (wipe && (!f.open(QIODevice::ReadWrite) || !f.seek(1024) || f.write(QByteArray(1024, '\0')) != 1024))
            return {};
        return image;
    }

private Q_SLOTS:
    // The probe tells which ext a volume is from the first backup it finds, and only a copy that
    // says it belongs to the group it stands in counts.
    void backup_superblock_probe_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("mib");
        QTest::addColumn<int>("cut_mib");       // bytes kept; 0 keeps all
        QTest::addColumn<bool>("primary_moved"); // group 1's place holds a copy of the primary instead
        QTest::addColumn<QString>("found");
        QTest::newRow("ext4, Debian's defaults (1 KiB blocks)") << QStringList{"-t", "ext4"} << 64 << 0 << false << "ext4";
        QTest::newRow("ext4, 4 KiB blocks, 64bit") << QStringList{"-t", "ext4", "-b", "4096", "-O", "64bit"} << 160 << 0
                                                   << false << "ext4";
        QTest::newRow("ext3, 4 KiB blocks") << QStringList{"-t", "ext3", "-b", "4096"} << 160 << 0 << false << "ext3";
        QTest::newRow("ext2, 2 KiB blocks") << QStringList{"-t", "ext2", "-b", "2048"} << 80 << 0 << false << "ext2";
        QTest::newRow("group 1 lost, group 3 still there") << QStringList{"-t", "ext4", "-b", "4096"} << 520 << 0
                                                           << true << "ext4";
        QTest::newRow("cut before the first backup") << QStringList{"-t", "ext4", "-b", "4096"} << 160 << 100
                                                     << false << "";
        QTest::newRow("only a primary's copy where group 1 starts") << QStringList{"-t", "ext4", "-b", "4096"} << 160 << 0
                                                                    << true << "";
    }
    void backup_superblock_probe()
    {
        QFETCH(QStringList, options);
        QFETCH(int, mib);
        QFETCH(int, cut_mib);
        QFETCH(bool, primary_moved);
        QFETCH(QString, found);
        VORN_REQUIRE_TOOL("mke2fs");
        const QString image = mke2fs_image(QStringLiteral("probe.img"), options, mib, false);
        QVERIFY(!image.isEmpty());
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (primary_moved) {
            QVERIFY(f.seek(1024));
            const QByteArray primary = f.read(1024);
            QVERIFY(f.seek(qint64(128) << 20)); // group 1 of 4 KiB blocks
            QCOMPARE(f.write(primary), qint64(1024));
        }
        QVERIFY(f.seek(1024));
        QCOMPARE(f.write(QByteArray(1024, '\0')), qint64(1024));
        if (cut_mib)
            QVERIFY(f.resize(qint64(cut_mib) << 20));
        f.close();
        const std::unique_ptr<source_c> source = file_source_c::open(image);
        QVERIFY(source);
        QCOMPARE(QString::fromLatin1(ext_volume_kind(*source)), found);
        // Nothing that is not ext: a zeroed volume of the same size.
        QVERIFY(test_make_sparse_file(image, qint64(mib) << 20));
        QCOMPARE(ext_volume_kind(*file_source_c::open(image)), nullptr);
    }

    // blkid names the volume, or the backup superblock does: the ext scan runs on both. Until the
    // engine reads volumes, it ends there with the reason.
    void ext_volumes_get_the_ext_scan()
    {
        REQUIRE_IMAGES();
        for (const QString &image : {images.live, images.wiped}) {
            QByteArray text;
            const int rc = run_cli({"scan", image}, &text);
            QVERIFY2(text.contains("ext quick scan of"), text.constData());
            if (ext_engine_missing(images.live).isEmpty())
                QVERIFY2(rc == 0, text.constData());
            else
                QVERIFY2(rc == 1 && text.contains("cannot read"), text.constData());
        }
    }

    // The volume list names an image whose primary superblock is wiped after its backup, so the
    // window offers its quick scan, and counts its free space from the bitmaps; an image of
    // zeros stays without a file system.
    void volume_list_names_a_wiped_volume()
    {
        REQUIRE_IMAGES();
        REQUIRE_ENGINE(images.live);
        const QString zeros = tmp.filePath(QStringLiteral("zeros.img"));
        QVERIFY(test_make_sparse_file(zeros, QFileInfo(images.wiped).size()));
        platform_clear_images();
        QCOMPARE(platform_add_image(images.wiped), 0);
        QCOMPARE(platform_add_image(zeros), 0);
        enumerate_volumes();
        QHash<QString, volume_item_s> by_image;
        for (const volume_item_s &v : volume_list)
            for (const QString &image : {images.wiped, zeros})
                if (v.device_name == QFileInfo(image).absoluteFilePath())
                    by_image.insert(image, v);
        platform_clear_images();
        QVERIFY(by_image.contains(images.wiped) && by_image.contains(zeros));
        const volume_item_s wiped = by_image.value(images.wiped);
        QCOMPARE(wiped.file_system, QStringLiteral("ext4"));
        QCOMPARE(choose_engine_kind(wiped, false), engine_ext);
        QVERIFY(wiped.free_bytes > 0 && wiped.free_bytes < uint64_t(QFileInfo(images.wiped).size()));
        QCOMPARE(by_image.value(zeros).file_system, QString());
    }

    // A volume the engine cannot open (its superblock and nothing after it) is a failure with a
    // reason, not an empty listing with exit status 0.
    void unreadable_volume_fails()
    {
        REQUIRE_IMAGES();
        const QString cut = tmp.filePath(QStringLiteral("cut.img"));
        QVERIFY(test_write_file(cut, test_read_file(images.live).left(2048)));
        QByteArray text;
        QCOMPARE(run_cli({"scan", "--json", cut}, &text), 2);
        QVERIFY2(text.contains("ext quick scan of") && text.contains("cannot read"), text.constData());
        QVERIFY2(!text.contains("\"files\""), text.constData());
        const QString out = tmp.filePath(QStringLiteral("cut-out"));
        QCOMPARE(run_cli({"recover", cut, "--out", out}, &text), 2);
        QVERIFY(test_files_below(out).isEmpty());
    }

    void scan_lists_live_files()
    {
        REQUIRE_IMAGES();
        REQUIRE_ENGINE(images.live);
        for (const QString &image : {images.live, images.wiped}) {
            QByteArray text;
            QCOMPARE(run_cli({"scan", "--json", image}, &text), 0);
            const QJsonObject doc = scan_json(text);
            QCOMPARE(doc.value("volume").toObject().value("file_system").toString(), QStringLiteral("ext4"));
            QHash<QString, QJsonObject> by_path;
            for (const QJsonValue &v : doc.value("files").toArray())
                by_path.insert(v.toObject().value("path").toString(), v.toObject());
            for (auto it = images.md5.cbegin(); it != images.md5.cend(); ++it) {
                const QJsonObject row = by_path.value(it.key());
                QVERIFY2(!row.isEmpty(), qPrintable(it.key()));
                QVERIFY(!row.value("deleted").toBool() && !row.value("directory").toBool());
            }
            QVERIFY(by_path.value("/a/b/c/d").value("directory").toBool());
            if (image == images.wiped)
                QVERIFY2(text.contains("read through a backup"), text.constData());
        }
    }

    // Every live file written at its path with its bytes: from the image, through a backup
    // superblock, and from the volume mounted (named by its mount point, the files copied from it).
    void recover_live_files()
    {
        REQUIRE_IMAGES();
        REQUIRE_ENGINE(images.live);
        const read_only_mount_s mounted(images.live);
        QVERIFY(!mounted.folder.isEmpty());
        for (const QString &source : {images.live, images.wiped, mounted.folder}) {
            const QString out = tmp.filePath(QFileInfo(source).fileName() + QStringLiteral("-out"));
            QByteArray text;
            QCOMPARE(run_cli({"recover", source, "--out", out}, &text), 0);
            QVERIFY2(text.contains("ext quick scan"), text.constData());
            for (auto it = images.md5.cbegin(); it != images.md5.cend(); ++it)
                QVERIFY2(ext_md5_of(out + it.key()) == it.value(), qPrintable(it.key()));
        }
    }

    void free_space_of_unmounted_volume()
    {
        REQUIRE_IMAGES();
        REQUIRE_ENGINE(images.live);
        VORN_REQUIRE_TOOL("dumpe2fs");
        QByteArray text;
        QCOMPARE(test_run_tool(QStringLiteral("dumpe2fs"), {"-h", images.live}, &text), 0);
        qint64 free_blocks = -1, block_size = -1;
        for (const QByteArray &line : text.split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("Free blocks:"))
                free_blocks = value.toLongLong();
            else if (line.startsWith("Block size:"))
                block_size = value.toLongLong();
        }
        QVERIFY(free_blocks > 0 && block_size > 0);
        for (const char *name : {"ext2", "ext3", "ext4"}) { // blkid's name does not change the count
            uint64_t got = 0;
            QCOMPARE(volume_free_bytes(QString::fromLatin1(name), file_source_c::open(images.live), got), 0);
            QCOMPARE(qint64(got), free_blocks * block_size);
        }
    }

    // The filters and selectors work on ext rows as on the others.
    void recover_filtered_and_selected()
    {
        REQUIRE_IMAGES();
        REQUIRE_ENGINE(images.live);
        struct case_s {
            QStringList args;
            QStringList written;
        };
        const QList<case_s> cases{
            {{"--kind", "picture"},
             {"Photos/2021/Fotó ünïcødé.jpg", "Photos/2021/IMG_0001.JPG", "Photos/写真.png"}},
            {{"--min-size", "1000000"}, {"Documents/file 8.bin", "Documents/file 9.bin"}},
            {{"/a/b", "/top level.txt"}, {"a/b/c/d/deep.txt", "top level.txt"}},
        };
        int n = 0;
        for (const case_s &c : cases) {
            const QString out = tmp.filePath(QStringLiteral("filtered%1").arg(++n));
            QByteArray text;
            QCOMPARE(run_cli(QStringList{"recover", images.live, "--out", out} + c.args, &text), 0);
            QCOMPARE(test_files_below(out), c.written);
            for (const QString &p : c.written)
                QCOMPARE(ext_md5_of(out + QLatin1Char('/') + p), images.md5.value(QLatin1Char('/') + p));
        }
    }
};

QTEST_GUILESS_MAIN(test_ext_cli)
#include "test_ext_cli.moc"
