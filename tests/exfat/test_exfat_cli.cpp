// vornrecovery-cli scan and recover on the exFAT test image: every deleted file written at its
// path with its bytes, names from the disk kept inside the output folder.

#include "tests/exfat/exfat_fixture.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

int run_cli(const QStringList &args, QByteArray *out = nullptr)
{
    return test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args, out);
}

QString md5_of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(test_read_file(path), QCryptographicHash::Md5).toHex());
}

QStringList everything_below(const QString &dir)
{
    QStringList paths;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(dir).relativeFilePath(it.next());
    return paths;
}

} // namespace

class test_exfat_cli : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void recover_deleted_files_at_their_paths()
    {
        const exfat_images_s &images = exfat_images();
        if (images.folder.isEmpty())
            QSKIP(qPrintable(images.why_not));
        const QString out = tmp.filePath(QStringLiteral("out"));
        QByteArray text;
        QCOMPARE(run_cli({"recover", images.main, "--out", out, "--deleted-only"}, &text), 1);
        QVERIFY2(text.contains(" 0 failed"), text.constData()); // 1: some files are overwritten or doubtful
        QVERIFY2(text.contains("exFAT quick scan"), text.constData());
        for (auto it = images.exact_md5.cbegin(); it != images.exact_md5.cend(); ++it)
            QVERIFY2(md5_of(out + it.key()) == it.value(), qPrintable(it.key()));
        // Only deleted files, and no live file among them.
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/docs/keep.txt")));
        QVERIFY(QFileInfo(out + QStringLiteral("/Old stuff/2019/raw/empty.dat")).isFile());
    }

    // Without --deleted-only every found file is written: the live ones too, read through their
    // chains, beside the deleted ones.
    void recover_every_file()
    {
        const exfat_images_s &images = exfat_images();
        if (images.folder.isEmpty())
            QSKIP(qPrintable(images.why_not));
        const QString out = tmp.filePath(QStringLiteral("all"));
        QByteArray text;
        QCOMPARE(run_cli({"recover", images.main, "--out", out}, &text), 1);
        QVERIFY2(text.contains(" 0 failed"), text.constData()); // 1: some files are overwritten or doubtful
        for (auto it = images.exact_md5.cbegin(); it != images.exact_md5.cend(); ++it)
            QVERIFY2(md5_of(out + it.key()) == it.value(), qPrintable(it.key()));
        for (const char *live : {"/docs/keep.txt", "/photos/keep.txt", "/music/keep.txt"})
            QCOMPARE(QFileInfo(out + QLatin1String(live)).size(), 5000);
        QCOMPARE(QFileInfo(out + QStringLiteral("/reused/filler.bin")).size(), 61440);
        QCOMPARE(QFileInfo(out + QStringLiteral("/frag/piece 0.bin")).size(), 8192);
    }

    // Names are whatever the disk holds: "..", "/" inside a name and control characters are
    // reduced to safe components, so every file lands below the output folder.
    void hostile_names_stay_inside()
    {
        const exfat_images_s &images = exfat_images();
        if (images.folder.isEmpty())
            QSKIP(qPrintable(images.why_not));
        QByteArray image = test_read_file(images.main);
        exfat_recovery_c engine;
        exfat_scan_bytes(engine, image);
        const QList<found_row_s> rows = engine.found_rows();
        // Name units start at byte 2 of the first name entry (slot 2 of the set).
        auto rename = [&](const char *path, const QString &name) {
            const found_row_s *row = exfat_row(rows, QString::fromUtf8(path));
            QVERIFY(row);
            const qint64 set = exfat_entry_offset(row->id);
            image[set + 32 + 3] = char(name.size());
            for (int i = 0; i < name.size(); ++i)
                qToLittleEndian<quint16>(name[i].unicode(), image.data() + set + 64 + 2 + 2 * i);
        };
        rename("/Old stuff", QStringLiteral(".."));
        rename("/docs/report 1.txt", QStringLiteral("../../x"));
        rename("/docs/report 2.txt", QStringLiteral("a\x01" "b"));
        const QString disk = tmp.filePath(QStringLiteral("hostile.img"));
        QVERIFY(test_write_file(disk, image));
        const QString box = tmp.filePath(QStringLiteral("box"));
        const QString out = box + QStringLiteral("/out");
        QByteArray text;
        QCOMPARE(run_cli({"recover", disk, "--out", out, "--deleted-only"}, &text), 1);
        QVERIFY2(text.contains(" 0 failed"), text.constData()); // 1: some files are overwritten or doubtful
        for (const QString &p : everything_below(box))
            QVERIFY2(p.startsWith(QStringLiteral("out")), qPrintable(p));
        QVERIFY2(QFileInfo::exists(out + QStringLiteral("/docs/.._.._x")), qPrintable(everything_below(out).join(' ')));
        QVERIFY(QFileInfo::exists(out + QStringLiteral("/docs/a_b")));
    }
};

QTEST_GUILESS_MAIN(test_exfat_cli)
#include "test_exfat_cli.moc"
