#pragma once
// "Make an image first": copies a drive to an image file on a worker thread, good areas first,
// with a map beside it, and shows the rescued bytes, bad areas, rate and time left. Stop keeps
// the map so that Resume (or a later copy to the same file) carries on; at the end it offers to
// open the new image.

#include "disk/rescue_worker.h"
#include "skin/progress_bar.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

class image_dialog_c : public QDialog {
    Q_OBJECT
public:
    // source: the drive's node or image file; the map is image + ".map".
    image_dialog_c(const QString &source, const QString &image, QWidget *parent);
    ~image_dialog_c() override; // stops a running copy and waits for it

    // Starts the copy, or carries it on from the map.
    void start();
    bool running() const { return running_; }
    const rescue_worker_c &worker() const { return worker_; }
    const progress_bar_c &progress_bar() const { return bar; }
    QString image_path() const { return job.image; }
    QString map_path() const { return job.map; }

    QLabel *lbl_intro = nullptr;
    QLabel *lbl_status = nullptr;
    QPushButton *btn_stop = nullptr;  // Stop while copying, Resume after
    QPushButton *btn_close = nullptr;

Q_SIGNALS:
    // The copy has ended and the user chose to open the image.
    void open_image(const QString &path);

public Q_SLOTS:
    void on_stop_clicked();
    void on_close_clicked();
    void on_timer();
    void on_worker_finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void reject() override; // Escape and the window's close button: as Close

private:
    void show_progress(const rescue_progress_s &p, const QString &more = {});
    void report_failure(int result);

    rescue_job_s job;
    rescue_worker_c worker_;
    progress_bar_c bar;
    QTimer timer;
    bool running_ = false;
    bool close_when_stopped = false;
};

// "h:mm:ss", or "-" for a negative count.
QString duration_text(int64_t seconds);
