/*
 * Runs a partition search of one drive on a worker thread, lists what it finds, and from that list
 * repairs the partition table, mends a boot sector, undoes an earlier write or opens one
 * partition's files. Each queued worker signal replaces the list model with a fresh snapshot,
 * while a 400 ms timer polls progress for the bar drawn in paintEvent. The flags searching_ and
 * finished_ decide which buttons act and what the header says. Every write first gets a plan from
 * the worker, then asks Yes in a warning box, then reports the outcome, with any backup path.
 */
#include "partition/partition_window.h"

#include "app/main_window.h"
#include "app/plural_text.h"
#include "app/settings.h"
#include "app/translations.h"
#include "engines/engine_factory.h"
#include "pages/page_common.h"
#include "partition/partition_delegate.h"
#include "partition/partition_model.h"
#include "partition/repair_backup.h"
#include "platform/paths.h"
#include "platform/range_volume.h"
#include "results/recovery_window.h"
#include "skin/palette.h"
#include "skin/rtl.h"
#include "skin/warning_box.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QListView>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>

// Declared with QtInfoMsg, so info messages from this page are logged by default and debug
// messages are not.
Q_LOGGING_CATEGORY(lc_partition_page, "vorn.partition.page", QtInfoMsg)

partition_window_c::partition_window_c(main_window_c *window) : QWidget(nullptr), main_window(window)
{
    // setup_form must run first: show_partitions and the lines below use lv_volumes and the
    // buttons it creates.
    setup_form();
    show_partitions({});
    // The delegate has the view as its parent, so the view deletes it.
    lv_volumes->setItemDelegate(new partition_delegate_c(lv_volumes));
    btn_back->setText(text_for("btn_back"));
    btn_stop->setText(text_for("btn_stop"));
    btn_repair->setText(text_for("btn_repair"));
    btn_files->setText(text_for("btn_show_files"));
    btn_undo->setText(text_for("btn_undo"));

    // partition_found() is emitted on the worker thread; the slot takes a snapshot here.
    connect(&worker_, &partition_repair_c::partition_found, this,
            &partition_window_c::on_partition_found, Qt::QueuedConnection);
    // Queued as well, so the slot runs on the GUI thread after the thread has ended, not inside
    // it.
    connect(&worker_, &QThread::finished, this, &partition_window_c::on_thread_finished,
            Qt::QueuedConnection);
    connect(btn_stop, &QPushButton::clicked, this, &partition_window_c::on_stop_clicked);
    connect(&timer, &QTimer::timeout, this, &partition_window_c::on_timer);
    // Without a main window the back button stays unconnected and does nothing.
    if (main_window)
        connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_partition_back);
    connect(btn_repair, &QPushButton::clicked, this, &partition_window_c::on_repair_clicked);
    connect(btn_files, &QPushButton::clicked, this, &partition_window_c::on_files_clicked);
    connect(btn_undo, &QPushButton::clicked, this, &partition_window_c::on_undo_clicked);
    // choose_backup can be replaced; this default offers the backups in a non-editable list with
    // the first preselected, and returns an empty string on Cancel, which on_undo_clicked takes as
    // giving up.
    choose_backup = [](QWidget *parent, const QStringList &backups) {
        bool ok = false;
        const QString picked = QInputDialog::getItem(parent, text_for("btn_undo"), text_for("partition_undo_choose"),
                                                     backups, 0, false, &ok);
        return ok ? picked : QString();
    };

    // The timer runs from here until shutdown and only polls progress; list changes come through
    // the signals above.
    timer.start(400);
    bar.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(look::progress_background));
}

partition_window_c::~partition_window_c()
{
    // shutdown joins the worker thread, so the worker_ member is never destroyed while its thread
    // still runs.
    shutdown();
    // shown_list, the list this model was built on, is a member and is freed only after this line.
    delete current_model;
}

void partition_window_c::setup_form()
{
    // The positions below fit this design size; resizeEvent moves every widget again once the page
    // is resized.
    setup_page(this, "PartitionForm", 583, 438);
    btn_repair = make_blue_button(this, "btn_repair", false);
    btn_repair->move(420, 380);
    lv_volumes = new QListView(this);
    lv_volumes->setObjectName(QStringLiteral("lv_volumes"));
    lv_volumes->setGeometry(40, 110, 511, 231);
    setup_list_view(lv_volumes);
    btn_back = make_blue_button(this, "btn_back", false);
    btn_back->move(70, 380);
    btn_stop = make_blue_button(this, "btn_stop", false);
    btn_stop->move(460, 50);
    btn_files = make_blue_button(this, "btn_files", false);
    btn_files->resize(120, btn_files->height()); // its text is the longest of the row in some languages
    btn_files->move(290, 380);
    btn_undo = make_blue_button(this, "btn_undo", false);
    btn_undo->move(530, 380);
    setWindowTitle(QStringLiteral("Form"));
}

// Row 0 of the model is a blank title row, so with three partitions found the list holds four
// items and view row r shows found[r - 1].
void partition_window_c::show_partitions(const QList<partition_item_s> &found)
{
    // The list sits behind a unique_ptr so its address stays fixed while the model points at it.
    auto list = std::make_unique<QList<partition_item_s>>();
    list->reserve(found.size() + 1);
    list->append(partition_item_s{}); // the column titles; partitions are numbered from 1
    list->append(found);
    auto *model = new partition_model_c(list.get());
    model->set_worker(&worker_); // its check boxes choose the set the repair writes
    lv_volumes->setModel(model);
    // The view no longer refers to the old model, so it and its list can go.
    delete current_model;
    current_model = model;
    // Only after the old model is deleted may the old list go: replacing shown_list earlier would
    // free the list that model still reads.
    shown_list = std::move(list);
}

// Requesting the stop and then waiting joins any earlier search before the worker starts again.
// Clearing finished_ and the list keeps the last search's count and rows off the page. A nonzero
// rc means no search started, so the button offers Start.
int partition_window_c::restart(const drive_item_s &drive)
{
    worker_.request_stop();
    worker_.wait();
    bar.value = 0.0;
    finished_ = false;
    show_partitions({});
    const int rc = worker_.start_search(drive);
    searching_ = rc == 0;
    btn_stop->setText(text_for(searching_ ? "btn_stop" : "btn_start"));
    update();
    return rc;
}

int partition_window_c::start_search(const drive_item_s &drive)
{
    // An empty device path is rejected with -1 and leaves any running search alone.
    if (drive.device_path.isEmpty())
        return -1;
    return restart(drive);
}

// Only asks the worker to stop and does not wait; on_thread_finished shows the final list once the
// thread has ended.
void partition_window_c::stop_search()
{
    if (!searching_ && !worker_.isRunning())
        return;
    worker_.request_stop();
    searching_ = false;
    btn_stop->setText(text_for("btn_start"));
    update();
}

// Blocks until the worker thread has ended.
void partition_window_c::shutdown()
{
    timer.stop();
    worker_.request_stop();
    worker_.wait();
    searching_ = false;
}

// The whole list is rebuilt from a full snapshot rather than appended to, so extra or late signals
// leave the same rows.
void partition_window_c::on_partition_found()
{
    // A late signal of a search that was replaced meanwhile shows the current list all the same.
    show_partitions(worker_.snapshot());
}

void partition_window_c::on_thread_finished()
{
    // The end of a search that a new one has already replaced says nothing about the new one.
    if (worker_.isRunning())
        return;
    show_partitions(worker_.snapshot());
    // The bar keeps the progress where the search ended, and finished_ is set only by a complete
    // search, so a stopped one leaves the header without a count.
    bar.value = worker_.progress();
    finished_ = worker_.search_result() == search_complete;
    searching_ = false;
    btn_stop->setText(text_for("btn_start"));
    update();
}

void partition_window_c::on_timer()
{
    const double value = worker_.progress();
    // Comparing first avoids repainting on every tick while progress stands still.
    if (value != bar.value) {
        bar.value = value;
        update(); // the frame paints the page into its image only when asked
    }
}

// The same button is Stop while searching and Start otherwise; Start searches again the drive the
// worker last had.
void partition_window_c::on_stop_clicked()
{
    if (searching_) {
        stop_search();
        return;
    }
    const drive_item_s drive = worker_.drive();
    if (drive.device_path.isEmpty())
        return; // no drive was ever searched from this page
    restart(drive);
}

namespace {

// The translated reason a repair wrote nothing, or failed.
QString refusal_text(repair_refusal_e why)
{
    // Some reasons share a text: an overlap and a lack of GPT room give one, an intact GPT and an
    // intact table give another, and any other value gives the general failure text.
    switch (why) {
    case refusal_nothing_found:
        return text_for("partition_none_found");
    case refusal_bare_file_system:
        return text_for("partition_refused_bare");
    case refusal_overlap:
    case refusal_gpt_no_room:
        return text_for("partition_refused_room");
    case refusal_gpt_intact:
    case refusal_table_intact:
        return text_for("partition_refused_intact");
    case refusal_selection_overlaps:
        return text_for("partition_refused_overlap");
    case refusal_not_raw:
        return text_for("partition_refused_image");
    default:
        return text_for("partition_failed");
    }
}

} // namespace

// Builds the rich-text question shown before a table repair: what will be written, the drive, and
// one table row per planned entry.
QString repair_question(const QString &drive, const repair_plan_s &plan, Qt::LayoutDirection direction)
{
    // kinds is indexed by plan.kind, so its order follows the values of repair_plan_s's kind.
    static const char *const kinds[] = {"repair_table_mbr", "repair_table_gpt_new", "repair_table_gpt_primary",
                                        "repair_table_gpt_backup", "repair_table_gpt_move", "repair_table_add_mbr",
                                        "repair_table_add_gpt", "repair_boot_sector"};
    const bool rtl = direction == Qt::RightToLeft;
    // Rich text takes no direction from the box: each block says it, and the table, which the
    // toolkit never mirrors, stands at the right with its columns in reading order from there.
    const QString dir = rtl ? QStringLiteral(" dir=\"rtl\"") : QString();
    // Escapes the text and turns each newline into a <br>, so translated texts may hold line
    // breaks.
    const auto paragraph = [&dir](const QString &text) {
        return QStringLiteral("<p%1>%2</p>").arg(dir, text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    };
    // In right-to-left layout the cells are reversed, so the number column, first in the header,
    // stands at the right edge.
    const auto row = [rtl](const QString &tag, QStringList cells) {
        if (rtl)
            std::reverse(cells.begin(), cells.end());
        QString html = QStringLiteral("<tr>");
        for (const QString &c : std::as_const(cells))
            html += QStringLiteral("<%1>%2</%1>").arg(tag, c.toHtmlEscaped());
        return html + QStringLiteral("</tr>");
    };
    QString html = QStringLiteral("<html>") + paragraph(text_for("partition_query"));
    // Between a left-to-right isolate and its end the path reads left to right in any sentence.
    html += QStringLiteral("<p%1>%2 %3%4%5</p>")
                .arg(dir, text_for("partition_drive").toHtmlEscaped(), QString(QChar(0x2066)), drive.toHtmlEscaped(),
                     QString(QChar(0x2069)));
    QStringList what{text_for(kinds[plan.kind])};
    // An MBR plan also says whether boot code is written and which partition is active; an active
    // value of 0 gives the no-active text.
    if (plan.kind == repair_plan_s::mbr) {
        what << text_for(plan.mbr_done.boot_code_written ? "repair_boot_written" : "repair_boot_kept");
        what << (plan.mbr_done.active ? text_for("repair_active").arg(plan.mbr_done.active)
                                      : text_for("repair_active_none"));
    }
    html += paragraph(what.join(QLatin1Char('\n')));
    html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\" border=\"1\"%1>")
                .arg(rtl ? QStringLiteral(" dir=\"rtl\" align=\"right\"") : QString());
    html += row(QStringLiteral("th"), {text_for("partition_number"), text_for("partition_fs"),
                                       text_for("partition_type_column"), text_for("partition_ss"),
                                       text_for("partition_es")});
    for (qsizetype i = 0; i < plan.entries.size(); ++i) {
        const partition_item_s &p = plan.entries[i];
        // MBR-type plans show the type byte as two hex digits, so 7 becomes "0x07" and 0x83 stays
        // "0x83"; GPT plans show "GPT". Rows are numbered from 1.
        const QString type = plan.kind == repair_plan_s::mbr || plan.kind == repair_plan_s::add_mbr
                                 ? QStringLiteral("0x%1").arg(p.partition_type, 2, 16, QLatin1Char('0'))
                                 : QStringLiteral("GPT");
        html += row(QStringLiteral("td"), {QString::number(i + 1), p.fs_name, type, QString::number(p.start_sector),
                                           QString::number(p.end_sector)});
    }
    return html + QStringLiteral("</table></html>");
}

// The searched amount is rounded down to whole sectors. Example: a 1,000,000,000-byte drive at
// progress 0.25 gives 250,000,000, rounded down to 249,999,872, leaving 750,000,128 unsearched at
// 25 %. The clamp and the min keep the remainder from wrapping below zero.
QString partition_window_c::incomplete_search_text() const
{
    const uint64_t size = worker_.drive().size_bytes;
    const double share = std::clamp(worker_.progress(), 0.0, 1.0);
    const uint64_t searched = uint64_t(share * double(size)) / 512 * 512;
    return text_for("partition_incomplete_query")
        .arg(format_size(searched), format_size(size), format_size(size - std::min(searched, size)),
             QString::number(int(share * 100)));
}

void partition_window_c::on_repair_clicked()
{
    if (searching_)
        return;
    worker_.wait(); // a stopped search ends within one read
    // The chosen row's volume has a damaged boot sector (or backup) and a good copy: mend that.
    const int row = lv_volumes->currentIndex().row();
    // A boot-sector mend of the selected row comes before any table repair; the view row, 0 being
    // the title row, goes to the worker unchanged, and no selection gives -1, which skips this.
    if (repair_plan_s mend; row >= 1 && worker_.plan_boot_mend(row, mend) == refusal_none) {
        if (!warning_yes_to_write("partition_mend_query", this,
                                  text_for("partition_mend_query") + QStringLiteral("\n\n(%1)").arg(mend.detail)))
            return;
        report_write(worker_.mend_boot_sector(row), "partition_mend_done", true);
        return;
    }
    repair_plan_s plan;
    // Planning writes nothing; only repair_partition_table below writes.
    const repair_refusal_e why = worker_.plan_partition_table(plan);
    if (why != refusal_none) {
        // Nothing would be written: say why instead of asking.
        qCInfo(lc_partition_page, "no repair of %s: %s", qUtf8Printable(worker_.drive().device_path),
               qUtf8Printable(repair_refusal_sentence(why, plan)));
        // What was found, in the program's words: the sector, the signature, the table.
        const QString found = plan.detail.isEmpty() ? QString() : QStringLiteral("\n\n(%1)").arg(plan.detail);
        warning_box_text(warning_title, "partition_refused", refusal_text(why) + found, QMessageBox::Ok, this);
        return;
    }
    if (!warning_yes_to_write("partition_query", this,
                              repair_question(worker_.drive().device_path, plan, QGuiApplication::layoutDirection())))
        return;
    // A table from a search that did not reach the drive's end would drop every partition
    // beyond the point it stopped at: only a second, explicit Yes writes it.
    if (worker_.search_result() != search_complete && !warning_yes_to_write("partition_incomplete_query", this,
                                                                             incomplete_search_text()))
        return;
    const int rc = worker_.repair_partition_table();
    // A backup path is reported even after a failed write when the worker left one.
    QString report = rc == 0 ? text_for("partition_finished") : refusal_text(worker_.last_refusal());
    if (rc != 0 && !worker_.last_repair_message().isEmpty())
        report += QStringLiteral("\n(%1)").arg(worker_.last_repair_message());
    if (!worker_.last_backup_path().isEmpty())
        report += QStringLiteral("\n\n%1\n%2\n\n%3")
                      .arg(text_for("partition_backup_saved"), worker_.last_backup_path(), text_for("partition_undo_hint"));
    // A reread result of 1 or 0 adds its note; any other value adds none.
    if (rc == 0 && worker_.last_reread() == 1)
        report += QStringLiteral("\n\n") + text_for("partition_reread_ok");
    else if (rc == 0 && worker_.last_reread() == 0)
        report += QStringLiteral("\n\n") + text_for("partition_reread_later");
    if (rc == 0)
        qCInfo(lc_partition_page, "partition table of %s rewritten; the old sectors are in %s",
               qUtf8Printable(worker_.drive().device_path), qUtf8Printable(worker_.last_backup_path()));
    warning_box_text(warning_title, rc == 0 ? "partition_finished" : "partition_failed", report, QMessageBox::Ok,
                     this);
}

// Opens one found partition in the results page by its byte range, without writing a partition
// table.
void partition_window_c::on_files_clicked()
{
    if (searching_ || !main_window)
        return;
    // Row 0 holds the column titles.
    const int row = lv_volumes->currentIndex().row();
    const QList<partition_item_s> found = worker_.snapshot();
    // Valid rows run from 1 to the number found: with two partitions, row 2 opens found[1].
    if (row < 1 || row > found.size()) {
        warning_box(warning_title, "partition_choose_row", QMessageBox::Ok, this);
        return;
    }
    const partition_item_s p = found[row - 1];
    const drive_item_s drive = worker_.drive();
    // The end sector must be below the drive's sector count: a 1,048,576-byte drive has 2048
    // sectors, so end sector 2047 is accepted and 2048 is refused.
    if (p.end_sector >= drive.size_bytes / 512) {
        warning_box(warning_title, "partition_past_end", QMessageBox::Ok, this);
        return;
    }
    // The partition is read through its byte range: no table is needed, none is written.
    volume_item_s volume;
    // Sectors become bytes: sectors 2048 to 4095 give offset 1,048,576 and length 2048 × 512 =
    // 1,048,576.
    volume.volume_name = volume.device_name = volume.mount_point =
        platform_range_volume_name(drive.device_path, p.start_sector * 512, (p.end_sector - p.start_sector + 1) * 512);
    volume.file_system = p.fs_name;
    volume.label = p.label;
    volume.total_bytes = (p.end_sector - p.start_sector + 1) * 512;
    int deep = 0;
    // When no engine fits the file system, the partition can only get a deep scan, and the user
    // must agree first.
    if (choose_engine_kind(volume, false) == engine_none) {
        if (!warning_yes("volume_deep_only_query", this))
            return;
        deep = 1;
    }
    // If the scan does not start, the page stays where it is.
    if (main_window->results_page()->begin_scan(volume, deep) != 0)
        return;
    main_window->show_page(4);
}

void partition_window_c::on_undo_clicked()
{
    if (searching_)
        return;
    worker_.wait();
    const QString drive = worker_.drive().device_path;
    if (drive.isEmpty())
        return;
    // Backups are looked up in the config directory for this drive only; with no chooser set, the
    // first listed one is used.
    const QStringList backups = repair_backups_of(platform_config_dir(), drive);
    if (backups.isEmpty()) {
        warning_box(warning_title, "partition_no_backups", QMessageBox::Ok, this);
        return;
    }
    const QString chosen = choose_backup ? choose_backup(this, backups) : backups.first();
    if (chosen.isEmpty() || !warning_yes_to_write("partition_undo_query", this,
                                                  text_for("partition_undo_query") + QStringLiteral("\n\n") + chosen))
        return;
    // No undo hint is added, since this write is itself the undo.
    report_write(worker_.undo_repair(chosen), "partition_undo_done", false);
}

// Builds the report the same way as on_repair_clicked: the done text or the refusal reason with
// the worker's message, then any backup path, and the undo hint only when offer_undo is set. The
// box title key is done_key on success.
void partition_window_c::report_write(int rc, const char *done_key, bool offer_undo)
{
    QString report = rc == 0 ? text_for(done_key) : refusal_text(worker_.last_refusal());
    if (rc != 0 && !worker_.last_repair_message().isEmpty())
        report += QStringLiteral("\n(%1)").arg(worker_.last_repair_message());
    if (!worker_.last_backup_path().isEmpty())
        report += QStringLiteral("\n\n%1\n%2").arg(text_for("partition_backup_saved"), worker_.last_backup_path());
    if (!worker_.last_backup_path().isEmpty() && offer_undo)
        report += QStringLiteral("\n\n") + text_for("partition_undo_hint");
    warning_box_text(warning_title, rc == 0 ? done_key : "partition_failed", report, QMessageBox::Ok, this);
}

void partition_window_c::resizeEvent(QResizeEvent *event)
{
    // The buttons keep 54 px to the bottom edge; back keeps its left offset and the others keep
    // fixed distances from the right edge, and the list fills the space between.
    const int w = width(), h = height();
    btn_back->move(200, h - 54);
    btn_repair->move(w - 300, h - 54);
    btn_files->move(w - 430, h - 54);
    btn_undo->move(w - 190, h - 54);
    btn_stop->move(w - 168, 42);
    lv_volumes->setGeometry(25, 120, w - 50, h - 180);
    QWidget::resizeEvent(event);
}

void partition_window_c::paintEvent(QPaintEvent *)
{
    const int w = width();
    QPainter p(this);
    paint_header_band(p, w);
    const mirror_scope_c mirror(&p, rect()); // right to left: icon, bar and texts from the right
    p.drawPixmap(45, 30, QPixmap(QStringLiteral(":/images/partition_search/icon_found1.png")));
    p.setPen(QColor(look::bar_frame));
    p.drawRect(25, 12, w - 50, 92);
    bar.paint(&p, QRect(120, 50, 450, 12));
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("Verdana"), 10));
    // Found: what the repair would write, and the deleted partitions it can add back.
    const QList<partition_item_s> found = finished_ && !searching_ ? worker_.snapshot() : QList<partition_item_s>{};
    const qsizetype additions = std::count_if(found.cbegin(), found.cend(), [](const partition_item_s &f) { return f.addition; });
    // The headline count adds the chosen partitions to the deleted ones the repair would add back.
    const qsizetype count = chosen_partitions(found).size() + additions;
    if (searching_)
        draw_text(&p, QPoint(120, 40), text_for("partition_text1"));
    else if (finished_)
        draw_text(&p, QPoint(120, 40), text_for_count("partition_text2", count).arg(count));
    // Indexed by gpt_state; the null at index 0 is never read, because gpt_none is checked before
    // the lookup.
    static const char *const gpt_keys[] = {nullptr, "partition_gpt_intact", "partition_gpt_backup_damaged",
                                           "partition_gpt_primary_damaged"};
    QStringList notes;
    if (!searching_ && finished_ && worker_.gpt_state() != gpt_none)
        notes << text_for(gpt_keys[worker_.gpt_state()]);
    // The hint names the repair button by its translated text, so the two always match.
    if (additions > 0)
        notes << text_for("partition_additions_hint").arg(text_for("btn_repair"));
    if (!notes.isEmpty()) {
        p.setFont(QFont(QStringLiteral("Verdana"), 8));
        // The notes share one word-wrapped box under the bar, joined by spaces.
        draw_text(&p, QRect(120, 66, w - 170, 36), Qt::TextWordWrap, notes.join(QLatin1Char(' ')));
    }
}
