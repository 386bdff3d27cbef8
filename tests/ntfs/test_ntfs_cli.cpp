// scan and recover on an NTFS image from the command line: the JSON listing, every file written
// (deleted ones and, for an unmounted volume, live ones through our reader), --deleted-only.

#include "tests/ntfs/ntfs_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Runs the command-line binary against a fixture built once for all test functions.
class test_ntfs_cli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    ntfs_fixture_s fx_;

    QString cli() const { return test_bin_dir() + QStringLiteral("/vornrecovery-cli"); }

private Q_SLOTS:
    // The availability check and build both store their reason in fx_.error, which every test
    // checks before it runs and then skips with.
    void initTestCase()
    {
        fx_.error = ntfs_fixture_unavailable();
        if (fx_.error.isEmpty())
            fx_ = build_ntfs_fixture(dir_.path());
    }

    void scan_json()
    {
        if (!fx_.error.isEmpty())
            QSKIP(qPrintable(fx_.error));
        QByteArray out;
        // 1: the fixture holds files whose clusters were taken since (overwritten).
        QCOMPARE(test_run_tool(cli(), {QStringLiteral("scan"), QStringLiteral("--json"), fx_.image}, &out), 1);
        // Output may hold text before the JSON object, so parsing starts at the first '{'.
        const QJsonDocument doc = QJsonDocument::fromJson(out.mid(out.indexOf('{')));
        QVERIFY(doc.isObject());
        QCOMPARE(doc[QStringLiteral("volume")][QStringLiteral("file_system")].toString(), QStringLiteral("NTFS"));
        QHash<QString, QJsonObject> by_path;
        for (const QJsonValue &v : doc[QStringLiteral("files")].toArray())
            by_path.insert(v[QStringLiteral("path")].toString(), v.toObject());
        const QJsonObject big = by_path.value(QStringLiteral("/docs/big.bin"));
        QVERIFY(big[QStringLiteral("deleted")].toBool());
        // The listed size must equal the written size, 300 * 1024 + 123 = 307323 bytes.
        QCOMPARE(big[QStringLiteral("size")].toInteger(), fx_.find(QStringLiteral("/docs/big.bin"))->content.size());
        // scan lists what recover writes: the live files too, unless --deleted-only is given.
        QVERIFY(by_path.contains(QStringLiteral("/keep.txt")));
        QVERIFY(!by_path.value(QStringLiteral("/keep.txt"))[QStringLiteral("deleted")].toBool());
        QCOMPARE(test_run_tool(cli(), {QStringLiteral("scan"), QStringLiteral("--json"), QStringLiteral("--deleted-only"), fx_.image}, &out), 1);
        bool live_listed = false;
        // Directories are not counted; only a live non-directory entry makes the listing wrong.
        for (const QJsonValue &v : QJsonDocument::fromJson(out.mid(out.indexOf('{')))[QStringLiteral("files")].toArray())
            live_listed = live_listed || (!v[QStringLiteral("deleted")].toBool() && !v[QStringLiteral("directory")].toBool());
        QVERIFY(!live_listed);
    }

    // Runs recover once listing every file and once with --deleted-only.
    void recover_data()
    {
        QTest::addColumn<bool>("deleted_only");
        QTest::newRow("every file") << false;
        QTest::newRow("deleted only") << true;
    }
    void recover()
    {
        if (!fx_.error.isEmpty())
            QSKIP(qPrintable(fx_.error));
        QFETCH(bool, deleted_only);
        // Each row writes to its own folder, so files from one row cannot satisfy the other.
        const QString out = dir_.filePath(deleted_only ? QStringLiteral("deleted") : QStringLiteral("all"));
        QStringList args{QStringLiteral("recover"), fx_.image, QStringLiteral("--out"), out};
        if (deleted_only)
            args << QStringLiteral("--deleted-only");
        QByteArray log;
        QCOMPARE(test_run_tool(cli(), args, &log), 1); // overwritten files are counted apart
        for (const fixture_file_s &f : fx_.files) {
            // The reused entries are the freed /fill files whose clusters frag.bin and frag2.bin
            // took.
            if (f.reused || f.path == QLatin1String("/frag2.bin"))
                continue; // overwritten, or listed under a made-up name
            const QString path = out + f.path;
            // Under --deleted-only, a live file must not be written at all.
            if (!f.deleted && deleted_only) {
                QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
                continue;
            }
            // Compares whole contents, so holes in the sparse file must come back as zeros and
            // compressed files decompressed.
            QVERIFY2(test_read_file(path) == f.content, qPrintable(f.path + QStringLiteral(" differs")));
        }
    }
};

QTEST_GUILESS_MAIN(test_ntfs_cli)
#include "test_ntfs_cli.moc"
