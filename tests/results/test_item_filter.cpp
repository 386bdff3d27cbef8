// The results filter: kinds by extension, name text and patterns, size and date bounds, and the
// parsers for what users type (in the window and on the command line).

#include "results/item_filter.h"

#include <QDateTime>
#include <QTest>

// Each slot below runs on its own; matches is data-driven, once per row from matches_data, and
// parsers checks the three text parsers with fixed inputs.
class test_item_filter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a filter (name text, kind mask, size and date bounds, deleted-only) and then
    // one file, with whether the filter should keep it.
    void matches_data()
    {
        QTest::addColumn<QString>("name_text");
        QTest::addColumn<uint>("kinds");
        QTest::addColumn<qulonglong>("min_size");
        QTest::addColumn<qulonglong>("max_size");
        QTest::addColumn<qlonglong>("since");
        QTest::addColumn<qlonglong>("until");
        QTest::addColumn<bool>("deleted_only");
        // The file tried: name, size, modified, deleted; and the answer.
        QTest::addColumn<QString>("file");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<qlonglong>("modified");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("expected");
        // The largest 64-bit value, used as a maximum size that no file exceeds; together with 0
        // minimum, 0 dates and all kinds it is what the "no filter" row uses, the only row
        // matches() expects to be inactive.
        const qulonglong any = ~0ull;
        QTest::newRow("no filter") << "" << file_kind_all << 0ull << any << 0ll << 0ll << false << "x" << 0ull << 0ll << false << true;
        QTest::newRow("contains, any case") << "Holi" << file_kind_all << 0ull << any << 0ll << 0ll << false << "my_holiday.JPG" << 1ull << 0ll << false << true;
        QTest::newRow("contains, missing") << "holy" << file_kind_all << 0ull << any << 0ll << 0ll << false << "holiday.jpg" << 1ull << 0ll << false << false;
        // Patterns ignore case like plain text does: "*.JPG" keeps "a.jpg".
        QTest::newRow("pattern matches the whole name") << "*.JPG" << file_kind_all << 0ull << any << 0ll << 0ll << false << "a.jpg" << 1ull << 0ll << false << true;
        // A pattern must cover the whole name: "a*.jpg" would match inside "ba.jpg.txt" if it were
        // searched for as a part, and it is not.
        QTest::newRow("pattern is not a part") << "a*.jpg" << file_kind_all << 0ull << any << 0ll << 0ll << false << "ba.jpg.txt" << 1ull << 0ll << false << false;
        QTest::newRow("question mark") << "IMG_??.png" << file_kind_all << 0ull << any << 0ll << 0ll << false << "img_07.png" << 1ull << 0ll << false << true;
        // The kind comes from the extension alone, so a name of digits still counts as a picture.
        QTest::newRow("picture by extension") << "" << uint(file_kind_picture) << 0ull << any << 0ll << 0ll << false << "00000012.jpg" << 1ull << 0ll << false << true;
        QTest::newRow("document is not a picture") << "" << uint(file_kind_picture) << 0ull << any << 0ll << 0ll << false << "a.pdf" << 1ull << 0ll << false << false;
        QTest::newRow("no extension is other") << "" << uint(file_kind_other) << 0ull << any << 0ll << 0ll << false << "README" << 1ull << 0ll << false << true;
        // Kinds are bits; a mask with two of them keeps either, and the upper-case "MKV" extension
        // still counts as video.
        QTest::newRow("two kinds") << "" << uint(file_kind_audio | file_kind_video) << 0ull << any << 0ll << 0ll << false << "a.MKV" << 1ull << 0ll << false << true;
        // Both size bounds are inclusive: 1048576 passes a minimum of 1048576, 1048575 fails it.
        QTest::newRow("size at the minimum") << "" << file_kind_all << 1048576ull << any << 0ll << 0ll << false << "a" << 1048576ull << 0ll << false << true;
        QTest::newRow("size below the minimum") << "" << file_kind_all << 1048576ull << any << 0ll << 0ll << false << "a" << 1048575ull << 0ll << false << false;
        QTest::newRow("size above the maximum") << "" << file_kind_all << 0ull << 10ull << 0ll << 0ll << false << "a" << 11ull << 0ll << false << false;
        // The date bounds include their ends: 200 passes an until of 200, 201 fails.
        QTest::newRow("date in range") << "" << file_kind_all << 0ull << any << 100ll << 200ll << false << "a" << 1ull << 200ll << false << true;
        QTest::newRow("date after the range") << "" << file_kind_all << 0ull << any << 100ll << 200ll << false << "a" << 1ull << 201ll << false << false;
        // A modified time of 0 is below a since of 100, so a file with no known date drops out
        // once a lower bound is set.
        QTest::newRow("unknown date fails a bound") << "" << file_kind_all << 0ull << any << 100ll << 0ll << false << "a" << 1ull << 0ll << false << false;
        QTest::newRow("deleted only keeps deleted") << "" << file_kind_all << 0ull << any << 0ll << 0ll << true << "a" << 1ull << 0ll << true << true;
        QTest::newRow("deleted only drops live") << "" << file_kind_all << 0ull << any << 0ll << 0ll << true << "a" << 1ull << 0ll << false << false;
    }

    // Builds a fresh filter per row; the name goes through set_name while the other bounds are
    // plain fields.
    void matches()
    {
        QFETCH(QString, name_text);
        QFETCH(uint, kinds);
        QFETCH(qulonglong, min_size);
        QFETCH(qulonglong, max_size);
        QFETCH(qlonglong, since);
        QFETCH(qlonglong, until);
        QFETCH(bool, deleted_only);
        QFETCH(QString, file);
        QFETCH(qulonglong, size);
        QFETCH(qlonglong, modified);
        QFETCH(bool, deleted);
        QFETCH(bool, expected);
        item_filter_s f;
        f.set_name(name_text);
        f.kinds = kinds;
        f.min_size = min_size;
        f.max_size = max_size;
        f.since = since;
        f.until = until;
        f.deleted_only = deleted_only;
        QCOMPARE(f.matches(file, size, modified, deleted), expected);
        // active() must be false for the "no filter" row only, so every other row's single setting
        // counts as a filter on its own.
        QCOMPARE(f.active(), QByteArray(QTest::currentDataTag()) != "no filter");
    }

    void parsers()
    {
        // 7 is a marker: a failed parse must leave the output as it was, which the loop below
        // checks.
        uint64_t bytes = 7;
        QCOMPARE(parse_size_text(QStringLiteral("1500"), bytes), 0);
        QCOMPARE(bytes, 1500u);
        QCOMPARE(parse_size_text(QStringLiteral("1.5M"), bytes), 0);
        // The suffix is binary: 1.5 × 1048576 = 1572864.
        QCOMPARE(bytes, 1572864u);
        QCOMPARE(parse_size_text(QStringLiteral("2 gb"), bytes), 0);
        // Unit letters ignore case, may follow a space and may carry a trailing b: 2 gb is 2 ×
        // 2^30 = 2147483648.
        QCOMPARE(bytes, uint64_t(2) << 30);
        // Empty text, a sign, a unit with no number, an unknown unit and 99999999 × 2^40 (more
        // than 64 bits hold) are all refused.
        for (const char *bad : {"", "-1", "M", "1X", "99999999T"}) {
            bytes = 7;
            QCOMPARE(parse_size_text(QString::fromLatin1(bad), bytes), -1);
            QCOMPARE(bytes, 7u);
        }

        uint32_t kinds = 0;
        // Names are separated by commas, ignore case and may have spaces around them.
        QCOMPARE(parse_file_kinds(QStringLiteral("Pictures, video"), kinds), 0);
        QCOMPARE(kinds, uint32_t(file_kind_picture | file_kind_video));
        QCOMPARE(parse_file_kinds(QStringLiteral("archive"), kinds), 0);
        QCOMPARE(kinds, uint32_t(file_kind_archive));
        // One unknown name refuses the whole list, as does a list with no names; kinds still holds
        // archive afterwards, so a refused list changes nothing.
        QCOMPARE(parse_file_kinds(QStringLiteral("pictures,films"), kinds), -1);
        QCOMPARE(parse_file_kinds(QStringLiteral(","), kinds), -1);
        QCOMPARE(kinds, uint32_t(file_kind_archive));

        int64_t from = 0, to = 0;
        QCOMPARE(parse_date_text(QStringLiteral("2024-05-01"), false, from), 0);
        // The flag picks the end of the day instead of its start.
        QCOMPARE(parse_date_text(QStringLiteral("2024-05-01"), true, to), 0);
        QCOMPARE(from, QDate(2024, 5, 1).startOfDay().toSecsSinceEpoch());
        // 86399 is 24 × 3600 − 1 seconds.
        QCOMPARE(to - from, 86399); // the whole day, both ends included
        QCOMPARE(parse_date_text(QStringLiteral("2024-13-01"), false, from), -1);
        QCOMPARE(parse_date_text(QStringLiteral("yesterday"), false, from), -1);
    }
};

// Runs without a GUI application, as the filter needs no widgets.
QTEST_GUILESS_MAIN(test_item_filter)
#include "test_item_filter.moc"
