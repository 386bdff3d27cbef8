#include "skin/rtl.h"

#include <QChildEvent>
#include <QEvent>
#include <QFocusFrame>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>

mirror_scope_c::mirror_scope_c(QPainter *p, const QRect &area) : painter(p)
{
    if (!painter || painter->layoutDirection() != Qt::RightToLeft || painter_mirrored(painter))
        return;
    painter->save();
    // x -> left + right - x: the area maps onto itself, mirrored.
    painter->translate(area.left() + area.right() + 1, 0);
    painter->scale(-1, 1);
    flipped = true;
}

mirror_scope_c::~mirror_scope_c()
{
    if (flipped)
        painter->restore();
}

bool painter_mirrored(const QPainter *painter) { return painter->worldTransform().m11() < 0; }

namespace {

// The painter with the flip undone for one drawing: device positions stay where the flipped
// transform put them.
class unflipped_c {
public:
    explicit unflipped_c(QPainter *p) : painter(p), flipped_transform(p->worldTransform())
    {
        painter->save();
        QTransform t = flipped_transform;
        t.setMatrix(-t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33());
        painter->setWorldTransform(t);
    }
    ~unflipped_c() { painter->restore(); }
    // The pixel column, in the unflipped system, that logical pixel column x lands on.
    static int column(int x) { return -x - 1; }

private:
    QPainter *painter;
    QTransform flipped_transform;
};

// A text with no right-to-left letter (a path, a size, a Latin name) keeps a left-to-right base
// direction, so that "/dev/sdb" does not become "dev/sdb/"; any Arabic letter makes the whole
// text right to left, so that "0B free of 64.00M" reads in the language's order.
Qt::LayoutDirection base_direction(const QString &text)
{
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL || d == QChar::DirRLE || d == QChar::DirRLO ||
            d == QChar::DirRLI)
            return Qt::RightToLeft;
    }
    return Qt::LeftToRight;
}

// The horizontal alignment of flags in a right-to-left window, made absolute: the reading start
// (left, or no alignment) is the right edge.
int reading_alignment(int flags)
{
    const int h = flags & Qt::AlignHorizontal_Mask;
    if (h & Qt::AlignAbsolute)
        return h;
    if (h & (Qt::AlignHCenter | Qt::AlignJustify))
        return h | Qt::AlignAbsolute;
    return ((h & Qt::AlignRight) ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute;
}

} // namespace

QString isolate_paths(const QString &text)
{
    static const QRegularExpression path(QStringLiteral("(/[^\\s()\\[\\]]*)"));
    QString out = text;
    // Left-to-right marks on both sides: the slashes take the path's direction.
    out.replace(path, QStringLiteral("\u200e\\1\u200e"));
    return out;
}

void draw_text(QPainter *painter, const QPoint &at, const QString &plain_text)
{
    if (!painter_mirrored(painter)) {
        painter->drawText(at, plain_text);
        return;
    }
    const QString text = base_direction(plain_text) == Qt::RightToLeft ? isolate_paths(plain_text) : plain_text;
    const QFontMetrics metrics(painter->font());
    const int width = metrics.horizontalAdvance(text) + 2;
    const unflipped_c plain(painter);
    painter->setLayoutDirection(base_direction(text));
    // The text's first column mirrored is its last one: it ends where it began.
    const int last = unflipped_c::column(at.x());
    painter->drawText(QRect(last + 1 - width, at.y() - metrics.ascent(), width, metrics.height()),
                      Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, text);
}

void draw_text(QPainter *painter, const QRect &rect, int flags, const QString &plain_text)
{
    if (!painter_mirrored(painter)) {
        painter->drawText(rect, flags, plain_text);
        return;
    }
    const QString text = base_direction(plain_text) == Qt::RightToLeft ? isolate_paths(plain_text) : plain_text;
    const unflipped_c plain(painter);
    const QRect mirrored(unflipped_c::column(rect.right()), rect.top(), rect.width(), rect.height());
    // Alignment as the window reads (left means the reading start), base direction as the text.
    painter->setLayoutDirection(base_direction(text));
    painter->drawText(mirrored, (flags & ~int(Qt::AlignHorizontal_Mask)) | reading_alignment(flags), text);
}

void draw_picture(QPainter *painter, const QPoint &at, const QPixmap &picture)
{
    if (!painter_mirrored(painter)) {
        painter->drawPixmap(at, picture);
        return;
    }
    const unflipped_c plain(painter);
    const int logical_right = at.x() + picture.width() - 1;
    painter->drawPixmap(QPoint(unflipped_c::column(logical_right), at.y()), picture);
}

rtl_layout_c::rtl_layout_c(QWidget *page_widget) : QObject(page_widget), page(page_widget)
{
    page->installEventFilter(this);
    for (QObject *child : page->children())
        if (auto *w = qobject_cast<QWidget *>(child))
            watch(w);
    place_all();
}

rtl_layout_c::~rtl_layout_c() = default;

bool rtl_layout_c::takes_part(const QWidget *child) const
{
    // The focus ring follows its widget by itself; windows are not placed in the page.
    return child && child->parentWidget() == page && !child->isWindow() &&
           !qobject_cast<const QFocusFrame *>(child);
}

void rtl_layout_c::watch(QWidget *child)
{
    if (!takes_part(child))
        return;
    child->installEventFilter(this);
    placed.insert(child, placed_s{child->x(), child->x()});
    connect(child, &QObject::destroyed, this, [this, child] { placed.remove(child); });
}

void rtl_layout_c::place(QWidget *child)
{
    auto it = placed.find(child);
    if (it == placed.end())
        return;
    const int x = page->layoutDirection() == Qt::RightToLeft
                      ? page->width() - it->logical_x - child->width()
                      : it->logical_x;
    it->placed_x = x;
    if (child->x() != x)
        child->move(x, child->y());
}

void rtl_layout_c::place_all()
{
    for (auto it = placed.begin(); it != placed.end(); ++it)
        place(it.key());
}

bool rtl_layout_c::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == page) {
        if (event->type() == QEvent::ChildAdded) {
            if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                watch(w);
        } else if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange) {
            place_all();
        }
        return false;
    }
    auto *child = qobject_cast<QWidget *>(watched);
    const auto it = child ? placed.find(child) : placed.end();
    if (it == placed.end())
        return false;
    if (event->type() == QEvent::Move) {
        // A position other than the one set here is the page placing the child anew.
        if (child->x() != it->placed_x) {
            it->logical_x = child->x();
            place(child);
        }
    } else if (event->type() == QEvent::Resize) {
        place(child);
    }
    return false;
}
