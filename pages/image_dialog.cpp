/*
 * Runs a rescue copy of a source into an image file, with a map beside it, on a worker thread and
 * shows its progress. start hands the job to the worker, and a 200 ms timer polls progress while
 * running_ is set. The worker's finished signal, queued to this thread, ends the run and decides
 * between stopped, failed and done. One button stops a running copy and resumes a stopped one.
 * Close during a copy sets close_when_stopped, and the dialog closes once the worker has ended.
 */
#include "pages/image_dialog.h"

#include "app/settings.h"
#include "app/plural_text.h"
#include "app/translations.h"
#include "pages/page_common.h"
#include "skin/palette.h"
#include "skin/warning_box.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

// Hours are not wrapped at 24: 3725 seconds gives "1:02:05" and 90000 gives "25:00:00".
QString duration_text(int64_t seconds)
{
    if (seconds < 0)
        return QStringLiteral("-");
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

image_dialog_c::image_dialog_c(const QString &source, const QString &image, QWidget *parent) : QDialog(parent)
{
    job.source = source;
    job.image = image;
    // The map path is always the image path plus ".map", so a later copy to the same image finds
    // the same map, which start checks for.
    job.map = image + QStringLiteral(".map");
    job.command_line = QStringLiteral("vornrecovery %1 %2 %3").arg(source, image, job.map);

    setup_page(this, "ImageDialog", 560, 260);
    setFixedSize(size());
    setWindowTitle(text_for("btn_make_image"));
    lbl_intro = new QLabel(this);
    lbl_intro->setObjectName(QStringLiteral("lbl_intro"));
    lbl_intro->setGeometry(25, 15, 510, 80);
    lbl_intro->setWordWrap(true);
    lbl_intro->setTextFormat(Qt::PlainText);
    lbl_status = new QLabel(this);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setGeometry(25, 125, 510, 80);
    lbl_status->setWordWrap(true);
    lbl_status->setTextFormat(Qt::PlainText);
    lbl_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btn_stop = make_blue_button(this, "btn_stop", false);
    btn_stop->move(305, 215);
    btn_close = make_blue_button(this, "btn_close", false);
    btn_close->setText(text_for("btn_close"));
    btn_close->move(435, 215);

    connect(btn_stop, &QPushButton::clicked, this, &image_dialog_c::on_stop_clicked);
    connect(btn_close, &QPushButton::clicked, this, &image_dialog_c::on_close_clicked);
    // Queued: finished is emitted from the worker's thread, so the slot runs later in the dialog's
    // thread, where it may touch widgets.
    connect(&worker_, &QThread::finished, this, &image_dialog_c::on_worker_finished, Qt::QueuedConnection);
    connect(&timer, &QTimer::timeout, this, &image_dialog_c::on_timer);
    bar.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(look::progress_background));
}

image_dialog_c::~image_dialog_c()
{
    // Stop, then wait, so the thread object is never destroyed while its thread still runs.
    worker_.stop();
    worker_.wait();
}

void image_dialog_c::start()
{
    QString intro = text_for("image_intro").arg(QDir::toNativeSeparators(job.source),
                                                QDir::toNativeSeparators(job.image),
                                                QDir::toNativeSeparators(job.map));
    if (QFileInfo::exists(job.map))
        intro += QLatin1Char('\n') + text_for("image_resuming");
    lbl_intro->setText(intro);
    lbl_status->clear();
    btn_stop->setText(text_for("btn_stop"));
    btn_stop->setEnabled(true);
    running_ = true;
    close_when_stopped = false;
    worker_.start_job(job);
    timer.start(200);
}

void image_dialog_c::show_progress(const rescue_progress_s &p, const QString &more)
{
    // Fraction done: left is clamped to domain, so the bar never goes below 0. A domain of 1000
    // with 250 left gives 0.75, and an empty domain shows 0.
    bar.value = p.domain > 0 ? double(p.domain - std::min(p.left, p.domain)) / double(p.domain) : 0.0;
    QString text = text_for("image_progress")
                       .arg(format_size(p.rescued), format_size(p.domain))
                       .arg(p.bad_areas)
                       .arg(format_size(p.bad_bytes), format_size(p.rate), duration_text(p.seconds_left));
    if (!more.isEmpty())
        text += QLatin1Char('\n') + more;
    lbl_status->setText(text);
    update();
}

void image_dialog_c::on_timer()
{
    if (running_)
        show_progress(worker_.progress());
}

void image_dialog_c::on_stop_clicked()
{
    if (running_) {
        btn_stop->setEnabled(false); // until the copy has stopped and saved its map
        worker_.stop();
    } else {
        start();
    }
}

// Closing during a copy only asks the copy to stop and locks both buttons; on_worker_finished
// rejects the dialog once the worker has ended.
void image_dialog_c::on_close_clicked()
{
    if (!running_) {
        QDialog::reject();
        return;
    }
    close_when_stopped = true;
    btn_stop->setEnabled(false);
    btn_close->setEnabled(false);
    worker_.stop();
}

// Escape and the title bar's close button take the same path, so they never close the dialog over
// a running copy.
void image_dialog_c::reject() { on_close_clicked(); }

// bad_paths reports the same-file case with the image path, no_source names the source, and
// bad_map or no_image names the map. Any other non-zero result is a write failure on the image.
void image_dialog_c::report_failure(int result)
{
    // Each failure names the file it concerns.
    const char *key = "image_failed_write";
    QString path = job.image;
    if (result == rescue_bad_paths) {
        key = "image_same_file";
    } else if (result == rescue_no_source) {
        key = "image_failed_source";
        path = job.source;
    } else if (result == rescue_bad_map || result == rescue_no_image) {
        key = "image_failed_map";
        path = job.map;
    }
    const QString text = text_for(key).arg(QDir::toNativeSeparators(path));
    lbl_status->setText(text);
    warning_box_text(warning_title, key, text, QMessageBox::Ok, this);
}

void image_dialog_c::on_worker_finished()
{
    // finished() is emitted just before the thread ends: let it end before reading its result.
    worker_.wait();
    // Back to idle: both buttons work again, and the stop button now resumes.
    timer.stop();
    running_ = false;
    btn_stop->setEnabled(true);
    btn_close->setEnabled(true);
    btn_stop->setText(text_for("btn_resume"));
    const int result = worker_.result();
    if (close_when_stopped) {
        QDialog::reject();
        return;
    }
    // Stopped: the last progress stays on screen with "-" as time left, and Resume carries on from
    // the map.
    if (result == rescue_stopped) {
        rescue_progress_s p = worker_.progress();
        p.seconds_left = -1; // nothing is running out
        show_progress(p, text_for("image_stopped"));
        return;
    }
    if (result != 0) {
        report_failure(result);
        return;
    }
    const rescue_progress_s p = worker_.progress();
    show_progress(p);
    // After success Resume has nothing to carry on, so it stays off; answering No leaves the
    // dialog open with only Close.
    btn_stop->setEnabled(false);
    const QString question = text_for_count("image_done_query", p.bad_areas)
                                 .arg(format_size(p.rescued), format_size(p.bad_bytes))
                                 .arg(p.bad_areas);
    if (warning_box_text(warning_title, "image_done_query", question, QMessageBox::Yes | QMessageBox::No, this) ==
        QMessageBox::Yes) {
        emit open_image(job.image);
        accept();
    }
}

void image_dialog_c::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint_header_band(p, width());
    p.setPen(QColor(look::bar_frame));
    // The frame sits 20 pixels in from each side, and the bar fills inside it, 5 pixels in
    // horizontally and 4 vertically.
    p.drawRect(20, 100, width() - 41, 20);
    bar.paint(&p, QRect(25, 104, width() - 50, 12));
}
