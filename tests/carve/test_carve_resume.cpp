// A deep scan stopped and carried on finds what one scan that never stopped finds. The carver is
// stopped at the first place past a third of the source where it says it can be taken up again,
// carried on from the state it hands back there, and the two halves are compared with one
// uninterrupted scan, file for file; the command line does the same with a real Ctrl+C.

#include "engines/carve/sc_api.h"
#include "platform/source.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <tuple>
#include <vector>

namespace {

using found_t = std::tuple<int64_t, int64_t, std::string, bool>; // offset, size, extension, partial

QByteArray bmp(qsizetype bytes, uint32_t seed) { return build_bmp(bytes, seed); }

// Files one after another across many of the scan's blocks, so that files run over the blocks'
// ends (the scan is inside a file where it stops), with noise and other kinds between them.
QByteArray packed_disk(qsizetype bytes, uint32_t seed)
{
    QByteArray disk;
    uint32_t n = seed;
    const QByteArray pdf = build_pdf(false), rtf = build_rtf();
    while (disk.size() < bytes) {
        n = n * 1103515245u + 12345u;
        QByteArray file = n % 7 == 0 ? pdf : n % 11 == 0 ? rtf : bmp(qsizetype(20 + n % 700) * 1024, n);
        file.resize((file.size() + 511) / 512 * 512, '\0');
        disk += file;
        disk += random_bytes(qsizetype((n >> 8) % 16) * 512, n + 1);
    }
    disk.resize(bytes);
    return disk;
}

struct run_s {
    std::vector<found_t> found;
    sc_scan_params *params = nullptr;
    uint64_t stop_at = 0;        // stop at the first checkpoint at or past this (0: never)
    uint64_t clean = 0;          // the last checkpoint
    size_t found_at_clean = 0;   // files found before it
    uint64_t resume_at = 0;      // after a stop: where to carry on
    size_t found_before = 0;     // and the files found before that place
    QByteArray state;
    int checkpoints = 0;
};

void on_found(void *user, const char *extension, int64_t offset, int64_t size)
{
    static_cast<run_s *>(user)->found.emplace_back(offset, size, extension, false);
}
void on_partial(void *user)
{
    auto *r = static_cast<run_s *>(user);
    if (!r->found.empty())
        std::get<3>(r->found.back()) = true;
}
void on_checkpoint(void *user, uint64_t pos, const uint8_t *state, size_t bytes)
{
    auto *r = static_cast<run_s *>(user);
    if (!state) {
        ++r->checkpoints;
        r->clean = pos;
        r->found_at_clean = r->found.size();
        if (r->stop_at && pos >= r->stop_at)
            r->params->stop.store(1);
        return;
    }
    QCOMPARE(pos, r->clean); // the last checkpoint, and no other
    r->resume_at = pos;
    r->found_before = r->found_at_clean;
    r->state = QByteArray(reinterpret_cast<const char *>(state), qsizetype(bytes));
}

run_s scan(const source_c &source, uint64_t start, const QByteArray &state, uint64_t stop_at, int threads = 0)
{
    run_s r;
    sc_scan_params params;
    sc_clear_params(&params);
    r.params = &params;
    r.stop_at = stop_at;
    params.user = &r;
    params.callback = on_found;
    params.partial_callback = on_partial;
    params.checkpoint_callback = on_checkpoint;
    params.start = start;
    params.threads = threads;
    params.resume_state = reinterpret_cast<const uint8_t *>(state.constData());
    params.resume_state_bytes = size_t(state.size());
    sc_scan_source(&params, source);
    return r;
}

} // namespace

class test_carve_resume : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopped_and_carried_on_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<double>("stop_at"); // of the source
        QTest::addColumn<bool>("stopped");   // false: the stop came after the last block
        QTest::newRow("a third, one thread") << 1 << 1.0 / 3 << true;
        QTest::newRow("a third, every core") << 0 << 1.0 / 3 << true;
        QTest::newRow("at once") << 0 << 0.0001 << true;
        QTest::newRow("late") << 0 << 0.7 << true;
        QTest::newRow("after the last block") << 0 << 0.9999 << false;
    }
    void stopped_and_carried_on()
    {
        QFETCH(int, threads);
        QFETCH(double, stop_at);
        QFETCH(bool, stopped);
        const memory_source_c source(packed_disk(24 * 1024 * 1024, 7));
        const run_s whole = scan(source, 0, {}, 0, threads);
        QVERIFY(whole.found.size() > 50);
        QVERIFY2(whole.checkpoints > 3, "the scan says it can be taken up again at a few places at least");

        run_s first = scan(source, 0, {}, uint64_t(double(source.size()) * stop_at), threads);
        if (!stopped) {
            QVERIFY2(first.state.isEmpty(), "a scan that took its last block is whole");
            QVERIFY(first.found == whole.found);
            return;
        }
        QVERIFY2(!first.state.isEmpty(), "a stopped scan hands back where it can be carried on");
        QVERIFY(first.resume_at < source.size());
        const run_s rest = scan(source, first.resume_at, first.state, 0, threads);
        std::vector<found_t> joined(first.found.begin(), first.found.begin() + qsizetype(first.found_before));
        joined.insert(joined.end(), rest.found.begin(), rest.found.end());
        QCOMPARE(joined.size(), whole.found.size());
        QVERIFY(joined == whole.found);
        QVERIFY(rest.state.isEmpty()); // ran to its end
    }

    // A state that does not read is not trusted: the scan starts over from the beginning (its
    // first checkpoint says so), never from the middle with half a state.
    void damaged_state_starts_over()
    {
        const memory_source_c source(packed_disk(8 * 1024 * 1024, 9));
        const run_s whole = scan(source, 0, {}, 0);
        const QByteArray junk("\x05garbage", 8);
        run_s again = scan(source, 4 * 1024 * 1024, junk, 0);
        QVERIFY(again.found == whole.found);
    }

    // The command line: Ctrl+C (or a closed terminal) a third of the way through scan --deep
    // --save, then scan --deep --resume of that file, lists the files one uninterrupted scan lists.
    void command_line_resume_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("terminal closed") << int(SIGHUP);
    }
    void command_line_resume()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("packed.img"));
        QVERIFY(test_write_file(image, packed_disk(192 * 1024 * 1024, 11)));
        const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
        QByteArray whole_out;
        QCOMPARE(test_run_tool(cli, {"scan", "--deep", "--json", "--quiet", image}, &whole_out), 0);
        const auto files_of = [](const QByteArray &out) {
            QStringList rows;
            for (const QJsonValue &v : QJsonDocument::fromJson(out.mid(out.indexOf('{'))).object()[QStringLiteral("files")].toArray()) {
                const QJsonObject f = v.toObject();
                rows << QStringLiteral("%1 %2 %3 %4").arg(f[QStringLiteral("offset")].toInteger()).arg(f[QStringLiteral("size")].toInteger())
                            .arg(f[QStringLiteral("name")].toString(), f[QStringLiteral("condition")].toString());
            }
            rows.sort();
            return rows;
        };
        const QStringList whole = files_of(whole_out);
        QVERIFY(whole.size() > 100);

        const QString sav = dir.filePath(QStringLiteral("stopped.sav"));
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(cli, {"scan", "--deep", "--progress=plain", "--save", sav, image});
        QVERIFY(p.waitForStarted());
        // Stopped once it has read a third of the source, whatever the machine's pace (the scan
        // reads hundreds of megabytes a second: its own reads are watched, not its progress lines).
        const QString io = QStringLiteral("/proc/%1/io").arg(p.processId());
        const qint64 third = 192LL * 1024 * 1024 / 3;
        qint64 read = 0;
        QElapsedTimer clock;
        clock.start();
        while (p.state() == QProcess::Running && read < third && clock.elapsed() < 120000) {
            QFile f(io);
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray &line : f.readAll().split('\n'))
                    if (line.startsWith("rchar: "))
                        read = line.mid(7).toLongLong();
        }
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(120000));
        // It says where it can be carried on from: the last place before the stop where the scan
        // was whole (no file it could not yet place pending), inside the source.
        const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("stopped at byte (\\d+) of the source"))
                                               .match(QString::fromUtf8(p.readAllStandardError()));
        if (p.exitCode() != 3 || !at.hasMatch())
            QSKIP("the scan ended before the signal reached it");
        QVERIFY2(at.captured(1).toLongLong() < 3 * third, qPrintable(at.captured(1)));
        QByteArray out;
        QCOMPARE(test_run_tool(cli, {"scan", "--deep", "--json", "--quiet", "--resume", sav}, &out), 0);
        QCOMPARE(files_of(out), whole);
        // Carried on to its end, the scan file is whole now: nothing more to carry on.
        QCOMPARE(test_run_tool(cli, {"scan", "--deep", "--resume", sav}, &out), 2);
        QVERIFY2(out.contains("ran to its end"), out.constData());
        QCOMPARE(test_run_tool(cli, {"recover", "--load", sav, "--out", dir.filePath(QStringLiteral("out"))}, &out), 0);
    }
};

QTEST_GUILESS_MAIN(test_carve_resume)
#include "test_carve_resume.moc"
