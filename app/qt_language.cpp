#include "app/qt_language.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

struct language_locale_s {
    const char *section; // UTF-8 section name of language.ini
    const char *locale;
};
constexpr language_locale_s locales[] = {
    {"English", "en"},       {"Deutsch", "de"},       {"Français", "fr"},   {"Español", "es"},
    {"简体中文", "zh_CN"},   {"繁體中文", "zh_TW"},   {"Italiano", "it"},   {"日本語", "ja"},
    {"Português", "pt_BR"},  {"Nederlands", "nl"},    {"العربية", "ar"},
};

} // namespace

QString qt_locale_name(const QString &language)
{
    for (const language_locale_s &l : locales)
        if (language == QString::fromUtf8(l.section))
            return QString::fromLatin1(l.locale);
    return {};
}

bool language_is_right_to_left(const QString &language) { return qt_locale_name(language) == QLatin1String("ar"); }

int apply_qt_language(QApplication &app, const QString &language)
{
    QApplication::setLayoutDirection(language_is_right_to_left(language) ? Qt::RightToLeft : Qt::LeftToRight);
    const QString name = qt_locale_name(language);
    if (name.isEmpty() || name == QLatin1String("en"))
        return -1;
    auto *translator = new QTranslator(&app);
    // "qt_<locale>" pulls in qtbase_<locale>; QLocale's fallbacks try "pt" after "pt_BR".
    if (!translator->load(QLocale(name), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return -1;
    }
    QApplication::installTranslator(translator);
    return 0;
}
