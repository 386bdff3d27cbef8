// The deep-scan engine: the found-file handler and its grouping, copying files out, the scan
// file in both directions, and a whole scan of an image file.

#include "engines/carve/carve_config.h"
#include "engines/engine_factory.h"
#include "engines/carve/raw_recovery.h"
#include "engines/scan_file.h"
#include "platform/drives.h"
#include "platform/source.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>
#include <cstring>

namespace {

QByteArray record(int64_t index, int64_t offset, int64_t size, const char *ext)
{
    QByteArray r(32, '\0');
    for (int i = 0; i < 8; ++i) {
        r[i] = char(uint64_t(index) >> (8 * i));
        r[8 + i] = char(uint64_t(offset) >> (8 * i));
        r[16 + i] = char(uint64_t(size) >> (8 * i));
    }
    std::memcpy(r.data() + 24, ext, std::min<size_t>(strlen(ext), 8));
    return r;
}

// A scan file laid out by hand: header for device (with the fingerprint of the image it names),
// body as given, checksum. Built apart from the writer, so a fault in its layout shows.
QByteArray scan_file(const QString &device, const QByteArray &body)
{
    QByteArray h(512, '\0');
    std::memcpy(h.data(), "VORNSCAN", 8);
    qToLittleEndian<quint32>(2, h.data() + 8);
    qToLittleEndian<quint32>(512, h.data() + 12);
    qToLittleEndian<quint64>(quint64(body.size() / 32), h.data() + 24);
    if (const std::unique_ptr<source_c> source = platform_open_volume(device)) {
        qToLittleEndian<quint64>(source->size(), h.data() + 16);
        const QByteArray fingerprint = scan_file_fingerprint(*source);
        std::memcpy(h.data() + 32, fingerprint.constData(), 32);
    }
    const QByteArray name = device.toUtf8().left(255);
    std::memcpy(h.data() + 64, name.constData(), size_t(name.size()));
    QByteArray file = h + body;
    return file + QCryptographicHash::hash(file, QCryptographicHash::Sha256);
}

std::vector<int64_t> group(raw_recovery_c &e, const std::string &key)
{
    const auto it = e.by_extension.find(key);
    return it == e.by_extension.end() ? std::vector<int64_t>{} : it->second;
}

} // namespace

class test_raw_recovery : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString image_; // 4096 bytes, byte i = i * 7 mod 256
    QByteArray image_bytes_;

    QString path(const QString &name) const { return dir_.filePath(name); }

    // The first record of e is written as expected, and so it is after a save to sav and a load
    // into back.
    void expect_written_and_saved(raw_recovery_c &e, raw_recovery_c &back, const QString &sav, const QByteArray &expected)
    {
        QCOMPARE(e.recover_file(0, sav + QStringLiteral(".out")), 0);
        QCOMPARE(test_read_file(sav + QStringLiteral(".out")), expected);
        QCOMPARE(e.save_results(sav), 0);
        QCOMPARE(back.load_results(sav), image_);
        QCOMPARE(back.recover_file(0, sav + QStringLiteral(".back")), 0);
        QCOMPARE(test_read_file(sav + QStringLiteral(".back")), expected);
    }

    // A scan of a copy of the test image, NAME.img, saved with one record as NAME.sav.
    QString saved_scan(const QString &name)
    {
        const QString image = path(name + QStringLiteral(".img"));
        const QString sav = path(name + QStringLiteral(".sav"));
        // A file the last case damaged is no scan file any more: a save never replaces it.
        QFile::remove(sav);
        if (!test_write_file(image, image_bytes_))
            return {};
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image}));
        raw_recovery_c::on_found(&e, "jpg", 512, 99);
        if (e.save_results(sav) != 0)
            return {};
        return sav;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        image_ = path(QStringLiteral("vol.img"));
        image_bytes_.resize(4096);
        for (int i = 0; i < image_bytes_.size(); ++i)
            image_bytes_[i] = char(i * 7);
        QVERIFY(test_write_file(image_, image_bytes_));
        carve_set_config({});
    }

    void handler_groups_by_extension()
    {
        raw_recovery_c e;
        raw_recovery_c::on_found(&e, "jpg", 0, 10);
        raw_recovery_c::on_found(&e, "doc", 512, 20);
        raw_recovery_c::on_found(&e, "jpg", 1024, 30);
        QCOMPARE(int(e.records.size()), 3);
        QCOMPARE(e.get_found_count(), int64_t(3)); // the page's running count
        QCOMPARE(e.by_extension.size(), size_t(2));
        QCOMPARE(group(e, "jpg"), (std::vector<int64_t>{0, 2}));
        QCOMPARE(group(e, "doc"), (std::vector<int64_t>{1}));
        QCOMPARE(e.records[2].index, int64_t(2));
        QCOMPARE(e.records[2].offset, int64_t(1024));
        const QList<found_row_s> rows = e.found_rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].name, QStringLiteral("00000001.doc"));
        QCOMPARE(rows[1].name, QStringLiteral("00000000.jpg"));
        QCOMPARE(rows[2].path, QStringLiteral("/jpg/00000002.jpg"));
        e.reset();
        QVERIFY(e.records.empty() && e.by_extension.empty());
        QVERIFY(e.by_extension.bucket_count() >= 8);
    }

    // A long extension is stored as 8 characters without terminator; the live key is the whole
    // text, the key after a save and load the stored 8 characters.
    void long_extension()
    {
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image_}));
        raw_recovery_c::on_found(&e, "abcdefghij", 0, 100);
        QCOMPARE(QByteArray(e.records[0].extension, 8), QByteArray("abcdefgh"));
        QCOMPARE(group(e, "abcdefghij").size(), size_t(1));
        const QString sav = path(QStringLiteral("long.sav"));
        QCOMPARE(e.save_results(sav), 0);
        raw_recovery_c loaded;
        QCOMPARE(loaded.load_results(sav), image_);
        QCOMPARE(group(loaded, "abcdefgh").size(), size_t(1));
        QCOMPARE(loaded.found_rows().value(0).name, QStringLiteral("00000000.abcdefgh"));
    }

    void scan_file_sizes_data()
    {
        QTest::addColumn<int>("body");
        QTest::addColumn<int>("records"); // -1: refused
        QTest::newRow("header only") << 0 << -1;
        QTest::newRow("one record and a byte") << 33 << -1;
        QTest::newRow("one record") << 32 << 1;
        QTest::newRow("two records") << 64 << 2;
    }
    void scan_file_sizes()
    {
        QFETCH(int, body);
        QFETCH(int, records);
        QByteArray bytes;
        for (int i = 0; i + 32 <= body; i += 32)
            bytes += record(i / 32, 512 * (i / 32), 100, "png");
        if (body % 32)
            bytes += QByteArray(body % 32, 'z');
        const QByteArray file = scan_file(image_, bytes);
        const QString sav = path(QStringLiteral("sizes.sav"));
        QVERIFY(test_write_file(sav, file));
        raw_recovery_c e;
        raw_recovery_c::on_found(&e, "old", 0, 1);
        const QString device = e.load_results(sav);
        if (records < 0) {
            QVERIFY(device.isEmpty());
            QCOMPARE(int(e.records.size()), 1); // left as it was
        } else {
            QCOMPARE(device, image_);
            QCOMPARE(int(e.records.size()), records);
            QCOMPARE(group(e, "png").size(), size_t(records));
        }
    }

    void save_refusals()
    {
        raw_recovery_c e;
        const QString sav = path(QStringLiteral("empty.sav"));
        QCOMPARE(e.save_results(sav), -1);
        QVERIFY(!QFile::exists(sav));
        raw_recovery_c::on_found(&e, "png", 0, 1);
        QCOMPARE(e.save_results(path(QStringLiteral("no/such/folder.sav"))), -1);
        // Nothing but an earlier scan file is replaced, and none through a link.
        const QString letter = path(QStringLiteral("letter.txt"));
        QVERIFY(test_write_file(letter, "a letter"));
        QCOMPARE(e.save_results(letter), -1);
        QVERIFY(e.last_error().contains("not a scan file"));
        QCOMPARE(test_read_file(letter), QByteArray("a letter"));
        QVERIFY(QFile::link(letter, path(QStringLiteral("link.sav"))));
        QCOMPARE(e.save_results(path(QStringLiteral("link.sav"))), -1);
        QCOMPARE(test_read_file(letter), QByteArray("a letter"));
        QCOMPARE(raw_recovery_c().load_results(path(QStringLiteral("missing.sav"))), QString());
    }

    // A scan file is bound to its source: a file that is none, a damaged one, one of the earlier
    // format and one whose image was replaced under the same name are all refused with a reason,
    // and the records loaded before stay.
    void scan_file_refusals_data()
    {
        QTest::addColumn<QByteArray>("damage"); // what is done to a good file
        QTest::addColumn<QString>("reason");    // a part of the message
        QTest::newRow("random bytes") << QByteArray("random") << "not a scan file";
        QTest::newRow("earlier format") << QByteArray("version1") << "older version";
        QTest::newRow("a byte changed") << QByteArray("flip") << "checksum";
        QTest::newRow("cut short") << QByteArray("cut") << "length";
        QTest::newRow("newer version") << QByteArray("version3") << "format version 3";
        QTest::newRow("image replaced") << QByteArray("replaced") << "no longer the one";
        QTest::newRow("image grown") << QByteArray("grown") << "no longer the one";
    }
    void scan_file_refusals()
    {
        QFETCH(QByteArray, damage);
        QFETCH(QString, reason);
        const QString image = path(QStringLiteral("bound.img"));
        const QString sav = saved_scan(QStringLiteral("bound"));
        QVERIFY(!sav.isEmpty());
        QByteArray file = test_read_file(sav);
        if (damage == "random") {
            file = QByteArray(4096, '\0');
            for (int i = 0; i < file.size(); ++i)
                file[i] = char((i * 2654435761u) >> 13);
        } else if (damage == "version1") {
            file = image.toUtf8().leftJustified(256, '\0') + record(0, 512, 99, "jpg");
        } else if (damage == "flip") {
            file[512 + 8] = char(file[512 + 8] ^ 1);
        } else if (damage == "cut") {
            file.chop(1);
        } else if (damage == "version3") {
            file[8] = 3;
        } else if (damage == "replaced") {
            QByteArray other = image_bytes_;
            other[4000] = char(other[4000] ^ 0xFF);
            QVERIFY(test_write_file(image, other));
        } else if (damage == "grown") {
            QVERIFY(test_write_file(image, image_bytes_ + QByteArray(512, '\0')));
        }
        QVERIFY(test_write_file(sav, file));
        raw_recovery_c back;
        raw_recovery_c::on_found(&back, "old", 0, 1);
        QCOMPARE(back.load_results(sav), QString());
        QVERIFY2(back.last_error().contains(reason), qPrintable(back.last_error()));
        QCOMPARE(int(back.records.size()), 1);
    }

    // A source missing when the file is loaded is checked when it is read: replaced meanwhile,
    // nothing is copied out of it.
    void scan_file_source_checked_on_read()
    {
        const QString image = path(QStringLiteral("later.img"));
        const QString sav = saved_scan(QStringLiteral("later"));
        QVERIFY(!sav.isEmpty());
        QVERIFY(QFile::remove(image));
        raw_recovery_c back;
        QCOMPARE(back.load_results(sav), image);
        QVERIFY(test_write_file(image, QByteArray(4096, 'x')));
        const QString out = path(QStringLiteral("later.jpg"));
        QVERIFY(back.recover_file(0, out) < 0);
        QVERIFY(!QFile::exists(out));
    }

    // The device path survives a save and a load in UTF-8, cut to 255 bytes.
    void header_text_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("ascii") << "/dev/sdb1" << "/dev/sdb1";
        QTest::newRow("utf-8") << QString::fromUtf8("/media/jürgen/Fotos 照片.img") << QString::fromUtf8("/media/jürgen/Fotos 照片.img");
        QTest::newRow("trailing backslash removed") << "/dev/sdc1\\" << "/dev/sdc1";
        QTest::newRow("cut to 255 bytes") << ("/" + QString(300, 'a')) << ("/" + QString(254, 'a'));
        QTest::newRow("cut between characters") << ("/" + QString(199, 'a') + QString(30, QChar(0xE9)))
                                                 << ("/" + QString(199, 'a') + QString(27, QChar(0xE9)));
        QTest::newRow("cut inside a three-byte character") << ("/" + QString(253, 'a') + QString(3, QChar(0x7167)))
                                                           << ("/" + QString(253, 'a'));
    }
    void header_text()
    {
        QFETCH(QString, device);
        QFETCH(QString, loaded);
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), device}));
        scan_file_s file;
        file.source = e.device_path();
        file.records.resize(1);
        file.records[0].offset = 512;
        file.records[0].size = 99;
        const QByteArray bytes = scan_file_encode(file);
        QCOMPARE(bytes.size(), qsizetype(512 + 32 + 32));
        scan_file_s back;
        QString why;
        QCOMPARE(scan_file_decode(bytes, back, &why), 0);
        QCOMPARE(back.source, loaded);
        QCOMPARE(back.records[0].offset, int64_t(512));
        QCOMPARE(back.records[0].size, int64_t(99));
    }

    // Records of a loaded file are checked against the volume named in its header.
    void loaded_records_checked()
    {
        QByteArray body = record(0, 512, 100, "a"); // fine
        body += record(1, 5000, 100, "b");   // starts beyond the 4096-byte volume: dropped
        body += record(2, -512, 100, "c");   // negative offset: dropped
        body += record(3, 512, -5, "d");     // negative size: dropped
        body += record(4, 3072, 5000, "e");  // runs past the end: clipped to 1024
        body += record(99, 0, 10, "f");      // index names no record: not grouped
        body += record(1, 0, 10, "g");       // index names another record: not grouped
        const QString sav = path(QStringLiteral("hostile.sav"));
        QVERIFY(test_write_file(sav, scan_file(image_, body)));
        raw_recovery_c e;
        QCOMPARE(e.load_results(sav), image_);
        QCOMPARE(int(e.records.size()), 7);
        QCOMPARE(group(e, "a").size(), size_t(1));
        for (const char *gone : {"b", "c", "d", "f", "g"})
            QVERIFY2(group(e, gone).empty(), gone);
        QCOMPARE(e.records[4].size, int64_t(1024));
        QCOMPARE(e.found_rows().size(), 2);
        QCOMPARE(e.recover_file(1, path(QStringLiteral("b.out"))), -1);
    }

    void recover_data()
    {
        QTest::addColumn<qlonglong>("offset");
        QTest::addColumn<qlonglong>("size");
        QTest::addColumn<int>("result");
        QTest::addColumn<qlonglong>("from");   // first byte copied
        QTest::addColumn<qlonglong>("copied"); // bytes in the file
        QTest::newRow("on a sector start") << 1536ll << 1000ll << 0 << 1536ll << 1000ll;
        QTest::newRow("inside a sector: copied from its start") << 1000ll << 1000ll << 0 << 512ll << 1000ll;
        QTest::newRow("device ends early: partial file kept") << 3584ll << 1000ll << int(recover_partial) << 3584ll << 512ll;
        QTest::newRow("empty file") << 512ll << 0ll << 0 << 512ll << 0ll;
    }
    void recover()
    {
        QFETCH(qlonglong, offset);
        QFETCH(qlonglong, size);
        QFETCH(int, result);
        QFETCH(qlonglong, from);
        QFETCH(qlonglong, copied);
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image_}));
        raw_recovery_c::on_found(&e, "bin", offset, size);
        const QString out = path(QStringLiteral("out.bin"));
        QCOMPARE(e.recover_file(0, out), result);
        QCOMPARE(test_read_file(out), image_bytes_.mid(from, copied));
    }

    void recover_refusals()
    {
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image_}));
        raw_recovery_c::on_found(&e, "bin", 0, 10);
        QCOMPARE(e.recover_file(1, path(QStringLiteral("x"))), -1);
        QCOMPARE(e.recover_file(0, path(QStringLiteral("no/such/dir/x"))), -1);
        // The low 32 bits are the record number.
        QCOMPARE(e.recover_file(int64_t(1) << 32, path(QStringLiteral("hi.bin"))), 0);
        e.set_volume(test_opened(volume_item_s{QString(), path(QStringLiteral("gone.img"))}));
        QCOMPARE(e.recover_file(0, path(QStringLiteral("y"))), -1);
        QVERIFY(!QFile::exists(path(QStringLiteral("y"))));
    }

    // The device is opened once for all the files of a recovery: the second file is still
    // copied after the image has been removed.
    void device_opened_once()
    {
        const QString img = path(QStringLiteral("once.img"));
        QVERIFY(test_write_file(img, image_bytes_));
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), img}));
        raw_recovery_c::on_found(&e, "bin", 512, 100);
        raw_recovery_c::on_found(&e, "bin", 2048, 300);
        QCOMPARE(e.recover_file(0, path(QStringLiteral("once0.bin"))), 0);
        QVERIFY(QFile::remove(img));
        QCOMPARE(e.recover_file(1, path(QStringLiteral("once1.bin"))), 0);
        QCOMPARE(test_read_file(path(QStringLiteral("once1.bin"))), image_bytes_.mid(2048, 300));
        // A new volume is opened afresh.
        e.set_volume(test_opened(volume_item_s{QString(), img}));
        QCOMPARE(e.recover_file(1, path(QStringLiteral("once2.bin"))), -1);
    }

    // Records known not to be whole: flagged by the scan, shown as partial rows, and kept
    // beside the scan file (whose records stay 32 bytes each).
    void partial_records()
    {
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image_}));
        raw_recovery_c::on_found(&e, "jpg", 0, 10);
        raw_recovery_c::on_found(&e, "jpg", 512, 10);
        raw_recovery_c::on_partial(&e);
        const auto conditions = [](raw_recovery_c &engine) {
            QList<int> out;
            for (const found_row_s &row : engine.found_rows())
                out.append(int(row.condition));
            return out;
        };
        QCOMPARE(conditions(e), (QList<int>{condition_ok, condition_partial}));

        const QString sav = path(QStringLiteral("partial.sav")), side = sav + QStringLiteral(".partial");
        QCOMPARE(e.save_results(sav), 0);
        QCOMPARE(QFileInfo(sav).size(), qint64(512 + 2 * 32 + 32));
        QVERIFY(QFile::exists(side));
        raw_recovery_c back;
        QCOMPARE(back.load_results(sav), image_);
        QCOMPARE(conditions(back), (QList<int>{condition_ok, condition_partial}));

        // Damaged lines of the list are ignored.
        QVERIFY(test_write_file(side, "x\n99\n-1\n0\n\n"));
        QCOMPARE(back.load_results(sav), image_);
        QCOMPARE(conditions(back), (QList<int>{condition_partial, condition_ok}));

        // With nothing partial no list stays behind, and a load without one flags nothing.
        e.partial.assign(e.records.size(), false);
        QCOMPARE(e.save_results(sav), 0);
        QVERIFY(!QFile::exists(side));
        QCOMPARE(back.load_results(sav), image_);
        QCOMPARE(conditions(back), (QList<int>{condition_ok, condition_ok}));
    }

    // A file in two fragments is written as its two pieces, here and after a save and load.
    void two_fragments()
    {
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image_}));
        raw_recovery_c::on_found(&e, "jpg", 512, 1000); // 600 bytes at 512, 400 bytes at 2048
        raw_recovery_c::on_gap(&e, 600, 1536);
        const QByteArray expected = image_bytes_.mid(512, 600) + image_bytes_.mid(2048, 400);
        const QString sav = path(QStringLiteral("two.sav"));
        raw_recovery_c back;
        expect_written_and_saved(e, back, sav, expected);
        if (QTest::currentTestFailed())
            return;

        // Gaps that do not fit the record are dropped: it is copied in one piece. So are jumps
        // that do not go back, or go back before the source's start.
        for (const char *line : {"0 gap 0 100\n", "0 gap 700 600\n", "0 gap 1000 2000\n", "0 gap x y\n", "5 gap 1 2\n",
                                 "0 jump 600 700\n", "0 jump 600 -513\n"}) {
            QVERIFY(test_write_file(sav + QStringLiteral(".partial"), line));
            QCOMPARE(back.load_results(sav), image_);
            QVERIFY2(back.gaps.empty(), line);
        }
    }

    // A file whose pieces lie out of order (a file system put its later data before its start,
    // even before the start of the source's first piece) is written in file order, here and
    // after a save and load.
    void pieces_out_of_order()
    {
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), image_}));
        // 300 bytes at 2048, 200 at 512, 100 at 3072, 50 at 0
        raw_recovery_c::on_found(&e, "jpg", 2048, 650);
        for (const auto &[from, to] : {std::pair{300, -1536}, std::pair{-1336, 1024}, std::pair{1124, -2048}})
            raw_recovery_c::on_gap(&e, from, to);
        const QByteArray expected =
            image_bytes_.mid(2048, 300) + image_bytes_.mid(512, 200) + image_bytes_.mid(3072, 100) + image_bytes_.mid(0, 50);
        raw_recovery_c back;
        expect_written_and_saved(e, back, path(QStringLiteral("out-of-order.sav")), expected);
    }

    // A whole deep scan of an image file through the engine, its thread and the factory.
    void scan_image()
    {
        const QByteArray pdf = build_pdf(true), rtf = build_rtf(), ole = build_ole(u"Workbook", 5000);
        const QByteArray disk = random_bytes(8192, 1) + pdf + QByteArray((-pdf.size()) & 511, 'x') +
                                random_bytes(4096, 2) + rtf + QByteArray((-rtf.size()) & 511, 'y') + ole +
                                random_bytes(10000, 3);
        const QString img = path(QStringLiteral("scan.img"));
        QVERIFY(test_write_file(img, disk));
        std::unique_ptr<recovery_base_c> engine = make_engine(engine_deep);
        auto *e = dynamic_cast<raw_recovery_c *>(engine.get());
        QVERIFY(e);
        e->set_volume(test_opened(volume_item_s{img, img}));
        e->start();
        QVERIFY(e->wait(60000));
        QCOMPARE(e->get_progress(), 1.0);
        QCOMPARE(e->get_stop(), 0);
        QCOMPARE(e->get_found_count(), 3);
        QCOMPARE(int(e->records.size()), 3);
        const QList<found_row_s> rows = e->found_rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].extension, QStringLiteral("pdf"));
        QCOMPARE(rows[1].extension, QStringLiteral("rtf"));
        QCOMPARE(rows[2].name, QStringLiteral("00000002.xls"));
        const QString out = path(QStringLiteral("00000001.rtf"));
        QCOMPARE(e->recover_file(1, out), 0);
        QCOMPARE(test_read_file(out), rtf);

        // Saved and loaded back, the same rows.
        const QString sav = path(QStringLiteral("scan.sav"));
        QCOMPARE(e->save_results(sav), 0);
        raw_recovery_c back;
        QCOMPARE(back.load_results(sav), img);
        QCOMPARE(back.found_rows().size(), 3);
        QCOMPARE(back.found_rows()[2].size, uint64_t(ole.size()));
    }

    // Pause holds the scan; stop ends it even while paused.
    void pause_then_stop()
    {
        const QString img = path(QStringLiteral("big.img"));
        QVERIFY(test_make_sparse_file(img, 512ll * 1024 * 1024));
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{img, img}));
        e.start();
        QTest::qWait(20);
        e.set_pause(1);
        QTest::qWait(300);
        const double held = e.get_progress();
        QTest::qWait(300);
        if (e.isRunning())
            QCOMPARE(e.get_progress(), held);
        e.set_stop(stop_user);
        QVERIFY(e.wait(10000));
        QCOMPARE(e.get_stop(), int(stop_user));
    }
};

QTEST_GUILESS_MAIN(test_raw_recovery)
#include "test_raw_recovery.moc"
