// vornrecovery-cli scan and recover with filters and with paths or ids, on a FAT image made by
// mkfs.fat and mtools whose files were all deleted: a text and a picture in the root, a large
// and a small picture in a folder.

#include "tests/support/test_tools.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool mtools(const QString &tool, const QString &image, const QStringList &args)
{
    QStringList full{QStringLiteral("-i"), image};
    full << args;
    // The tool gets -i image before its own arguments and runs with MTOOLS_SKIP_CHECK=1 set. It
    // returns true only when the exit status is 0 within 120 seconds.
    return test_run_tool(tool, full, nullptr, 120000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0;
}

int run_cli(const QStringList &args, QByteArray *out = nullptr)
{
    // Returns the exit status; standard output goes to out when one is given.
    return test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args, out);
}

QStringList files_below(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // Sorting makes the comparison independent of the order the folders are walked in.
    files.sort();
    return files;
}

// The entries of a scan --json listing (the document is the output from the first "{").
QJsonArray entries_of(const QByteArray &output)
{
    // Slicing from the first '{' to the last '}' drops any text printed before or after the JSON
    // document.
    const QByteArray json = output.mid(output.indexOf('{'), output.lastIndexOf('}') - output.indexOf('{') + 1);
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("files")).toArray();
}

// The file paths of a scan --json listing, sorted.
QStringList listed_files(const QByteArray &output)
{
    QStringList paths;
    // Directory entries are left out, so only file paths are compared.
    for (const QJsonValue &v : entries_of(output))
        if (!v.toObject().value(QStringLiteral("directory")).toBool())
            paths << v.toObject().value(QStringLiteral("path")).toString();
    paths.sort();
    return paths;
}

} // namespace

class test_cli_filter : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString image_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        image_ = dir_.filePath(QStringLiteral("f.img"));
        QVERIFY(test_run_tool(QStringLiteral("mkfs.fat"), {"-C", "-F", "12", image_, "2048"}) == 0);
        QVERIFY(test_write_file(dir_.filePath("notes.txt"), "hello"));
        // The 3000-byte and 300-byte pictures fall on either side of the 1K limits below. The
        // small one is copied twice, once to the root as root.jpg and once into PICS.
        QVERIFY(test_write_file(dir_.filePath("big.jpg"), QByteArray(3000, 'b')));
        QVERIFY(test_write_file(dir_.filePath("small.jpg"), QByteArray(300, 's')));
        QVERIFY(mtools("mmd", image_, {"::/PICS"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("notes.txt"), "::/notes.txt"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("small.jpg"), "::/root.jpg"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("big.jpg"), "::/PICS/big.jpg"}));
        QVERIFY(mtools("mcopy", image_, {dir_.filePath("small.jpg"), "::/PICS/small.jpg"}));
        // All four files are deleted, so every listed name has '#' in place of its first letter.
        QVERIFY(mtools("mdel", image_, {"::/notes.txt", "::/root.jpg", "::/PICS/big.jpg", "::/PICS/small.jpg"}));
    }

    void scan_lists_what_the_filter_lets_through_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("files");
        const QStringList all{"/#oot.jpg", "/#otes.txt", "/PICS/#ig.jpg", "/PICS/#mall.jpg"};
        // The pictures are letters under a picture's name: doubtful, so a listing with one exits 1.
        QTest::newRow("no filter") << QStringList{} << 1 << all;
        // Only big.jpg (3000 bytes) is a picture above 1K. notes.txt is kept out by kind, not by
        // size.
        QTest::newRow("pictures over 1K") << QStringList{"--kind", "pictures", "--min-size", "1K"} << 1
                                          << QStringList{"/PICS/#ig.jpg"};
        // The pattern matches notes.txt in another case, and the listing has no picture, so the
        // exit status is 0.
        QTest::newRow("pattern") << QStringList{"--name", "*.TXT"} << 0 << QStringList{"/#otes.txt"};
        QTest::newRow("contains") << QStringList{"--name", "MALL"} << 1 << QStringList{"/PICS/#mall.jpg"};
        // "picture" is accepted as well as "pictures".
        QTest::newRow("pictures up to 1K") << QStringList{"--kind", "picture", "--max-size", "1K"} << 1
                                           << QStringList{"/#oot.jpg", "/PICS/#mall.jpg"};
        QTest::newRow("before every date") << QStringList{"--until", "1999-12-31"} << 0 << QStringList{};
        QTest::newRow("from an early date") << QStringList{"--since", "2000-01-01"} << 1 << all;
        // Bad arguments exit 2, and their listing is not compared.
        QTest::newRow("unknown kind") << QStringList{"--kind", "films"} << 2 << QStringList{};
        QTest::newRow("bad size") << QStringList{"--min-size", "big"} << 2 << QStringList{};
        QTest::newRow("bad date") << QStringList{"--since", "2024-13-01"} << 2 << QStringList{};
    }

    void scan_lists_what_the_filter_lets_through()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QStringList, files);
        QByteArray out;
        QCOMPARE(run_cli(QStringList{"scan", "--json", image_} + args, &out), status);
        if (status != 2)
            QCOMPARE(listed_files(out), files);
    }

    void recover_writes_what_is_named_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("written");
        // Naming a folder with or without a trailing slash brings everything below it.
        QTest::newRow("a folder brings what lies below it") << QStringList{"/PICS/"} << 1
                                                            << QStringList{"PICS/#ig.jpg", "PICS/#mall.jpg"};
        QTest::newRow("a file and a folder") << QStringList{"/#otes.txt", "/PICS"} << 1
                                             << QStringList{"#otes.txt", "PICS/#ig.jpg", "PICS/#mall.jpg"};
        QTest::newRow("paths and a filter") << QStringList{"/PICS", "--max-size", "1K"} << 1
                                            << QStringList{"PICS/#mall.jpg"};
        QTest::newRow("a filter alone") << QStringList{"--kind", "pictures", "--max-size", "1K"} << 1
                                        << QStringList{"#oot.jpg", "PICS/#mall.jpg"};
        QTest::newRow("a whole file alone") << QStringList{"/#otes.txt"} << 0 << QStringList{"#otes.txt"};
        // One unknown path fails the whole run with nothing written, even though /PICS exists.
        QTest::newRow("unknown path writes nothing") << QStringList{"/PICS", "/nope"} << 2 << QStringList{};
        QTest::newRow("a second source writes nothing") << QStringList{"other.img"} << 2 << QStringList{};
    }

    void recover_writes_what_is_named()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QStringList, written);
        QTemporaryDir out;
        // Paths, ids and filters follow --out.
        QCOMPARE(run_cli(QStringList{"recover", image_, "--out", out.path()} + args), status);
        QCOMPARE(files_below(out.path()), written);
    }

    void recover_by_id()
    {
        QByteArray listing;
        // The listing holds doubtful pictures, so the scan exits 1.
        QCOMPARE(run_cli({"scan", "--json", image_}, &listing), 1);
        QString id;
        for (const QJsonValue &v : entries_of(listing))
            if (v.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/PICS/#ig.jpg"))
                id = QString::number(v.toObject().value(QStringLiteral("id")).toInteger());
        QVERIFY(!id.isEmpty());
        QTemporaryDir out;
        QCOMPARE(run_cli({"recover", image_, "--out", out.path(), id}), 1); // doubtful, written all the same
        QCOMPARE(files_below(out.path()), QStringList{"PICS/#ig.jpg"});
        // The whole 3000 bytes come back, not just a file of the right name.
        QCOMPARE(test_read_file(out.filePath("PICS/#ig.jpg")), QByteArray(3000, 'b'));
    }
};

QTEST_GUILESS_MAIN(test_cli_filter)
#include "test_cli_filter.moc"
