#pragma once
// Decoding of a text preview.

#include <QByteArray>
#include <QString>

// bytes (at most the first 8192 of a file) as text: UTF-16LE after FF FE, UTF-8 when the bytes
// are valid UTF-8 (its mark removed, a character cut at the end dropped), else Latin-1; the text
// ends at the first zero character.
QString preview_text(const QByteArray &bytes);
