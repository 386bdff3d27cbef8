// The check every engine runs on a removed file's bytes: for each kind it knows, a real file of
// that kind passes, the same number of bytes of another file fails, and a file whose later
// clusters another file took fails where the kind's structure runs through the whole file.

#include "engines/carve/carve_format.h"
#include "engines/format_check.h"
#include "platform/source.h"
#include "tests/carve/carve_fixtures.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

format_check_e check(const QString &name, const QByteArray &bytes, uint64_t size = UINT64_MAX)
{
    const carve_format_c *format = format_for_name(name);
    if (!format)
        return format_not_checked;
    memory_source_c source(bytes);
    if (size == UINT64_MAX)
        size = uint64_t(bytes.size());
    return format_check_pieces(*format, source, {{0, uint64_t(bytes.size())}}, size);
}

// Kinds whose structure runs to the file's last bytes (frames, pages, a table of contents or
// trailer at the end): another file's bytes from the middle on break them. The others (a header
// with a size, a compound file's tables, a database's pages) only see their start.
const QSet<QString> sees_the_end = {
    "jpg", "png",  "gif", "zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub",
    "jar", "apk",  "pdf", "mp3", "flac", "ogg",  "gz",   "bz2", "xz",  "mp4", "mov",
    "m4a", "3gp",
};

} // namespace

class test_format_check : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("extension");
        for (const auto &[kind, ext] : fixture_kinds())
            if (format_for_name("f." + ext))
                QTest::newRow(qPrintable(kind)) << kind << ext;
    }

    void kinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, extension);
        const fixture_s f = make_fixture(kind, dir_.path());
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        const QString name = "file." + extension;
        const QByteArray noise = random_bytes(f.bytes.size(), 91);
        QCOMPARE(check(name, f.bytes), format_intact);
        QCOMPARE(check(name.toUpper(), f.bytes), format_intact);
        QCOMPARE(check(name, noise), format_broken);
        // Another file's bytes from a sector past the middle on, as when a later file took the
        // removed file's last clusters.
        const qsizetype keep = std::max<qsizetype>(512, (f.bytes.size() / 2) & ~qsizetype(511));
        if (keep < f.bytes.size()) {
            const QByteArray taken = f.bytes.left(keep) + noise.mid(keep);
            const format_check_e got = check(name, taken);
            if (sees_the_end.contains(extension))
                QCOMPARE(got, format_broken);
            else
                qInfo("%s: %s after another file took its second half", qPrintable(kind),
                      got == format_broken ? "broken" : "not seen");
        }
        // Bytes the pieces hold past the file's size are not the file's.
        QCOMPARE(check(name, f.bytes + noise, uint64_t(f.bytes.size())), format_intact);
    }

    // A sparse file is read with its holes as zeros: a picture or song whose hole follows its
    // data is whole, one that starts in a hole is not; its stored pieces may lie anywhere.
    void holes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hole_first");
        QTest::addColumn<bool>("whole");
        QTest::newRow("png, hole after") << "png" << false << true;
        QTest::newRow("png, hole first") << "png" << true << false;
        QTest::newRow("mp3, hole after") << "mp3" << false << true;
        QTest::newRow("mp3, hole first") << "mp3" << true << false;
    }

    void holes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hole_first);
        QFETCH(bool, whole);
        const fixture_s f = make_fixture(kind, dir_.path());
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        // The file's bytes in two pieces, stored in reverse order behind old data.
        const qsizetype half = (f.bytes.size() / 2) & ~qsizetype(511);
        const QByteArray disk = random_bytes(4096, 3) + f.bytes.mid(half) + random_bytes(512, 4) + f.bytes.left(half);
        const uint64_t second = 4096, first = second + uint64_t(f.bytes.size() - half) + 512;
        const uint64_t hole = 3 * 4096;
        std::vector<std::pair<uint64_t, uint64_t>> pieces{{first, uint64_t(half)}, {second, uint64_t(f.bytes.size() - half)}};
        pieces.insert(hole_first ? pieces.begin() : pieces.end(), {format_hole, hole});
        memory_source_c source(disk);
        const format_check_e got = format_check_pieces(*format_for_name("f." + kind), source, pieces,
                                                       uint64_t(f.bytes.size()) + hole);
        QCOMPARE(got, whole ? format_intact : format_broken);
    }

    // A removed file whose bytes are all zeros (its clusters zeroed since) is told, whatever its
    // kind: holes count as zeros, one other byte anywhere in the file does not, bytes past the
    // file's size are not its own.
    void all_zeros_data()
    {
        QTest::addColumn<QByteArray>("disk");
        QTest::addColumn<bool>("hole");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("zeros");
        QByteArray last(5000, '\0');
        last[4999] = 1;
        QTest::newRow("zeros") << QByteArray(5000, '\0') << false << 5000 << true;
        QTest::newRow("zeros and a hole") << QByteArray(5000, '\0') << true << 5000 + 4096 << true;
        QTest::newRow("one byte at the end") << last << false << 5000 << false;
        QTest::newRow("past the size") << last << false << 4999 << true;
        QTest::newRow("text") << QByteArray(5000, 'a') << false << 5000 << false;
    }

    void all_zeros()
    {
        QFETCH(QByteArray, disk);
        QFETCH(bool, hole);
        QFETCH(int, size);
        QFETCH(bool, zeros);
        memory_source_c source(disk);
        std::vector<std::pair<uint64_t, uint64_t>> pieces{{0, uint64_t(disk.size())}};
        if (hole)
            pieces.insert(pieces.begin(), {format_hole, 4096});
        QCOMPARE(format_all_zeros(source, pieces, uint64_t(size)), zeros);
    }

    // A file of a kind without a structure, empty files and names without a kind are left alone.
    void unchecked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no kind") << "notes.txt" << random_bytes(3000, 5);
        QTest::newRow("no extension") << "README" << random_bytes(3000, 5);
        QTest::newRow("dot only") << "file." << random_bytes(3000, 5);
        QTest::newRow("hidden file") << ".mp3" << random_bytes(3000, 5);
        QTest::newRow("empty") << "song.mp3" << QByteArray();
    }

    void unchecked()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QCOMPARE(check(name, bytes), format_not_checked);
    }

    // MP3s end in tags the frame walk does not know, or in a writer's zero padding; neither is
    // another file. Anything longer after the last frame is.
    void mp3_tails_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("whole");
        QByteArray lyrics = "LYRICSBEGIN" + QByteArray(300, 'a') + "000311LYRICS200";
        QTest::newRow("zero padding") << QByteArray(3000, '\0') << true;
        QTest::newRow("lyrics tag") << lyrics << true;
        QTest::newRow("lyrics tag and id3v1") << lyrics + "TAG" + QByteArray(125, ' ') << true;
        QTest::newRow("another file") << random_bytes(3000, 8) << false;
        QTest::newRow("a short stray block") << random_bytes(100, 8) << false;
    }

    void mp3_tails()
    {
        QFETCH(QByteArray, tail);
        QFETCH(bool, whole);
        const fixture_s f = make_fixture(QStringLiteral("mp3"), dir_.path());
        if (f.bytes.isEmpty())
            QSKIP(qPrintable(f.skip));
        QCOMPARE(check(QStringLiteral("song.mp3"), f.bytes + tail), whole ? format_intact : format_broken);
    }
};

QTEST_GUILESS_MAIN(test_format_check)
#include "test_format_check.moc"
