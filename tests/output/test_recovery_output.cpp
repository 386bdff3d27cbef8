// The writer every engine writes recovered files through: the final name only for a whole file,
// never over an existing file unless asked, nothing left behind by a failure or a stop.

#include "engines/recovery_base.h"
#include "engines/recovery_output.h"
#include "platform/output_file.h"
#include "platform/output_names.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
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

    // Files written in a batch: each name is promised when the file is finished (two files that
    // want one name get "a.txt" and "a (2).txt", as one by one), but stands only once the batch
    // has the bytes on disk; until then only temporary names are there. A name another program
    // takes meanwhile is left to it and the file takes the next free number. A full batch flushes
    // by itself, the rest when it ends.
    void batched_names_wait_for_the_bytes()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
        const QStringList wanted{"a.txt", "a.txt", "sub/b.txt", "c.txt", "d.txt"};
        const QStringList promised{"a.txt", "a (2).txt", "sub/b.txt", "c.txt", "d.txt"};
        const QStringList landed{"a.txt", "a (2).txt", "sub/b (2).txt", "c.txt", "d.txt"};
        output_dir_c root;
        QCOMPARE(root.open_existing(QFile::encodeName(dir.path())), 0);
        {
            output_batch_c batch(4);
            for (qsizetype i = 0; i < wanted.size(); ++i) {
                recovery_output_c out(root, wanted[i]);
                out.set_batch(&batch, i);
                QCOMPARE(out.open(), 0);
                QVERIFY(out.write(wanted[i].toUtf8().constData(), uint64_t(wanted[i].size())));
                QCOMPARE(out.finish(0), 0);
                QCOMPARE(out.final_path(), dir.filePath(promised[i]));
                if (i == 2) {
                    QCOMPARE(everything_in(dir.path()).filter(QStringLiteral(".part")).size(), 2);
                    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.txt"))));
                    // Another program takes a promised name before the batch is full.
                    QVERIFY(test_write_file(dir.filePath(QStringLiteral("sub/b.txt")), "theirs"));
                }
            }
            QCOMPARE(batch.waiting(), size_t(1)); // the first four went when the batch was full
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("d.txt"))));
            QVERIFY(batch.take_failures().empty());
        }
        for (qsizetype i = 0; i < wanted.size(); ++i)
            QCOMPARE(test_read_file(dir.filePath(landed[i])), wanted[i].toUtf8());
        QCOMPARE(test_read_file(dir.filePath(QStringLiteral("sub/b.txt"))), QByteArray("theirs"));
        QCOMPARE(everything_in(dir.path()), (QStringList{"a (2).txt", "a.txt", "c.txt", "d.txt", "sub"}));
        QCOMPARE(everything_in(dir.filePath(QStringLiteral("sub"))), (QStringList{"b (2).txt", "b.txt"}));
    }

    // Names as a destination takes them: unchanged where allowed; refused characters in their
    // full-width forms, controls and bytes that are not UTF-8 as %XX (two such names stay apart),
    // a named stream beside its file.
    void names_fitted_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("rules");
        QTest::addColumn<bool>("stream"); // an NTFS named stream, "file:stream"
        QTest::addColumn<QByteArray>("fitted");
        const int win = output_names_windows | output_names_utf8;
        const int utf8 = output_names_utf8;
        QTest::newRow("any: kept") << QByteArray("a:b?\xff.txt") << int(output_names_any) << true
                                   << QByteArray("a:b?\xff.txt");
        QTest::newRow("plain name kept") << QByteArray("IMG_0001.JPG") << win << false << QByteArray("IMG_0001.JPG");
        QTest::newRow("UTF-8 kept") << QByteArray("\xe5\x86\x99\xe7\x9c\x9f.jpg") << win << false
                                    << QByteArray("\xe5\x86\x99\xe7\x9c\x9f.jpg");
        QTest::newRow("refused characters") << QByteArray("what? <now> *|\".txt") << win << false
                                            << QByteArray("what\xef\xbc\x9f \xef\xbc\x9cnow\xef\xbc\x9e "
                                                          "\xef\xbc\x8a\xef\xbd\x9c\xef\xbc\x82.txt");
        QTest::newRow("backslash") << QByteArray("a\\b") << win << false << QByteArray("a\xef\xbc\xbc" "b");
        QTest::newRow("stream beside its file") << QByteArray("invoice.pdf:Zone.Identifier") << win << true
                                                << QByteArray("invoice.pdf [Zone.Identifier]");
        QTest::newRow("colon that is no stream") << QByteArray("a:b.txt") << win << false
                                                 << QByteArray("a\xef\xbc\x9a" "b.txt");
        QTest::newRow("stream of a name with a colon") << QByteArray("12:30.log:s") << win << true
                                                       << QByteArray("12\xef\xbc\x9a" "30.log [s]");
        QTest::newRow("stream kept where colons are") << QByteArray("a.pdf:s") << utf8 << true << QByteArray("a.pdf:s");
        QTest::newRow("control") << QByteArray("tab\there") << win << false << QByteArray("tab%09here");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9.txt") << utf8 << false << QByteArray("caf%E9.txt");
        QTest::newRow("cut sequence") << QByteArray("x\xe5\x86") << utf8 << false << QByteArray("x%E5%86");
        QTest::newRow("surrogate bytes") << QByteArray("\xed\xa0\x80") << utf8 << false << QByteArray("%ED%A0%80");
        QTest::newRow("trailing dot") << QByteArray("notes.") << win << false << QByteArray("notes%2E");
        QTest::newRow("trailing space") << QByteArray("notes ") << win << false << QByteArray("notes%20");
    }
    void names_fitted()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, rules);
        QFETCH(bool, stream);
        QFETCH(QByteArray, fitted);
        QCOMPARE(output_fit_name(name, rules, stream), fitted);
    }

    // Names read from a disk as bytes come back as the same bytes, whatever they hold; two names
    // that differ only in bytes that are not UTF-8 stay apart as text.
    void name_bytes_survive_as_text()
    {
        const QList<QByteArray> names{"plain", "caf\xc3\xa9", "caf\xe9", "caf\xe8", "\xff\xfe", "x\xe5\x86",
                                      "\xf0\x9f\x93\xb7.jpg", "\xed\xa0\x80", "\xc0\xaf", "a\xf4\x90\x80\x80"};
        QSet<QString> texts;
        for (const QByteArray &name : names) {
            const QString text = output_name_text(name);
            QCOMPARE(output_name_bytes(text), name);
            texts.insert(text);
        }
        QCOMPARE(texts.size(), names.size());
        QCOMPARE(output_name_text("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    }

    // Onto an exFAT destination (the FUSE driver, which refuses such names as "No such file or
    // directory"): every file is written, under a fitted name where its own is refused, folders
    // too, and says so; onto a folder of this machine's own file system every name stays.
    void destinations_take_fitted_names()
    {
        const QList<std::pair<QString, QString>> files{
            {QStringLiteral("plain.txt"), QStringLiteral("plain.txt")},
            {QStringLiteral("what?.txt"), QStringLiteral("what\uFF1F.txt")},
            {QStringLiteral("invoice.pdf:Zone.Identifier"), QStringLiteral("invoice.pdf\uFF1AZone.Identifier")},
            {QStringLiteral("a|b/c<d>.txt"), QStringLiteral("a\uFF5Cb/c\uFF1Cd\uFF1E.txt")},
        };
        QTemporaryDir scratch;
        const auto write_all = [&](const QString &folder, bool fitted) {
            output_dir_c root;
            QCOMPARE(root.open_existing(QFile::encodeName(folder)), 0);
            for (const auto &[wanted, landed] : files) {
                recovery_output_c out(root, wanted);
                QCOMPARE(out.open(), 0);
                QVERIFY(out.write(wanted.toUtf8().constData(), uint64_t(wanted.toUtf8().size())));
                QCOMPARE(out.finish(0), 0);
                const QString expected = folder + QLatin1Char('/') + (fitted ? landed : wanted);
                QCOMPARE(out.final_path(), expected);
                QCOMPARE(out.name_changed(), fitted && landed != wanted);
                QCOMPARE(test_read_file(expected), wanted.toUtf8());
            }
        };
        write_all(scratch.path(), false);
        const test_exfat_mount_c exfat(scratch.filePath(QStringLiteral("dest.img")), scratch.filePath(QStringLiteral("mnt")));
        if (!exfat.mounted())
            QSKIP(qPrintable(exfat.why()));
        write_all(exfat.folder(), true);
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
