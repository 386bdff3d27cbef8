// vornrecovery-cli as a script drives it: the exit status says whether everything is whole (0),
// some file is not (1), nothing was done (2) or the run was stopped (3), the same in every
// command; errors carry the system's reason; progress comes as JSON lines for programs, and
// --quiet leaves standard error to errors.

#include "tests/cli/cli_run.h"
#include "tests/support/test_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <cstring>

namespace {

using run_s = cli_run_result_s;

// Runs the built command line tool with these arguments through cli_run, passing 120000 as its
// limit; every test that only needs the exit status, standard output and standard error goes
// through here.
run_s cli(const QStringList &args) { return cli_run(args, 120000); }

// The CRC-32 that PNG chunks carry: the register starts at all ones, each byte is folded in low
// bit first against the reflected polynomial 0xEDB88320, and the result is inverted at the end.
uint32_t crc32_of(const QByteArray &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) {
        c ^= uint8_t(b);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    // The final inversion is part of the standard. Without it every chunk checksum would be wrong,
    // and the PNG would look damaged even before the test changes any of its bytes.
    return ~c;
}

// Builds one PNG chunk: a 4-byte big-endian length of the body only, then the type and body, then
// the CRC taken over the type and body together. The length leaves out the type, and the CRC
// leaves out the length.
QByteArray png_chunk(const char *type, const QByteArray &body)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), chunk.data());
    const QByteArray typed = QByteArray(type) + body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32_of(typed), crc.data());
    return chunk + typed + crc;
}

// A 64 x 64 PNG of noise: every chunk carries a checksum, so a change anywhere in it shows.
QByteArray noise_png()
{
    // IHDR body: width and height of 64 as big-endian words, bit depth 8 and colour type 2 (RGB, 3
    // bytes a pixel). Compression, filter and interlace stay 0.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(64, header.data());
    qToBigEndian<quint32>(64, header.data() + 4);
    header[8] = 8;
    header[9] = 2;
    QByteArray pixels;
    // A fixed seed and a linear congruential step make the same noise on every run. Only the top
    // byte of each step is kept, because the low bits of such a generator repeat quickly. Noise
    // barely compresses, so the image stays over 12 KB.
    uint32_t n = 12345;
    for (int y = 0; y < 64; ++y) {
        // Each scanline starts with filter byte 0 (none) and is followed by 64 × 3 colour bytes,
        // 193 bytes a row in all.
        pixels += '\0';
        for (int x = 0; x < 64 * 3; ++x) {
            n = n * 1103515245u + 12345u;
            pixels += char(n >> 24);
        }
    }
    // qCompress puts a 4-byte length in front of a zlib stream, and mid(4) drops it so IDAT holds
    // the bare zlib stream that PNG expects. IEND has an empty body but still carries its length
    // and CRC.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", qCompress(pixels).mid(4)) +
           png_chunk("IEND", {});
}

// Runs an mtools command on an image and reports success as exit status 0. MTOOLS_SKIP_CHECK=1
// tells mtools not to refuse the small image that mkfs.fat made.
bool mtools(const char *tool, const QStringList &args)
{
    return test_run_tool(QString::fromLatin1(tool), args, nullptr, 60000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0;
}

} // namespace

// Each slot starts the built tool as a script would and checks only what it can observe from
// outside: the exit status, the two output streams, and the files that do or do not appear. The
// images and the loop device are kept in members so that later tests can reuse them.
class test_cli_script : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Both are set once in initTestCase and only read afterwards. A test that changes an image
    // works on a copy.
    QString whole_, doubtful_; // FAT images: a deleted text file; and beside it a "picture" of letters
    QString loop_;             // a loop device over 8 GiB of zeros, set up by the first test that reads it

private Q_SLOTS:
    // Makes two 1 MiB FAT12 images. Both hold a deleted note.txt, and doubtful.img also holds a
    // deleted photo.jpg of 5000 'x' bytes, which is not a JPEG. Most tests depend on this setup:
    // the tool lists the deleted names with their first letter shown as '#'.
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        QVERIFY(test_write_file(tmp_.filePath("note.txt"), "a note that was deleted\n"));
        QVERIFY(test_write_file(tmp_.filePath("photo.jpg"), QByteArray(5000, 'x')));
        // The first pass, with picture false, builds whole.img; the second pass builds
        // doubtful.img. The ternary on the left of the assignment picks which member receives the
        // path.
        for (const bool picture : {false, true}) {
            const QString image = tmp_.filePath(picture ? "doubtful.img" : "whole.img");
            // -C creates the image file, and the last argument is its size in 1 KiB blocks.
            QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {"-C", "-F", "12", image, "1024"}), 0);
            QVERIFY(mtools("mcopy", {"-i", image, tmp_.filePath("note.txt"), "::/note.txt"}));
            if (picture)
                QVERIFY(mtools("mcopy", {"-i", image, tmp_.filePath("photo.jpg"), "::/photo.jpg"}));
            // The files are deleted after they are copied in, so their data stays on the image but
            // only deleted directory entries point to it.
            QVERIFY(mtools("mdel", {"-i", image, "::/note.txt"}));
            if (picture)
                QVERIFY(mtools("mdel", {"-i", image, "::/photo.jpg"}));
            (picture ? doubtful_ : whole_) = image;
        }
    }

    // 0 when every file listed or written is whole, 1 when one is doubtful (its bytes are no
    // JPEG), in scan and recover alike; the counts say which.
    void status_follows_the_files_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("says");
        // A scan of the whole image finds only the deleted note. The doubtful image adds the
        // photo, and a single doubtful file is enough to make the status 1.
        QTest::newRow("scan, all whole") << "whole" << "scan" << 0 << QByteArray("1 file: 1 whole, 0 partial, 0 overwritten, 0 doubtful");
        QTest::newRow("scan, one doubtful") << "doubtful" << "scan" << 1 << QByteArray("2 files: 1 whole, 0 partial, 0 overwritten, 1 doubtful");
        // recover still counts the photo as doubtful, while only one file is counted as written.
        // The status follows the doubtful count, not the written count.
        QTest::newRow("recover, all whole") << "whole" << "recover" << 0 << QByteArray("1 file written, 0 partially recovered (unreadable sectors), 0 overwritten, 0 failed, 0 doubtful");
        QTest::newRow("recover, one doubtful") << "doubtful" << "recover" << 1 << QByteArray("1 file written, 0 partially recovered (unreadable sectors), 0 overwritten, 0 failed, 1 doubtful");
    }
    void status_follows_the_files()
    {
        QFETCH(QString, which);
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QByteArray, says);
        // Only the column text "whole" picks whole_; any other value falls to doubtful_.
        const QString image = which == QLatin1String("whole") ? whole_ : doubtful_;
        QStringList args{command, image};
        if (command == QLatin1String("recover"))
            args << QStringLiteral("--out") << tmp_.filePath(QStringLiteral("out-") + which + QTest::currentDataTag());
        const run_s r = cli(args);
        QVERIFY2(r.status == status, r.err.constData());
        // The summary is looked for in both streams combined, so this check does not depend on
        // which stream the tool prints it to.
        QVERIFY2((r.out + r.err).contains(says), (r.out + r.err).constData());
        if (status == 1 && command == QLatin1String("recover"))
            QVERIFY2(r.err.contains("doubtful: /#hoto.jpg: its bytes are not a whole JPG file"), r.err.constData());
        if (status == 1 && command == QLatin1String("scan"))
            QVERIFY2(r.out.contains("doubtful: its bytes are not a whole JPG file"), r.out.constData());
    }

    // Filters that combine: repeated --name or --kind let through what any of them lets
    // through; a date before 1970 is a date (the end of 1969-12-31 is no "no limit").
    void filters_combine_data()
    {
        // Each row gives the extra filter arguments and the paths that should remain, in sorted
        // order.
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("two names") << QStringList{"--name", "*.txt", "--name", "*.jpg"}
                                   << QStringList{"/#hoto.jpg", "/#ote.txt"};
        QTest::newRow("one name") << QStringList{"--name", "*.jpg"} << QStringList{"/#hoto.jpg"};
        QTest::newRow("two kinds") << QStringList{"--kind", "pictures", "--kind", "documents"}
                                   << QStringList{"/#hoto.jpg", "/#ote.txt"};
        QTest::newRow("two kinds in one") << QStringList{"--kind", "pictures,documents"}
                                          << QStringList{"/#hoto.jpg", "/#ote.txt"};
        // Both files carry dates after 1970, so an end date of 1969-12-31 must let nothing
        // through. The companion row below with --since lets both through.
        QTest::newRow("until the last day before 1970") << QStringList{"--until", "1969-12-31"} << QStringList{};
        QTest::newRow("since the last day before 1970") << QStringList{"--since", "1969-12-31"}
                                                        << QStringList{"/#hoto.jpg", "/#ote.txt"};
    }
    void filters_combine()
    {
        QFETCH(QStringList, filters);
        QFETCH(QStringList, listed);
        // --quiet keeps progress off standard error, and CSV gives one row per file after a header
        // row.
        const run_s r = cli(QStringList{"scan", "--quiet", "--format", "csv", doubtful_} + filters);
        // The photo is the only doubtful file, so the status is 1 exactly when the filters keep it
        // in the listing.
        QVERIFY2(r.status == (listed.contains("/#hoto.jpg") ? 1 : 0), r.err.constData());
        QStringList paths;
        // mid(1) drops the header row, and column 2 is the path. value(2) yields an empty string
        // instead of failing when a line has fewer fields.
        for (const QByteArray &line : r.out.trimmed().split('\n').mid(1))
            if (!line.isEmpty())
                paths << QString::fromUtf8(line.split(',').value(2));
        // Sorting makes the comparison independent of the order in which the tool lists files.
        paths.sort();
        QCOMPARE(paths, listed);
    }

    // Stopped by the user in the middle of a long run: 3 in every command, whichever signal ends
    // it. The runs read a loop device of 8 GiB of zeros (a block device: nothing is skipped as a
    // hole), so they are still reading when the signal comes.
    void stopped_is_3_everywhere_data()
    {
        // The placeholders are replaced in the test itself. DEV must match an argument whole,
        // while OUT is replaced inside a string, so "OUT.img" keeps its extension.
        QTest::addColumn<QStringList>("args"); // DEV: the loop device, OUT: a fresh name
        QTest::addColumn<int>("signal");
        // SIGINT, SIGTERM and SIGHUP are each covered at least once, and every command that reads
        // a source appears, so a handler missing from any of them would show.
        QTest::newRow("partitions, Ctrl+C") << QStringList{"partitions", "DEV"} << int(SIGINT);
        QTest::newRow("partitions, terminated") << QStringList{"partitions", "DEV"} << int(SIGTERM);
        QTest::newRow("deep scan, Ctrl+C") << QStringList{"scan", "--deep", "DEV"} << int(SIGINT);
        QTest::newRow("deep scan, terminal closed") << QStringList{"scan", "--deep", "DEV"} << int(SIGHUP);
        QTest::newRow("image, Ctrl+C") << QStringList{"image", "DEV", "OUT.img", "--map", "OUT.map"} << int(SIGINT);
        QTest::newRow("recover, Ctrl+C") << QStringList{"recover", "--deep", "DEV", "--out", "OUT"} << int(SIGINT);
    }
    void stopped_is_3_everywhere()
    {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        VORN_REQUIRE_TOOL("losetup");
        // The loop device is set up by the first row that gets here and reused by later rows;
        // cleanupTestCase detaches it. If setup is skipped, loop_ stays empty and the next row
        // tries again.
        if (loop_.isEmpty()) {
            const QString zeros = tmp_.filePath(QStringLiteral("zeros.img"));
            // 8LL << 30 is 8 GiB. The file is sparse, so it takes almost no disk space, but
            // reading through the loop device still goes through every byte.
            QVERIFY(test_make_sparse_file(zeros, 8LL << 30));
            QByteArray out;
            // -f picks a free loop device, --show prints its name on standard output, and -r
            // attaches it read-only.
            if (test_run_tool(QStringLiteral("losetup"), {"-f", "--show", "-r", zeros}, &out) != 0)
                QSKIP("no loop device can be set up here (needs root)");
            loop_ = QString::fromUtf8(out.trimmed());
        }
        // Spaces in the row tag become dashes, so each row writes its image, map or output folder
        // under its own name.
        const QString out = tmp_.filePath(QStringLiteral("stopped-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        for (QString &a : args)
            a = a == QLatin1String("DEV") ? loop_ : a.replace(QLatin1String("OUT"), out);
        // Inserted after the command, so the progress lines this loop waits for go to standard
        // error.
        args.insert(1, QStringLiteral("--progress=json"));
        QProcess p;
        p.start(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args);
        QVERIFY(p.waitForStarted());
        // Signalled once it says how far it is: it is reading by then.
        while (p.state() == QProcess::Running && !p.readAllStandardError().contains("\"fraction\""))
            p.waitForReadyRead(50);
        // If the run has already exited, a signal would test nothing, so the row is skipped
        // instead of failing.
        if (p.state() != QProcess::Running)
            QSKIP("the run ended before it could be stopped");
        ::kill(pid_t(p.processId()), signal);
        // NormalExit with code 3 means the tool caught the signal and exited by itself. If the
        // signal had killed the process, Qt would report a crash exit instead.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(120000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 3);
    }
    void cleanupTestCase()
    {
        // Detaches the loop device if any test attached one, so the device is not left behind
        // after the run.
        if (!loop_.isEmpty())
            test_run_tool(QStringLiteral("losetup"), {"-d", loop_});
    }

    // An image file's volumes are not mounted: the listing says so rather than giving the image's
    // path as a mount point.
    void volumes_of_an_image_are_not_mounted()
    {
        // The image path is given as the source, and only the entries whose volume name starts
        // with that path are checked.
        const run_s r = cli({"volumes", "--json", whole_});
        QVERIFY2(r.status == 0, r.err.constData());
        const QJsonArray volumes = QJsonDocument::fromJson(r.out).object().value("volumes").toArray();
        bool found = false;
        for (const QJsonValue &v : volumes) {
            if (!v.toObject().value("volume_name").toString().startsWith(whole_))
                continue;
            found = true;
            // The mount point must be JSON null, not a string. found then makes sure at least one
            // entry for the image was listed at all.
            QVERIFY2(v.toObject().value("mount_point").isNull(), r.out.constData());
        }
        QVERIFY2(found, r.out.constData());
    }

    // What cannot be opened is named with the system's reason, and nothing is done (2), in every
    // command that reads a source.
    void errors_name_the_reason_data()
    {
        QTest::addColumn<QStringList>("args");
        // A path under a folder that does not exist, so opening it fails with ENOENT in every
        // command.
        const QString missing = QStringLiteral("/nonexistent/disk.img");
        QTest::newRow("scan") << QStringList{"scan", missing};
        QTest::newRow("deep scan") << QStringList{"scan", "--deep", missing};
        QTest::newRow("recover") << QStringList{"recover", missing, "--out", "OUT"};
        QTest::newRow("partitions") << QStringList{"partitions", missing};
        QTest::newRow("repair") << QStringList{"repair", missing};
        // image needs an output and a map as well, so that the source check is what fails and not
        // a usage check.
        QTest::newRow("image") << QStringList{"image", missing, "OUT.img", "--map", "OUT.map"};
        QTest::newRow("volumes") << QStringList{"volumes", missing};
    }
    void errors_name_the_reason()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        // replaceInStrings replaces OUT anywhere inside an argument, so the outputs land in a
        // fresh temporary folder that the last check can inspect.
        args.replaceInStrings(QStringLiteral("OUT"), dir.filePath(QStringLiteral("o")));
        const run_s r = cli(args);
        QCOMPARE(r.status, 2);
        // "No such file or directory" is the system's text for ENOENT, which shows the reason came
        // from the system and was not replaced by a message of the tool's own.
        QVERIFY2(r.err.contains("/nonexistent/disk.img") && r.err.contains("No such file or directory"), r.err.constData());
        // Only "o" is checked here, which is the name recover's output folder would take.
        QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("o"))), "nothing is made for a source that cannot be read");
    }

    // A source that is there but may not be read (run as nobody): the system's reason, not "not
    // a listed volume", and nothing made.
    void permission_denied_named_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("scan") << QStringList{"scan", "SECRET"};
        QTest::newRow("deep scan") << QStringList{"scan", "--deep", "SECRET"};
        QTest::newRow("recover") << QStringList{"recover", "SECRET", "--out", "OUT"};
        QTest::newRow("partitions") << QStringList{"partitions", "SECRET"};
        QTest::newRow("image") << QStringList{"image", "SECRET", "OUT.img", "--map", "OUT.map"};
    }
    void permission_denied_named()
    {
        QFETCH(QStringList, args);
        VORN_REQUIRE_TOOL("setpriv");
        QTemporaryDir dir;
        // The owner and others get full access to the folder, but the group gets none. The
        // unprivileged user can therefore create files there, so a missing output shows that the
        // tool did not make it, not that the folder refused it.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
        const QString secret = dir.filePath(QStringLiteral("secret.img"));
        QVERIFY(QFile::copy(whole_, secret));
        // The image is readable and writable by its owner only, so user 65534 can reach it through
        // the folder but cannot open it.
        QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        for (QString &a : args)
            a = a == QLatin1String("SECRET") ? secret : a.replace(QLatin1String("OUT"), dir.filePath(QStringLiteral("o")));
        QProcess p;
        // setpriv runs the tool with real and effective user and group 65534 and no supplementary
        // groups, so no group membership gives it access to the file.
        p.start(QStringLiteral("setpriv"), QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                       test_bin_dir() + QStringLiteral("/vornrecovery-cli")} + args);
        QVERIFY(p.waitForStarted() && p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        // Exit status 127, or a message from setpriv itself, means the switch to the other user
        // failed here and the tool never ran.
        if (p.exitCode() == 127 || err.contains("setpriv:"))
            QSKIP("cannot run as another user here");
        QVERIFY2(p.exitCode() == 2, err.constData());
        QVERIFY2(err.contains(secret.toUtf8()) && err.contains("Permission denied"), err.constData());
        // Both the folder recover would make and the image file the image command would make are
        // checked.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("o"))) && !QFileInfo::exists(dir.filePath(QStringLiteral("o.img"))));
    }

    // --progress=json: every line on standard error is a JSON object a program can read, with
    // the phase, how far it is, and at the end the whole; --quiet: standard error stays empty.
    void progress_for_programs()
    {
        // One scanning command and one recovering command, each with JSON progress. The recover
        // row writes to a folder that no other test uses.
        for (const QStringList &args : {QStringList{"scan", "--progress=json", whole_},
                                        QStringList{"recover", "--progress=json", whole_, "--out", tmp_.filePath("json-out")}}) {
            const run_s r = cli(args);
            QVERIFY2(r.status == 0, r.err.constData());
            const QList<QByteArray> lines = r.err.trimmed().split('\n');
            QVERIFY(!lines.isEmpty());
            QJsonObject last;
            // Every line must parse on its own and carry version 1. last ends up holding the final
            // line, which must report the finished phase.
            for (const QByteArray &line : lines) {
                QJsonParseError error{};
                last = QJsonDocument::fromJson(line, &error).object();
                QVERIFY2(error.error == QJsonParseError::NoError && last.value("version").toInt() == 1, line.constData());
            }
            QCOMPARE(last.value("phase").toString(), args.first() == QLatin1String("scan") ? QStringLiteral("Scanning") : QStringLiteral("Recovering"));
            // fraction must be exactly 1.0 at the end, so a run that finishes at 0.99 fails here.
            QCOMPARE(last.value("fraction").toDouble(), 1.0);
            QCOMPARE(last.value("seconds_left").toInt(), 0);
        }
        const run_s quiet = cli({"scan", "--quiet", whole_});
        QCOMPARE(quiet.status, 0);
        // With --quiet, standard error must be completely empty while the listing still reaches
        // standard output.
        QCOMPARE(quiet.err, QByteArray());
        QVERIFY(quiet.out.contains("#ote.txt"));
        const run_s bad = cli({"scan", "--progress=loud", whole_});
        QCOMPARE(bad.status, 2);
        // A bad value for --progress is a usage error (status 2), and the message names the
        // allowed values.
        QVERIFY2(bad.err.contains("--progress takes auto, plain, json or none"), bad.err.constData());
    }

    // --format bodyfile is read by The Sleuth Kit's mactime: every file is on the timeline at its
    // modification time, deleted ones marked so; --format csv reads back row for row.
    void forensic_formats()
    {
        VORN_REQUIRE_TOOL("mactime");
        const run_s body = cli({"scan", "--quiet", "--format", "bodyfile", doubtful_});
        // The doubtful photo still sets status 1 in the bodyfile format. Two lines mean one line
        // per deleted file and no header.
        QCOMPARE(body.status, 1);
        QCOMPARE(body.out.count('\n'), 2);
        const QString file = tmp_.filePath(QStringLiteral("body.txt"));
        QVERIFY(test_write_file(file, body.out));
        QByteArray timeline;
        // -b reads the body file, -z UTC keeps the times independent of the machine's time zone,
        // and -d prints comma-separated fields with the file name last, in quotes.
        QCOMPARE(test_run_tool(QStringLiteral("mactime"), {"-b", file, "-z", "UTC", "-d"}, &timeline), 0);
        for (const char *name : {"/#ote.txt (deleted)", "/#hoto.jpg (deleted)"}) {
            bool modified = false;
            for (const QByteArray &line : timeline.split('\n'))
                modified = modified || (line.endsWith(QByteArray("\"") + name + "\"") && line.contains(",m."));
            QVERIFY2(modified, timeline.constData());
        }
        const run_s csv = cli({"scan", "--quiet", "--format", "csv", doubtful_});
        const QList<QByteArray> lines = csv.out.trimmed().split('\n');
        // Three lines: the header and one row per file.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("id,parent_id,path,name,"));
        // Rows end in CRLF, and the doubtful reason is a field of its own after the state.
        QVERIFY2(csv.out.contains(",doubtful,its bytes are not a whole JPG file\r\n"), csv.out.constData());
        // An unknown format is refused with status 2 even though the scan itself would succeed.
        QCOMPARE(cli({"scan", "--format", "xml", doubtful_}).status, 2);
    }

    // Tab completion offers, for each command, only options that command takes: every one it
    // offers is accepted (with a value where it takes one), and the prose of a help text (which
    // names other commands' options) offers nothing.
    void completion_offers_what_is_accepted()
    {
        VORN_REQUIRE_TOOL("bash");
        // The completion script comes from the source tree and is run against the built program,
        // so the options it offers match the binary under test.
        const QString script = test_source_dir() + QStringLiteral("/data/completion/vornrecovery-cli");
        const QString prog = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
        for (const char *command : {"drives", "volumes", "scan", "recover", "partitions", "repair", "image"}) {
            QByteArray all, valued;
            // complete is replaced by a no-op function, so sourcing the script registers nothing
            // in this non-interactive shell. Only the option lister is called, with "all" for
            // every option and "value" for the options that take a value.
            const QString call = QStringLiteral("_vornrecovery_cli() { :; }; complete() { :; }; source '%1'; "
                                                "_vornrecovery_cli_options '%2' %3 %4");
            QCOMPARE(test_run_tool(QStringLiteral("bash"), {"-c", call.arg(script, prog, QLatin1String(command), "all")}, &all), 0);
            QCOMPARE(test_run_tool(QStringLiteral("bash"), {"-c", call.arg(script, prog, QLatin1String(command), "value")}, &valued), 0);
            const QList<QByteArray> options = all.trimmed().split('\n');
            // More than two options guards against an empty or broken lister, which would make the
            // loop below pass without checking anything.
            QVERIFY2(options.size() > 2, all.constData());
            for (const QByteArray &option : options) {
                QStringList args{QString::fromLatin1(command), QString::fromLatin1(option)};
                // An option that takes a value gets "x", so it is not read as missing its value.
                // The --help added afterwards makes every accepted combination exit with 0 without
                // reading a source.
                if (valued.split('\n').contains(option))
                    args << QStringLiteral("x");
                args << QStringLiteral("--help");
                const run_s r = cli(args);
                QVERIFY2(r.status == 0, qPrintable(args.join(' ') + QLatin1Char('\n') + QString::fromUtf8(r.err)));
            }
            // --json (recover) and --all (repair) are refused in bad_arguments, so offering them
            // here would mean the completion offers options that the command rejects.
            if (QLatin1String(command) == QLatin1String("recover"))
                QVERIFY2(!options.contains("--json"), all.constData());
            if (QLatin1String(command) == QLatin1String("repair"))
                QVERIFY2(!options.contains("--all"), all.constData());
        }
    }

    // A scan file is checked against its source by its size and a few sampled sectors; a carved
    // file changed where no sample falls is walked again when written from the scan file, and
    // bytes that are no longer the file are reported as failed, not written as whole.
    void carved_file_checked_again()
    {
        // Zeros everywhere except the PNG, so the deep scan can find only this one file.
        QByteArray disk(8 * 1024 * 1024, '\0');
        const QByteArray png = noise_png();
        const qsizetype at = 1024 * 1024 + 4096; // between the sampled sectors
        disk.replace(at, png.size(), png);
        const QString raw = tmp_.filePath(QStringLiteral("png.img"));
        QVERIFY(test_write_file(raw, disk));
        const QString sav = tmp_.filePath(QStringLiteral("png.sav"));
        // --save writes the scan file that the recover runs below load instead of scanning again.
        const run_s scanned = cli({"scan", "--deep", "--save", sav, raw});
        QVERIFY2(scanned.status == 0 && scanned.out.contains("png: 1 file"), (scanned.out + scanned.err).constData());
        const run_s same = cli({"recover", "--load", sav, "--out", tmp_.filePath(QStringLiteral("png-same"))});
        QVERIFY2(same.status == 0, same.err.constData());
        // Carved files are written under png/ with a numbered name, and the first one must match
        // the PNG byte for byte.
        QCOMPARE(test_read_file(tmp_.filePath(QStringLiteral("png-same/png/00000000.png"))), png);
        for (int i = 0; i < 16; ++i)
            disk[at + 1000 + i] = char(~disk[at + 1000 + i]);
        QVERIFY(test_write_file(raw, disk));
        const QString out = tmp_.filePath(QStringLiteral("png-changed"));
        const run_s changed = cli({"recover", "--load", sav, "--out", out});
        // A file that fails this check makes the status 1, and it is counted as failed and not as
        // written.
        QCOMPARE(changed.status, 1);
        QVERIFY2(changed.err.contains("its bytes are not a whole PNG file; the source changed where it lies since the scan"),
                 changed.err.constData());
        QVERIFY2(changed.out.contains("0 files written") && changed.out.contains("1 failed"), changed.out.constData());
        // The failed file must not appear in the output at all.
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/png/00000000.png")));
    }

    // Bad arguments, every command: a usage error (2) that says what is wrong, never a crash, a
    // hang, or anything made. IMG is a FAT image, SAV a file that is no scan file, OUT a folder
    // that must not appear.
    void bad_arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("says");
        // Rows are kept as a table of tag, arguments and expected text, and the loop below turns
        // each one into a data row.
        const struct {
            const char *tag;
            QStringList args;
            const char *says;
        } rows[] = {
            {"no command", {}, "no command given"},
            {"unknown command", {"frobnicate"}, "unknown command"},
            {"command in capitals", {"SCAN", "IMG"}, "unknown command"},
            {"empty command", {""}, "unknown command"},
            {"scan: no source", {"scan"}, "one SOURCE"},
            {"scan: two sources", {"scan", "IMG", "IMG"}, "one SOURCE"},
            {"scan: unknown option", {"scan", "--frob", "IMG"}, "Unknown option"},
            {"scan: --partition without value", {"scan", "IMG", "--partition"}, "Missing value"},
            {"scan: --partition not a number", {"scan", "IMG", "--partition", "one"}, "--partition takes a partition number"},
            {"scan: --partition negative", {"scan", "IMG", "--partition", "-1"}, "--partition takes a partition number"},
            {"scan: --found zero", {"scan", "IMG", "--found", "0"}, "--found takes the number"},
            {"scan: --found not a number", {"scan", "IMG", "--found", "x"}, "--found takes the number"},
            {"scan: --found and --partition", {"scan", "IMG", "--found", "1", "--partition", "1"}, "name the volume two ways"},
            {"scan: --save without --deep", {"scan", "--save", "OUT/x.sav", "IMG"}, "--save applies to the deep scan"},
            {"scan: --overwrite without --save", {"scan", "--overwrite", "IMG"}, "apply to the scan file"},
            {"scan: unchecked without --save", {"scan", "--allow-unchecked-target", "IMG"}, "apply to the scan file"},
            {"scan: deep and deleted only", {"scan", "--deep", "--deleted-only", "IMG"}, "does not apply to a deep scan"},
            {"scan: unknown kind", {"scan", "IMG", "--kind", "films"}, "--kind"},
            {"scan: empty kind", {"scan", "IMG", "--kind", ""}, "--kind"},
            {"scan: bad min size", {"scan", "IMG", "--min-size", "big"}, "--min-size"},
            {"scan: negative max size", {"scan", "IMG", "--max-size", "-5"}, "--max-size"},
            {"scan: min above max", {"scan", "IMG", "--min-size", "2M", "--max-size", "1M"}, "is larger than --max-size"},
            {"scan: bad since", {"scan", "IMG", "--since", "2024-13-01"}, "--since takes a date"},
            {"scan: bad until", {"scan", "IMG", "--until", "yesterday"}, "--until takes a date"},
            {"scan: since after until", {"scan", "IMG", "--since", "2024-02-01", "--until", "2024-01-01"}, "is after --until"},
            {"scan: bad format", {"scan", "IMG", "--format", "xml"}, "--format takes"},
            {"scan: bad progress", {"scan", "IMG", "--progress", "loud"}, "--progress takes"},
            {"scan: empty progress", {"scan", "IMG", "--progress="}, "--progress takes"},
            {"scan: resume with a source", {"scan", "--deep", "--resume", "SAV", "IMG"}, "takes no SOURCE"},
            {"scan: resume without deep", {"scan", "--resume", "SAV"}, "carries on a deep scan"},
            {"scan: resume with partition", {"scan", "--deep", "--resume", "SAV", "--partition", "1"}, "do not apply"},
            {"scan: resume with map", {"scan", "--deep", "--resume", "SAV", "--map", "SAV"}, "do not apply"},
            {"recover: nothing", {"recover"}, "--out DIR"},
            {"recover: no out", {"recover", "IMG"}, "--out DIR"},
            {"recover: empty out", {"recover", "IMG", "--out", ""}, "an empty name is none"},
            {"recover: out without value", {"recover", "IMG", "--out"}, "Missing value"},
            {"recover: unknown option", {"recover", "IMG", "--out", "OUT", "--json"}, "Unknown option"},
            {"recover: selector neither path nor id", {"recover", "IMG", "--out", "OUT", "--load", "SAV", "docs"}, "neither a path"},
            {"recover: empty selector", {"recover", "IMG", "--out", "OUT", ""}, "an empty argument names no file"},
            {"recover: deleted only with deep", {"recover", "--deep", "--deleted-only", "IMG", "--out", "OUT"}, "does not apply to a deep scan"},
            {"recover: deleted only with load", {"recover", "--load", "SAV", "--deleted-only", "--out", "OUT"}, "does not apply to a deep scan"},
            {"recover: selector names nothing", {"recover", "IMG", "--out", "OUT", "/no/such/file"}, "names no found file"},
            {"recover: unknown kind", {"recover", "IMG", "--out", "OUT", "--kind", "x"}, "--kind"},
            {"recover: bad partition", {"recover", "IMG", "--out", "OUT", "--partition", "two"}, "--partition takes"},
            {"recover: bad progress", {"recover", "IMG", "--out", "OUT", "--progress", "x"}, "--progress takes"},
            {"partitions: no drive", {"partitions"}, "exactly one DRIVE"},
            {"partitions: two drives", {"partitions", "IMG", "IMG"}, "exactly one DRIVE"},
            {"partitions: unknown option", {"partitions", "--yes", "IMG"}, "Unknown option"},
            {"partitions: sector size 0", {"partitions", "--sector-size", "0", "IMG"}, "--sector-size takes"},
            {"partitions: sector size 3000", {"partitions", "--sector-size", "3000", "IMG"}, "--sector-size takes"},
            {"partitions: sector size 8192", {"partitions", "--sector-size", "8192", "IMG"}, "--sector-size takes"},
            {"partitions: sector size text", {"partitions", "--sector-size", "big", "IMG"}, "--sector-size takes"},
            {"repair: no drive", {"repair"}, "exactly one DRIVE"},
            {"repair: unknown option", {"repair", "--all", "IMG"}, "Unknown option"},
            {"repair: active 0", {"repair", "--active", "0", "IMG"}, "--active takes"},
            {"repair: active 5", {"repair", "--active", "5", "IMG"}, "--active takes"},
            {"repair: select and add", {"repair", "--select", "1", "--add", "1", "IMG"}, "give one of them"},
            {"repair: select letters", {"repair", "--select", "a,b", "IMG"}, "--select takes partition numbers"},
            {"repair: select past the list", {"repair", "--select", "99", "IMG"}, "the search listed"},
            {"repair: add letters", {"repair", "--add", "x", "IMG"}, "--add takes partition numbers"},
            {"repair: mend-boot letters", {"repair", "--mend-boot", "x", "IMG"}, "--mend-boot takes one partition number"},
            {"repair: mend-boot with select", {"repair", "--mend-boot", "1", "--select", "1", "IMG"}, "goes without --select"},
            {"repair: undo without drive", {"repair", "--undo", "SAV"}, "exactly one DRIVE"},
            {"repair: undo with two drives", {"repair", "--undo", "SAV", "IMG", "IMG"}, "exactly one DRIVE"},
            {"image: nothing", {"image"}, "image takes SOURCE, OUT and --map"},
            {"image: no map", {"image", "IMG", "OUT/o.img"}, "image takes SOURCE, OUT and --map"},
            {"image: no out", {"image", "IMG", "--map", "OUT/o.map"}, "image takes SOURCE, OUT and --map"},
            {"image: bad size", {"image", "IMG", "OUT/o.img", "--map", "OUT/o.map", "--size", "lots"}, "--size takes"},
            {"image: retry passes negative", {"image", "IMG", "OUT/o.img", "--map", "OUT/o.map", "--retry-passes", "-1"}, "--retry-passes"},
            {"image: retry passes too many", {"image", "IMG", "OUT/o.img", "--map", "OUT/o.map", "--retry-passes", "1000"}, "--retry-passes"},
            {"image: image is the map", {"image", "IMG", "OUT/o.img", "--map", "OUT/o.img"}, "different files"},
            {"image: unknown option", {"image", "--json", "IMG", "OUT/o.img", "--map", "OUT/o.map"}, "Unknown option"},
            {"volumes: unknown option", {"volumes", "--all"}, "Unknown option"},
            {"volumes: sysroot without value", {"volumes", "--sysroot"}, "Missing value"},
            {"drives: unknown option", {"drives", "--deep"}, "Unknown option"},
        };
        // Each row's tag must be unique. Tags built by hand and by the loop below never coincide,
        // because the loop's tags start with the bare command name followed by ": --", "-Z" and
        // similar.
        for (const auto &r : rows)
            QTest::newRow(r.tag) << r.args << QByteArray(r.says);
        // Every command: an unknown option, and a value option given no value.
        for (const char *command : {"drives", "volumes", "scan", "recover", "partitions", "repair", "image"}) {
            QTest::addRow("%s: --no-such-option", command) << QStringList{command, "--no-such-option"} << QByteArray("Unknown option");
            QTest::addRow("%s: -Z", command) << QStringList{command, "-Z"} << QByteArray("Unknown option");
            QTest::addRow("%s: --progress without value", command) << QStringList{command, "--progress"} << QByteArray("Missing value");
            // jsonl is close to a valid value, so this row checks that the value must match whole
            // and is not accepted because it starts with one.
            QTest::addRow("%s: --progress json and a bad one", command)
                << QStringList{command, "--progress", "jsonl"} << QByteArray("--progress takes");
        }
    }
    void bad_arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, says);
        // A fresh folder for every row, so a row that creates "out" cannot make a later row fail.
        QTemporaryDir dir;
        const QString sav = dir.filePath(QStringLiteral("not.sav"));
        QVERIFY(test_write_file(sav, "not a scan file"));
        for (QString &a : args)
            a = a == QLatin1String("IMG") ? whole_ : a == QLatin1String("SAV") ? sav : a.replace(QLatin1String("OUT"), dir.filePath(QStringLiteral("out")));
        const run_s r = cli(args);
        QVERIFY2(r.status == 2, qPrintable(QStringLiteral("status %1: ").arg(r.status) + QString::fromUtf8(r.err)));
        QVERIFY2(r.err.contains(says), r.err.constData());
        // "runtime error" is how UndefinedBehaviorSanitizer starts its reports. So even with
        // status 2, a sanitizer report in a sanitized build still fails the row.
        QVERIFY2(!r.err.contains("runtime error") && !r.err.contains("AddressSanitizer"), r.err.constData());
        QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("out"))), "nothing is made on a usage error");
    }

    // A scan file of a scan that ran to its end has nothing to carry on; --resume takes the
    // source from the scan file and no other.
    void resume_refusals()
    {
        // A raw image holding one BMP (its header gives its size: whole).
        QByteArray bytes(64 * 1024, '\0');
        // The bytes from offset 54 past the header up to 8192 past it are filled with a pattern,
        // so the BMP is not all zeros.
        const char header[] = "BM\x00\x20\x00\x00\0\0\0\0\x36\0\0\0\x28\0\0\0\x40\0\0\0\x40\0\0\0\x01\0\x18\0";
        std::memcpy(bytes.data() + 4096, header, sizeof header - 1);
        for (int i = 4096 + 54; i < 4096 + 8192; ++i)
            bytes[i] = char(i * 7);
        const QString raw = tmp_.filePath(QStringLiteral("raw.img"));
        QVERIFY(test_write_file(raw, bytes));
        const QString sav = tmp_.filePath(QStringLiteral("whole.sav"));
        // The scan runs to its end, so the saved file records a finished deep scan, the case that
        // must be refused below.
        const run_s made = cli({"scan", "--deep", "--save", sav, raw});
        // The scan must find exactly this one BMP; otherwise the refusals below would be checking
        // a different scan file.
        QVERIFY2(made.status == 0 && made.out.contains("bmp: 1 file"), (made.out + made.err).constData());
        const struct {
            QStringList args;
            int status;
            const char *says;
        } cases[] = {
            {{"scan", "--deep", "--resume", sav}, 2, "ran to its end"},
            {{"scan", "--deep", "--resume", sav, raw}, 2, "takes no SOURCE"},
            {{"scan", "--resume", sav}, 2, "carries on a deep scan"},
            {{"scan", "--deep", "--resume", "/nonexistent.sav"}, 2, "No such file or directory"},
        };
        // Every case must exit with 2 and give its reason. A missing scan file reports the
        // system's reason, just as a missing source does.
        for (const auto &c : cases) {
            const run_s r = cli(c.args);
            QVERIFY2(r.status == c.status && r.err.contains(c.says), r.err.constData());
        }
    }
};

// Builds main with a QCoreApplication and no GUI, which is enough because the tests only start
// processes and read their output.
QTEST_GUILESS_MAIN(test_cli_script)
#include "test_cli_script.moc"
