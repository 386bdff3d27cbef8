// A source is opened once and then known by what it is, not by its name: the engines read the
// handle they were given, the write guard judges what the open source is now, and the records of
// unreadable and rescued areas follow the medium through renames and hard links. Starting the
// window holds no drive or image open.

#include "app/init.h"
#include "disk/volume_enum.h"
#include "engines/fat/fat_recovery.h"
#include "platform/bad_sectors.h"
#include "platform/drives.h"
#include "platform/image_source.h"
#include "platform/rescued_source.h"
#include "platform/write_guard.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

QByteArray pattern(int bytes, char seed)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        data[i] = char(seed + i * 7);
    return data;
}

// Every file this process holds open, by the name the kernel gives it.
QStringList open_files()
{
    QStringList out;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot))
        out << QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd);
    return out;
}

} // namespace

class test_source_handles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { bad_sectors_clear(); }

    // After the source was opened its name was moved away, or only a hard link of it is left:
    // the name the user gave leads elsewhere or nowhere, but writing onto the open source is
    // still refused, and the source is unchanged.
    void guard_judges_the_open_source_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed, the target is its new name") << QStringLiteral("rename");
        QTest::newRow("unlinked, a hard link left") << QStringLiteral("link");
        QTest::newRow("renamed, another file now has its name") << QStringLiteral("replace");
    }
    void guard_judges_the_open_source()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString img = dir.filePath(QStringLiteral("card.img"));
        const QString moved = dir.filePath(QStringLiteral("moved.img"));
        QVERIFY(test_write_file(img, pattern(1 << 20, 3)));
        const QByteArray before = digest(img);
        const std::unique_ptr<source_c> source = platform_open_source(img);
        QVERIFY(source);
        if (change == QLatin1String("link")) {
            QVERIFY(::link(QFile::encodeName(img).constData(), QFile::encodeName(moved).constData()) == 0);
            QVERIFY(QFile::remove(img));
        } else {
            QVERIFY(QFile::rename(img, moved));
            if (change == QLatin1String("replace"))
                QVERIFY(test_write_file(img, QByteArray(4096, 'x')));
        }
        const QStringList sources{img, platform_guard_source_name(*source)};
        for (const guard_role_e role : {guard_scanning, guard_copying}) {
            guard_report_s report;
            QCOMPARE(platform_guard_write(moved, sources, role, &report), -1);
            QVERIFY2(report.text.contains(QLatin1String("moved.img")), qPrintable(report.text));
        }
        // The folder beside it is a fine place for outputs: only the open file itself is refused.
        QCOMPARE(platform_guard_write(dir.filePath(QStringLiteral("out.sav")), sources, guard_scanning), 0);
        QCOMPARE(digest(moved), before);
    }

    // The engine reads the volume it was handed: a different image put in place of the name
    // after the volume was chosen changes nothing it finds.
    void engine_reads_the_handle_it_was_given()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        QTemporaryDir dir;
        const QString img = dir.filePath(QStringLiteral("fat.img"));
        const QString other = dir.filePath(QStringLiteral("other.img"));
        const QString file = dir.filePath(QStringLiteral("KEEP.TXT"));
        QVERIFY(test_write_file(file, pattern(5000, 1)));
        QVERIFY(test_make_sparse_file(img, 32 << 20) && test_make_sparse_file(other, 32 << 20));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), img}), 0);
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), other}), 0);
        QCOMPARE(test_run_tool(QStringLiteral("mcopy"), {QStringLiteral("-i"), img, file, QStringLiteral("::KEEP.TXT")}), 0);

        volume_item_s volume;
        volume.volume_name = volume.device_name = volume.mount_point = img;
        volume.file_system = QStringLiteral("FAT16");
        QCOMPARE(volume_attach_source(volume), 0);
        // The name now leads to an empty FAT.
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(img).constData()), 0);

        fat_recovery_c engine;
        engine.set_volume(volume);
        engine.start();
        QVERIFY(engine.wait(60000));
        QStringList names;
        for (const found_row_s &row : engine.found_rows())
            names << row.name;
        QVERIFY2(names.contains(QStringLiteral("KEEP.TXT")), qPrintable(names.join(QLatin1Char(','))));
    }

    // Unreadable areas are the medium's, whichever name it is reached by, and a new file under an
    // old name has none of them. Rescued areas set for one name apply to the file by any name.
    void areas_follow_the_medium()
    {
        QTemporaryDir dir;
        const QString img = dir.filePath(QStringLiteral("copy.img"));
        const QString link = dir.filePath(QStringLiteral("link.img"));
        const QString moved = dir.filePath(QStringLiteral("moved.img"));
        QVERIFY(test_write_file(img, pattern(64 * 1024, 5)));
        QVERIFY(::link(QFile::encodeName(img).constData(), QFile::encodeName(link).constData()) == 0);

        const std::unique_ptr<source_c> source = platform_open_source(img);
        QVERIFY(source);
        bad_sectors_record(source->medium_key(), 4096, 512);
        const QList<byte_range_s> bad{{4096, 512}};
        QCOMPARE(bad_sectors_of(link), bad);
        QVERIFY(QFile::rename(img, moved));
        QVERIFY(test_write_file(img, pattern(64 * 1024, 9)));
        QCOMPARE(bad_sectors_of(moved), bad);
        QCOMPARE(bad_sectors_of(img), QList<byte_range_s>{});

        // Only the first 8 KiB were rescued, told by the hard link's name; read by another name.
        platform_set_rescued_areas(link, {{0, 8192}});
        const std::unique_ptr<source_c> rescued = platform_open_medium(moved);
        QVERIFY(rescued);
        char buf[512];
        QCOMPARE(rescued->read_at(0, buf, sizeof buf), qint64(sizeof buf));
        QCOMPARE(rescued->read_at(16384, buf, sizeof buf), qint64(-1));
        // The new file under the old name was never rescued: it reads whole.
        const std::unique_ptr<source_c> fresh = platform_open_medium(img);
        QVERIFY(fresh);
        QCOMPARE(fresh->read_at(16384, buf, sizeof buf), qint64(sizeof buf));
    }

    // Starting the window lists drives and volumes without keeping any of them open, so that a
    // loop device can be detached and a card ejected while the window is idle.
    void start_up_holds_nothing_open()
    {
        QTemporaryDir dir;
        const QString img = dir.filePath(QStringLiteral("listed.img"));
        QVERIFY(test_write_file(img, pattern(1 << 20, 7)));
        QCOMPARE(platform_add_image(img), 0);
        init_c worker;
        worker.start();
        QVERIFY(worker.wait(60000));
        const QStringList held = open_files();
        QVERIFY2(!held.contains(img), qPrintable(held.join(QLatin1Char('\n'))));
        for (const QString &name : held)
            QVERIFY2(!name.startsWith(QLatin1String("/dev/loop")) && !name.startsWith(QLatin1String("/dev/sd")) &&
                         !name.startsWith(QLatin1String("/dev/nvme")) && !name.startsWith(QLatin1String("/dev/vd")),
                     qPrintable(name));
        platform_clear_images();
    }
};

QTEST_GUILESS_MAIN(test_source_handles)
#include "test_source_handles.moc"
