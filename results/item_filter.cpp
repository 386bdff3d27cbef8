/*
 * Decides which found files a filter lets through and parses the texts a filter is typed as.
 * file_kind_of classes a name by its last extension through one shared table. item_filter_s keeps
 * a name text with its compiled wildcard pattern, plus further names added with add_name. matches
 * applies the deleted, size, date, kind and name tests in turn and fails at the first one that
 * fails. The parse functions return -1 on text they cannot read and leave their output untouched
 * then.
 */
#include "results/item_filter.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QHash<QString, file_kind_e> &kind_by_extension()
{
    // Built once on first use; every later call shares the same table.
    static const QHash<QString, file_kind_e> table = [] {
        QHash<QString, file_kind_e> t;
        const auto add = [&t](file_kind_e kind, const char *list) {
            for (const QString &e : QString::fromLatin1(list).split(QLatin1Char(' ')))
                t.insert(e, kind);
        };
        add(file_kind_picture, "jpg jpeg jpe png gif bmp tif tiff webp heic heif ico svg psd cr2 nef arw dng orf "
                               "rw2 raf pbm pgm ppm xbm xpm");
        add(file_kind_document, "txt pdf doc docx xls xlsx ppt pptx odt ods odp rtf csv htm html xml md epub tex "
                                "json log");
        add(file_kind_audio, "mp3 wav flac ogg oga opus m4a aac wma mid midi aif aiff amr");
        add(file_kind_video, "mp4 m4v mov avi mkv wmv flv webm mpg mpeg 3gp mts m2ts vob");
        add(file_kind_archive, "zip rar 7z gz tgz bz2 xz zst tar cab iso lzh arj");
        return t;
    }();
    return table;
}

struct kind_word_s {
    const char *word;
    file_kind_e kind;
};
constexpr kind_word_s kind_words[] = {
    {"picture", file_kind_picture}, {"document", file_kind_document}, {"audio", file_kind_audio},
    {"video", file_kind_video},     {"archive", file_kind_archive},   {"other", file_kind_other},
};

bool is_pattern(const QString &text)
{
    // Any of *, ? or [ makes the text a wildcard pattern; any other text is matched as a plain
    // substring.
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('['));
}

} // namespace

file_kind_e file_kind_of(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or a trailing dot, gives other. Only the part after the last dot counts, so
    // "photo.JPG" is a picture and "backup.tar.gz" an archive through gz.
    if (dot < 0 || dot == name.size() - 1)
        return file_kind_other;
    return kind_by_extension().value(name.mid(dot + 1).toLower(), file_kind_other);
}

namespace {

QRegularExpression pattern_of(const QString &text)
{
    // Plain text gets an empty expression, which name_matches takes as the sign to search for a
    // substring. The wildcard form is anchored, so "*.jpg" must match the whole name.
    return is_pattern(text) ? QRegularExpression(QRegularExpression::wildcardToRegularExpression(text),
                                                 QRegularExpression::CaseInsensitiveOption)
                            : QRegularExpression();
}

} // namespace

void item_filter_s::set_name(const QString &text)
{
    name_ = text.trimmed();
    pattern_ = pattern_of(name_);
    // Setting a name drops every name added before.
    more_names_.clear();
}

void item_filter_s::add_name(const QString &text)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return;
    // The first non-empty name becomes the main one, so add_name alone can build the list; blank
    // texts are ignored.
    if (name_.isEmpty()) {
        set_name(name);
        return;
    }
    more_names_.append({name, pattern_of(name)});
}

bool item_filter_s::name_matches(const QString &text, const QRegularExpression &pattern, const QString &file_name) const
{
    // Text "cat" without a pattern matches "Concatenate.txt", since case is ignored; an invalid
    // pattern matches nothing.
    if (pattern.pattern().isEmpty())
        return file_name.contains(text, Qt::CaseInsensitive);
    return pattern.isValid() && pattern.match(file_name).hasMatch();
}

bool item_filter_s::active() const
{
    // True when any part differs from the defaults: a name, a narrower kind mask, a size bound, a
    // date bound, or deleted-only.
    return !name_.isEmpty() || kinds != file_kind_all || min_size != 0 ||
           max_size != std::numeric_limits<uint64_t>::max() || lower_bound() || upper_bound() || deleted_only;
}

bool item_filter_s::matches(const QString &file_name, uint64_t size, int64_t modified, bool deleted) const
{
    if (deleted_only && !deleted)
        return false;
    if (size < min_size || size > max_size)
        return false;
    // A file with no known date (0) fails whenever either date bound is set, instead of passing as
    // undated.
    if ((lower_bound() || upper_bound()) && modified == 0)
        return false;
    if ((lower_bound() && modified < since) || (upper_bound() && modified > until))
        return false;
    // kinds is a bit mask, so a filter of pictures and audio passes a file of either kind.
    if (kinds != file_kind_all && !(kinds & file_kind_of(file_name)))
        return false;
    // Names are alternatives: the main name or any added name may match, while every test above
    // must pass.
    if (name_.isEmpty() || name_matches(name_, pattern_, file_name))
        return true;
    for (const auto &[text, pattern] : more_names_)
        if (name_matches(text, pattern, file_name))
            return true;
    return false;
}

int parse_file_kinds(const QString &text, uint32_t &kinds)
{
    uint32_t mask = 0;
    // Words are split on commas, trimmed and lowered, and one trailing s is dropped, so "Pictures,
    // video" gives picture | video. One unknown word fails the whole text.
    for (QString word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        word = word.trimmed().toLower();
        if (word.endsWith(QLatin1Char('s')))
            word.chop(1);
        bool known = false;
        for (const kind_word_s &k : kind_words)
            if (word == QLatin1String(k.word)) {
                mask |= k.kind;
                known = true;
            }
        if (!known)
            return -1;
    }
    // A text with no words, such as "," or "", is refused rather than giving an empty mask.
    if (mask == 0)
        return -1;
    kinds = mask;
    return 0;
}

int parse_size_text(const QString &text, uint64_t &bytes)
{
    // "1.5 MB" becomes "1.5 M", then unit 2^20 and value 1.5, giving 1572864 bytes. A number with
    // no letter counts as bytes.
    QString t = text.trimmed().toUpper();
    if (t.endsWith(QLatin1Char('B')))
        t.chop(1);
    double unit = 1;
    if (!t.isEmpty()) {
        const QChar last = t.back();
        const int shift = last == QLatin1Char('K') ? 10 : last == QLatin1Char('M') ? 20 : last == QLatin1Char('G') ? 30
                        : last == QLatin1Char('T') ? 40 : 0;
        if (shift) {
            unit = double(uint64_t(1) << shift);
            t.chop(1);
        }
    }
    bool ok = false;
    const double value = t.trimmed().toDouble(&ok);
    // 2^63 leaves room below the largest uint64_t for the conversion.
    if (!ok || value < 0 || value * unit >= 9.2e18)
        return -1;
    // The cast truncates, so "0.5" gives 0 bytes.
    bytes = uint64_t(value * unit);
    return 0;
}

int parse_date_text(const QString &text, bool end_of_day, int64_t &seconds)
{
    // The whole text must be a date, optionally with a time of day: nothing may trail it.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    // The form checks only digits; QDate turns down impossible days, such as month 13.
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    if (!date.isValid())
        return -1;
    if (m.capturedLength(2) > 0) {
        // Absent seconds capture as empty text, which toInt reads as 0.
        const QTime time(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        if (!time.isValid())
            return -1;
        // A QDateTime made from a date and a time is local time, so the seconds depend on the
        // machine's time zone.
        seconds = QDateTime(date, time).toSecsSinceEpoch();
        return 0;
    }
    // A bare date covers its whole day: the start of day for since, its last moment for until.
    const QDateTime at = end_of_day ? date.endOfDay() : date.startOfDay();
    seconds = at.toSecsSinceEpoch();
    return 0;
}
