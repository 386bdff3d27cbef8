// The line under the volume and drive lists that tells a user without administrator rights why
// disks are missing, and its restart through the elevation helper.

#include "app/translations.h"
#include "pages/admin_notice.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "platform/admin_restart.h"
#include "platform/drives.h"
#include "tests/gui/gui_fixture.h"
#include "tests/platform/fixtures.h"
#include "tests/support/test_tools.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class test_admin_notice : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString root, image;

    static admin_notice_c *notice_of(QWidget &page) { return page.findChild<admin_notice_c *>(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QCOMPARE(load_language(QStringLiteral("English"), true), 0);
        // A fixed disk, a removable one, and an image the user opened.
        root = tmp.path() + QStringLiteral("/root");
        QVERIFY(fixture_sysfs_disk(root, QStringLiteral("sda"), false, 8, 512, QStringLiteral("8:0"), {}));
        QVERIFY(fixture_sysfs_disk(root, QStringLiteral("sdb"), true, 8, 512, QStringLiteral("8:16"), {}));
        QVERIFY(fixture_write(root, QStringLiteral("dev/sda"), QByteArray(4096, 'x')));
        QVERIFY(fixture_write(root, QStringLiteral("dev/sdb"), QByteArray(4096, 'x')));
        image = tmp.path() + QStringLiteral("/my disk.img");
        QVERIFY(test_write_file(image, QByteArray(4096, 'y')));
        platform_set_root(root);
        platform_clear_images();
        QCOMPARE(platform_add_image(image), 0);
    }
    void cleanupTestCase()
    {
        platform_set_admin_override(-1);
        platform_set_elevation_helper(QString());
        platform_clear_images();
    }

    // Shown on both pages while a disk is left out for want of rights, between the list and the
    // buttons; hidden for the administrator.
    void shown_without_rights_data()
    {
        QTest::addColumn<int>("admin");
        QTest::addColumn<int>("needing");
        QTest::newRow("user: the fixed disk is left out") << 0 << 1;
        QTest::newRow("administrator") << 1 << 0;
    }
    void shown_without_rights()
    {
        QFETCH(int, admin);
        QFETCH(int, needing);
        platform_set_admin_override(admin);
        QCOMPARE(platform_disks_needing_admin(), needing);
        // The removable disk and the image stay listed either way.
        QCOMPARE(platform_drive_nodes().mid(platform_drive_nodes().size() - 2),
                 QStringList({root + QStringLiteral("/dev/sdb"), image}));
        volume_window_c volumes(nullptr);
        drive_window_c drives(nullptr);
        const QList<volume_item_s> list{volume_item_s{}};
        volumes.set_volume_list(list);
        for (QWidget *page : {static_cast<QWidget *>(&volumes), static_cast<QWidget *>(&drives)}) {
            page->resize(795, 497);
            page->show();
            admin_notice_c *notice = notice_of(*page);
            QVERIFY(notice);
            QCOMPARE(notice->isVisible(), needing > 0);
            QCOMPARE(notice->lbl_text->text(), text_for("admin_needed"));
            QVERIFY(!notice->lbl_text->text().isEmpty());
            QCOMPARE(notice->btn_restart->text(), QStringLiteral("Restart as administrator"));
            const QRect list_rect = page->findChild<QListView *>()->geometry();
            const QRect back = page->findChild<QPushButton *>(QStringLiteral("btn_back"))->geometry();
            QVERIFY(notice->geometry().top() > list_rect.bottom());
            QVERIFY(notice->geometry().bottom() < back.top());
            QCOMPARE(notice->geometry().width(), list_rect.width());
            // The notice follows the list when the page is resized.
            page->resize(900, 600);
            QVERIFY(notice->geometry().top() > page->findChild<QListView *>()->geometry().bottom());
            page->hide();
        }
        // Rights that change while the page is shown are seen on the next list.
        platform_set_admin_override(1 - admin);
        volumes.set_volume_list(list);
        QCOMPARE(notice_of(volumes)->isVisibleTo(&volumes), needing == 0);
    }

    // The button runs the helper with the program and the opened images; a helper that cannot
    // start is reported with the reason.
    void restart_data()
    {
        QTest::addColumn<bool>("helper_exists");
        QTest::newRow("helper runs") << true;
        QTest::newRow("no helper") << false;
    }
    void restart()
    {
        QFETCH(bool, helper_exists);
        platform_set_admin_override(0);
        const QString record = tmp.path() + QStringLiteral("/args.txt");
        QFile::remove(record);
        const QString helper = tmp.path() + QStringLiteral("/fake-pkexec");
        QVERIFY(test_write_file(helper, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(record).toUtf8()));
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        platform_set_elevation_helper(helper_exists ? helper : tmp.path() + QStringLiteral("/missing/pkexec"));

        volume_window_c page(nullptr);
        warning_recorder_c boxes;
        QSignalSpy restarting(notice_of(page), &admin_notice_c::restarting);
        notice_of(page)->btn_restart->click();
        if (helper_exists) {
            QCOMPARE(restarting.count(), 1);
            QVERIFY(boxes.requests.isEmpty());
            QTRY_VERIFY(QFile::exists(record) && test_read_file(record).endsWith('\n'));
            QCOMPARE(QString::fromUtf8(test_read_file(record)),
                     QStringLiteral("%1\n--\n%2\n").arg(QCoreApplication::applicationFilePath(), image));
        } else {
            QCOMPARE(restarting.count(), 0);
            QCOMPARE(boxes.keys(), QStringList{QStringLiteral("admin_restart_failed")});
            QVERIFY2(boxes.last().text.contains(QStringLiteral("missing/pkexec")), qPrintable(boxes.last().text));
        }
    }

    // cmake --install writes the polkit action naming the installed program, with the display
    // kept for it.
    void policy_installed()
    {
        VORN_REQUIRE_TOOL("cmake");
        const QString prefix = tmp.path() + QStringLiteral("/prefix");
        QByteArray out;
        QCOMPARE(test_run_tool(QStringLiteral("cmake"),
                               {QStringLiteral("--install"), test_bin_dir() + QStringLiteral("/.."),
                                QStringLiteral("--prefix"), prefix, QStringLiteral("--component"),
                                QStringLiteral("polkit")},
                               &out),
                 0);
        const QString policy = prefix + QStringLiteral("/share/polkit-1/actions/org.vornrecovery.pkexec.policy");
        const QString text = QString::fromUtf8(test_read_file(policy));
        QVERIFY2(text.contains(QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.path\">%1/bin/vornrecovery</annotate>")
                                   .arg(prefix)),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>")));
        if (test_have_tool(QStringLiteral("xmllint")))
            QCOMPARE(test_run_tool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), policy}), 0);
    }
};

QTEST_MAIN(test_admin_notice)
#include "test_admin_notice.moc"
