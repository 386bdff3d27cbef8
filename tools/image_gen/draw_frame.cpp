// The frame: title band with shadow edges, title-bar buttons, logo and the program icon.

#include "image_set.h"
#include "painting.h"

#include "skin/palette.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <cmath>

namespace {

// Paints the window frame's pictures and saves them through image_set_c: the title band, the left,
// right and bottom edges with a shadow that fades outward, five title-bar buttons in three states
// each, the logo and the program icon in several sizes. Every shadow pixel comes from shadow_at,
// and S, the shadow width from the palette, sets the size of every edge picture. The right edge is
// the left one mirrored, and the logo and icon share the emblem drawing.
const int S = look::shadow;
const int edge = S + 1; // shadow columns plus the frame's one-pixel border

// Alpha grows with the square of the step, as shadow_alpha is scaled by (d + 1) / (S + 1) twice
// with integer division. If S were 4 and shadow_alpha 100, d 4 gives 100, while d 0 gives a of 20
// and an alpha of 4.
QColor shadow_at(int distance_from_outside)
{
    // Darkest next to the window, fading outwards.
    const int a = look::shadow_alpha * (distance_from_outside + 1) / (S + 1);
    return QColor(0, 0, 0, a * (distance_from_outside + 1) / (S + 1));
}

const QColor border(look::bar_frame);

// 16 pixels tall: S shadow columns, the outermost at x 0 and faintest, then the border column at x
// S.
QImage left_edge()
{
    QImage img = canvas(edge, 16);
    QPainter p(&img);
    for (int x = 0; x < S; ++x)
        p.fillRect(x, 0, 1, 16, shadow_at(x));
    p.fillRect(S, 0, 1, 16, border);
    return img;
}

// Row 0 is the border under the window and rows 1 to S the shadow, faintest on the last row, where
// S - y is 0. In the S columns at each end, each pixel takes shadow_at of the smaller of its
// column distance and S - y.
QImage bottom_edge()
{
    const int w = 256;
    QImage img = canvas(w, edge);
    QPainter p(&img);
    p.fillRect(S, 0, w - 2 * S, 1, border);
    for (int y = 1; y <= S; ++y)
        p.fillRect(S, y, w - 2 * S, 1, shadow_at(S - y));
    // corners: the darker of the two shadows that meet there
    for (int x = 0; x < S; ++x) {
        p.fillRect(x, 0, 1, 1, shadow_at(x));
        p.fillRect(w - 1 - x, 0, 1, 1, shadow_at(x));
        for (int y = 1; y <= S; ++y) {
            const QColor c = shadow_at(std::min(x, S - y));
            p.fillRect(x, y, 1, 1, c);
            p.fillRect(w - 1 - x, y, 1, 1, c);
        }
    }
    return img;
}

// Title band: gradient, highlight line, soft light shapes at both ends, shadow at the sides.
QImage top_edge()
{
    const int w = 256, h = look::band_height;
    QImage img = canvas(w, h);
    QPainter p(&img);
    smooth(p);
    // The side shadows start 4 pixels down.
    for (int x = 0; x < S; ++x) {
        p.fillRect(x, 4, 1, h - 4, shadow_at(x));
        p.fillRect(w - 1 - x, 4, 1, h - 4, shadow_at(x));
    }
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(look::band_top));
    g.setColorAt(1, QColor(look::band_bottom));
    QPainterPath band;
    // The rounded rectangle runs 6 pixels past the bottom of the image, so only its top corners
    // are rounded; the clip keeps the gradient inside them.
    band.addRoundedRect(QRectF(S, 0, w - 2 * S, h + 6), 5, 5);
    p.setClipPath(band);
    p.fillRect(QRect(S, 0, w - 2 * S, h), g);
    p.setClipping(false);
    p.fillRect(S, h - 1, w - 2 * S, 1, QColor(look::band_line));
    // A faint white highlight along the top, inset 5 pixels at each side to clear the 5-pixel
    // corner radius.
    p.fillRect(S + 5, 0, w - 2 * S - 10, 1, QColor(255, 255, 255, 70));
    return img;
}

// State 0 draws only the glyph, at slightly lower opacity; states 1 and 2 add a rounded
// background, red for close and translucent white for the others, more opaque in state 2.
QImage system_button(int kind, int state)
{
    // kind 0 close, 1 maximise, 2 restore, 3 minimise, 4 settings
    const int w = 30, h = 21;
    QImage img = canvas(w, h);
    QPainter p(&img);
    smooth(p);
    if (state > 0) {
        QColor bg = kind == 0 ? QColor(214, 48, 49) : QColor(255, 255, 255);
        bg.setAlpha(kind == 0 ? (state == 1 ? 220 : 255) : (state == 1 ? 50 : 90));
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 3, 3);
    }
    QColor ink(255, 255, 255, state == 0 ? 225 : 255);
    p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c(w / 2.0, h / 2.0);
    switch (kind) {
    case 0:
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
        break;
    case 1:
        p.drawRect(QRectF(c.x() - 4.5, c.y() - 4, 9, 8));
        p.drawLine(c + QPointF(-4.5, -3), c + QPointF(4.5, -3));
        break;
    case 2:
        p.drawRect(QRectF(c.x() - 5, c.y() - 2, 7, 6));
        p.drawPolyline(QPolygonF({c + QPointF(-2.5, -2), c + QPointF(-2.5, -4.5),
                                  c + QPointF(5, -4.5), c + QPointF(5, 1.5),
                                  c + QPointF(2, 1.5)}));
        break;
    case 3:
        p.drawLine(c + QPointF(-4.5, 3), c + QPointF(4.5, 3));
        break;
    default: {
        // cog: ring with eight teeth
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::FlatCap));
        for (int i = 0; i < 8; ++i) {
            // Eight teeth at 45-degree steps, each a radial stroke from radius 3.8 to 6.2.
            const double a = i * M_PI / 4;
            p.drawLine(c + QPointF(std::cos(a) * 3.8, std::sin(a) * 3.8),
                       c + QPointF(std::cos(a) * 6.2, std::sin(a) * 6.2));
        }
        p.setPen(QPen(ink, 1.6));
        p.drawEllipse(c, 3.6, 3.6);
        break;
    }
    }
    return img;
}

void emblem(QPainter &p, const QRectF &b)
{
    // a platter with a returning arrow: files coming back
    const qreal s = b.width();
    p.save();
    p.setPen(QPen(QColor(255, 255, 255), s * 0.08));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(b.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06));
    p.setBrush(QColor(255, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(b.center(), s * 0.09, s * 0.09);
    p.setPen(QPen(QColor(255, 255, 255), s * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF arc = b.adjusted(s * 0.24, s * 0.24, -s * 0.24, -s * 0.24);
    // Qt arc angles are in sixteenths of a degree: the arc starts at 100 degrees and sweeps 250
    // degrees counter-clockwise.
    p.drawArc(arc, 100 * 16, 250 * 16);
    // The arrowhead sits at the arc's start point; y is subtracted because screen y grows downward
    // while the angle is measured upward.
    const QPointF tip(arc.center().x() + std::cos(100 * M_PI / 180) * arc.width() / 2,
                      arc.center().y() - std::sin(100 * M_PI / 180) * arc.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    // A triangle whose point lies 0.16 of the width to the right of the tip, its base 0.28 high
    // just left of it.
    p.drawPolygon(QPolygonF({tip + QPointF(s * 0.16, 0), tip + QPointF(-s * 0.04, -s * 0.14),
                             tip + QPointF(-s * 0.04, s * 0.14)}));
    p.restore();
}

QImage logo()
{
    QImage img = canvas(110, 64);
    QPainter p(&img);
    smooth(p);
    emblem(p, QRectF(0, 14, 36, 36));
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setBold(true);
    f.setPixelSize(19);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(42, 12, 68, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vorn"));
    f.setBold(false);
    f.setPixelSize(12);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(f);
    p.setPen(QColor(214, 232, 255));
    p.drawText(QRect(42, 33, 68, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Recovery"));
    return img;
}

// All geometry scales with size, so each requested size is painted fresh rather than scaled from
// one image.
QImage app_icon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    smooth(p);
    const qreal s = size;
    rounded_gradient(p, QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2,
                     QColor(look::accent_light), QColor(look::band_bottom));
    emblem(p, QRectF(s * 0.16, s * 0.16, s * 0.68, s * 0.68));
    return img;
}

} // namespace

void draw_frame(image_set_c &out)
{
    out.save(QStringLiteral("system/so.png"), top_edge());
    const QImage left = left_edge();
    out.save(QStringLiteral("system/sl.png"), left);
    out.save(QStringLiteral("system/sr.png"), left.mirrored(true, false));
    out.save(QStringLiteral("system/su.png"), bottom_edge());

    const char *names[] = {"quiButton", "maxButton", "resumeButton", "minButton",
                           "settingButton"};
    // Five kinds times three states give 15 files; the index into names matches the kind numbers
    // system_button draws, and the state is numbered 1 to 3 in the file name.
    for (int kind = 0; kind < 5; ++kind)
        for (int state = 0; state < 3; ++state)
            out.save(QStringLiteral("system/%1%2.png").arg(QLatin1String(names[kind])).arg(state + 1),
                     system_button(kind, state));
    out.save(QStringLiteral("top/logo.png"), logo());
    out.save(QStringLiteral("top.ico"), app_icon(48));
    out.save_extra(QStringLiteral("vornrecovery.png"), app_icon(256));
    // The menu icon in the sizes desktops ask the hicolor theme for, each drawn at its size so
    // that small ones stay sharp.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 512})
        out.save_extra(QStringLiteral("vornrecovery-%1.png").arg(size), app_icon(size));
}
