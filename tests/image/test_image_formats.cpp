// FAT and NTFS images copied into every container format (E01 plain and compressed, QCOW2, VMDK,
// VHD, VHDX) and split into pieces list, scan and recover exactly as the raw image does.

#include "tests/damaged/hostile_images.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Relative path -> digest of every file below dir.
QMap<QString, QString> tree_digests(const QString &dir)
{
    QMap<QString, QString> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), hostile_file_digest(path));
    }
    return out;
}

// A volume list names every drive of the machine, and drives come and go while the test runs:
// only the entries of the source are kept, without their drive numbers.
QByteArray own_volumes(const QByteArray &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject() || !doc.object().value(QLatin1String("volumes")).isArray())
        return text;
    QJsonArray kept;
    for (const QJsonValue &v : doc.object().value(QLatin1String("volumes")).toArray()) {
        QJsonObject o = v.toObject();
        if (!o.value(QLatin1String("device_name")).toString().startsWith(QLatin1String("SRC")))
            continue;
        o.remove(QLatin1String("disk_number"));
        kept.append(o);
    }
    QJsonObject listing = doc.object();
    listing.insert(QLatin1String("volumes"), kept);
    return QJsonDocument(listing).toJson();
}

} // namespace

class test_image_formats : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QHash<QString, hostile_image_s> raw;   // image name -> raw image
    QHash<QString, QString> copies;        // "<image> <format>" -> first file of the copy
    int serial = 0;
    // What the raw image gives, by image and command, worked out once for all its copies.
    QHash<QString, QPair<QByteArray, QMap<QString, QString>>> raw_answers;

    QByteArray raw_answer(const hostile_image_s &img, const QStringList &command, QMap<QString, QString> *written = nullptr)
    {
        const QString key = img.name + QLatin1Char(' ') + command.join(QLatin1Char(' '));
        if (!raw_answers.contains(key)) {
            QMap<QString, QString> files;
            const QByteArray text = run(command, img.path, &files);
            raw_answers.insert(key, {text, files});
        }
        if (written)
            *written = raw_answers[key].second;
        return raw_answers[key].first;
    }

    // Makes a copy of image in format; the path to open, or empty when the tool failed.
    QString make_copy(const hostile_image_s &img, const QString &format)
    {
        const QString dir = tmp.filePath(img.name + QLatin1Char('-') + format);
        QDir().mkpath(dir);
        const QString base = dir + QLatin1Char('/') + img.name;
        if (format == QLatin1String("E01")) {
            // Segments of 1 MiB without compression: the larger images span several files.
            if (test_run_tool(QStringLiteral("ewfacquire"), {"-u", "-q", "-c", "none", "-S", "1MiB", "-t", base,
                                                             img.path}) != 0)
                return {};
            return base + QStringLiteral(".E01");
        }
        if (format == QLatin1String("E01z")) {
            if (test_run_tool(QStringLiteral("ewfacquire"), {"-u", "-q", "-c", "deflate:best", "-t", base, img.path}) != 0)
                return {};
            return base + QStringLiteral(".E01");
        }
        if (format.startsWith(QLatin1String("split"))) {
            const QString first = format.mid(5); // "001", "000" or "aa"
            QStringList args{"-b", "700k"};
            args += first == QLatin1String("001")   ? QStringList{"-a", "3", "--numeric-suffixes=1"}
                    : first == QLatin1String("000") ? QStringList{"-a", "3", "-d"}
                                                    : QStringList{"-a", "2"};
            args << img.path << base + QLatin1Char('.');
            if (test_run_tool(QStringLiteral("split"), args) != 0)
                return {};
            return base + QLatin1Char('.') + first;
        }
        if (format == QLatin1String("vmdk-renamed")) {
            // A monolithic sparse VMDK names itself inside; the user renamed the file since.
            const QString made = base + QStringLiteral(".vmdk"), renamed = base + QStringLiteral("-renamed.vmdk");
            if (test_run_tool(QStringLiteral("qemu-img"), {"convert", "-f", "raw", "-O", "vmdk", img.path, made}) != 0 ||
                !QFile::rename(made, renamed))
                return {};
            return renamed;
        }
        const QString out = base + QLatin1Char('.') + format;
        QStringList args{"convert", "-f", "raw", "-O", format, img.path, out};
        if (format == QLatin1String("vhd")) // the media keeps the raw size, not one rounded to a geometry
            args.replace(4, QStringLiteral("vpc")), args.insert(5, QStringLiteral("-o")), args.insert(6, QStringLiteral("force_size=on"));
        if (test_run_tool(QStringLiteral("qemu-img"), args) != 0)
            return {};
        return out;
    }

    // Runs the program with SRC replaced by source and OUT by a fresh folder; stdout with the
    // source's path replaced by "SRC", and the digests of what was written below OUT.
    QByteArray run(const QStringList &pattern, const QString &source, QMap<QString, QString> *written = nullptr)
    {
        const QString out = tmp.filePath(QStringLiteral("out%1").arg(++serial));
        QStringList args;
        for (const QString &a : pattern)
            args << (a == QLatin1String("SRC") ? source : a == QLatin1String("OUT") ? out : a);
        const cli_run_s r = hostile_run_cli(args);
        if (!r.finished || r.crashed || !hostile_sanitizer_report(r.err).isEmpty())
            return "failed: " + r.err;
        if (written)
            *written = tree_digests(out);
        QByteArray text = r.out;
        text.replace(source.toUtf8(), "SRC");
        return QByteArray::number(r.exit_code) + '\n' + own_volumes(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"ewfacquire", "qemu-img", "split"})
            if (!test_have_tool(QString::fromLatin1(tool)))
                QSKIP(qPrintable(QStringLiteral("'%1' is not installed").arg(QLatin1String(tool))));
        QString error;
        const QList<hostile_image_s> built = hostile_build_images(tmp.path(), &error);
        if (built.isEmpty() && error.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(!built.isEmpty(), qPrintable(error));
        for (const hostile_image_s &img : built)
            if (img.name == QLatin1String("fat16") || img.name == QLatin1String("ntfs") || img.name == QLatin1String("disk"))
                raw.insert(img.name, img);
        QCOMPARE(raw.size(), 3);
    }

    void copies_read_like_raw_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("format");
        for (const char *image : {"fat16", "ntfs", "disk"})
            for (const char *format : {"E01", "E01z", "qcow2", "vmdk", "vmdk-renamed", "vhd", "vhdx", "split001", "split000", "splitaa"})
                QTest::addRow("%s %s", image, format) << image << format;
    }
    // Every command gives the same answer on the copy as on the raw image.
    void copies_read_like_raw()
    {
        QFETCH(QString, image);
        QFETCH(QString, format);
        const hostile_image_s &img = raw[image];
        const QString copy = make_copy(img, format);
        QVERIFY2(!copy.isEmpty(), "making the copy failed");

        QList<QStringList> commands{{"volumes", "--json", "SRC"},
                                    QStringList{"scan", "--json"} + img.volume_args + QStringList{"SRC"},
                                    QStringList{"scan", "--deep"} + img.volume_args + QStringList{"SRC"},
                                    {"partitions", "--json", "SRC"}};
        for (const QStringList &command : commands) {
            const QByteArray want = raw_answer(img, command);
            QVERIFY2(!want.startsWith("failed"), want.constData());
            QCOMPARE(run(command, copy), want);
        }
        const QStringList recover = QStringList{"recover", "SRC", "--out", "OUT"} + img.volume_args;
        QMap<QString, QString> want_files, got_files;
        const QByteArray want = raw_answer(img, recover, &want_files);
        QVERIFY(!want_files.isEmpty());
        QCOMPARE(run(recover, copy, &got_files), want);
        QCOMPARE(got_files, want_files);
    }
};

QTEST_GUILESS_MAIN(test_image_formats)
#include "test_image_formats.moc"
