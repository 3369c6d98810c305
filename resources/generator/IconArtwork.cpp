#include "IconArtwork.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace lumora::artwork {

namespace {

constexpr double kGrid = 18.0;

// Maps the 18 x 18 design grid onto the area for the lifetime of the object.
class GridScope {
public:
    GridScope(QPainter& p, const QRectF& area) : p_(p) {
        p_.save();
        p_.translate(area.topLeft());
        p_.scale(area.width() / kGrid, area.height() / kGrid);
    }
    ~GridScope() { p_.restore(); }

private:
    QPainter& p_;
};

QPen outline(const QColor& colour, double width = 1.2) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QColor shade(const QColor& colour, int percent) {
    return colour.darker(percent);
}

void sparkleAt(QPainter& p, const QPointF& centre, double radius) {
    QPainterPath star;
    star.moveTo(centre.x(), centre.y() - radius);
    star.quadTo(centre, QPointF(centre.x() + radius, centre.y()));
    star.quadTo(centre, QPointF(centre.x(), centre.y() + radius));
    star.quadTo(centre, QPointF(centre.x() - radius, centre.y()));
    star.quadTo(centre, QPointF(centre.x(), centre.y() - radius));
    p.setPen(Qt::NoPen);
    p.setBrush(palette::yellow);
    p.drawPath(star);
}

QPolygonF trianglePoints(const QRectF& r, int direction) {
    const QPointF c = r.center();
    switch (direction) {
        case 0:
            return QPolygonF({r.bottomLeft(), r.bottomRight(), QPointF(c.x(), r.top())});
        case 1:
            return QPolygonF({r.topLeft(), r.bottomLeft(), QPointF(r.right(), c.y())});
        case 2:
            return QPolygonF({r.topLeft(), r.topRight(), QPointF(c.x(), r.bottom())});
        default:
            return QPolygonF({r.topRight(), r.bottomRight(), QPointF(r.left(), c.y())});
    }
}

// A deterministic grey level per cell, so every build draws the same grain.
int grainLevel(int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 70 + int(h % 150u);
}

}  // namespace

void folder(QPainter& p, const QRectF& area, const QColor& accent, bool withArrow) {
    const QRectF square(area.topLeft(), QSizeF(area.height(), area.height()));
    {
        GridScope grid(p, square);
        QPainterPath back;
        back.moveTo(1.5, 4);
        back.lineTo(6.5, 4);
        back.lineTo(8, 5.5);
        back.lineTo(16.5, 5.5);
        back.lineTo(16.5, 15);
        back.lineTo(1.5, 15);
        back.closeSubpath();
        p.setPen(outline(shade(accent, 150)));
        p.setBrush(accent.lighter(130));
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(1.5, 15);
        front.lineTo(3.5, 8);
        front.lineTo(17.2, 8);
        front.lineTo(15.5, 15);
        front.closeSubpath();
        p.setBrush(accent);
        p.drawPath(front);
    }
    if (withArrow && area.width() > area.height()) {
        const double h = area.height();
        const QRectF arrowArea(area.left() + h + 1, area.top() + h * 0.4, area.width() - h - 2,
                               h * 0.25);
        triangle(p, arrowArea, 2, palette::ink);
    }
}

void disk(QPainter& p, const QRectF& area, const QColor& accent) {
    GridScope grid(p, area);
    QPainterPath body;
    body.moveTo(2, 2);
    body.lineTo(13.5, 2);
    body.lineTo(16, 4.5);
    body.lineTo(16, 16);
    body.lineTo(2, 16);
    body.closeSubpath();
    p.setPen(outline(shade(accent, 160)));
    p.setBrush(accent);
    p.drawPath(body);
    p.setBrush(palette::paper);
    p.drawRect(QRectF(5, 2, 7, 5));
    p.setBrush(palette::lightGrey);
    p.drawRect(QRectF(4.5, 10, 9, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(shade(accent, 130));
    p.drawRect(QRectF(9.5, 3, 1.6, 3));
}

void trash(QPainter& p, const QRectF& area, const QColor& accent) {
    GridScope grid(p, area);
    p.setPen(outline(shade(accent, 160)));
    p.setBrush(accent);
    QPainterPath can;
    can.moveTo(4, 5.5);
    can.lineTo(14, 5.5);
    can.lineTo(13, 16);
    can.lineTo(5, 16);
    can.closeSubpath();
    p.drawPath(can);
    p.drawRoundedRect(QRectF(2.5, 3.5, 13, 2), 0.8, 0.8);
    p.drawRect(QRectF(7, 2, 4, 1.5));
    p.setPen(outline(accent.lighter(160), 1.0));
    for (double x : {7.0, 9.0, 11.0}) p.drawLine(QPointF(x, 8), QPointF(x, 14));
}

void undoArrow(QPainter& p, const QRectF& area) {
    GridScope grid(p, area);
    // A light arrow in a blue rim: the rim reads on light buttons, the light
    // core on dark ones, also in the grey of a disabled button.
    QPainterPath arrow;
    arrow.moveTo(5, 7);
    arrow.lineTo(11, 7);
    arrow.cubicTo(17, 7, 17, 15.5, 11, 15.5);
    arrow.lineTo(7, 15.5);
    const QPolygonF head({{1.5, 7}, {6.5, 2.5}, {6.5, 11.5}});
    const struct {
        QColor colour;
        double width;
    } strokes[] = {{palette::blue, 3.4}, {palette::pale, 1.4}};
    for (const auto& stroke : strokes) {
        p.setPen(outline(stroke.colour, stroke.width));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arrow);
        p.setBrush(stroke.colour);
        p.drawPolygon(head);
    }
}

void info(QPainter& p, const QRectF& area, bool white) {
    GridScope grid(p, area);
    const QColor fill = white ? QColor(0, 0, 0, 0) : palette::blue;
    p.setPen(outline(white ? palette::paper : shade(palette::blue, 140), 1.4));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(palette::paper);
    p.drawEllipse(QRectF(7.8, 4, 2.4, 2.4));
    p.drawRoundedRect(QRectF(7.9, 7.5, 2.2, 6.5), 0.8, 0.8);
}

void eye(QPainter& p, const QRectF& area) {
    GridScope grid(p, area);
    QPainterPath lid;
    lid.moveTo(1, 9);
    lid.quadTo(9, 1, 17, 9);
    lid.quadTo(9, 17, 1, 9);
    p.setPen(outline(palette::ink));
    p.setBrush(palette::paper);
    p.drawPath(lid);
    p.setBrush(palette::blue);
    p.drawEllipse(QPointF(9, 9), 3.4, 3.4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::ink);
    p.drawEllipse(QPointF(9, 9), 1.5, 1.5);
}

void sun(QPainter& p, const QRectF& area, bool adjusted) {
    GridScope grid(p, area);
    const QColor colour = adjusted ? palette::yellow : palette::pale;
    // Every stroke is drawn twice, dark and wide under light and narrow, so
    // the sun reads on the light and on the dark toolbar alike.
    const auto strokes = [&](const QColor& pen, double width) {
        p.setPen(outline(pen, width));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(9 + 5.8 * std::cos(a), 9 + 5.8 * std::sin(a)),
                       QPointF(9 + 7.6 * std::cos(a), 9 + 7.6 * std::sin(a)));
        }
        p.setBrush(adjusted ? colour : QColor(0, 0, 0, 0));
        p.drawEllipse(QPointF(9, 9), 3.6, 3.6);
    };
    strokes(palette::ink, 2.6);
    strokes(colour, 1.2);
    if (!adjusted) {
        QPainterPath half;
        half.moveTo(9, 5.4);
        half.arcTo(QRectF(5.4, 5.4, 7.2, 7.2), 90, 180);
        half.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(half);
    }
}

void levelCurve(QPainter& p, const QRectF& area, const QColor& accent, bool sparkle) {
    GridScope grid(p, area);
    p.setPen(outline(palette::ink, 1.0));
    p.drawLine(QPointF(2, 2), QPointF(2, 16));
    p.drawLine(QPointF(2, 16), QPointF(16.5, 16));
    QPainterPath curve;
    curve.moveTo(3, 6);
    curve.cubicTo(7, 15, 10, 5, 16, 12);
    p.setPen(outline(accent, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
    if (sparkle) sparkleAt(p, QPointF(13, 4.5), 3.5);
}

void equalizerBars(QPainter& p, const QRectF& area, bool sparkle) {
    GridScope grid(p, area);
    const double heights[] = {6, 10, 7, 12};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i == 3 && sparkle ? palette::lightBlue : palette::blue);
        p.drawRoundedRect(QRectF(2 + i * 3.6, 16 - heights[i], 2.6, heights[i]), 0.6, 0.6);
    }
    if (sparkle) sparkleAt(p, QPointF(14.5, 3.5), 3.2);
}

void knob(QPainter& p, const QRectF& area, bool sparkle) {
    GridScope grid(p, area);
    p.setPen(outline(palette::ink, 1.0));
    p.drawLine(QPointF(2, 13), QPointF(16, 13));
    // A pale knob in a blue rim reads on dark buttons too, greyed or not.
    QLinearGradient g(0, 8, 0, 18);
    g.setColorAt(0, palette::paper);
    g.setColorAt(1, palette::pale);
    p.setPen(outline(palette::blue, 1.0));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(sparkle ? 8.7 : 5.7, 8.5, 4.6, 8.8), 1.4, 1.4);
    if (sparkle)
        sparkleAt(p, QPointF(5, 5), 3.5);
    else {
        p.setPen(outline(palette::blue, 1.6));
        p.drawLine(QPointF(4, 4), QPointF(14, 4));
        p.drawLine(QPointF(4, 7), QPointF(10, 7));
    }
}

void matchSquares(QPainter& p, const QRectF& area, const QColor& accent) {
    GridScope grid(p, area);
    p.setPen(outline(shade(accent, 150)));
    p.setBrush(accent.lighter(150));
    p.drawRoundedRect(QRectF(1.5, 1.5, 10, 10), 1.5, 1.5);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(6.5, 6.5, 10, 10), 1.5, 1.5);
    p.setPen(outline(palette::paper, 1.8));
    p.drawPolyline(QPolygonF({{8.8, 11.8}, {10.8, 13.8}, {14.3, 9.2}}));
}

void calibrationTarget(QPainter& p, const QRectF& area) {
    GridScope grid(p, area);
    p.setPen(outline(palette::ink, 1.0));
    p.setBrush(palette::paper);
    p.drawRect(QRectF(1.5, 1.5, 15, 15));
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int level = 40 + (row * 3 + column) * 24;
            p.setBrush(QColor(level, level, level));
            p.drawRect(QRectF(3 + column * 4.2, 3 + row * 4.2, 3.6, 3.6));
        }
    }
}

void picture(QPainter& p, const QRectF& area, int arrow) {
    GridScope grid(p, area);
    p.setPen(outline(palette::ink, 1.0));
    p.setBrush(palette::paper);
    p.drawRect(QRectF(1.5, 3, 13, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(palette::lightBlue);
    p.drawRect(QRectF(2, 3.5, 12, 6));
    p.setBrush(palette::green);
    p.drawPolygon(QPolygonF({{2, 13.5}, {6.5, 7.5}, {10, 11}, {12, 9}, {14, 13.5}}));
    p.setBrush(palette::yellow);
    p.drawEllipse(QPointF(11.5, 6), 1.3, 1.3);
    if (arrow == 0) return;
    p.setPen(outline(palette::paper, 3.2));
    const QPointF from = arrow == 1 ? QPointF(17, 11) : QPointF(11.5, 11);
    const QPointF to = arrow == 1 ? QPointF(12.5, 15.5) : QPointF(16.5, 15.5);
    p.drawLine(from, to);
    p.setPen(outline(arrow == 1 ? palette::blue : palette::green, 1.6));
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF n(-d.y(), d.x());
    p.setPen(Qt::NoPen);
    p.setBrush(arrow == 1 ? palette::blue : palette::green);
    p.drawPolygon(QPolygonF({to + d * 1.2, to - d * 2.5 + n * 2.2, to - d * 2.5 - n * 2.2}));
}

void pageGraph(QPainter& p, const QRectF& area) {
    // The graph on a sheet of paper, as the other page pictures: the paper
    // reads on the dark tab strip, the ink frame on the light one.
    {
        GridScope grid(p, area);
        p.setPen(outline(palette::ink, 1.0));
        p.setBrush(palette::paper);
        p.drawRoundedRect(QRectF(0.5, 0.5, 17, 17), 1.5, 1.5);
    }
    const double margin = area.width() * 0.12;
    levelCurve(p, area.adjusted(margin, margin, -margin, -margin), palette::blue, false);
}

void channelDisc(QPainter& p, const QRectF& area, const QColor& left, const QColor& right) {
    const double d = std::min(area.width(), area.height()) - 3;
    const QRectF disc(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
    QLinearGradient g(disc.topLeft(), disc.topRight());
    g.setColorAt(0, left);
    g.setColorAt(1, right);
    p.setPen(outline(palette::ink, 1.0));
    p.setBrush(g);
    p.drawEllipse(disc);
}

void rgbDiscs(QPainter& p, const QRectF& area) {
    const double d = std::min(area.width(), area.height()) * 0.62;
    const QPointF c = area.center();
    const QPointF offsets[] = {{0, -d * 0.28}, {-d * 0.3, d * 0.22}, {d * 0.3, d * 0.22}};
    const QColor colours[] = {palette::red, palette::green, palette::blue};
    p.setPen(outline(palette::ink, 0.8));
    for (int i = 0; i < 3; ++i) {
        QColor colour = colours[i];
        colour.setAlpha(200);
        p.setBrush(colour);
        p.drawEllipse(c + offsets[i], d / 2, d / 2);
    }
}

void lumaChromaDiscs(QPainter& p, const QRectF& area) {
    const double d = std::min(area.width(), area.height()) * 0.55;
    const QPointF c = area.center();
    p.setPen(outline(palette::ink, 0.8));
    p.setBrush(QColor(128, 128, 128));
    p.drawEllipse(c + QPointF(0, -d * 0.3), d / 2, d / 2);
    p.setBrush(palette::red);
    p.drawEllipse(c + QPointF(-d * 0.35, d * 0.3), d / 2, d / 2);
    p.setBrush(palette::blue);
    p.drawEllipse(c + QPointF(d * 0.35, d * 0.3), d / 2, d / 2);
}

void frequencyWave(QPainter& p, const QRectF& area, const QColor& colour) {
    QPainterPath wave;
    const int steps = 32;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double x = area.left() + 1 + t * (area.width() - 2);
        const double y = area.center().y() + std::sin(t * 4 * M_PI) * area.height() * 0.3;
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(outline(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void grain(QPainter& p, const QRectF& area, int cell) {
    p.setPen(Qt::NoPen);
    for (int y = 0; y * cell < area.height(); ++y) {
        for (int x = 0; x * cell < area.width(); ++x) {
            const int level = grainLevel(x, y);
            p.setBrush(QColor(level, level, level));
            p.drawRect(QRectF(area.left() + x * cell, area.top() + y * cell, cell, cell));
        }
    }
}

void stripes(QPainter& p, const QRectF& area, double period) {
    for (int x = 0; x < int(area.width()); ++x) {
        const int level = 128 + int(100 * std::sin(2 * M_PI * x / period));
        p.setPen(QColor(level, level, level));
        p.drawLine(QPointF(area.left() + x + 0.5, area.top()),
                   QPointF(area.left() + x + 0.5, area.bottom()));
    }
}

void viewerLayout(QPainter& p, const QRectF& area, int layout) {
    const QRectF frame = area.adjusted(1, 1, -1, -1);
    p.setPen(outline(palette::ink, 1.0));
    p.setBrush(palette::lightBlue);
    if (layout == 0) {
        p.drawRect(frame);
        return;
    }
    const double w = frame.width();
    const double h = frame.height();
    if (layout == 1) {
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(frame.left() + (i % 2) * w / 2, frame.top() + (i / 2) * h / 2, w / 2,
                              h / 2));
        }
        return;
    }
    p.drawRect(QRectF(frame.left(), frame.top(), w * 2 / 3, h));
    for (int i = 0; i < 3; ++i) {
        p.drawRect(QRectF(frame.left() + w * 2 / 3, frame.top() + i * h / 3, w / 3, h / 3));
    }
}

void checkBox(QPainter& p, const QRectF& area, bool checked, int state) {
    const QColor border = state == 3   ? QColor(80, 80, 80)
                          : state == 1 ? QColor(170, 170, 170)
                                       : QColor(112, 112, 112);
    const QColor fill = state == 2 ? QColor(40, 40, 40) : QColor(58, 58, 58);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    if (!checked) return;
    const QColor tick = state == 3 ? QColor(128, 128, 128) : QColor(233, 233, 233);
    GridScope grid(p, area);
    p.setPen(outline(tick, 2.4));
    p.drawPolyline(QPolygonF({{4, 9.5}, {7.5, 13}, {14, 5}}));
}

void radioButton(QPainter& p, const QRectF& area, bool checked, int state) {
    const QColor border = state == 3   ? QColor(80, 80, 80)
                          : state == 1 ? QColor(170, 170, 170)
                                       : QColor(112, 112, 112);
    const QColor fill = state == 2 ? QColor(40, 40, 40) : QColor(58, 58, 58);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawEllipse(area.adjusted(0.5, 0.5, -0.5, -0.5));
    if (!checked) return;
    p.setPen(Qt::NoPen);
    p.setBrush(state == 3 ? QColor(128, 128, 128) : QColor(233, 233, 233));
    const double r = area.width() * 0.2;
    p.drawEllipse(area.center(), r, r);
}

void triangle(QPainter& p, const QRectF& area, int direction, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(trianglePoints(area, direction));
}

void chevron(QPainter& p, const QRectF& area, int direction, const QColor& colour) {
    const QRectF inner = area.adjusted(area.width() * 0.3, area.height() * 0.25,
                                       -area.width() * 0.3, -area.height() * 0.25);
    const QPolygonF t = trianglePoints(inner, direction);
    p.setPen(outline(colour, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({t[0], t[2], t[1]}));
}

void navigatorBadge(QPainter& p, const QRectF& area) {
    // A dark tile under the light symbol: the navigator's edge icons sit on
    // the window background, light in one theme and dark in the other.
    p.setPen(Qt::NoPen);
    p.setBrush(palette::ink);
    p.drawRoundedRect(area, 2, 2);
}

void cornerArrow(QPainter& p, const QRectF& area, bool top) {
    // Drawn in whole pixels so that the 12-pixel icon stays crisp.
    navigatorBadge(p, area);
    const QPointF origin = area.topLeft();
    p.setPen(QPen(palette::paper, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(origin + QPointF(2.5, 2.5), QSizeF(7, 7)));
    p.setPen(Qt::NoPen);
    p.setBrush(palette::paper);
    p.drawRect(QRectF(origin + QPointF(2, top ? 2 : 6), QSizeF(4, 4)));
}

void crossCursor(QPainter& p, const QRectF& area) {
    // The hot spot is pixel (7, 7): a white cross with a black core.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(area.left() + 6, area.top(), 3, 15));
    p.drawRect(QRectF(area.left(), area.top() + 6, 15, 3));
    p.setBrush(Qt::black);
    p.drawRect(QRectF(area.left() + 7, area.top() + 1, 1, 13));
    p.drawRect(QRectF(area.left() + 1, area.top() + 7, 13, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(area.left() + 7, area.top() + 7, 1, 1));
}

void navigatorTab(QPainter& p, const QRectF& area, int part) {
    const QColor fill(96, 104, 116);
    const QColor edge(60, 66, 76);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    if (part == 1 || part == 2) {
        p.drawRect(area);
        p.setBrush(edge);
        p.drawRect(QRectF(area.left(), area.top(), 1, area.height()));
        if (part == 2)
            chevron(p, area.adjusted(0, area.height() / 3, 0, -area.height() / 3), 3,
                    palette::paper);
        return;
    }
    QPainterPath cap;
    const bool top = part == 0;
    const double r = std::min(area.width(), area.height());
    cap.moveTo(area.right(), top ? area.bottom() : area.top());
    cap.lineTo(area.left(), top ? area.bottom() : area.top());
    cap.lineTo(area.left(), top ? area.top() + r : area.bottom() - r);
    cap.quadTo(area.left(), top ? area.top() : area.bottom(), area.left() + r,
               top ? area.top() : area.bottom());
    cap.lineTo(area.right(), top ? area.top() : area.bottom());
    cap.closeSubpath();
    p.drawPath(cap);
}

void progressRing(QPainter& p, const QRectF& area, const QColor& colour, double done, bool hole,
                  bool start) {
    const QRectF ring = area.adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(QColor(150, 150, 150), 1.2));
    p.setBrush(hole ? QColor(0, 0, 0, 0) : QColor(235, 235, 235));
    p.drawEllipse(ring);
    if (start) {
        p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(ring.center().x(), ring.top()),
                   QPointF(ring.center().x(), ring.top() + ring.height() * 0.3));
    }
    if (hole || done <= 0) return;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    if (done >= 1) {
        p.drawEllipse(ring);
        return;
    }
    p.drawPie(ring, 90 * 16, -int(std::lround(done * 360 * 16)));
}

void productMark(QPainter& p, const QRectF& area) {
    GridScope grid(p, area);
    QLinearGradient g(0, 0, 18, 18);
    g.setColorAt(0, QColor(30, 70, 130));
    g.setColorAt(1, QColor(30, 150, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 17, 17), 3.5, 3.5);
    // Noise on the left turning into a smooth wave on the right.
    p.setBrush(QColor(255, 255, 255, 170));
    const double dots[][2] = {{3, 6}, {4.5, 11}, {3.5, 13.5}, {5.5, 7.5}, {2.8, 9.5}};
    for (const auto& dot : dots) p.drawEllipse(QPointF(dot[0], dot[1]), 0.8, 0.8);
    QPainterPath wave;
    wave.moveTo(6, 9.5);
    wave.cubicTo(9, 4.5, 11, 14.5, 15.5, 8.5);
    p.setPen(outline(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void logoBanner(QPainter& p, const QRectF& area) {
    // The about box's upper part: a green field with the product mark and a
    // wave under it, in the colours of the box's panels below.
    QLinearGradient g(area.topLeft(), area.bottomLeft());
    g.setColorAt(0, QColor(20, 150, 40));
    g.setColorAt(1, QColor(0, 100, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(area);
    const double side = std::min(area.width(), area.height()) * 0.55;
    const QRectF mark(area.center().x() - side / 2, area.top() + area.height() * 0.12, side, side);
    productMark(p, mark);
    QPainterPath wave;
    const double x0 = area.left() + area.width() * 0.12;
    const double x1 = area.right() - area.width() * 0.12;
    const double mid = mark.bottom() + (area.bottom() - mark.bottom()) / 2;
    wave.moveTo(x0, mid);
    for (int i = 1; i <= 4; ++i) {
        const double x = x0 + i * (x1 - x0) / 4;
        wave.quadTo(x - (x1 - x0) / 8, mid + (i % 2 ? -1 : 1) * area.height() * 0.05, x, mid);
    }
    p.setPen(outline(QColor(255, 255, 255, 200), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void logoStrip(QPainter& p, const QRectF& area, bool texture) {
    QLinearGradient g(area.topLeft(), area.bottomLeft());
    g.setColorAt(0, QColor(0, 100, 0));
    g.setColorAt(1, QColor(0, 70, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(area);
    if (texture) return;
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRect(QRectF(area.left(), area.top(), area.width(), 2));
}

}  // namespace lumora::artwork
