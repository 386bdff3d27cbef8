// The toolkit's texts and direction follow the chosen language: every section of language.ini
// maps to a Qt locale, Qt's own translations load, and Arabic lays the window out right to left.

#include "app/qt_language.h"
#include "app/translations.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTranslator>

class test_qt_language : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_section_has_a_locale()
    {
        QCOMPARE(load_language(QStringLiteral("English"), false), 0);
        QCOMPARE(language_names.size(), 11);
        for (const QString &name : std::as_const(language_names)) {
            QVERIFY2(!qt_locale_name(name).isEmpty(), qPrintable(name));
            QCOMPARE(language_is_right_to_left(name), name == QString::fromUtf8("العربية"));
        }
        QVERIFY(qt_locale_name(QStringLiteral("Klingon")).isEmpty());
    }

    void toolkit_texts_and_direction_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QString>("folder"); // the file dialog's type of a folder
        QTest::newRow("German") << QStringLiteral("Deutsch") << QStringLiteral("Abbrechen") << false
                                << QStringLiteral("Ordner");
        QTest::newRow("Arabic") << QString::fromUtf8("العربية") << QString::fromUtf8("ألغِ") << true
                                << QString::fromUtf8("مجلد");
        QTest::newRow("Japanese") << QString::fromUtf8("日本語") << QString::fromUtf8("キャンセル") << false
                                  << QString::fromUtf8("フォルダー");
        QTest::newRow("Dutch") << QStringLiteral("Nederlands") << QStringLiteral("Annuleren") << false
                               << QStringLiteral("Map");
    }

    void toolkit_texts_and_direction()
    {
        QFETCH(QString, language);
        QFETCH(QString, cancel);
        QFETCH(bool, rtl);
        QFETCH(QString, folder);
        QCOMPARE(load_language(QStringLiteral("English"), false), 0);
        QCOMPARE(load_language(language, true), 0);
        // Needs the system's Qt translations (qt6-translations-l10n).
        QCOMPARE(apply_qt_language(*qApp, language), 0);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
        QCOMPARE(QApplication::layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Qt's own files give the type column's "Folder" in a few languages only.
        QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), folder);
        for (QTranslator *t : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        QCOMPARE(apply_qt_language(*qApp, QStringLiteral("English")), -1);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
        for (QTranslator *t : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
};

QTEST_MAIN(test_qt_language)
#include "test_qt_language.moc"
