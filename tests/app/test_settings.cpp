// Settings (language, recovery folder), the first-run language from the locale, size texts.

#include "app/settings.h"
#include "app/translations.h"
#include "tests/support/test_tools.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Each test that loads settings first calls fresh_config, so files and globals from earlier tests
// cannot leak in. The language file set in initTestCase stays in place for all of them.
class test_settings : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    void set_locale(const char *lc_all, const char *lc_messages, const char *lang)
    {
        // A null value unsets the variable, so a value left by an earlier data row cannot win the
        // precedence order.
        auto put = [](const char *name, const char *value) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        put("LC_ALL", lc_all);
        put("LC_MESSAGES", lc_messages);
        put("LANG", lang);
    }

    void fresh_config()
    {
        // The counter gives each call a new folder, config1, config2 and so on, inside the
        // temporary directory, so every test starts without a settings file.
        static int n = 0;
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config%1").arg(++n)).toUtf8());
        // Clears the globals load_settings fills, so values from a previous test never stand in
        // for a missing file.
        app_settings.reset();
        translations.clear();
        current_language.clear();
        current_language_index = 0;
        recovery_folder.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString ini = dir.filePath(QStringLiteral("language.ini"));
        // Deutsch has btn_scan but no btn_back; the first-run test relies on that gap to see
        // English text fill it.
        QVERIFY(test_write_file(ini, "[English]\nbtn_scan=\"Scan\"\nbtn_back=\"Back\"\n"
                                     "[Deutsch]\nbtn_scan=\"Durchsuchen\"\n"));
        set_language_file(ini);
    }

    void locale_language_data()
    {
        QTest::addColumn<QByteArray>("lc_all");
        QTest::addColumn<QByteArray>("lc_messages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("expected"); // empty: none
        // The rows cover precedence (LC_ALL, then LC_MESSAGES, then LANG), the region choosing
        // between the two Chinese forms, codeset and @modifier suffixes, and codes that give no
        // language, each expected to be empty.
        QTest::newRow("LANG de") << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << "Deutsch";
        QTest::newRow("LC_ALL wins") << QByteArray("fr_FR.UTF-8") << QByteArray("it_IT") << QByteArray("de_DE") << QString::fromUtf8("Français");
        QTest::newRow("LC_MESSAGES before LANG") << QByteArray() << QByteArray("ja_JP.UTF-8") << QByteArray("de_DE") << QString::fromUtf8("日本語");
        QTest::newRow("zh_CN") << QByteArray() << QByteArray() << QByteArray("zh_CN.UTF-8") << QString::fromUtf8("简体中文");
        QTest::newRow("zh_SG") << QByteArray() << QByteArray() << QByteArray("zh_SG") << QString::fromUtf8("简体中文");
        QTest::newRow("zh_TW") << QByteArray() << QByteArray() << QByteArray("zh_TW.UTF-8") << QString::fromUtf8("繁體中文");
        QTest::newRow("zh_HK") << QByteArray() << QByteArray() << QByteArray("zh_HK") << QString::fromUtf8("繁體中文");
        QTest::newRow("es with modifier") << QByteArray() << QByteArray() << QByteArray("es_ES@euro") << QString::fromUtf8("Español");
        QTest::newRow("nl") << QByteArray() << QByteArray() << QByteArray("nl_NL.UTF-8") << "Nederlands";
        QTest::newRow("pt_BR") << QByteArray() << QByteArray() << QByteArray("pt_BR.UTF-8") << QString::fromUtf8("Português");
        QTest::newRow("ar_EG") << QByteArray() << QByteArray() << QByteArray("ar_EG.UTF-8") << QString::fromUtf8("العربية");
        QTest::newRow("en") << QByteArray() << QByteArray() << QByteArray("en_GB.UTF-8") << "English";
        QTest::newRow("C locale") << QByteArray() << QByteArray() << QByteArray("C.UTF-8") << QString();
        QTest::newRow("ru unsupported") << QByteArray() << QByteArray() << QByteArray("ru_RU.UTF-8") << QString();
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << QString();
    }
    void locale_language()
    {
        QFETCH(QByteArray, lc_all);
        QFETCH(QByteArray, lc_messages);
        QFETCH(QByteArray, lang);
        QFETCH(QString, expected);
        // An empty column means the variable is unset, not set to an empty string.
        set_locale(lc_all.isEmpty() ? nullptr : lc_all.constData(),
                   lc_messages.isEmpty() ? nullptr : lc_messages.constData(),
                   lang.isEmpty() ? nullptr : lang.constData());
        const auto got = registry_language();
        // value_or turns no answer into an empty string, which matches the empty expected column.
        QCOMPARE(got.value_or(QString()), expected);
    }

    void first_run_with_locale_language_stores_it()
    {
        fresh_config();
        set_locale(nullptr, nullptr, "de_DE.UTF-8");
        load_settings();
        QCOMPARE(current_language, QStringLiteral("Deutsch"));
        QCOMPARE(text_for("btn_scan"), QStringLiteral("Durchsuchen"));
        QCOMPARE(text_for("btn_back"), QStringLiteral("Back"));
        QSettings stored(settings_file_path(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("language")).toString(), QStringLiteral("Deutsch"));
        // recovery_folder was never set, so the first run stores only the language.
        QVERIFY(!stored.contains(QStringLiteral("recovery_folder")));
    }

    void first_run_without_locale_language_writes_nothing()
    {
        fresh_config();
        // C names no language, so English is used and nothing is saved: the settings file still
        // does not exist.
        set_locale(nullptr, nullptr, "C");
        load_settings();
        QCOMPARE(current_language, QStringLiteral("English"));
        QCOMPARE(text_for("btn_scan"), QStringLiteral("Scan"));
        QVERIFY(!QFile::exists(settings_file_path()));
    }

    void stored_language_without_section_gives_english()
    {
        fresh_config();
        {
            QSettings s(settings_file_path(), QSettings::IniFormat);
            s.setValue(QStringLiteral("language"), QStringLiteral("Klingon"));
        }
        load_settings();
        // The stored name is kept as it is, while the texts and the language index fall back to
        // English, entry 0.
        QCOMPARE(current_language, QStringLiteral("Klingon"));
        QCOMPARE(text_for("btn_scan"), QStringLiteral("Scan"));
        QCOMPARE(current_language_index, 0);
    }

    void save_keeps_recovery_folder()
    {
        fresh_config();
        {
            QSettings s(settings_file_path(), QSettings::IniFormat);
            s.setValue(QStringLiteral("language"), QStringLiteral("English"));
            // A non-ASCII path checks that the folder survives both the read and the rewrite byte
            // for byte.
            s.setValue(QStringLiteral("recovery_folder"), QString::fromUtf8("/home/ünï/out"));
        }
        load_settings();
        QCOMPARE(recovery_folder, QString::fromUtf8("/home/ünï/out"));
        // Only the language changes, yet the save must still keep the folder that load_settings
        // read.
        current_language = QStringLiteral("Deutsch");
        save_settings();
        QSettings stored(settings_file_path(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("language")).toString(), QStringLiteral("Deutsch"));
        QCOMPARE(stored.value(QStringLiteral("recovery_folder")).toString(), QString::fromUtf8("/home/ünï/out"));
    }

    void size_texts_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        // A unit is used only above 1024 of the unit below it: 1024 stays 1024B, while 1025 is
        // 1025 / 1024 = 1.0009 and shows as 1.00K. The last row is 2^64 - 1 bytes, just under 2^34
        // GiB, and rounds to 17179869184.00G, since there is no unit above G.
        QTest::newRow("0") << quint64(0) << "0B";
        QTest::newRow("1024") << quint64(1024) << "1024B";
        QTest::newRow("1025") << quint64(1025) << "1.00K";
        QTest::newRow("1 MiB") << quint64(1048576) << "1024.00K";
        QTest::newRow("1 MiB + 1") << quint64(1048577) << "1.00M";
        QTest::newRow("1 GiB") << quint64(1073741824) << "1024.00M";
        QTest::newRow("1 GiB + 1") << quint64(1073741825) << "1.00G";
        QTest::newRow("500 GiB") << quint64(500) * 1073741824ULL << "500.00G";
        QTest::newRow("max") << ~quint64(0) << "17179869184.00G";
    }
    void size_texts()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(format_size(bytes), text);
    }
};

// No GUI application is created, since these tests use only settings and text functions.
QTEST_GUILESS_MAIN(test_settings)
#include "test_settings.moc"
