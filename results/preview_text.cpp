#include "results/preview_text.h"

#include <QStringDecoder>

// The first 8192 bytes as text: UTF-16LE after its byte-order mark; UTF-8 with or without its
// mark when the bytes are valid UTF-8 (a character cut by the 8192-byte limit is dropped), else
// Latin-1; the text ends at the first zero character.
QString preview_text(const QByteArray &bytes)
{
    QString text;
    if (bytes.size() > 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
        const qsizetype units = (bytes.size() - 2) / 2;
        text.resize(units);
        for (qsizetype i = 0; i < units; ++i)
            text[i] = QChar(ushort(uchar(bytes[2 + 2 * i]) | (uchar(bytes[3 + 2 * i]) << 8)));
    } else {
        // Stateful decoding keeps an incomplete sequence at the end pending instead of flagging
        // it, and skips a leading byte-order mark.
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8.decode(bytes);
        if (utf8.hasError())
            text = QString::fromLatin1(bytes);
    }
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

