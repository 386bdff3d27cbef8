// The command line's listings of a scan. JSON, written row by row: every byte as Qt's JSON
// writer lays out and escapes the same document (control characters, quotes, lone surrogates
// from a damaged UTF-16 name, characters outside the BMP), and every row's values read back as
// they were. The table: names that look like patterns ("100%3.jpg") shown as they are.

#include "cli/cli_json.h"
#include "cli/cli_rows.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "tests/support/test_tools.h"

namespace {

// Tests the command line's JSON and table listings against Qt's own JSON handling. json_form gives
// the text Qt's writer produces once each lone UTF-16 half becomes U+FFFD. The string test puts
// cli_json_writer_c::append_string beside a compact Qt array holding that text. The listing test
// builds rows from the odd strings, writes them with cli_rows_json, parses the result with Qt and
// checks that indenting it again gives the same bytes, then checks each value. The table test
// checks that cli_rows_tree prints names containing % patterns unchanged, indented under their
// parent.
QString odd_string(int which)
{
    QString all_ascii;
    for (char16_t c = 0; c < 0x80; ++c)
        all_ascii += QChar(c);
    // Case 0 is a null QString; any index outside 0 to 8 falls through to an empty string.
    switch (which) {
    case 0: return QString();
    case 1: return all_ascii;
    case 2: return QStringLiteral("tab\there \"quoted\" back\\slash/");
    case 3: return QString::fromUtf8("Ünïcødé 写真 \xF0\x9F\x98\x80 \xEF\xBF\xBD \xE2\x80\xA8");
    case 4: return QString(QChar(0xD800)) + QLatin1Char('x') + QChar(0xDC00); // two halves apart
    case 5: return QStringLiteral("end") + QChar(0xDBFF);                      // a half at the end
    case 6: return QString(QChar(0xDC00)) + QChar(0xD800);                     // low before high
    case 7: return QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00);     // high, then a pair
    case 8: return QString::fromUtf8("bad \xFF\xFE utf8 \xC0\xAF"); // what an ext name of raw bytes becomes
    }
    return {};
}
// This must equal the number of cases above, since the data rows and the "every odd name" listing
// walk indices 0 to odd_strings - 1.
constexpr int odd_strings = 9;

// text as the JSON writer gives it back: half a UTF-16 pair becomes U+FFFD.
QString json_form(const QString &text)
{
    // A valid high-low pair is copied whole and a lone half becomes U+FFFD. For case 7, D83D D83D
    // DE00 gives FFFD followed by the intact pair D83D DE00.
    QString whole;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The i + 1 < size check stops a high half at the end from reading past the string, so
        // case 5 gives "end" plus U+FFFD.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            whole += text[i];
            whole += text[++i];
        } else {
            whole += text[i].isSurrogate() ? QChar(QChar::ReplacementCharacter) : text[i];
        }
    }
    return whole;
}

} // namespace

class test_cli_listing : public QObject {
    Q_OBJECT
private slots:
    void strings_as_qt_escapes_them_data();
    void strings_as_qt_escapes_them();
    void listing_reads_back_laid_out_as_qt_does_data();
    void listing_reads_back_laid_out_as_qt_does();
    void table_shows_names_as_they_are();
};

void test_cli_listing::strings_as_qt_escapes_them_data()
{
    QTest::addColumn<QString>("text");
    for (int i = 0; i < odd_strings; ++i)
        QTest::addRow("string %d", i) << odd_string(i);
}

void test_cli_listing::strings_as_qt_escapes_them()
{
    QFETCH(QString, text);
    QByteArray ours;
    cli_json_writer_c::append_string(ours, text);
    // Half a UTF-16 pair stands as U+FFFD (jq refuses its \u escape); the rest as Qt writes it.
    const QByteArray qt = QJsonDocument(QJsonArray{json_form(text)}).toJson(QJsonDocument::Compact);
    // Qt writes the one-element array as ["..."], so dropping the first and last byte leaves just
    // the quoted string. For text "a", the 5 bytes ["a"] become "a".
    QCOMPARE(ours, qt.mid(1, qt.size() - 2));
    // jq is run only when installed; it must accept the writer's string wrapped in an array and
    // exit with 0.
    if (test_have_tool(QStringLiteral("jq"))) {
        QByteArray parsed;
        QProcess jq;
        jq.start(QStringLiteral("jq"), {QStringLiteral("-r"), QStringLiteral(".[0]")});
        QVERIFY(jq.waitForStarted());
        jq.write("[" + ours + "]");
        jq.closeWriteChannel();
        QVERIFY(jq.waitForFinished(30000));
        QCOMPARE(jq.exitCode(), 0);
    }
}

void test_cli_listing::listing_reads_back_laid_out_as_qt_does_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("no rows") << 0;
    QTest::newRow("one row") << 1;
    QTest::newRow("every odd name") << odd_strings;
}

void test_cli_listing::listing_reads_back_laid_out_as_qt_does()
{
    QFETCH(int, rows);
    cli_scan_s scan;
    scan.volume.volume_name = QStringLiteral("/images/disk \"1\".img");
    scan.volume.file_system = QStringLiteral("ext4");
    scan.volume.partition_number = 2;
    scan.engine = make_engine(engine_ext); // not run: counts of 0
    scan.stopped = true;
    QList<found_row_s> list;
    for (int i = 0; i < rows; ++i) {
        found_row_s r;
        // Ids start at 2^40 so values beyond 32 bits must survive. Row 0 has no parent (-1 gives a
        // null parent_id) and each later row points to the row before it.
        r.id = (int64_t(1) << 40) + i;
        r.parent_id = i == 0 ? -1 : r.id - 1;
        r.name = odd_string(i);
        r.path = QStringLiteral("/") + r.name;
        // Row 2's size of 2^62 checks that a size far past 32 bits reads back unchanged through
        // toInteger.
        r.size = i == 2 ? uint64_t(1) << 62 : uint64_t(i) * 1000;
        // Every third row, starting at row 0, has no modified time, and every odd row has no
        // created time. Even rows get a created time 365 days before the epoch, so a negative time
        // must also round-trip.
        r.modified_time = i % 3 == 0 ? 0 : 1700000000 + i;
        r.created_time = i % 2 ? 0 : -86400 * 365;
        r.directory = i % 2;
        r.deleted = i % 3 == 1;
        // The condition cycles through the values 0 to 3, and only rows whose condition differs
        // from condition_ok get a reason, which itself carries an odd string.
        r.condition = found_condition_e(i % 4);
        if (i == 1)
            r.extension = QStringLiteral("Pictures");
        if (r.condition != condition_ok)
            r.reason = QStringLiteral("why: ") + odd_string(i);
        list.append(r);
    }
    cli_json_writer_c out;
    cli_rows_json(out, scan, list);
    const QByteArray text = out.text();

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // Qt lays out what it read again: the same bytes, so the members come in its order.
    QCOMPARE(doc.toJson(QJsonDocument::Indented), text);

    const QJsonObject root = doc.object();
    QCOMPARE(root.value(QStringLiteral("stopped")).toBool(), true);
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 1);
    QCOMPARE(root.value(QStringLiteral("kind")).toString(), QStringLiteral("quick"));
    const QJsonObject summary = root.value(QStringLiteral("summary")).toObject();
    const cli_row_counts_s counts = cli_count_rows(list);
    QCOMPARE(summary.value(QStringLiteral("files")).toInteger(), counts.files);
    // The four condition counts in the summary must add up to the file count taken from the same
    // rows.
    QCOMPARE(summary.value(QStringLiteral("doubtful")).toInteger() + summary.value(QStringLiteral("partial")).toInteger() +
                 summary.value(QStringLiteral("overwritten")).toInteger() + summary.value(QStringLiteral("whole")).toInteger(),
             counts.files);
    QCOMPARE(root.value(QStringLiteral("volume")).toObject().value(QStringLiteral("volume_name")).toString(),
             scan.volume.volume_name);
    QCOMPARE(root.value(QStringLiteral("volume")).toObject().value(QStringLiteral("partition_number")).toInt(), 2);
    const QJsonArray entries = root.value(QStringLiteral("files")).toArray();
    QCOMPARE(entries.size(), rows);
    for (int i = 0; i < rows; ++i) {
        const found_row_s &r = list[i];
        const QJsonObject e = entries[i].toObject();
        QCOMPARE(e.value(QStringLiteral("name")).toString(), json_form(r.name));
        QCOMPARE(e.value(QStringLiteral("path")).toString(), json_form(r.path));
        QCOMPARE(e.value(QStringLiteral("id")).toInteger(), r.id);
        QCOMPARE(e.value(QStringLiteral("parent_id")).isNull(), r.parent_id < 0);
        QCOMPARE(e.value(QStringLiteral("size")).toInteger(), qint64(r.size));
        QCOMPARE(e.value(QStringLiteral("directory")).toBool(), r.directory);
        QCOMPARE(e.value(QStringLiteral("deleted")).toBool(), r.deleted);
        QCOMPARE(e.value(QStringLiteral("condition")).toString(), cli_condition_text(r.condition));
        QCOMPARE(e.contains(QStringLiteral("extension")), !r.extension.isEmpty());
        // Rows without a reason must read back as an empty string, whether the member is left out
        // or written empty.
        QCOMPARE(e.value(QStringLiteral("reason")).toString(), json_form(r.reason));
        // Times: seconds, and the same instant as local time with its offset (null for none).
        const QJsonValue modified = e.value(QStringLiteral("modified"));
        QCOMPARE(e.value(QStringLiteral("modified_time")).toInteger(), r.modified_time);
        QCOMPARE(modified.isNull(), r.modified_time == 0);
        if (r.modified_time)
            QCOMPARE(QDateTime::fromString(modified.toString(), Qt::ISODate).toSecsSinceEpoch(), r.modified_time);
        const QJsonValue created = e.value(QStringLiteral("created"));
        QCOMPARE(created.isNull(), r.created_time == 0);
        if (r.created_time)
            QCOMPARE(QDateTime::fromString(created.toString(), Qt::ISODate).toSecsSinceEpoch(), r.created_time);
    }
}

void test_cli_listing::table_shows_names_as_they_are()
{
    const struct {
        const char *name;
        int64_t parent; // index of the row it is in, -1 at the top
        bool directory, deleted;
    } cases[] = {
        {"100%3 off.jpg", -1, false, false},
        {"x%1%2%5.txt", -1, false, true},
        {"%2 folder", -1, true, true},
        {"in %1 it.doc", 2, false, true},
        {"%%9 %L1", 2, false, false},
    };
    QList<found_row_s> rows;
    for (const auto &c : cases) {
        found_row_s r;
        r.id = rows.size() + 10;
        // parent indexes an earlier entry of cases, so each parent must come before its children.
        r.parent_id = c.parent < 0 ? -1 : rows[c.parent].id;
        r.name = QString::fromUtf8(c.name);
        r.directory = c.directory;
        r.deleted = c.deleted;
        r.size = 1234;
        r.modified_time = 1700000000 + rows.size();
        rows.append(r);
    }
    const QStringList lines = cli_rows_tree(rows).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const found_row_s &r = rows[i];
        // The expected start of each line is two spaces for a child and none at the top, the name,
        // then "/" for a directory. For example, "in %1 it.doc" under row 2 gives "  in %1 it.doc
        // ". If a pattern such as %1 were substituted, this prefix would no longer match.
        const QString shown = QString(r.parent_id < 0 ? 0 : 2, QLatin1Char(' ')) + r.name +
            (r.directory ? QStringLiteral("/") : QString());
        QVERIFY2(lines[i].startsWith(shown + QLatin1Char(' ')), qPrintable(lines[i]));
        // The row's own time text must appear exactly once on its line.
        QCOMPARE(lines[i].count(cli_time_text(r.modified_time)), 1);
        // Only deleted rows end with two spaces and "deleted".
        QCOMPARE(lines[i].endsWith(QStringLiteral("  deleted")), r.deleted);
    }
}

QTEST_GUILESS_MAIN(test_cli_listing)
#include "test_cli_listing.moc"
