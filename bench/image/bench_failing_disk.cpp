// A failing disk read the way a user reads one: a FAT32 volume with deleted files, served with
// 1 % of its 4 KiB blocks failing at random (nbdkit's ddrescue filter through nbdfuse). Times
// GNU ddrescue reading the whole disk once, then `vornrecovery-cli recover --deleted-only` and
// `scan --deep` of the same disk, and prints them side by side with their ratios. Checks the
// recovery: every deleted file that lies outside the failing blocks exact, every one over them
// reported partial; and the deep scan: every picture listed, those over failing blocks partial
// with their unreadable stretches, the others whole.
//
//   bench_failing_disk [MIB] [FOLDER]    (default 256 MiB in the temporary folder)
//
// Build without sanitizers for meaningful figures.
#include "tests/image/failing_disk.h"
#include "tests/support/test_tools.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr qint64 block = 4096;

// Runs program; *out receives its standard error, then its standard output (kept apart, so
// that messages never land inside the JSON a scan prints).
double timed(const QString &program, const QStringList &args, QByteArray *out, bool *ok)
{
    QElapsedTimer t;
    t.start();
    QProcess proc;
    proc.start(program, args);
    *ok = proc.waitForFinished(3600 * 1000) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    *out = proc.readAllStandardError() + proc.readAllStandardOutput();
    if (!*ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), out->right(2000).constData());
    return double(t.elapsed()) / 1000.0;
}

QByteArray digest(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 256;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-failing-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/bench-failing-XXXXXX"));
    if (mib < 64 || !tmp.isValid())
        return 2;
    const QStringList mtools_env{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
    const QString image = tmp.filePath(QStringLiteral("disk.img"));
    QByteArray out;
    if (test_run_tool(QStringLiteral("mkfs.fat"), {"-F", "32", "-C", image, QString::number(mib * 1024)}, &out) != 0 ||
        test_run_tool(QStringLiteral("mmd"), {"-i", image, "::/d"}, &out, 60000, mtools_env) != 0) {
        std::fprintf(stderr, "mkfs.fat or mtools failed: %s\n", out.constData());
        return 1;
    }
    // 60 files of 20 KiB to 4 MiB, 34 of them deleted: every other one a picture the deep scan
    // carves (made by ImageMagick when it is there), the rest random bytes.
    QRandomGenerator rng(26);
    QMap<QString, QByteArray> deleted; // name -> digest
    QMap<QString, QByteArray> contents;
    QStringList names;
    const bool pictures = test_have_tool(QStringLiteral("convert"));
    for (int i = 0; i < 60; ++i) {
        const bool picture = pictures && i % 2 == 1;
        const QString name = QStringLiteral("f%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(picture ? "jpg" : "bin");
        const QString file = tmp.filePath(name);
        QByteArray bytes;
        if (picture) {
            static const char *const sizes[] = {"320x240", "640x480", "1024x768", "1600x1200"};
            const QStringList args{"-seed", QString::number(i), "-size", sizes[rng.bounded(4)], "plasma:fractal",
                                   "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", file};
            if (test_run_tool(QStringLiteral("convert"), args, &out) != 0)
                return 1;
            bytes = test_read_file(file);
        } else {
            bytes.resize(20 * 1024 + qint64(rng.bounded(4 * 1024 * 1024)));
            rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        }
        if (bytes.isEmpty() || !test_write_file(file, bytes) ||
            test_run_tool(QStringLiteral("mcopy"), {"-i", image, file, "::/d/"}, &out, 60000, mtools_env) != 0)
            return 1;
        QFile::remove(file);
        contents.insert(name, bytes);
        names << name;
    }
    for (int i = 0; i < 34; ++i) {
        const QString name = names[i * 60 / 34];
        if (test_run_tool(QStringLiteral("mdel"), {"-i", image, "::/d/" + name}, &out, 60000, mtools_env) != 0)
            return 1;
        deleted.insert(name, digest(contents.value(name)));
    }

    // 1 % of the 4 KiB blocks fail, chosen at random.
    const qint64 blocks = mib * 1024 * 1024 / block;
    QSet<qint64> chosen;
    while (chosen.size() < blocks / 100)
        chosen.insert(qint64(rng.bounded(quint64(blocks))));
    QList<qint64> sorted(chosen.begin(), chosen.end());
    std::sort(sorted.begin(), sorted.end());
    QList<failing_area_s> areas;
    for (const qint64 b : sorted)
        areas.append({b * block, block});
    // Each run gets the disk served afresh, so that none finds the pages of another in the cache
    // of the mount; the image underneath is read once beforehand, so that all find it cached.
    test_read_file(image);
    const auto run = [&](const QString &program, QStringList args, QByteArray *output, bool *ok) {
        failing_disk_c disk;
        QString error;
        if (!disk.start(image, areas, tmp.path(), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            *ok = false;
            return 0.0;
        }
        for (QString &a : args)
            if (a == QLatin1String("DISK"))
                a = disk.path();
        return timed(program, args, output, ok);
    };
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vornrecovery-cli");
    bool ok = false;
    const double dd = run(QStringLiteral("ddrescue"), {"-q", "DISK", tmp.filePath("dd.img"), tmp.filePath("dd.map")}, &out, &ok);
    if (!ok)
        return 1;
    QFile::remove(tmp.filePath("dd.img"));
    const QString rescued = tmp.filePath(QStringLiteral("rescued"));
    QByteArray rec_out;
    const double recover = run(cli, {"recover", "DISK", "--deleted-only", "--out", rescued}, &rec_out, &ok);
    if (!ok)
        return 1;
    QByteArray deep_out;
    const double deep = run(cli, {"scan", "--deep", "--json", "DISK"}, &deep_out, &ok);
    if (!ok)
        return 1;

    // Every deleted file is written; those not reported partial are exact, those reported differ.
    // A deleted short name has lost its first letter: files are told by their number.
    static const QRegularExpression number(QStringLiteral("^.(\\d{3})\\.(bin|jpg)$"), QRegularExpression::CaseInsensitiveOption);
    const auto key = [](const QString &name) {
        const QRegularExpressionMatch m = number.match(name);
        return m.hasMatch() ? QStringLiteral("f%1.%2").arg(m.captured(1), m.captured(2).toLower()) : QString();
    };
    QStringList partial;
    for (const QString &line : QString::fromUtf8(rec_out).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("partially recovered: ")))
            partial << key(line.section(QLatin1Char('/'), -1));
    QMap<QString, QString> written;
    for (QDirIterator files(rescued, QDir::Files, QDirIterator::Subdirectories); files.hasNext();) {
        const QString path = files.next();
        written.insert(key(QFileInfo(path).fileName()), path);
    }
    int exact = 0, wrong = 0, missing = 0;
    for (auto it = deleted.begin(); it != deleted.end(); ++it) {
        const QString found = written.value(it.key());
        if (found.isEmpty()) {
            ++missing;
            continue;
        }
        const bool same = digest(test_read_file(found)) == it.value();
        const bool reported = partial.contains(it.key());
        if (same && !reported)
            ++exact;
        else if (same == reported) {
            ++wrong;
            std::fprintf(stderr, "%s: %s\n", qPrintable(it.key()), same ? "reported partial but exact" : "differs, not reported");
        }
    }
    // The deep scan lists every picture where it lies: those over a failing block partial, with
    // their unreadable stretches; the others whole, at their full size.
    const QByteArray disk_bytes = test_read_file(image);
    QHash<qint64, QJsonObject> listed;
    const QByteArray json = deep_out.mid(deep_out.indexOf('{'), deep_out.lastIndexOf('}') - deep_out.indexOf('{') + 1);
    for (const QJsonValue &v : QJsonDocument::fromJson(json).object().value(QStringLiteral("files")).toArray())
        listed.insert(v.toObject().value(QStringLiteral("offset")).toInteger(), v.toObject());
    int pictures_total = 0, headless = 0, over_bad = 0, over_bad_partial = 0, clean_whole = 0, not_listed = 0;
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        if (!it.key().endsWith(QLatin1String(".jpg")))
            continue;
        ++pictures_total;
        const qint64 at = disk_bytes.indexOf(it.value().left(4096));
        const qint64 end = at + it.value().size();
        const bool bad = at >= 0 && std::any_of(areas.begin(), areas.end(), [&](const failing_area_s &a) {
            return a.offset < end && a.offset + a.length > at;
        });
        const QJsonObject row = listed.value(at);
        // A picture whose first sector cannot be read shows no signature: nothing finds it.
        if (std::any_of(areas.begin(), areas.end(), [&](const failing_area_s &a) { return a.offset <= at && a.offset + a.length > at; })) {
            ++headless;
            continue;
        }
        if (row.isEmpty()) {
            ++not_listed;
            std::fprintf(stderr, "%s: not listed by the deep scan%s\n", qPrintable(it.key()), bad ? " (over a failing block)" : "");
            continue;
        }
        if (bad) {
            ++over_bad;
            over_bad_partial += row.value(QStringLiteral("partial")).toBool() && row.contains(QStringLiteral("unreadable"));
        } else if (!row.value(QStringLiteral("partial")).toBool() &&
                   row.value(QStringLiteral("size")).toInteger() == it.value().size()) {
            ++clean_whole;
        }
    }

    static const QRegularExpression unreadable(QStringLiteral("(\\d+) sectors could not be read"));
    const QRegularExpressionMatch deep_bad = unreadable.match(QString::fromUtf8(deep_out));

    std::printf("medium %lld MiB, %lld failing 4 KiB blocks (%lld sectors)\n", mib, qint64(areas.size()),
                qint64(areas.size()) * block / 512);
    std::printf("ddrescue, whole disk once:        %7.2f s\n", dd);
    std::printf("recover --deleted-only:           %7.2f s   ratio %.2f (goal <= 2)\n", recover, dd > 0 ? recover / dd : 0.0);
    std::printf("scan --deep:                      %7.2f s   ratio %.2f (goal <= 3), %s unreadable sectors\n", deep,
                dd > 0 ? deep / dd : 0.0, deep_bad.hasMatch() ? qPrintable(deep_bad.captured(1)) : "no");
    std::printf("deleted files: %lld, exact %d, partial %lld, missing %d, wrong %d\n", qint64(deleted.size()), exact,
                qint64(partial.size()), missing, wrong);
    std::printf("deep scan, pictures: %d (%d start in a failing block), over failing blocks %d (listed partial %d), "
                "others whole %d of %d, not listed %d\n",
                pictures_total, headless, over_bad, over_bad_partial, clean_whole,
                pictures_total - headless - over_bad - not_listed, not_listed);
    const bool deep_ok = not_listed == 0 && over_bad_partial == over_bad && clean_whole == pictures_total - headless - over_bad;
    return wrong == 0 && missing == 0 && deep_ok ? 0 : 1;
}
