#pragma once
// Texts that hold a count, in the plural form the chosen language uses for it ("1 file",
// "2 files"; Arabic has six forms, Japanese and Chinese one).

#include <QString>
#include <cstdint>

// The plural form that language (a section name of language.ini) uses for a count of n: "zero",
// "one", "two", "few", "many" or "other". Languages without plurals always give "other".
const char *plural_category(const QString &language, int64_t n);
// The text of key for a count of n in the chosen language: key_<form> ("recovery_done_one"), or
// key itself for "other" and for a form the language file does not give.
const QString &text_for_count(const char *key, int64_t n);
