/*
 * Picks the plural form a count takes in the chosen language, then fetches the text for that form.
 * plural_category turns a count into a form name for a language section; text_for_count appends
 * that name to the key and looks it up in the shared translations table.
 */
#include "app/plural_text.h"

#include "app/translations.h"

const char *plural_category(const QString &language, int64_t n)
{
    // Absolute value without negating INT64_MIN: -(n + 1) always fits, and the 1 is added back as
    // unsigned. For n = -5 this gives 4 + 1 = 5.
    const uint64_t a = n < 0 ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
    if (language == QString::fromUtf8("日本語") || language == QString::fromUtf8("简体中文") ||
        language == QString::fromUtf8("繁體中文"))
        return "other"; // one form for every count
    if (language == QString::fromUtf8("العربية")) {
        const uint64_t h = a % 100;
        // Arabic goes by the last two digits: 103 gives "few", 111 "many", 100 "other".
        return a == 0 ? "zero" : a == 1 ? "one" : a == 2 ? "two" : h >= 3 && h <= 10 ? "few" : h >= 11 ? "many" : "other";
    }
    // French and Portuguese count 0 with 1; the other languages 1 alone.
    if (language == QString::fromUtf8("Français") || language == QString::fromUtf8("Português"))
        return a <= 1 ? "one" : "other";
    return a == 1 ? "one" : "other";
}

const QString &text_for_count(const char *key, int64_t n)
{
    const std::string form = plural_category(current_language, n);
    // An "other" form, or a key_<form> entry that is missing or empty, falls back to the key's own
    // text.
    if (form != "other") {
        const auto found = translations.find(std::string(key) + '_' + form);
        if (found != translations.end() && !found->second.isEmpty())
            return found->second;
    }
    return text_for(key);
}
