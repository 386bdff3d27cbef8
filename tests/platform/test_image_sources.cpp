// Reading through the image formats: split raw images joined from their pieces, containers
// giving the same bytes as the raw image, and which sources may be written as raw.

#include "platform/bad_sectors.h"
#include "platform/drives.h"
#include "platform/image_source.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((quint32(i) * 2654435761u) >> 11);
    return out;
}

// Reads at a spread of offsets and lengths (piece edges, the end, past the end) and compares
// with the expected bytes; the first difference, or empty.
QString compare_reads(const source_c &src, const QByteArray &want)
{
    if (src.size() != uint64_t(want.size()))
        return QStringLiteral("size %1, expected %2").arg(src.size()).arg(want.size());
    const qint64 n = want.size();
    const qint64 spots[] = {0, 1, 511, 512, 4095, 65536, 100000, 199999, 200000, 300001, n / 2, n - 513, n - 1, n, n + 7};
    for (qint64 at : spots)
        for (qint64 len : {1, 512, 70000, 250000}) {
            QByteArray got(len, 'x');
            const int64_t r = src.read_at(uint64_t(at), got.data(), size_t(len));
            const qint64 expect = qBound<qint64>(0, n - at, len);
            if (r != expect || got.left(expect) != want.mid(at, expect))
                return QStringLiteral("read of %1 at %2 gave %3").arg(len).arg(at).arg(r);
        }
    return {};
}

} // namespace

class test_image_sources : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString path(const QString &name) const { return tmp.filePath(name); }

private Q_SLOTS:
    void split_pieces_data()
    {
        QTest::addColumn<QStringList>("files");  // created, in this order
        QTest::addColumn<QString>("first");      // the name opened
        QTest::addColumn<int>("pieces");         // pieces found (0: not a split image)
        QTest::newRow("digits") << QStringList{"a.001", "a.002", "a.003"} << "a.001" << 3;
        QTest::newRow("digits stop at a gap") << QStringList{"b.001", "b.002", "b.004"} << "b.001" << 2;
        QTest::newRow("letters") << QStringList{"c.aa", "c.ab", "c.ac"} << "c.aa" << 3;
        QTest::newRow("wide digits") << QStringList{"d.0001", "d.0002"} << "d.0001" << 2;
        QTest::newRow("only the first") << QStringList{"e.001"} << "e.001" << 1;
        QTest::newRow("not the first piece") << QStringList{"f.001", "f.002"} << "f.002" << 0;
        QTest::newRow("too short a number") << QStringList{"g.1", "g.2"} << "g.1" << 0;
        QTest::newRow("other name") << QStringList{"h.img"} << "h.img" << 0;
        QTest::newRow("digits from zero") << QStringList{"i.000", "i.001", "i.002"} << "i.000" << 3;
        QTest::newRow("named by piece 001 of a set from 000") << QStringList{"j.000", "j.001"} << "j.001" << 2;
        QTest::newRow("only piece zero") << QStringList{"k.000"} << "k.000" << 1;
    }
    void split_pieces()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, first);
        QFETCH(int, pieces);
        for (const QString &f : files)
            QVERIFY(test_write_file(path(f), "x"));
        const QStringList found = platform_split_pieces(path(first));
        QCOMPARE(found.size(), pieces);
        for (int i = 0; i < found.size(); ++i)
            QCOMPARE(found[i], path(files[i]));
        QCOMPARE(platform_image_format(path(first)) == image_format_e::split, pieces > 1);
    }

    // Pieces of unequal sizes, one of them empty, read as one medium.
    void split_reads()
    {
        const QByteArray whole = pattern(600000);
        const qint64 cuts[] = {0, 200000, 200000, 300001, 600000}; // the third piece is empty
        for (int i = 0; i + 1 < int(std::size(cuts)); ++i)
            QVERIFY(test_write_file(path(QStringLiteral("s.%1").arg(i + 1, 3, 10, QLatin1Char('0'))),
                                    whole.mid(cuts[i], cuts[i + 1] - cuts[i])));
        const auto src = platform_open_source(path(QStringLiteral("s.001")));
        QVERIFY(src);
        QCOMPARE(compare_reads(*src, whole), QString());
        // A window of the joined medium, as a partition inside it is opened.
        const auto part = platform_open_source(path(QStringLiteral("s.001")), 150000, 200000);
        QVERIFY(part);
        QCOMPARE(compare_reads(*part, whole.mid(150000, 200000)), QString());
        QVERIFY(!source_is_raw_writable(path(QStringLiteral("s.001"))));
    }

    void containers_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args"); // IN: the raw image, OUT: the copy without extension
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("format");
        for (const char *f : {"qcow2", "vmdk", "vhdx"})
            QTest::addRow("%s", f) << "qemu-img" << QStringList{"convert", "-f", "raw", "-O", f, "IN", "OUT." + QString::fromLatin1(f)}
                                   << QString::fromLatin1(f)
                                   << int(f[1] == 'c' ? image_format_e::qcow : f[1] == 'm' ? image_format_e::vmdk : image_format_e::vhdi);
        QTest::newRow("qcow2 compressed") << "qemu-img" << QStringList{"convert", "-c", "-f", "raw", "-O", "qcow2", "IN", "OUT.qcow2"}
                                          << "qcow2" << int(image_format_e::qcow);
        QTest::newRow("vhd") << "qemu-img" << QStringList{"convert", "-f", "raw", "-O", "vpc", "-o", "force_size=on", "IN", "OUT.vhd"}
                             << "vhd" << int(image_format_e::vhdi);
        QTest::newRow("E01 in segments") << "ewfacquire" << QStringList{"-u", "-q", "-c", "none", "-S", "1MiB", "-t", "OUT", "IN"}
                                         << "E01" << int(image_format_e::ewf);
    }
    // Same bytes as the raw image, never taken for raw, and a damaged copy is refused.
    void containers()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(QString, suffix);
        QFETCH(int, format);
        if (!test_have_tool(tool))
            QSKIP("tool not installed");
        const QByteArray whole = pattern(3 << 20);
        const QString raw = path(QStringLiteral("raw.bin"));
        QVERIFY(test_write_file(raw, whole));
        const QString out = path(QStringLiteral("copy-") + suffix);
        for (QString &a : args)
            a = a == QLatin1String("IN") ? raw : a.replace(QLatin1String("OUT"), out);
        QCOMPARE(test_run_tool(tool, args), 0);
        const QString copy = out + QLatin1Char('.') + suffix;
        QCOMPARE(int(platform_image_format(copy)), format);
        const auto src = platform_open_source(copy);
        QVERIFY(src);
        QCOMPARE(compare_reads(*src, whole), QString());
        QVERIFY(!source_is_raw_writable(copy));
        QVERIFY(source_is_raw_writable(raw));

        // Cut short, the container no longer opens and is no drive.
        const QString cut = path(QStringLiteral("cut-") + suffix + QLatin1Char('.') + suffix);
        QVERIFY(test_write_file(cut, test_read_file(copy).left(4096)));
        QString why;
        if (platform_image_format(cut) != image_format_e::raw) {
            QVERIFY(!platform_open_source(cut));
            QCOMPARE(platform_add_image(cut, &why), -1);
            QVERIFY(why.contains(QLatin1String("image")));
        }
    }

    // A QCOW2 file whose header names a guest size its tables cannot map (or none) is damaged:
    // refused when it is opened, so that the caller says so instead of listing nothing.
    void damaged_qcow_header_refused_data()
    {
        QTest::addColumn<QByteArray>("size_field"); // the 8 bytes at offset 24
        QTest::newRow("all ones") << QByteArray(8, '\xff');
        QTest::newRow("zero") << QByteArray(8, '\0');
        QTest::newRow("past its table") << QByteArray::fromHex("0000010000000000"); // 1 TiB, one L1 entry
    }
    void damaged_qcow_header_refused()
    {
        QFETCH(QByteArray, size_field);
        VORN_REQUIRE_TOOL("qemu-img");
        const QString image = path(QStringLiteral("d.qcow2"));
        QFile::remove(image);
        QCOMPARE(test_run_tool(QStringLiteral("qemu-img"), {"create", "-f", "qcow2", image, "16M"}), 0);
        QVERIFY(platform_open_source(image)); // whole, it opens
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(24));
        QCOMPARE(f.write(size_field), qint64(8));
        f.close();
        QCOMPARE(int(platform_image_format(image)), int(image_format_e::qcow));
        QVERIFY(!platform_open_source(image));
        QString reason;
        QCOMPARE(platform_add_image(image, &reason), -1);
        QVERIFY2(reason.contains(QStringLiteral("QCOW")), qPrintable(reason));
    }

    // A QCOW2 or sparse VMDK whose tables name a cluster or grain past the end of the file (cut
    // short after its tables): that piece is never handed to its library; it reads as an
    // unreadable area, recorded like a drive's bad sectors, and the rest reads as it was.
    void cut_after_tables_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("kind");
        QTest::newRow("qcow2") << "qcow2" << int(image_format_e::qcow);
        QTest::newRow("vmdk") << "vmdk" << int(image_format_e::vmdk);
    }
    void cut_after_tables()
    {
        QFETCH(QString, format);
        QFETCH(int, kind);
        VORN_REQUIRE_TOOL("qemu-img");
        bad_sectors_clear();
        const QString raw = path(QStringLiteral("q.bin")), copy = path(QStringLiteral("q.") + format);
        const QByteArray whole = pattern(1 << 20);
        QVERIFY(test_write_file(raw, whole));
        QCOMPARE(test_run_tool(QStringLiteral("qemu-img"), {"convert", "-f", "raw", "-O", format, raw, copy}), 0);
        QVERIFY(platform_open_source(copy));
        QVERIFY(QFile::resize(copy, QFileInfo(copy).size() - 65536));
        QCOMPARE(int(platform_image_format(copy)), kind);
        const auto src = platform_open_source(copy);
        QVERIFY(src);
        QByteArray got(whole.size(), 'x');
        QCOMPARE(src->read_at(0, got.data(), size_t(got.size())), int64_t(got.size()));
        const QList<byte_range_s> lost = bad_sectors_of(copy);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.first().length, uint64_t(65536));
        QByteArray want = whole;
        want.replace(qsizetype(lost.first().offset), 65536, QByteArray(65536, '\0'));
        QVERIFY(got == want);
    }
};

QTEST_GUILESS_MAIN(test_image_sources)
#include "test_image_sources.moc"
