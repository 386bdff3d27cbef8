/*
 * Builds and splits range-volume names. For example, ("/dev/sdb", 1048576, 524288) gives
 * "/dev/sdb@1048576+524288", and parsing returns the same three values.
 */
#include "platform/range_volume.h"

#include <QFileInfo>
#include <QRegularExpression>

QString platform_range_volume_name(const QString &drive, uint64_t offset, uint64_t length)
{
    return QStringLiteral("%1@%2+%3").arg(drive).arg(offset).arg(length);
}

bool platform_parse_range_volume(const QString &name, QString *drive, uint64_t *offset, uint64_t *length)
{
    // The greedy (.+) runs up to the last '@' that is followed by digits, so a drive path
    // containing '@' still splits there.
    static const QRegularExpression form(QStringLiteral("^(.+)@([0-9]{1,20})\\+([0-9]{1,20})$"));
    const QRegularExpressionMatch m = form.match(name);
    // An existing file whose name fits the form stays a file.
    if (!m.hasMatch() || QFileInfo::exists(name) || !QFileInfo::exists(m.captured(1)))
        return false;
    bool ok_offset = false, ok_length = false;
    const uint64_t o = m.captured(2).toULongLong(&ok_offset), l = m.captured(3).toULongLong(&ok_length);
    // Rejects a zero length, 20-digit values beyond uint64_t, and a range ending past 2^64.
    if (!ok_offset || !ok_length || l == 0 || o > UINT64_MAX - l)
        return false;
    *drive = m.captured(1);
    *offset = o;
    *length = l;
    return true;
}
