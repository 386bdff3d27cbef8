// Each format, embedded at a sector boundary between old data, is carved exactly: one file, at
// its offset, of its size, with its extension. Damaged copies never bring the scan down.

#include "engines/carve/carve_config.h"
#include "engines/carve/carve_text.h"
#include "engines/carve/sc_api.h"
#include "platform/source.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <random>

class test_carve_formats : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QHash<QString, fixture_s> fixtures_;

    const fixture_s &fixture(const QString &kind)
    {
        auto it = fixtures_.find(kind);
        if (it == fixtures_.end())
            it = fixtures_.insert(kind, make_fixture(kind, dir_.path()));
        return it.value();
    }

    static QByteArray slack(const fixture_s &f) { return f.text ? QByteArray((-f.bytes.size()) & 511, '\0') : QByteArray(); }

    static void add_kind_rows()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("extension");
        for (const auto &[kind, ext] : fixture_kinds())
            QTest::newRow(qPrintable(kind)) << kind << ext;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        carve_set_config({});
    }

    void carved_exactly_data() { add_kind_rows(); }
    void carved_exactly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, extension);
        const fixture_s &f = fixture(kind);
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        const qsizetype offset = 512 * 37;
        const QByteArray image = random_bytes(offset, 1) + f.bytes + slack(f) + random_bytes(64 * 1024 + 77, 2);
        const QList<carved_s> found = carve_memory(image);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].extension, extension.toLatin1());
        QCOMPARE(found[0].offset, int64_t(offset));
        QCOMPARE(found[0].size, int64_t(f.bytes.size()));
    }

    // Several files back to back, the second straddling the scanner's 8 MiB block boundary so
    // that its walk reads through the source rather than the block in memory.
    void across_block_boundary_data() { add_kind_rows(); }
    void across_block_boundary()
    {
        QFETCH(QString, kind);
        const fixture_s &f = fixture(kind);
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        const qsizetype boundary = 8 * 1024 * 1024;
        const qsizetype second = boundary - (f.bytes.size() / 2 + 511) / 512 * 512;
        static const QByteArray old_data = random_bytes(9 * 1024 * 1024, 3);
        QByteArray image = old_data.left(second + f.bytes.size() + 4096);
        image.replace(0, f.bytes.size() + slack(f).size(), f.bytes + slack(f));
        image.replace(second, f.bytes.size() + slack(f).size(), f.bytes + slack(f));
        const QList<carved_s> found = carve_memory(image);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[1].offset, int64_t(second));
        QCOMPARE(found[1].size, int64_t(f.bytes.size()));
    }

    // Cut short or with bytes overwritten, a file must never crash or hang the scan, and what is
    // reported stays inside the image.
    void damaged_data() { add_kind_rows(); }
    void damaged()
    {
        QFETCH(QString, kind);
        const fixture_s &f = fixture(kind);
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        std::mt19937 gen(uint32_t(qHash(kind)));
        for (int round = 0; round < 40; ++round) {
            QByteArray copy = f.bytes;
            if (round % 2 == 0) {
                copy.truncate(qsizetype(gen() % uint32_t(copy.size())));
            } else {
                // Overwrite a few bytes, mostly in the headers where the lengths are.
                for (int k = 0; k < 4; ++k) {
                    const qsizetype at = qsizetype(gen() % uint32_t(std::min<qsizetype>(copy.size(), 600)));
                    copy[at] = char(k % 2 ? 0xFF : gen());
                }
            }
            const QByteArray image = copy + random_bytes(2048, uint32_t(round));
            for (const carved_s &c : carve_memory(image)) {
                QVERIFY(c.offset >= 0 && c.size > 0);
                QVERIFY(c.offset + c.size <= image.size());
            }
        }
    }

    // A file cut short and followed by other data is never reported as a whole file: where
    // the structure proves the end (checksums, trailing sizes, end records, track ends), the
    // cut shows and the file is reported partial or not at all.
    void truncated_not_whole_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"png", "zip", "bz2", "tar", "cab", "flv", "wmv", "wma", "midi", "xcf",
                                 "vmdk stream-optimized", "vhd dynamic"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void truncated_not_whole()
    {
        QFETCH(QString, kind);
        const fixture_s &f = fixture(kind);
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        const qsizetype offset = 512 * 9;
        for (const int percent : {35, 70, 95}) {
            const qsizetype cut = std::max<qsizetype>(512, f.bytes.size() * percent / 100 / 512 * 512);
            const QByteArray image = random_bytes(offset, 11) + f.bytes.left(cut) +
                                     random_bytes(f.bytes.size() * 2 + 4096, uint32_t(percent));
            for (const carved_s &c : carve_memory(image)) {
                if (c.offset != offset)
                    continue;
                QVERIFY2(c.partial || c.size <= cut,
                         qPrintable(QStringLiteral("cut at %1%: %2 bytes reported whole").arg(percent).arg(c.size)));
            }
        }
    }

    // The head of a text names its kind only on clear evidence; prose and the middle of a file
    // name none.
    void text_kind_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("kind");
        const QByteArray mail = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Figures\n"
                                "Date: Sun, 13 Sep 2020 12:26:40 -0000\nMessage-ID: <1@example.org>\n\nHello\n";
        QTest::newRow("eml") << mail << QByteArray("eml");
        QTest::newRow("mbox") << "From ann@example.org Sun Sep 13 12:26:40 2020\n" + mail << QByteArray("mbox");
        QTest::newRow("headers without their blank line") << mail.left(mail.indexOf("\n\n") + 1) << QByteArray();
        QTest::newRow("log, ISO dates") << QByteArray("2024-05-01 10:00:00 start\n2024-05-01 10:00:01 a\n"
                                                       "  detail\n2024-05-01 10:00:02 b\n") << QByteArray("log");
        QTest::newRow("log, syslog") << QByteArray("May  1 10:00:00 host a\nMay  1 10:00:01 host b\n"
                                                    "May  1 10:00:02 host c\n") << QByteArray("log");
        QTest::newRow("csv, short rows") << QByteArray("name,size,kind\na,1,x\nb,2\nc,3,z\n") << QByteArray("csv");
        QTest::newRow("csv, numbers in the header") << QByteArray("1,2,3\n4,5,6\n7,8,9\n1,2,3\n") << QByteArray();
        QTest::newRow("csv, a row with more fields") << QByteArray("a,b,c\n1,2,3\n1,2,3,4\n1,2,3\n") << QByteArray();
        QTest::newRow("c") << QByteArray("/* x */\n#include <stdio.h>\nint main(void)\n{\n}\n") << QByteArray("c");
        QTest::newRow("h") << QByteArray("#ifndef X_H\n#define X_H\nstruct a {\n};\n#endif\n") << QByteArray("h");
        QTest::newRow("hpp") << QByteArray("#pragma once\nnamespace a {\nint f();\n}\n") << QByteArray("hpp");
        QTest::newRow("cpp") << QByteArray("#include <vector>\nusing namespace std;\nint f() {}\n") << QByteArray("cpp");
        QTest::newRow("java") << QByteArray("package org.example;\n\nimport java.util.List;\npublic class A {\n}\n") << QByteArray("java");
        QTest::newRow("go") << QByteArray("package main\n\nimport \"fmt\"\n\nfunc main() {\n}\n") << QByteArray("go");
        QTest::newRow("python") << QByteArray("\"\"\"Tools.\"\"\"\n\nimport os\nfrom sys import argv\n") << QByteArray("py");
        QTest::newRow("perl module") << QByteArray("package Foo::Bar;\nuse strict;\nuse warnings;\n") << QByteArray("pm");
        QTest::newRow("prose") << QByteArray("It was a dark night.\nThe wind blew, and blew.\nNothing else.\n") << QByteArray();
        QTest::newRow("comment without code") << QByteArray("/* notes */\nfirst\nsecond\nthird\n") << QByteArray();
    }
    void text_kind()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, kind);
        const char *got = carve_text_kind(head.constData(), size_t(head.size()));
        QCOMPARE(QByteArray(got ? got : ""), kind);
    }

    // Inside a long text, sectors that begin with a line that could start a file are part of
    // it: one file, not one per such sector.
    void text_inside_text_is_one_file()
    {
        QByteArray c = "#include <stdio.h>\n";
        while (c.size() < 512 * 6)
            c += "/* line */ int x;\n";
        c.truncate(512 * 3);
        c += "#include <stdlib.h>\n";
        while (c.size() < 512 * 6)
            c += "// another line of the same file\n";
        const QByteArray image = QByteArray(512 * 4, '\0') + c + QByteArray(512 + ((-c.size()) & 511), '\0');
        const QList<carved_s> found = carve_memory(image);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].extension, QByteArray("c"));
        QCOMPARE(found[0].size, int64_t(c.size()));
    }

    // A picture stored in an archive whose central directory checks out lies in data the
    // archive has proven its own: both are carved, the archive whole and not cut short.
    void stored_picture_carved_with_archive()
    {
        const fixture_s &jpg = fixture(QStringLiteral("jpg"));
        if (jpg.bytes.isEmpty())
            QSKIP(qPrintable(jpg.skip));
        QTemporaryDir zdir;
        test_write_file(zdir.filePath(QStringLiteral("in.jpg")), jpg.bytes);
        const QString out = zdir.filePath(QStringLiteral("a.zip"));
        // Entry "pad" (955 bytes), then the local header of "in.jpg" (with python's extra field): the
        // picture starts at byte 1024.
        const QString script = QStringLiteral(
            "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
            "z.writestr('pad',b'a'*955,zipfile.ZIP_STORED)\n"
            "z.write(sys.argv[2],'in.jpg',zipfile.ZIP_STORED)\nz.close()\n");
        QCOMPARE(test_run_tool(QStringLiteral("python3"), {QStringLiteral("-c"), script, out,
                               zdir.filePath(QStringLiteral("in.jpg"))}), 0);
        const QByteArray zip = test_read_file(out);
        QCOMPARE(zip.mid(1024, jpg.bytes.size()), jpg.bytes);
        const QList<carved_s> found = carve_memory(zip + random_bytes(4096, 8));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].extension, QByteArray("zip"));
        QCOMPARE(found[0].size, int64_t(zip.size()));
        QVERIFY(!found[0].partial);
        QCOMPARE(found[1].extension, QByteArray("jpg"));
        QCOMPARE(found[1].offset, int64_t(1024));
        QCOMPARE(found[1].size, int64_t(jpg.bytes.size()));
    }

    // A disk image whose tables prove its extent keeps its size when a picture lies inside it,
    // and the picture is carved as well.
    void disk_image_holding_picture_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("qcow2") << "qcow2" << QStringList{"qemu-img", "convert", "-f", "raw", "-O", "qcow2", "IN", "OUT"};
        QTest::newRow("vhd") << "vhd" << QStringList{"qemu-img", "convert", "-f", "raw", "-O", "vpc", "IN", "OUT"};
        QTest::newRow("iso") << "iso" << QStringList{"genisoimage", "-quiet", "-o", "OUT", "DIR"};
    }
    void disk_image_holding_picture()
    {
        QFETCH(QString, ext);
        QFETCH(QStringList, args);
        const fixture_s &png = fixture(QStringLiteral("png"));
        if (png.bytes.isEmpty())
            QSKIP(qPrintable(png.skip));
        if (!test_have_tool(args[0]))
            QSKIP(qPrintable(args[0] + QStringLiteral(" is not installed")));
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath(QStringLiteral("d")));
        const QString in = tmp.filePath(QStringLiteral("d/a.png")), out = tmp.filePath(QStringLiteral("out.") + ext);
        test_write_file(in, png.bytes + QByteArray(4096, '\0'));
        QStringList list = args.mid(1);
        list.replaceInStrings(QStringLiteral("IN"), in);
        list.replaceInStrings(QStringLiteral("OUT"), out);
        list.replaceInStrings(QStringLiteral("DIR"), tmp.filePath(QStringLiteral("d")));
        QCOMPARE(test_run_tool(args[0], list), 0);
        const QByteArray image = test_read_file(out);
        const QList<carved_s> found = carve_memory(image + random_bytes(8192, 12));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].extension, ext.toLatin1());
        QCOMPARE(found[0].size, int64_t(image.size()));
        QVERIFY(!found[0].partial);
        QCOMPARE(found[1].extension, QByteArray("png"));
        QCOMPARE(found[1].size, int64_t(png.bytes.size()));
    }

    // An APE tag behind the last MP3 frame belongs to the file when it is whole; one cut short
    // by the end of the image is left out instead of being counted past that end.
    void mp3_ape_tag_data()
    {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<int>("counted");
        const auto ape = [](uint32_t size, uint32_t flags) {
            QByteArray b("APETAGEX");
            b += QByteArray(24, '\0');
            for (int i = 0; i < 4; ++i) {
                b[12 + i] = char(size >> (8 * i));
                b[20 + i] = char(flags >> (8 * i));
            }
            return b;
        };
        // Flags: bit 31, the tag has a header; bit 29, this is that header.
        const QByteArray header = ape(32, 0xA0000000u), footer = ape(32, 0x80000000u), lone = ape(32, 0);
        QTest::newRow("header and footer") << header + footer << 64;
        QTest::newRow("footer alone") << lone << 32;
        QTest::newRow("header cut short") << header.left(28) << 0;
        QTest::newRow("footer alone cut short") << lone.left(28) << 0;
        QTest::newRow("size beyond the end") << ape(4096, 0) + QByteArray(100, 'x') << 0;
    }
    void mp3_ape_tag()
    {
        QFETCH(QByteArray, tag);
        QFETCH(int, counted);
        const fixture_s &mp3 = fixture(QStringLiteral("mp3"));
        if (mp3.bytes.isEmpty())
            QSKIP(qPrintable(mp3.skip));
        const QList<carved_s> found = carve_memory(mp3.bytes + tag);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].size, int64_t(mp3.bytes.size() + counted));
    }

    // Headers are tested at sector starts only: a file that starts elsewhere is not found.
    void sector_aligned_only()
    {
        const QByteArray png = build_pdf(false);
        const QByteArray image = random_bytes(1000, 4) + png + random_bytes(3000, 5);
        QCOMPARE(carve_memory(image).size(), 0);
    }

    // Blocks are checked on several threads at once: the same files, in disk order, whether one
    // thread checks them or many, with files lying across the blocks' boundaries.
    void threads_agree()
    {
        QByteArray image = random_bytes(3 * 8 * 1024 * 1024 + 12345, 21);
        qsizetype at = 512 * 3;
        int placed = 0;
        for (int round = 0; round < 60 && at < image.size() - 2 * 1024 * 1024; ++round) {
            for (const auto &[kind, ext] : fixture_kinds()) {
                const fixture_s &f = fixture(kind);
                if (f.bytes.isEmpty() || f.text || at + f.bytes.size() >= image.size())
                    continue;
                image.replace(at, f.bytes.size(), f.bytes);
                ++placed;
                // Sometimes back to back, sometimes with old data between.
                at += (f.bytes.size() + 511) / 512 * 512 + 512 * qsizetype((placed * 7) % 5);
            }
        }
        const auto text = [](const QList<carved_s> &list) {
            QStringList out;
            for (const carved_s &c : list)
                out << QStringLiteral("%1@%2+%3%4 gap %5-%6").arg(QString::fromLatin1(c.extension)).arg(c.offset)
                           .arg(c.size).arg(c.partial ? "P" : "").arg(c.gap_from).arg(c.gap_to);
            return out;
        };
        const QStringList one = text(carve_memory(image, 1));
        QVERIFY(one.size() >= placed / 2);
        QCOMPARE(text(carve_memory(image, 4)), one);
    }

    void stop_and_progress()
    {
        const QByteArray image = random_bytes(20 * 1024 * 1024, 6);
        memory_source_c source(image);
        sc_scan_params params;
        sc_scan_source(&params, source);
        QCOMPARE(params.progress.load(), 1.0);

        sc_scan_params stopped;
        stopped.stop.store(3);
        sc_scan_source(&stopped, source);
        QVERIFY(stopped.progress.load() < 1.0);
    }
};

QTEST_GUILESS_MAIN(test_carve_formats)
#include "test_carve_formats.moc"
