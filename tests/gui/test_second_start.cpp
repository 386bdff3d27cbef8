// A second start of the program while a window runs: its image files reach the running window
// (which lists them and comes forward), a start without files only brings the window forward,
// and nobody answering ends the second start with 255.

#include "gui_fixture.h"

#include "app/init.h"
#include "app/main_window.h"
#include "disk/drive_item.h"
#include "disk/volume_item.h"
#include "pages/volume_model.h"
#include "pages/volume_window.h"
#include "platform/drives.h"
#include "platform/single_instance.h"
#include "results/recovery_window.h"
#include "tests/support/test_tools.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString name = QStringLiteral("VornRecovery");

bool lists_hold_label(const QString &label)
{
    return std::any_of(volume_list.cbegin(), volume_list.cend(),
                       [&](const volume_item_s &v) { return v.label == label; });
}

} // namespace

class test_second_start : public QObject {
    Q_OBJECT

    // Runs the real program with args in folder and lets this process's event loop serve the
    // window meanwhile; the program's exit code, or -1.
    int run_program(const QStringList &args, const QString &folder, QByteArray *output = nullptr)
    {
        QProcess program;
        program.setWorkingDirectory(folder);
        program.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&program, &QProcess::finished);
        program.start(test_bin_dir() + QStringLiteral("/vornrecovery"), args);
        if (!program.waitForStarted(10000) || !finished.wait(20000))
            return -1;
        if (output)
            *output = program.readAll();
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        load_test_language(dir.path());
        platform_set_root(dir.path());
        // The lock and the socket live here, out of the way of any copy the machine runs.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("run")));
        qputenv("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("run")).toUtf8());
        // This process is the running copy.
        QCOMPARE(single_instance_acquire(name), 0);
        QCOMPARE(single_instance_acquire(name), -1);
    }
    void init()
    {
        init_done = 0;
        scan_running = false;
        platform_clear_images();
    }

    // The program started again with an image (a relative path, Qt options around it) hands it
    // to the window, which lists it and comes back from the task bar; started without
    // arguments it only brings the window forward; a path that cannot be read is named in a box.
    void images_reach_the_running_window()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        const QString folder = dir.filePath(QStringLiteral("images"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"),
                               {QStringLiteral("-C"), QStringLiteral("-n"), QStringLiteral("HANDED"),
                                folder + QStringLiteral("/handed.img"), QStringLiteral("2048")}),
                 0);
        main_window_c w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        volume_list = sample_volumes();
        drive_list = sample_drives(1);
        init_done = 1;
        w.on_init_finished();
        single_instance_server_c server;
        QCOMPARE(server.listen(name), 0);
        connect(&server, &single_instance_server_c::request, &w, &main_window_c::on_instance_request);
        QSignalSpy requests(&server, &single_instance_server_c::request);
        warning_recorder_c boxes;

        w.showMinimized();
        QCOMPARE(run_program({QStringLiteral("-platform"), QStringLiteral("offscreen"),
                              QStringLiteral("handed.img")},
                             folder),
                 0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0][0].toStringList(), QStringList{folder + QStringLiteral("/handed.img")});
        QVERIFY(boxes.requests.isEmpty());
        QVERIFY(!w.isMinimized());
        QVERIFY(lists_hold_label(QStringLiteral("HANDED")));
        QCOMPARE(w.volume_page()->model()->rowCount(), int(volume_list.size()));
        QVERIFY(std::any_of(drive_list.cbegin(), drive_list.cend(), [&](const drive_item_s &d) {
            return d.device_path == folder + QStringLiteral("/handed.img");
        }));
        const auto volumes_before = volume_list.size();

        w.showMinimized();
        QCOMPARE(run_program({}, folder), 0);
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[1][0].toStringList().isEmpty());
        QVERIFY(!w.isMinimized());
        QCOMPARE(volume_list.size(), volumes_before);
        QVERIFY(boxes.requests.isEmpty());

        QCOMPARE(run_program({QStringLiteral("--"), QStringLiteral("-missing.img")}, folder), 0);
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("image_open_failed")});
        QCOMPARE(volume_list.size(), volumes_before);
    }

    // While the start-up worker fills the lists, or a scan runs, handed images wait; they join
    // the lists once the lists are free.
    void images_wait_while_the_lists_are_busy_data()
    {
        QTest::addColumn<bool>("scanning");
        QTest::newRow("start-up") << false;
        QTest::newRow("scan") << true;
    }
    void images_wait_while_the_lists_are_busy()
    {
        QFETCH(bool, scanning);
        VORN_REQUIRE_TOOL("mkfs.fat");
        const QString image = dir.filePath(QStringLiteral("waiting.img"));
        QFile::remove(image);
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"),
                               {QStringLiteral("-C"), QStringLiteral("-n"), QStringLiteral("WAITING"),
                                image, QStringLiteral("2048")}),
                 0);
        main_window_c w;
        volume_list = sample_volumes();
        drive_list = sample_drives(1);
        if (scanning) {
            init_done = 1;
            w.on_init_finished();
            scan_running = true;
        }
        w.on_instance_request({image});
        QVERIFY(platform_images().isEmpty());
        QVERIFY(!lists_hold_label(QStringLiteral("WAITING")));
        if (scanning) {
            scan_running = false;
            w.show_page(1);
        } else {
            init_done = 1;
            w.on_init_finished();
        }
        QCOMPARE(platform_images(), QStringList{QFileInfo(image).absoluteFilePath()});
        QVERIFY(lists_hold_label(QStringLiteral("WAITING")));
        QCOMPARE(w.volume_page()->model()->rowCount(), int(volume_list.size()));
    }

    // The lock is held but nobody listens (the running copy is stuck before its socket): the
    // second start gives up after a while, says why and leaves with 255.
    void no_answer_ends_with_255()
    {
        QFile::remove(single_instance_socket_path(name));
        QByteArray output;
        QCOMPARE(run_program({}, dir.path(), &output), 255);
        QVERIFY2(output.contains("does not answer"), output.constData());
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(test_second_start)
#include "test_second_start.moc"
