// The results page over a FAT image served with failing areas: the quick and the deep scan show
// how many sectors could not be read, and the recovery summary lists the partially recovered
// files with the unreadable byte ranges they covered.

#include "tests/damaged/hostile_images.h"
#include "tests/image/failing_disk.h"
#include "tests/support/test_tools.h"

#include "app/translations.h"
#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/fat/sector_layer.h"
#include "platform/bad_sectors.h"
#include "platform/drives.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"
#include "skin/warning_box.h"
#include "tests/results/real_page_fixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 block = 4096; // what a read through FUSE fails by

qint64 align_down(qint64 at) { return at / block * block; }

using page_s = real_page_s;

} // namespace

class test_results_bad_sectors : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QList<hostile_image_s> images;
    failing_disk_c fat_disk, ntfs_disk;
    QList<failing_area_s> fat_areas;
    qint64 gone_block = -1; // the failing block inside GONE.TXT's data

    QString image_of(const QString &name) const
    {
        for (const hostile_image_s &i : images)
            if (i.name == name)
                return i.path;
        return {};
    }
    bool serve(failing_disk_c &disk, const QString &name, const QList<failing_area_s> &areas, volume_item_s &v,
               const QString &fs)
    {
        QString error;
        const QString work = tmp.filePath(name);
        QDir().mkpath(work);
        if (!disk.start(image_of(name), areas, work, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        if (platform_add_image(disk.path()) != 0)
            return false;
        // The volume as the lists show it (the NTFS engine finds it there by its numbers).
        enumerate_volumes();
        for (const volume_item_s &listed : std::as_const(volume_list))
            if (listed.volume_name.startsWith(disk.path()) && listed.file_system == fs)
                v = listed;
        return !v.volume_name.isEmpty();
    }

    volume_item_s fat_volume, ntfs_volume;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        set_language_file(test_source_dir() + QStringLiteral("/data/language.ini"));
        QCOMPARE(load_language(QStringLiteral("English"), false), 0);
        QString error;
        images = hostile_build_images(tmp.path(), &error);
        if (images.isEmpty() && error.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(!images.isEmpty(), qPrintable(error));

        // FAT16: a block inside the content of GONE.TXT and one inside its twin DIR/LOST.TXT.
        const QByteArray bytes = test_read_file(image_of(QStringLiteral("fat16")));
        const QByteArray gone(5000, 'g');
        for (qint64 at = bytes.indexOf(gone); at >= 0; at = bytes.indexOf(gone, at + gone.size()))
            fat_areas.append({align_down(at + 2048), block});
        QCOMPARE(fat_areas.size(), 2);
        QVERIFY(fat_areas[1].offset > fat_areas[0].offset + block); // apart, as two areas
        gone_block = fat_areas[0].offset;
        // NTFS: the MFT block that holds the record of gone.bin (the quick scan reads it).
        const QByteArray ntfs = test_read_file(image_of(QStringLiteral("ntfs")));
        const QString name = QStringLiteral("gone.bin");
        const QByteArray utf16(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
        qint64 record = -1; // the name inside an MFT record ("FILE"), not in the folder's index
        for (qint64 at = ntfs.indexOf(utf16); at >= 0 && record < 0; at = ntfs.indexOf(utf16, at + 1))
            if (ntfs.mid(at / 1024 * 1024, 4) == "FILE")
                record = at;
        QVERIFY(record > 0);
        platform_clear_images();
        if (!serve(fat_disk, QStringLiteral("fat16"), fat_areas, fat_volume, QStringLiteral("FAT16")) ||
            !serve(ntfs_disk, QStringLiteral("ntfs"), {{align_down(record), block}}, ntfs_volume, QStringLiteral("NTFS")))
            QSKIP("the failing disks cannot be served");
        init_sector_layer();
    }
    void cleanupTestCase()
    {
        shutdown_sector_layer();
        platform_clear_images();
    }

    // The NTFS quick scan reads the record of gone.bin, so it meets the failing block and says so.
    void quick_scan_counts_what_it_met()
    {
        bad_sectors_clear();
        page_s p;
        QVERIFY(p.scan(ntfs_volume, 0));
        const uint64_t met = p.page->unreadable_sectors();
        QVERIFY(met > 0 && met <= uint64_t(block / 512));
        QCOMPARE(p.page->unreadable_text(), text_for("recovery_unreadable").arg(met));
    }

    // The deep scan reads every sector, so it counts every failing one; a page with nothing met
    // shows no count.
    void deep_scan_counts_every_failing_sector()
    {
        bad_sectors_clear();
        page_s p;
        QVERIFY(p.scan(fat_volume, 1));
        QCOMPARE(p.page->unreadable_sectors(), uint64_t(fat_areas.size() * block / 512));
        QCOMPARE(p.page->unreadable_text(), text_for("recovery_unreadable").arg(fat_areas.size() * block / 512));
        // Painted right of the buttons, inside the strip.
        const QImage shot = p.page->grab().toImage();
        bool red = false;
        for (int x = 580; x < 775 && !red; ++x)
            for (int y = 60; y < 72 && !red; ++y)
                red = QColor(shot.pixel(x, y)).red() > 200 && QColor(shot.pixel(x, y)).green() < 80;
        QVERIFY(red);
        bad_sectors_clear();
        QVERIFY(p.page->unreadable_text().isEmpty());
    }

    // The recovery of the root's files writes GONE.TXT in part and names it with the range of the
    // drive it could not read. The live B.TXT (whose one cluster lies in GONE.TXT's failing block)
    // and DOC.PDF (whose clusters reach into the other failing block, the rest of them zeros)
    // gave nothing but zeros: they are not recovered, and the summary says why.
    void recovery_lists_partial_files()
    {
        bad_sectors_clear();
        page_s p;
        QVERIFY(p.scan(fat_volume, 0));
        p.page->on_tree_clicked(p.page->tree_model()->index(0, 0));
        QTemporaryDir out;
        p.folder = out.path();
        p.page->on_check_all(true);
        p.boxes.clear();
        p.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !p.boxes.isEmpty(); }, 30000));
        QCOMPARE(p.boxes, QStringList{"recovery_partial_warning"});
        const QString summary = p.texts.last();
        QVERIFY2(summary.startsWith(text_for("recovery_partial_warning")
                                        .arg(p.page->items().size() - 3)
                                        .arg(1)
                                        .arg(2)
                                        .arg(QDir::toNativeSeparators(out.path()))),
                 qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("B.TXT: none of its data could be read")), qPrintable(summary));
        QVERIFY(!QFileInfo::exists(out.path() + QStringLiteral("/B.TXT")));
        // GONE.TXT's line names the part of the failing block it covered, once.
        static const QRegularExpression line(QStringLiteral("^#?[A-Z]?ONE\\.TXT: (\\d+)\u2013(\\d+)$"),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(summary);
        QVERIFY2(m.hasMatch(), qPrintable(summary));
        QVERIFY(m.captured(1).toLongLong() >= gone_block);
        QVERIFY(m.captured(1).toLongLong() < m.captured(2).toLongLong());
        QVERIFY(m.captured(2).toLongLong() < gone_block + block);
        QVERIFY2(summary.contains(QStringLiteral("\n") + text_for("recovery_partial_list") + QStringLiteral("\n")),
                 qPrintable(summary));
        QVERIFY(p.page->unreadable_sectors() > 0); // met by the recovery
    }
};

QTEST_MAIN(test_results_bad_sectors)
#include "test_results_bad_sectors.moc"
