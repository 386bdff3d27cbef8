// Files laid back to back and files cut into fragments: a strong header inside another
// candidate's claimed extent is never lost. Where the earlier candidate's structure proves the
// extent its own, both are carved; where it does not, the earlier one ends at the inner header
// and is flagged partial. Candidates whose checks fail are flagged partial too.

#include "engines/carve/carve_config.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray pad_to_sector(const QByteArray &b) { return b + QByteArray((-b.size()) & 511, '\0'); }

QByteArray be32_bytes(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// ftyp, moov, then an mdat whose header claims claimed bytes of which only body follows.
QByteArray mp4_head(int64_t claimed, const QByteArray &body)
{
    const QByteArray ftyp = iso_box("ftyp", QByteArray("isom") + be32_bytes(0x200) + QByteArray("isomiso2mp41"));
    const QByteArray moov = iso_box("moov", iso_box("mvhd", QByteArray(100, 1)));
    return ftyp + moov + be32_bytes(uint32_t(claimed)) + QByteArray("mdat") + body;
}

// A shell script of n sectors less 100 bytes, and the zeros behind it.
QByteArray text_sectors(int n)
{
    QByteArray t;
    while (t.size() < 512 * n)
        t += "#!/bin/sh\necho \"a shell script lies between the two pieces\"\n";
    return t.left(512 * n - 100) + QByteArray(100, '\0');
}

// The first sector end in a JPEG's entropy-coded data that falls between an FF and its stuffed
// 00, or 0.
int split_at(const QByteArray &jpg)
{
    const int data = int(jpg.indexOf("\xFF\xDA"));
    for (int at = (data + 1023) / 512 * 512; data > 0 && at + 512 < jpg.size(); at += 512)
        if (uint8_t(jpg[at - 1]) == 0xFF && jpg[at] == 0)
            return at;
    return 0;
}

// The JPEG with a comment segment after SOI that moves a stuffed FF 00 of its data across a
// sector end, at least eight sectors in.
QByteArray with_stuffing_at_sector_end(const QByteArray &jpg)
{
    for (int ff = int(jpg.indexOf("\xFF\x00", 8 * 512)); ff > 0; ff = int(jpg.indexOf("\xFF\x00", ff + 1))) {
        const int shift = (512 - (ff + 1) % 512) % 512;
        if (shift < 4 || ff + 1 + shift + 512 > jpg.size())
            continue;
        const int n = shift - 4;
        QByteArray com("\xFF\xFE");
        com += char((n + 2) >> 8);
        com += char((n + 2) & 0xFF);
        com += QByteArray(n, 'c');
        return jpg.left(2) + com + jpg.mid(2);
    }
    return jpg;
}

QString describe(const QList<carved_s> &list)
{
    QString s;
    for (const carved_s &c : list)
        s += QStringLiteral("%1@%2+%3%4%5 ")
                 .arg(QString::fromLatin1(c.extension))
                 .arg(c.offset)
                 .arg(c.size)
                 .arg(c.partial ? "P" : "")
                 .arg(c.gap_to ? QStringLiteral(" gap %1-%2").arg(c.gap_from).arg(c.gap_to) : QString());
    return s;
}

} // namespace

class test_carve_overlap : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QByteArray jpg_, png_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        carve_set_config({});
        const fixture_s jpg = make_picture(dir_.path(), QStringLiteral("plasma:fractal"), QStringLiteral("big.jpg"),
                                           QStringLiteral("320x240"), {QStringLiteral("-seed"), QStringLiteral("5")});
        const fixture_s png = make_picture(dir_.path(), QStringLiteral("gradient:red-blue"), QStringLiteral("a.png"),
                                           QStringLiteral("60x40"));
        if (jpg.bytes.isEmpty() || png.bytes.isEmpty())
            QSKIP(qPrintable(jpg.skip + png.skip));
        jpg_ = jpg.bytes;
        png_ = png.bytes;
        QVERIFY(jpg_.size() > 8 * 512);
    }

    void layouts_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("expected"); // ext@offset+size, P for partial

        const QByteArray tail = random_bytes(8192, 9);
        const QByteArray long_tail = random_bytes(1100 * 1024, 10); // the claims below fit in the image
        {
            // Faststart MP4 whose mdat claims 1 MiB; only 3000 bytes are its own, then a JPEG.
            const QByteArray head = pad_to_sector(mp4_head(1 << 20, random_bytes(3000, 1)));
            QTest::newRow("mdat claims a picture stored behind it")
                << head + jpg_ + long_tail
                << QStringLiteral("mp4@0+%1P jpg@%1+%2 ").arg(head.size()).arg(jpg_.size());
        }
        {
            // Here the box after mdat proves its length: the picture inside belongs to it, and
            // is carved as well.
            const QByteArray start = mp4_head(0, QByteArray());
            const QByteArray lead = QByteArray(int((-start.size()) & 511), 'v');
            QByteArray file = start + lead + jpg_ + QByteArray(700, 'v');
            const int64_t mdat = int64_t(file.size()) - (start.size() - 8);
            file.replace(start.size() - 8, 4, be32_bytes(uint32_t(mdat)));
            file += iso_box("free", QByteArray(16, 0));
            QTest::newRow("whole mp4 holding a picture")
                << pad_to_sector(file) + tail
                << QStringLiteral("mp4@0+%1 jpg@%2+%3 ").arg(file.size()).arg(start.size() + lead.size()).arg(jpg_.size());
        }
        {
            QByteArray bmp = QByteArray("BM") + QByteArray(52, '\0');
            const uint32_t claimed = 1 << 20;
            for (int i = 0; i < 4; ++i)
                bmp[2 + i] = char(claimed >> (8 * i));
            bmp[10] = 54;
            bmp[14] = 40;
            bmp[18] = 16;
            bmp[22] = 16;
            bmp[26] = 1;
            bmp[28] = 24;
            bmp = pad_to_sector(bmp + random_bytes(16 * 16 * 3, 2));
            QTest::newRow("bitmap size runs over a png")
                << bmp + pad_to_sector(png_) + long_tail
                << QStringLiteral("bmp@0+%1P png@%1+%2 ").arg(bmp.size()).arg(png_.size());
        }
        {
            // The first piece of a JPEG, other data, then the rest of the JPEG: carved whole in
            // its two fragments. Without the rest, the first piece is kept as partial.
            const int cut = 6 * 512;
            const auto two = [&](int gap) { return QStringLiteral("jpg@0+%1 gap %2-%3 ").arg(jpg_.size()).arg(cut).arg(cut + gap); };
            QTest::newRow("jpeg fragments around a script")
                << jpg_.left(cut) + text_sectors(4) + jpg_.mid(cut) + tail
                << two(2048) + QStringLiteral("sh@%1+%2 ").arg(cut).arg(2048 - 100);
            QTest::newRow("jpeg fragments around zeros")
                << jpg_.left(cut) + QByteArray(4096, '\0') + jpg_.mid(cut) + tail << two(4096);
            QTest::newRow("jpeg fragments around binary data")
                << jpg_.left(cut) + random_bytes(3 * 512, 11) + jpg_.mid(cut) + tail << two(1536);
            const int late = int(jpg_.size() / 2 / 512 * 512);
            QTest::newRow("jpeg fragments around a whole png")
                << jpg_.left(late) + pad_to_sector(png_) + jpg_.mid(late) + tail
                << QStringLiteral("jpg@0+%1 gap %2-%3 png@%2+%4 ").arg(jpg_.size()).arg(late).arg(late + pad_to_sector(png_).size()).arg(png_.size());
            // The rest is searched for only within a window that grows with the first piece, so a
            // disk full of cut pictures is not searched to its end for each: this one is too far.
            QTest::newRow("jpeg fragments too far apart")
                << jpg_.left(cut) + QByteArray(1 << 20, '\0') + jpg_.mid(cut) + tail
                << QStringLiteral("jpg@0+%1P ").arg(cut);
            QTest::newRow("jpeg fragment without the rest")
                << jpg_.left(cut) + text_sectors(4) + tail
                << QStringLiteral("jpg@0+%1P sh@%1+%2 ").arg(cut).arg(2048 - 100);
            // Cut by the end of the disk, in the middle of its data and in a stuffed byte.
            QTest::newRow("jpeg cut by the end of the image")
                << jpg_.left(8 * 512) << QStringLiteral("jpg@0+%1P ").arg(8 * 512);
            QTest::newRow("jpeg cut by the end of the image, not at a sector end")
                << jpg_.left(8 * 512 + 100) << QStringLiteral("jpg@0+%1P ").arg(8 * 512);
            // The sectors of another picture lie between: its data looks like a continuation
            // until it is decoded, and the rest behind it is still found.
            const QByteArray other = pad_to_sector(jpg_);
            QTest::newRow("jpeg fragments around another jpeg")
                << jpg_.left(late) + other + jpg_.mid(late) + tail
                << QStringLiteral("jpg@0+%1 gap %2-%3 jpg@%2+%1 ").arg(jpg_.size()).arg(late).arg(late + other.size());
            // The first fragment ends between the two bytes of a stuffed FF 00: the 00 is read
            // from the second fragment, not from the data behind the first.
            const QByteArray split = with_stuffing_at_sector_end(jpg_);
            const int at = int(split.size()) - int(jpg_.size()) > 0 ? split_at(split) : 0;
            QVERIFY(at > 0);
            QByteArray gap = random_bytes(1536, 12);
            gap[0] = char(0x55);
            QTest::newRow("jpeg fragments split inside a stuffed byte")
                << split.left(at) + gap + split.mid(at) + tail
                << QStringLiteral("jpg@0+%1 gap %2-%3 ").arg(split.size()).arg(at).arg(at + 1536);
        }
        {
            QByteArray bad = png_;
            bad[bad.size() - 20] = char(bad[bad.size() - 20] ^ 0x55); // in the chunk before IEND
            QTest::newRow("png with a failing CRC") << bad + tail << QStringLiteral("png@0+%1P ").arg(png_.size());
            QTest::newRow("png cut short") << png_.left(png_.size() - 12) + QByteArray(4096, '\0')
                                          << QStringLiteral("png@0+%1P ").arg(png_.size() - 12);
        }
    }
    void layouts()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, expected);
        QCOMPARE(describe(carve_memory(image)), expected);
    }
};

QTEST_GUILESS_MAIN(test_carve_overlap)
#include "test_carve_overlap.moc"
