#pragma once
// Right-to-left windows (Arabic). The pages place their widgets and paint their rows measured
// from the left; in a right-to-left window both are mirrored here, so that a thing 20 pixels
// from the left edge lands 20 pixels from the right edge, while texts stay readable and are
// laid out with a right-to-left base direction.

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QPainter;
class QPixmap;
class QWidget;

// While alive, and only when the painter's layout direction is right to left, flips the
// painter's x axis about the middle of area. Lines, fills and pictures then land mirrored;
// texts go through draw_text() below, which keeps their glyphs the right way round.
class mirror_scope_c {
public:
    mirror_scope_c(QPainter *painter, const QRect &area);
    ~mirror_scope_c();
    mirror_scope_c(const mirror_scope_c &) = delete;
    mirror_scope_c &operator=(const mirror_scope_c &) = delete;

private:
    QPainter *painter;
    bool flipped = false;
};

// True while a mirror_scope_c has flipped the painter.
bool painter_mirrored(const QPainter *painter);

// text with every path in it ("/dev/sdb1", "(/media/usb)") held between left-to-right marks,
// so that a right-to-left sentence around it cannot carry its slashes to the other end.
QString isolate_paths(const QString &text);

// Text whose start (its left end in a left-to-right window) sits on baseline point at; under a
// flipped painter the text ends at the mirrored point and reads right to left.
void draw_text(QPainter *painter, const QPoint &at, const QString &text);
// Text in rect with alignment flags; under a flipped painter the rect is mirrored and the
// alignment follows the painter's layout direction (left means the reading start).
void draw_text(QPainter *painter, const QRect &rect, int flags, const QString &text);
// A picture that must not be mirrored (it carries text) with its top-left at at in
// left-to-right terms.
void draw_picture(QPainter *painter, const QPoint &at, const QPixmap &picture);

// Keeps the hand-placed children of page mirrored while page is right to left: whenever the page
// resizes or a child moves or resizes, the child goes to the same distance from the right edge
// as the page put it from the left. Switching back to left to right puts them back.
class rtl_layout_c : public QObject {
    Q_OBJECT
public:
    explicit rtl_layout_c(QWidget *page);
    ~rtl_layout_c() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct placed_s {
        int logical_x = 0; // where the page put the child, from the left
        int placed_x = 0;  // where it stands now
    };
    void watch(QWidget *child);
    bool takes_part(const QWidget *child) const;
    void place(QWidget *child);
    void place_all();

    QWidget *page;
    QHash<QWidget *, placed_s> placed;
};
