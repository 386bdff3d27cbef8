#pragma once
// The toolkit's side of the chosen language: its own texts (Yes, No, Cancel, the file dialog)
// from the system's Qt translations, and right-to-left layout for Arabic.

#include <QString>

class QApplication;

// The locale name Qt's translation files use for a language section ("de", "zh_CN"); empty
// when the section is unknown.
QString qt_locale_name(const QString &language);
// True for languages written right to left.
bool language_is_right_to_left(const QString &language);
// Installs Qt's translations for language (when the system has them) and sets the layout
// direction; 0 when a translation was loaded, -1 when none was found (texts stay English).
int apply_qt_language(QApplication &app, const QString &language);
