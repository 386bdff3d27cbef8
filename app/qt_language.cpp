#include "app/qt_language.h"

#include "app/translations.h"

#include <QApplication>
#include <QHash>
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

// Texts of the toolkit that its translation files leave out in most languages (the file dialog's
// "Folder" type among them), answered from language.ini. The texts are copied when it is made:
// the file dialog asks from its own thread.
class missing_qt_texts_c final : public QTranslator {
public:
    explicit missing_qt_texts_c(QObject *parent) : QTranslator(parent)
    {
        static const char *const entries[][3] = {
            {"QAbstractFileIconProvider", "Folder", "qt_folder"},
            {"QAbstractFileIconProvider", "Drive", "qt_drive"},
            {"QAbstractFileIconProvider", "Unknown", "qt_unknown"},
        };
        for (const auto &e : entries)
            if (const QString &text = text_for(e[2]); !text.isEmpty())
                texts_.insert(QString::fromLatin1(e[0]) + QLatin1Char('\x04') + QString::fromLatin1(e[1]), text);
    }
    bool isEmpty() const override { return texts_.isEmpty(); }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (!context || !source)
            return {};
        return texts_.value(QString::fromLatin1(context) + QLatin1Char('\x04') + QString::fromLatin1(source));
    }

private:
    QHash<QString, QString> texts_;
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
    const bool loaded = translator->load(QLocale(name), QStringLiteral("qt"), QStringLiteral("_"),
                                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded)
        QApplication::installTranslator(translator);
    else
        delete translator;
    // Installed last, so asked first: it answers only what the toolkit's files leave out.
    QApplication::installTranslator(new missing_qt_texts_c(&app));
    return loaded ? 0 : -1;
}
