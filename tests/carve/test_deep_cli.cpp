// The deep scan on the command line: a scan saved to a scan file, files written from it into
// DIR/<extension>/<name>, and the option errors.

#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class test_deep_cli : public QObject {
    Q_OBJECT
private:
    static int cli(const QStringList &args, QByteArray *out = nullptr)
    {
        return test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args, out);
    }

private Q_SLOTS:
    void scan_save_and_recover()
    {
        QTemporaryDir dir;
        const QByteArray pdf = build_pdf(false), rtf = build_rtf();
        const QString img = dir.filePath(QStringLiteral("raw.img"));
        QVERIFY(test_write_file(img, random_bytes(4096, 1) + pdf + QByteArray((-pdf.size()) & 511, 0) +
                                         rtf + QByteArray((-rtf.size()) & 511, 0) + random_bytes(4096, 2)));
        const QString sav = dir.filePath(QStringLiteral("scan.sav"));
        QByteArray out;
        QCOMPARE(cli({QStringLiteral("scan"), QStringLiteral("--deep"), QStringLiteral("--json"),
                      QStringLiteral("--save"), sav, img}, &out), 0);
        const QJsonArray files = QJsonDocument::fromJson(out.mid(out.indexOf('{'))).object().value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 2);
        QVERIFY2(out.contains("Scanning: 100%") && out.contains("  2 found\n"), out.constData());
        QCOMPARE(files[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("00000000.pdf"));
        QCOMPARE(files[1].toObject().value(QStringLiteral("offset")).toInt(), 4096 + int((pdf.size() + 511) / 512 * 512));

        const QString dest = dir.filePath(QStringLiteral("out"));
        QCOMPARE(cli({QStringLiteral("recover"), QStringLiteral("--load"), sav, QStringLiteral("--out"), dest}), 0);
        QCOMPARE(test_read_file(dest + QStringLiteral("/pdf/00000000.pdf")), pdf);
        QCOMPARE(test_read_file(dest + QStringLiteral("/rtf/00000001.rtf")), rtf);
    }

    void option_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("save without deep") << QStringList{"scan", "--save", "x.sav", "img"} << 2;
        QTest::newRow("load is not a scan file") << QStringList{"recover", "--load", "/nonexistent.sav", "--out", "o"} << 2;
        QTest::newRow("load with a source too") << QStringList{"recover", "--load", "x.sav", "img", "--out", "o"} << 2;
        QTest::newRow("deep of a missing source") << QStringList{"scan", "--deep", "/nonexistent.img"} << 2;
    }
    void option_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        QCOMPARE(cli(args), status);
    }

    // The carving settings come from Vornrecovery.conf among the program's data files, as in
    // the window: a format switched off there is not carved; a user signature is.
    void reads_carving_settings()
    {
        QTemporaryDir dir;
        const QByteArray pdf = build_pdf(false), rtf = build_rtf();
        const QByteArray note = QByteArray("NOTE1234 hello") + QByteArray(100, 'n') + "ENDNOTE";
        const QString img = dir.filePath(QStringLiteral("raw.img"));
        QVERIFY(test_write_file(img, pdf + QByteArray((-pdf.size()) & 511, 0) + rtf + QByteArray((-rtf.size()) & 511, 0) +
                                         note + QByteArray((-note.size()) & 511, 0) + random_bytes(4096, 2)));
        QVERIFY(test_write_file(dir.filePath(QStringLiteral("Vornrecovery.conf")),
                                "[formats]\nrtf = off\n[signatures]\nnote y 4K NOTE1234 ENDNOTE\n"));
        qputenv("VORN_DATA_DIR", dir.path().toUtf8());
        QByteArray out;
        const int status = cli({QStringLiteral("scan"), QStringLiteral("--deep"), QStringLiteral("--json"), img}, &out);
        qunsetenv("VORN_DATA_DIR");
        QCOMPARE(status, 0);
        const QJsonArray files = QJsonDocument::fromJson(out.mid(out.indexOf('{'))).object().value(QStringLiteral("files")).toArray();
        QStringList extensions;
        for (const QJsonValue &f : files)
            extensions << f.toObject().value(QStringLiteral("extension")).toString();
        QCOMPARE(extensions, (QStringList{QStringLiteral("note"), QStringLiteral("pdf")}));
    }

    // Nothing found: the scan succeeds and says that no scan file was written.
    void nothing_to_save()
    {
        QTemporaryDir dir;
        const QString img = dir.filePath(QStringLiteral("zeros.img"));
        QVERIFY(test_make_sparse_file(img, 1 << 20));
        const QString sav = dir.filePath(QStringLiteral("none.sav"));
        QByteArray out;
        QCOMPARE(cli({QStringLiteral("scan"), QStringLiteral("--deep"), QStringLiteral("--save"), sav, img}, &out), 0);
        QVERIFY2(out.contains("no scan file written"), out.constData());
        QVERIFY(!QFile::exists(sav));
    }
};

QTEST_GUILESS_MAIN(test_deep_cli)
#include "test_deep_cli.moc"
