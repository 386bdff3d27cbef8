// The writer every engine writes recovered files through: the final name only for a whole file,
// never over an existing file unless asked, nothing left behind by a failure or a stop.

#include "engines/recovery_base.h"
#include "engines/recovery_output.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList everything_in(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

class test_recovery_output : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numbered_names_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("second");
        QTest::newRow("extension") << "/o/photo.jpg" << "/o/photo (2).jpg";
        QTest::newRow("two dots") << "/o/a.tar.gz" << "/o/a.tar (2).gz";
        QTest::newRow("no extension") << "/o/README" << "/o/README (2)";
        QTest::newRow("leading dot") << "/o/.profile" << "/o/.profile (2)";
        QTest::newRow("dot in the folder only") << "/o.d/notes" << "/o.d/notes (2)";
    }
    void numbered_names()
    {
        QFETCH(QString, path);
        QFETCH(QString, second);
        QCOMPARE(recovery_numbered_path(path, 2), second);
    }

    // A name that is taken gets the next free number; the file there keeps its bytes. Asked to
    // overwrite, the name is replaced. No temporary file stays in either case.
    void existing_files_kept()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(test_write_file(target, "mine"));
        QVERIFY(test_write_file(dir.filePath(QStringLiteral("a (2).txt")), "mine too"));
        for (const bool overwrite : {false, true}) {
            recovery_output_c out(target, {overwrite, nullptr});
            QCOMPARE(out.open(), 0);
            QVERIFY(out.write("found", 5));
            QCOMPARE(out.finish(0), 0);
            QCOMPARE(out.final_path(), overwrite ? target : dir.filePath(QStringLiteral("a (3).txt")));
            QCOMPARE(test_read_file(out.final_path()), QByteArray("found"));
        }
        QCOMPARE(test_read_file(dir.filePath(QStringLiteral("a (2).txt"))), QByteArray("mine too"));
        QCOMPARE(everything_in(dir.path()), (QStringList{"a (2).txt", "a (3).txt", "a.txt"}));
    }

    // What becomes of the file by the engine's result and what happened while writing.
    void outcomes_data()
    {
        QTest::addColumn<int>("result");    // the engine's
        QTest::addColumn<bool>("write");    // the engine wrote its bytes
        QTest::addColumn<bool>("stop");     // a stop was asked before the write
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("kept");
        QTest::newRow("whole") << 0 << true << false << 0 << true;
        QTest::newRow("empty file") << 0 << false << false << 0 << true;
        QTest::newRow("partial") << int(recover_partial) << true << false << int(recover_partial) << true;
        QTest::newRow("partial of nothing") << int(recover_partial) << false << false << -1 << false;
        QTest::newRow("engine failed") << -1 << true << false << -1 << false;
        QTest::newRow("stopped") << 0 << true << true << -1 << false;
    }
    void outcomes()
    {
        QFETCH(int, result);
        QFETCH(bool, write);
        QFETCH(bool, stop);
        QFETCH(int, outcome);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        std::atomic<bool> stop_flag{stop};
        const QString target = dir.filePath(QStringLiteral("f.bin"));
        recovery_output_c out(target, {false, &stop_flag});
        QCOMPARE(out.open(), 0);
        if (write)
            QCOMPARE(out.write("data", 4), !stop);
        QCOMPARE(out.finish(result), outcome);
        QCOMPARE(out.stopped(), stop);
        QCOMPARE(QFile::exists(target), kept);
        QCOMPARE(everything_in(dir.path()).size(), kept ? 1 : 0);
        if (!kept)
            QVERIFY(!out.error_text().isEmpty());
    }

    // Into memory for a preview: nothing is created anywhere, at most the limit is held, and the
    // write that reaches it tells the engine to end its copy (which then counts as read).
    void memory_keeps_the_head_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QList<bool>>("answers"); // of each write
        QTest::addColumn<int>("result");          // the engine's
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<int>("outcome");
        QTest::newRow("smaller than the limit") << 10 << QStringList{"abc", "de"} << QList<bool>{true, true} << 0
                                                << QByteArray("abcde") << 0;
        QTest::newRow("cut at the limit") << 4 << QStringList{"abc", "def", "ghi"} << QList<bool>{true, false}
                                          << -1 << QByteArray("abcd") << 0;
        QTest::newRow("ending on the limit") << 6 << QStringList{"abc", "def"} << QList<bool>{true, false} << -1
                                             << QByteArray("abcdef") << 0;
        QTest::newRow("engine failed before the limit") << 10 << QStringList{"abc"} << QList<bool>{true} << -1
                                                        << QByteArray("abc") << -1;
    }
    void memory_keeps_the_head()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, writes);
        QFETCH(QList<bool>, answers);
        QFETCH(int, result);
        QFETCH(QByteArray, held);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        QByteArray bytes;
        recovery_output_c out(dir.filePath(QStringLiteral("f.bin")), {false, nullptr, &bytes, uint64_t(limit)});
        QCOMPARE(out.open(), 0);
        QList<bool> got;
        for (const QString &w : writes) {
            got << out.write(w.toLatin1().constData(), uint64_t(w.size()));
            if (!got.last())
                break; // the engine ends its copy
        }
        QCOMPARE(got, answers);
        QCOMPARE(out.finish(result), outcome);
        QCOMPARE(bytes, held);
        QCOMPARE(everything_in(dir.path()), QStringList{});
    }

    // A folder that cannot be written is found before anything is scanned, with the reason.
    void folder_checks()
    {
        QTemporaryDir dir;
        QCOMPARE(recovery_check_folder(dir.filePath(QStringLiteral("new/deeper"))), QString());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("new/deeper"))).isDir());
        QVERIFY(everything_in(dir.filePath(QStringLiteral("new/deeper"))).isEmpty()); // the probe is gone
        QVERIFY(test_write_file(dir.filePath(QStringLiteral("file")), "x"));
        QCOMPARE(recovery_check_folder(dir.filePath(QStringLiteral("file/below"))), QStringLiteral("Not a directory"));
        QVERIFY(recovery_free_bytes(dir.path()) > 0);
    }
};

QTEST_GUILESS_MAIN(test_recovery_output)
#include "test_recovery_output.moc"
