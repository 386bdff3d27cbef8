// The Debian package as a user gets it: built with cpack from this build tree, unpacked into a
// scratch root, and the programs run from there (not from the build tree) on the demonstration
// image. The files the desktop needs are checked where the desktop looks for them, and with the
// validators Debian uses.

#include "tests/support/test_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The build tree is taken as the parent of the test binaries' folder, where CPackConfig.cmake is
// read from.
QString build_root() { return QDir::cleanPath(test_bin_dir() + QStringLiteral("/..")); }

} // namespace

// initTestCase builds the package once and unpacks it into root_. Every later slot reads deb_ or
// root_, so they rely on it having passed.
class test_package_c : public QObject {
    Q_OBJECT

private:
    // Holds the cpack output and the unpacked root, and is removed with the test object.
    QTemporaryDir work_;
    // Path of the one .deb cpack produced.
    QString deb_;
    // Folder the package is unpacked into. The paths below it mirror an installed system, such as
    // usr/bin.
    QString root_;

    // The installed program, run as a user would: no build-tree data folder in its environment.
    int run_installed(const QString &program, const QStringList &args, QByteArray *out)
    {
        // VORN_DATA_DIR is passed with an empty value so no build-tree data folder is used. The
        // offscreen platform lets the window program answer without a display. Leak detection is
        // off for the sanitizer builds. The timeout is 120000 ms, two minutes.
        return test_run_tool(root_ + QStringLiteral("/usr/bin/") + program, args, out, 120000,
                             {QStringLiteral("VORN_DATA_DIR="), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                              QStringLiteral("ASAN_OPTIONS=detect_leaks=0")});
    }

private slots:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("cpack");
        VORN_REQUIRE_TOOL("dpkg-deb");
        QVERIFY(work_.isValid());
        QByteArray out;
        // -G DEB selects the Debian generator and -B sends output to work_/out. The timeout is
        // 600000 ms, ten minutes, as packaging rebuilds nothing but compresses everything.
        const int rc = test_run_tool(QStringLiteral("cpack"),
                                     {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                                      work_.filePath(QStringLiteral("out")), QStringLiteral("--config"),
                                      build_root() + QStringLiteral("/CPackConfig.cmake")},
                                     &out, 600000);
        // On failure the tool's output is the message.
        QVERIFY2(rc == 0, out.constData());
        const QStringList debs =
            QDir(work_.filePath(QStringLiteral("out"))).entryList({QStringLiteral("vornrecovery_*.deb")});
        // Exactly one package must match, or deb_ could name the wrong one.
        QCOMPARE(debs.size(), 1);
        deb_ = work_.filePath(QStringLiteral("out/") + debs.first());
        root_ = work_.filePath(QStringLiteral("root"));
        // dpkg-deb -x only extracts the files: no root, no maintainer scripts.
        QCOMPARE(test_run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_}, &out), 0);
    }

    // Everything a desktop and a shell look for, at the paths where they look.
    void installs_where_the_system_looks()
    {
        // Paths relative to root_. A missing file is named in the failure message.
        const QStringList files{
            "usr/bin/vornrecovery",
            "usr/bin/vornrecovery-cli",
            "usr/share/vornrecovery/language.ini",
            "usr/share/vornrecovery/Vornrecovery.conf",
            "usr/share/applications/vornrecovery.desktop",
            "usr/share/metainfo/org.vornrecovery.VornRecovery.metainfo.xml",
            "usr/share/polkit-1/actions/org.vornrecovery.pkexec.policy",
            "usr/share/man/man1/vornrecovery.1.gz",
            "usr/share/man/man1/vornrecovery-cli.1.gz",
            "usr/share/bash-completion/completions/vornrecovery-cli",
            "usr/share/doc/vornrecovery/copyright",
            "usr/share/doc/vornrecovery/changelog.Debian.gz",
        };
        for (const QString &f : files)
            QVERIFY2(QFileInfo::exists(root_ + QLatin1Char('/') + f), qPrintable(f));
        // The size fills both halves of %1x%1: 48 checks
        // usr/share/icons/hicolor/48x48/apps/vornrecovery.png.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            QVERIFY2(QFileInfo::exists(root_ + QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/vornrecovery.png")
                                                   .arg(size)),
                     qPrintable(QString::number(size)));
        // pkexec runs the path the action names: the installed program, not the build tree's.
        const QByteArray policy = test_read_file(root_ + QStringLiteral("/usr/share/polkit-1/actions/"
                                                                          "org.vornrecovery.pkexec.policy"));
        // The trailing "<" requires the path to end there, so /usr/bin/vornrecovery-cli or a
        // longer path would not match.
        QVERIFY(policy.contains("<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/bin/vornrecovery<"));
    }

    void control_fields_name_what_the_program_needs()
    {
        QByteArray fields;
        // With no field names, dpkg-deb -f prints every control field.
        QCOMPARE(test_run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_}, &fields), 0);
        // From the binaries (dpkg-shlibdeps): Qt and the image container libraries.
        for (const char *dep : {"libqt6widgets6", "libewf", "libvmdk", "libvhdi", "libqcow", "libblkid1",
                                "qt6-qpa-plugins"})
            QVERIFY2(fields.contains(dep), dep);
        // (?m) lets ^ match at the start of the Recommends line, and \b requires pkexec as a whole
        // word.
        QVERIFY(QRegularExpression(QStringLiteral("(?m)^Recommends:.*\\bpkexec\\b"))
                    .match(QString::fromUtf8(fields)).hasMatch());
    }

    void installed_programs_run_from_the_package()
    {
        QByteArray out;
        QCOMPARE(run_installed(QStringLiteral("vornrecovery-cli"), {QStringLiteral("--version")}, &out), 0);
        // VORN_VERSION joins the literal, so the output must start with "vornrecovery-cli "
        // followed by the version.
        QVERIFY2(out.startsWith("vornrecovery-cli " VORN_VERSION), out.constData());
        // The window answers --help and --version without a display.
        QCOMPARE(run_installed(QStringLiteral("vornrecovery"), {QStringLiteral("--version")}, &out), 0);
        QVERIFY2(out.startsWith("vornrecovery " VORN_VERSION), out.constData());

        // These tools are needed only from here on, after both version checks have run.
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        const QString image = work_.filePath(QStringLiteral("demo.img"));
        // The project's script writes the demonstration image to work_/demo.img.
        QCOMPARE(test_run_tool(test_source_dir() + QStringLiteral("/scripts/make-demo-image.sh"), {image}, &out), 0);
        QCOMPARE(run_installed(QStringLiteral("vornrecovery-cli"), {QStringLiteral("scan"), image}, &out), 0);
        // The deleted letter and picture of the demonstration image, with their long names.
        QVERIFY2(out.contains("Letter to Anna.txt"), out.constData());
        QVERIFY2(out.contains("Sunset at the lake.bmp"), out.constData());
    }

    // The manual page of the command line documents every command its help lists.
    void manual_pages_cover_every_command()
    {
        QByteArray page;
        QCOMPARE(test_run_tool(QStringLiteral("gzip"),
                               {QStringLiteral("-dc"), root_ + QStringLiteral("/usr/share/man/man1/vornrecovery-cli.1.gz")},
                               &page),
                 0);
        QByteArray help;
        QCOMPARE(run_installed(QStringLiteral("vornrecovery-cli"), {QStringLiteral("--help")}, &help), 0);
        // A command is a line with exactly two spaces, a lowercase word and a space. "  scan  ..."
        // captures scan, while more deeply indented option lines fail because a space follows the
        // first two.
        const QRegularExpression command(QStringLiteral("(?m)^  ([a-z]+) "));
        int commands = 0;
        // commands counts each match, for the lower bound below.
        for (auto it = command.globalMatch(QString::fromUtf8(help)); it.hasNext(); ++commands) {
            const QString name = it.next().captured(1);
            // Each command needs its own ".SS name" subsection heading on a line of its own.
            QVERIFY2(page.contains(QStringLiteral(".SS %1\n").arg(name).toUtf8()), qPrintable(name));
        }
        // A lower bound so a help text whose layout no longer matches cannot pass with zero
        // commands.
        QVERIFY(commands >= 7);
        for (const char *section : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH EXAMPLES"})
            QVERIFY2(page.contains(section), section);
        // groff is optional. -ww turns on all warnings and -z discards the output. Any text merged
        // from stderr fails, whatever the exit status.
        if (test_have_tool(QStringLiteral("groff"))) {
            QByteArray warnings;
            test_run_tool(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("gzip -dc '%1' | groff -man -Tutf8 -ww -z 2>&1")
                                                     .arg(root_ + QStringLiteral("/usr/share/man/man1/vornrecovery-cli.1.gz"))},
                          &warnings);
            QVERIFY2(warnings.trimmed().isEmpty(), warnings.constData());
        }
    }

    // Tab completion through the installed script and program, in a bash as a user has it.
    void completion_offers_commands_and_options()
    {
        // The host's completion framework is needed to source the installed script.
        if (!QFileInfo::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")))
            QSKIP("bash-completion is not installed");
        // A typed line and one word that must be among the completions offered for it.
        struct case_s {
            const char *line;
            const char *expected;
        };
        const case_s cases[] = {
            {"vornrecovery-cli sc", "scan"},
            {"vornrecovery-cli recover --o", "--out"},
            {"vornrecovery-cli image --m", "--map"},
            {"vornrecovery-cli scan --kind pic", "pictures"},
        };
        for (const case_s &c : cases) {
            // The script sources the framework and the installed completion, then sets up bash's
            // completion variables. COMP_WORDS is split on whitespace, COMP_CWORD is the last
            // word's index and the cursor is at the line's end. Then it calls _vornrecovery_cli
            // and prints COMPREPLY one per line. For example, "vornrecovery-cli sc" gives
            // COMP_CWORD=1 on the word "sc".
            const QString script = QStringLiteral(
                "source /usr/share/bash-completion/bash_completion; source '%1'; "
                "COMP_LINE='%2'; read -ra COMP_WORDS <<< \"$COMP_LINE\"; COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                "COMP_POINT=${#COMP_LINE}; _vornrecovery_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                       .arg(root_ + QStringLiteral("/usr/share/bash-completion/completions/vornrecovery-cli"),
                                            QLatin1String(c.line));
            QByteArray out;
            // root_'s usr/bin comes first in PATH, so anything the completion runs is the
            // installed program.
            test_run_tool(QStringLiteral("bash"), {QStringLiteral("-c"), script}, &out, 60000,
                          {QStringLiteral("PATH=%1/usr/bin:%2").arg(root_, qEnvironmentVariable("PATH")),
                           QStringLiteral("VORN_DATA_DIR="), QStringLiteral("ASAN_OPTIONS=detect_leaks=0")});
            // The expected word must be a whole line of the output. The message shows the typed
            // line and everything offered.
            QVERIFY2(out.split('\n').contains(QByteArray(c.expected)), qPrintable(QStringLiteral("%1 -> %2").arg(
                                                                          QLatin1String(c.line), QString::fromUtf8(out))));
        }
    }

    void validators_report_no_error()
    {
        QByteArray out;
        // Each validator runs only if present, and must exit 0.
        if (test_have_tool(QStringLiteral("desktop-file-validate")))
            QVERIFY2(test_run_tool(QStringLiteral("desktop-file-validate"),
                                   {root_ + QStringLiteral("/usr/share/applications/vornrecovery.desktop")}, &out) == 0,
                     out.constData());
        if (test_have_tool(QStringLiteral("appstreamcli")))
            QVERIFY2(test_run_tool(QStringLiteral("appstreamcli"),
                                   {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                    root_ + QStringLiteral("/usr/share/metainfo/org.vornrecovery.VornRecovery.metainfo.xml")},
                                   &out) == 0,
                     out.constData());
        // Skipping here still leaves the two validator checks above in force.
        if (!test_have_tool(QStringLiteral("lintian")))
            QSKIP("lintian is not installed");
        // Errors only: the test build's binaries are sanitizer builds, which lintian warns about.
        test_run_tool(QStringLiteral("lintian"), {QStringLiteral("--no-tag-display-limit"), deb_}, &out, 600000);
        const QStringList errors = QString::fromUtf8(out).split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^E: ")));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }
};

// main runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(test_package_c)
#include "test_package.moc"
