// The shipped language.ini: its sections, that every language defines every key the program
// looks up, and that the file keeps to what the reader can parse.

#include "app/plural_text.h"
#include "app/translations.h"
#include "tests/support/test_tools.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// Every key the program looks up.
const char *const keys[] = {
    "back_warning", "language_warning", "menu_exit", "menu_help", "quit_warning",
    "startup_warning", "main_warning2", "main_warning1", "home_text1", "home_text2", "home_text3",
    "btn_back", "btn_refresh", "btn_scan", "drive_size", "drive_number", "local_disk", "partition_fs",
    "recovery_free", "scan_nosel_warning", "volume_logical_drives", "volume_select",
    "drive_physical_drives", "recovery_date1", "recovery_date2", "recovery_name", "btn_pause",
    "btn_recovery", "btn_resume", "btn_continue", "continue_tip", "volume_free_only", "volume_free_only_tip", "heading_free_only", "btn_save_result", "btn_start", "btn_stop", "deep_scan_query",
    "raw_progress", "recovery_check_warning", "recovery_reading", "recovery_same_volume_warning",
    "recovery_select", "recovery_total_files", "btn_repair", "partition_es",
    "partition_failed", "partition_finished", "partition_number", "partition_query", "partition_ss",
    "partition_text1",
    "partition_backup_saved", "partition_drive", "partition_gpt_backup_damaged",
    "partition_gpt_intact", "partition_gpt_primary_damaged", "partition_none_found", "partition_additions_hint", "heading_found_partition", "btn_kinds", "kinds_title", "kinds_all", "kinds_none",
    "partition_refused_bare", "partition_refused_image", "partition_refused_intact",
    "partition_refused_room", "partition_reread_later", "partition_reread_ok", "partition_text2",
    "recovery_orphans", "recovery_lost_folder", "recovery_overwritten", "recovery_condition_partial", "recovery_condition_doubtful",
    "recovery_condition_name", "recovery_condition", "recovery_condition_ok", "condition_tip_ok",
    "condition_tip_partial", "condition_tip_overwritten", "condition_tip_doubtful", "condition_tip_name",
    "recovery_no_files", "recovery_progress",
    "recovery_done", "recovery_partial_warning", "scan_saved", "scan_save_failed",
    "scan_load_failed", "scan_volume_missing", "preview_too_large", "filter_search",
    "filter_all_kinds", "filter_pictures", "filter_documents", "filter_audio", "filter_video",
    "filter_archives", "filter_other", "filter_min_size", "filter_max_size", "filter_since",
    "filter_until", "filter_deleted_only", "volume_deep_only_query",
    "btn_open_image", "image_open_failed", "choose_map_title",
    "admin_needed", "btn_restart_admin", "admin_restart_failed",
    "btn_make_image", "btn_close", "recovery_on_source", "target_unchecked_query", "scan_save_on_source", "image_on_source",
    "image_on_device", "preview_on_source", "image_intro", "image_resuming", "image_progress", "image_stopped",
    "image_done_query", "image_replace_query", "image_same_file", "image_failed_source",
    "image_failed_map", "image_failed_write", "recovery_unreadable", "recovery_partial_list",
    "recovery_partial_more", "recovery_confirm", "results_discard_warning", "preview_reading",
    "filter_deleted_unknown", "filter_no_match", "partition_incomplete_query", "scan_open_title", "scan_save_title",
    "scan_file_filter", "all_files_filter", "scan_overwrite_query", "help_unavailable",
    "recovery_overwritten_list", "recovery_failed_list", "recovery_renamed_list", "scan_load_refused",
    "recovery_space_query", "volume_mode_quick", "volume_mode_deep", "volume_free_unknown", "volume_cut_short", "scan_elapsed", "scan_time_left", "image_too_small",
    "filter_search_hint", "partition_type_column", "repair_table_mbr", "repair_table_gpt_new",
    "repair_table_gpt_primary", "repair_table_gpt_backup", "repair_table_gpt_move", "repair_boot_written",
    "repair_boot_kept", "repair_active", "repair_active_none", "btn_show_files", "btn_undo", "partition_choose_row",
    "partition_past_end", "partition_refused_overlap", "partition_undo_hint", "partition_undo_choose", "partition_undo_query",
    "partition_undo_done", "partition_no_backups", "repair_table_add_mbr", "repair_table_add_gpt", "repair_boot_sector",
    "partition_mend_query", "partition_mend_done", "qt_folder", "qt_drive", "qt_unknown",
};

// Keys whose text holds a count: each comes as key_<form> too, in the forms its language has.
const char *const counted_keys[] = {"recovery_done", "recovery_confirm", "partition_text2", "image_done_query"};
// Only the forms besides "other" are listed, so a key such as "recovery_done_few" is known while
// "recovery_done_other" is not; the general key stands for "other".
const char *const plural_forms[] = {"zero", "one", "two", "few", "many"};

// Pairs a section header with the code image_language_code() must return once that section is
// loaded.
struct section_s {
    const char *name;
    const char *image_code;
};

// The order is checked: sections_in_order compares language_names with this list, and each entry
// also becomes one data row of the per-language tests.
const section_s sections[] = {
    {"English", "en"},  {"Deutsch", "de"}, {"Français", "fr"},  {"Español", "es"},
    {"简体中文", "cn"}, {"繁體中文", "hk"}, {"Italiano", "it"},  {"日本語", "jp"},
    {"Português", "pt"}, {"Nederlands", "nl"}, {"العربية", "ar"},
};

// Accepts a key from keys, or a counted key joined by '_' to one of plural_forms, which gives 4 ×
// 5 = 20 suffixed keys.
bool is_known_key(const std::string &key)
{
    if (std::any_of(std::begin(keys), std::end(keys), [&key](const char *k) { return key == k; }))
        return true;
    // Builds each candidate such as "partition_text2_two" and compares it whole, so a key carrying
    // an unlisted form stays unknown.
    for (const char *counted : counted_keys)
        for (const char *form : plural_forms)
            if (key == std::string(counted) + '_' + form)
                return true;
    return false;
}

// The markers %1 %2 ... a text holds, in order of number.
QList<int> markers(const QString &text)
{
    // Only single-digit markers are looked for, and by presence, not position: "%2 of %1" gives
    // {1, 2}, the same as "%1 of %2".
    QList<int> found;
    for (int n = 1; n <= 9; ++n)
        if (text.contains(QLatin1Char('%') + QString::number(n)))
            found << n;
    return found;
}

} // namespace

// Reads the shipped file itself, so a change to language.ini fails these tests until every section
// holds every key in a form the reader accepts.
class test_language_file : public QObject {
    Q_OBJECT

    QString path;
    // The raw file contents, read once and checked byte by byte, apart from what the reader makes
    // of them.
    QByteArray bytes;

    // Clears translations and the language index so keys from an earlier test cannot fill gaps;
    // with english_first the English section is loaded first and the language loaded over it, as
    // the program does.
    void load(const QString &language, bool english_first)
    {
        translations.clear();
        current_language_index = 0;
        if (english_first)
            QCOMPARE(load_language(QStringLiteral("English"), false), 0);
        QCOMPARE(load_language(language, true), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // set_language_file makes every later load_language call read this same file.
        path = test_source_dir() + QStringLiteral("/data/language.ini");
        bytes = test_read_file(path);
        QVERIFY2(!bytes.isEmpty(), qPrintable(path));
        set_language_file(path);
    }

    // A mark in front of the first header would hide the English section.
    void no_byte_order_mark() { QVERIFY(!bytes.startsWith("\xEF\xBB\xBF")); }

    // Every line must be read whole (under 2047 bytes) and be a comment, blank, header or entry
    // of a known key: anything else the reader drops without a word.
    void every_line_parses()
    {
        // A final newline leaves an empty last piece, which the blank check skips; i + 1 gives the
        // line number shown in failures.
        const QList<QByteArray> lines = bytes.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The newline is put back so the matchers see each line as it ends in the file.
            const std::string line = lines[i].toStdString() + "\n";
            const QByteArray where = path.toUtf8() + ':' + QByteArray::number(i + 1);
            QVERIFY2(lines[i].size() < 2047, where.constData());
            // A CR anywhere fails, so the file must end its lines with a bare LF.
            QVERIFY2(!lines[i].contains('\r'), where.constData());
            // Only a ';' in the first column marks a comment; an indented one goes on to the
            // matchers.
            if (lines[i].trimmed().isEmpty() || lines[i].startsWith(';'))
                continue;
            std::string name, key, text;
            // A line that is not a header must match as an entry, and its key must be known, or
            // the reader would drop it unseen.
            if (match_section_header(line, name))
                continue;
            QVERIFY2(match_entry(line, key, text), where.constData());
            QVERIFY2(is_known_key(key), (where + ": unknown key " + key.c_str()).constData());
        }
    }

    void sections_in_order()
    {
        // Loading English alone still fills language_names with every header in the file, so the
        // compare checks both which sections exist and their order.
        load(QStringLiteral("English"), false);
        QStringList expected;
        for (const section_s &s : sections)
            expected << QString::fromUtf8(s.name);
        QCOMPARE(language_names, expected);
    }

    void every_key_translated_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("image_code");
        // Rows are named by header, so a failure names its language.
        for (const section_s &s : sections)
            QTest::newRow(s.name) << QString::fromUtf8(s.name) << QString::fromLatin1(s.image_code);
    }
    void every_key_translated()
    {
        QFETCH(QString, language);
        QFETCH(QString, image_code);

        // The section alone must define every key: an English fallback is not a translation.
        load(language, false);
        // Without the English underlay a key missing from the section reads back empty and fails
        // here.
        for (const char *key : keys)
            QVERIFY2(!text_for(key).isEmpty(), key);

        // As the program loads it: English first, the language over it.
        load(language, true);
        // For example, loading "Deutsch" must give "de".
        QCOMPARE(image_language_code(), image_code);
        // With English beneath, an empty text would be masked, so the check trims and rejects text
        // made only of blanks.
        for (const char *key : keys)
            QVERIFY2(!text_for(key).trimmed().isEmpty(), key);

        // Drawn between two sizes, so it brings its own blanks.
        const QString &free_text = text_for("recovery_free");
        // The text sits between two sizes, as in "12 GB free of 20 GB", so a missing blank would
        // join the words.
        QVERIFY2(free_text.startsWith(QLatin1Char(' ')) && free_text.endsWith(QLatin1Char(' ')),
                 qPrintable(free_text));
    }

    // "1 files": every count a language tells apart has its own text in that language's section,
    // with the same markers as the general text (callers fill them in the same order).
    void counts_have_their_plural_forms_data() { every_key_translated_data(); }
    void counts_have_their_plural_forms()
    {
        QFETCH(QString, language);
        // Loaded without English, so the key_<form> lookups below find only entries this section
        // defines.
        load(language, false);
        // Set before text_for_count is called, so the count texts are chosen under the language
        // being tested.
        current_language = language;
        for (const char *key : counted_keys)
            for (int n = 0; n <= 250; ++n) {
                const std::string form = plural_category(language, n);
                const QString &text = text_for_count(key, n);
                const QByteArray where = QByteArray(key) + " for " + QByteArray::number(n) + " (" + form.c_str() + ")";
                // For a named form the section must own key_<form> and text_for_count must return
                // exactly that text; "other" uses the general key, so only its markers are
                // compared.
                if (form != "other") {
                    const auto own = translations.find(std::string(key) + '_' + form);
                    QVERIFY2(own != translations.end() && own->second == text, where.constData());
                }
                // For example, a general "%1 files in %2" needs every form's text to hold both %1
                // and %2.
                QVERIFY2(markers(text) == markers(text_for(key)), where.constData());
            }
    }

    void plural_rules_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("forms"); // the forms of 0, 1, 2, 3, 10, 11, 99, 100, 101, 102, 103, 111
        QTest::newRow("English") << "English" << "other one other other other other other other other other other other";
        QTest::newRow("French counts 0 as one") << "Français" << "one one other other other other other other other other other other";
        QTest::newRow("Japanese has one form") << "日本語" << "other other other other other other other other other other other other";
        // Read against the numbers: 0 zero, 1 one, 2 two, 3 and 10 few, 11 and 99 many, 100 to 102
        // other, 103 few, 111 many.
        QTest::newRow("Arabic has six") << "العربية" << "zero one two few few many many other other other few many";
    }
    void plural_rules()
    {
        QFETCH(QString, language);
        QFETCH(QString, forms);
        QStringList got;
        // The same twelve numbers as the forms column; joined into one string, a mismatch shows
        // the whole row at once.
        for (int n : {0, 1, 2, 3, 10, 11, 99, 100, 101, 102, 103, 111})
            got << QString::fromLatin1(plural_category(language, n));
        QCOMPARE(got.join(QLatin1Char(' ')), forms);
    }
};

// No window is shown, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(test_language_file)
#include "test_language_file.moc"
