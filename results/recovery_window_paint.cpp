// Painting of the results page: status strip, progress, counters and the preview.

#include "results/recovery_window.h"

#include <algorithm>

#include "app/settings.h"
#include "app/translations.h"
#include "platform/bad_sectors.h"
#include "platform/range_volume.h"
#include "results/recovery_file.h"
#include "skin/rtl.h"

#include <QFileInfo>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace {

// Left edge of the status texts and the progress bar: right of the scan animation.
constexpr int status_left = 136;

} // namespace

uint64_t recovery_window_c::unreadable_sectors() const
{
    if (scan_medium_.isEmpty())
        return 0;
    // The engines read a partition through the drive or through its own node: both records count,
    // once each, by the place on the drive.
    std::map<uint64_t, uint64_t> areas;
    for (const byte_range_s &r : bad_sectors_within(scan_medium_, scan_offset_, scan_length_))
        merge_area(areas, r.offset, r.offset + r.length);
    if (!scan_partition_.isEmpty())
        for (const byte_range_s &r : bad_sectors_within(scan_partition_, 0, scan_length_))
            merge_area(areas, scan_offset_ + r.offset, scan_offset_ + r.offset + r.length);
    uint64_t bytes = 0;
    for (const auto &[start, end] : areas)
        bytes += end - start;
    return (bytes + bad_sector_bytes - 1) / bad_sector_bytes;
}

QString recovery_window_c::status_text() const
{
    if (recovery_worker_ && recovery_worker_->isRunning())
        return text_for("recovery_progress").arg(recovery_worker_->done()).arg(recovery_worker_->total());
    if (loaded_)
        return {}; // a scan file keeps what was found, not how much of the volume was read
    if (deep_scan_) {
        const double done = current_engine_->get_progress() * double(scan_volume_.total_bytes);
        return text_for("raw_progress") + QLatin1Char(' ') + format_size(done > 0 ? uint64_t(done) : 0);
    }
    return text_for("recovery_reading") + QString::number(current_engine_->get_scanned_count());
}

QString recovery_window_c::heading_text() const
{
    if (scan_volume_.volume_name.isEmpty() && scan_volume_.device_name.isEmpty())
        return {};
    // A device keeps its node ("/dev/sdb1"); an image file is named by its file name.
    QString source = scan_volume_.volume_name.isEmpty() ? scan_volume_.device_name : scan_volume_.volume_name;
    const auto shown = [](const QString &path) {
        return path.startsWith(QLatin1String("/dev/")) ? path : QFileInfo(path).fileName();
    };
    // A partition no table lists (a find of the partition search) is named by its drive and the
    // sector it starts at, not by the byte range that reads it.
    QString drive;
    uint64_t offset = 0, length = 0;
    if (platform_parse_range_volume(source, &drive, &offset, &length))
        source = text_for("heading_found_partition").arg(shown(drive)).arg(offset / 512);
    else
        source = shown(source);
    if (!scan_volume_.label.isEmpty())
        source = scan_volume_.label + QStringLiteral(" \u2013 ") + source;
    if (!scan_volume_.file_system.isEmpty())
        source += QStringLiteral(" (") + scan_volume_.file_system + QLatin1Char(')');
    const bool deep = deep_scan_ || engine_kind_ == 2;
    // A deep scan that kept to the free space says so (one whose map could not be read did not).
    const bool free_only = deep && !loaded_ && (scan_running ? free_only_ : engines_->raw_scanned_free_only());
    return text_for(deep ? "volume_mode_deep" : "volume_mode_quick") +
           (free_only ? QStringLiteral(", ") + text_for("heading_free_only") : QString()) + QStringLiteral(": ") + source;
}

QString recovery_window_c::time_text() const
{
    if (!scan_running || !scan_clock_.running() || loaded_)
        return {};
    // A scan carried on began part of the way: its pace is that of the share it covered since.
    const double progress = current_engine_->get_progress();
    const double base = progress_base_ > 0 && progress_base_ < 1 ? progress_base_ : 0.0;
    return scan_time_text(scan_clock_.elapsed_ms(), std::clamp((progress - base) / (1 - base), 0.0, 1.0));
}

QString recovery_window_c::unreadable_text() const
{
    const uint64_t bad = loaded_ ? 0 : unreadable_sectors();
    return bad > 0 ? text_for("recovery_unreadable").arg(bad) : QString();
}

void recovery_window_c::paint_status(QPainter &painter)
{
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    draw_text(&painter, QPoint(status_left, 30), status_text());
    painter.setPen(Qt::red);
    // Once the results are listed they are counted as files; a running scan has only the
    // engine's count.
    const int64_t found = scan_running || catalogue_.isEmpty() ? current_engine_->get_found_count()
                                                               : int64_t(catalogue_.size());
    if (nothing_found_)
        draw_text(&painter, QPoint(status_left, 65), text_for("recovery_no_files"));
    else if (found > 0)
        draw_text(&painter, QPoint(status_left, 65),
                  text_for("recovery_total_files") + QLatin1Char(' ') + QString::number(found));
    // Right-aligned at the bottom of the strip, below the buttons and clear of the counts: which
    // scan of which source this is, and the sectors it could not read.
    const QString bad = unreadable_text();
    if (!bad.isEmpty())
        draw_text(&painter, QPoint(width() - 25 - painter.fontMetrics().horizontalAdvance(bad), 70), bad);
    painter.setPen(QColor(40, 70, 120));
    const int right = width() - 25 - (bad.isEmpty() ? 0 : painter.fontMetrics().horizontalAdvance(bad) + 16);
    const int room = right - 360;
    // While the scan runs the time it took and the time left come first.
    const QString times = time_text();
    const QString line = times.isEmpty() ? heading_text() : times + QStringLiteral("  \u00B7  ") + heading_text();
    const QString heading = painter.fontMetrics().elidedText(line, Qt::ElideMiddle, std::max(0, room));
    if (room > 40 && !heading.isEmpty())
        draw_text(&painter, QPoint(right - painter.fontMetrics().horizontalAdvance(heading), 70), heading);
}

void recovery_window_c::paintEvent(QPaintEvent *)
{
    if (!isVisible())
        return;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    {
        // Right to left: the strip and the preview frame from the right (the preview itself,
        // pictures and texts, is drawn unmirrored into preview_rect()).
        const mirror_scope_c mirror(&painter, rect());
        const QPixmap band(QStringLiteral(":/images/background/bai.png"));
        if (!band.isNull())
            painter.fillRect(QRect(0, 0, w, band.height()), QBrush(band));
        painter.setPen(QColor(139, 184, 241));
        painter.drawRect(10, 13, w - 20, 60);
        painter.drawRect(right_x(), 79, w - right_x() - 10, preview_height(h));
        // A scan file holds what was found, not how far its scan came: no bar stuck at 0 %.
        if (!loaded_)
            progress_.paint(&painter, QRect(status_left, 38, 350 - status_left, 12));
        paint_status(painter);
    }
    // The found count leaves the pen red; file texts read in black.
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    if (preview_ready_)
        paint_preview(painter);
    else if (!preview_message_.isEmpty())
        paint_preview_lines(painter, preview_message_);
    else
        painter.fillRect(preview_rect().adjusted(-4, -4, 5, 5), Qt::white);
}

void recovery_window_c::paint_preview(QPainter &painter)
{
    if (preview_picture_)
        paint_image_preview(painter, preview_image_);
    else if (!preview_text_.isEmpty())
        paint_preview_lines(painter, preview_text_);
}

QRect recovery_window_c::preview_rect() const
{
    QRect area(right_x() + 5, 84, width() - right_x() - 20, preview_height(height()) - 10);
    if (layoutDirection() == Qt::RightToLeft)
        area.moveLeft(width() - 1 - area.right());
    return area;
}

void recovery_window_c::paint_image_preview(QPainter &painter, const QImage &image)
{
    const QRect area = preview_rect();
    if (image.width() == 0 || image.height() == 0 || area.width() <= 0 || area.height() <= 0)
        return;
    // As large as the area allows in both directions, keeping the picture's proportions.
    const QSize size = image.size().scaled(area.size(), Qt::KeepAspectRatio);
    const QRect target(area.x() + (area.width() - size.width()) / 2, area.y(), size.width(), size.height());
    painter.drawImage(target, image);
}

void recovery_window_c::paint_preview_lines(QPainter &painter, const QString &text)
{
    const QRect area = preview_rect();
    if (area.width() <= 0 || area.height() <= 0)
        return;
    // Laid out line by line so that only whole lines are drawn: the last one is never cut in
    // half at the bottom of the area.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, painter.font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        if (y + line.height() > area.height()) {
            line.setPosition(QPointF(0, area.height() + 1)); // below the clip: not drawn
            break;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    painter.save();
    painter.setClipRect(area);
    layout.draw(&painter, area.topLeft());
    painter.restore();
}
