#include "tvg/device.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tvg {

QImage ScaleSmooth(const oDIB& dib, int width, int height) {
    const QImage source = dib.ToImage();
    if (source.isNull() || width <= 0 || height <= 0)
        return {};
    if (source.width() == width && source.height() == height)
        return source.copy();
    return source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

// One polygon cut to the rectangle (Sutherland-Hodgman). Inside the rectangle every point keeps
// its winding number, so the fill there is the same under either fill rule.
QPolygonF ClipPolygon(const QPolygonF& polygon, const QRectF& r) {
    QPolygonF in = polygon, out;
    for (int edge = 0; edge < 4 && !in.isEmpty(); ++edge) {
        auto inside = [&](QPointF p) {
            return edge == 0   ? p.x() >= r.left()
                   : edge == 1 ? p.x() <= r.right()
                   : edge == 2 ? p.y() >= r.top()
                               : p.y() <= r.bottom();
        };
        auto cross = [&](QPointF a, QPointF b) {
            const double t = edge == 0   ? (r.left() - a.x()) / (b.x() - a.x())
                             : edge == 1 ? (r.right() - a.x()) / (b.x() - a.x())
                             : edge == 2 ? (r.top() - a.y()) / (b.y() - a.y())
                                         : (r.bottom() - a.y()) / (b.y() - a.y());
            return a + (b - a) * t;
        };
        out.clear();
        for (int i = 0; i < in.size(); ++i) {
            const QPointF a = in[i], b = in[(i + 1) % in.size()];
            if (inside(a)) {
                out << a;
                if (!inside(b))
                    out << cross(a, b);
            } else if (inside(b)) {
                out << cross(a, b);
            }
        }
        std::swap(in, out);
    }
    return in;
}

// The part of the segment a-b inside the rectangle (Liang-Barsky); false when none is.
bool ClipSegment(QPointF& a, QPointF& b, const QRectF& r) {
    const QPointF d = b - a;
    double t0 = 0, t1 = 1;
    const double p[4] = {-d.x(), d.x(), -d.y(), d.y()};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start = a + d * t0, end = a + d * t1;
    a = start;
    b = end;
    return true;
}

} // namespace

QPainterPath BoundedPath(const QPainterPath& path, const QRectF& bounds, bool forStroke) {
    QPainterPath result;
    result.setFillRule(path.fillRule());
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        if (!forStroke) {
            const QPolygonF cut = ClipPolygon(polygon, bounds);
            if (cut.size() >= 3)
                result.addPolygon(cut);
            continue;
        }
        // Strokes are cut segment by segment into runs; where a run ends at the rectangle its cap
        // lies outside what shows.
        QPolygonF runs;
        std::vector<QPolygonF> pieces;
        for (int i = 0; i + 1 < polygon.size(); ++i) {
            QPointF a = polygon[i], b = polygon[i + 1];
            if (!ClipSegment(a, b, bounds)) {
                if (!runs.isEmpty())
                    pieces.push_back(std::exchange(runs, {}));
                continue;
            }
            if (!runs.isEmpty() && a != polygon[i])
                pieces.push_back(std::exchange(runs, {}));
            if (runs.isEmpty())
                runs << a;
            runs << b;
            if (b != polygon[i + 1])
                pieces.push_back(std::exchange(runs, {}));
        }
        if (!runs.isEmpty())
            pieces.push_back(runs);
        // A closed outline cut open keeps its join at the first point.
        const bool closed = polygon.size() > 2 && polygon.first() == polygon.last();
        if (closed && pieces.size() > 1 && pieces.front().first() == polygon.first() &&
            pieces.back().last() == polygon.last()) {
            QPolygonF joined = pieces.back();
            joined.removeLast();
            joined << pieces.front();
            pieces.front() = joined;
            pieces.pop_back();
        }
        for (const QPolygonF& piece : pieces) {
            result.moveTo(piece.first());
            for (int i = 1; i < piece.size(); ++i)
                result.lineTo(piece[i]);
            if (closed && pieces.size() == 1 && piece.size() == polygon.size() &&
                piece.first() == piece.last())
                result.closeSubpath();
        }
    }
    return result;
}

} // namespace tvg

bool vDEVICE::DrawDIB(const oDIB& dib, const oDIBCONTEXT& context, int x, int y) {
    if (!m_painter || dib.IsEmpty())
        return false;
    const vRECT& d = context.destination;
    const int w = d.Width(), h = d.Height();
    if (w <= 0 || h <= 0)
        return false;
    if (context.mode == oDIBCONTEXT::kModeSmoothWhole) {
        const QImage scaled = tvg::ScaleSmooth(dib, w, h);
        if (scaled.isNull())
            return false;
        m_painter->drawImage(QPoint(d.left + x, d.top + y), scaled);
    } else {
        const QImage source = dib.ToImage();
        m_painter->drawImage(QRect(d.left + x, d.top + y, w, h), source,
                             QRect(0, 0, context.source.cx > 0 ? context.source.cx : source.width(),
                                   context.source.cy > 0 ? context.source.cy : source.height()));
    }
    return true;
}

namespace {

QColor FromColorRef(uint32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The state a metafile changes while it plays.
struct PlayState {
    QPointF windowOrg;
    QSizeF windowExt;
    vMETAFILE::Record pen{vMETAFILE::Op::Pen, vMETAFILE::kPenSolid, 0};
    vMETAFILE::Record brush{vMETAFILE::Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0xFFFFFF};
    vMETAFILE::Record font{vMETAFILE::Op::Font, 12, 400};
    uint32_t textColor = 0;
    uint32_t bkColor = 0xFFFFFF;
    int bkMode = vMETAFILE::kBkOpaque;
    int rop2 = vMETAFILE::kRopCopy;
    int fillMode = vMETAFILE::kFillAlternate;
    int textAlign = 0;
    QPointF position;
    bool clipped = false;
    QPainterPath clip; // in device coordinates
};

class Player {
public:
    Player(QPainter& painter, const vMETAFILE& mf, const vRECT& rect) : m_p(painter), m_rect(rect) {
        int32_t x0, x1, y0, y1;
        mf.GetLogicalExtents(x0, x1, y0, y1);
        m_s.windowOrg = QPointF(x0, y0);
        m_s.windowExt = QSizeF(x1 - x0, y1 - y0);
    }

    void Play(const vMETAFILE& mf) {
        using Op = vMETAFILE::Op;
        m_p.save();
        m_p.setClipRect(QRect(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height()));
        m_p.setRenderHint(QPainter::Antialiasing, true);
        m_p.setRenderHint(QPainter::TextAntialiasing, true);
        for (const auto& r : mf.Records()) {
            switch (r.op) {
            case Op::SetWindowOrg:
                m_s.windowOrg = QPointF(r.a, r.b);
                break;
            case Op::SetWindowExt:
                if (r.a != 0 && r.b != 0)
                    m_s.windowExt = QSizeF(r.a, r.b);
                break;
            case Op::SetViewportOrg:
            case Op::SetViewportExt:
                break; // the caller's rectangle is the viewport
            case Op::SaveDC:
                if (m_stack.size() < 1000)
                    m_stack.push_back(m_s);
                break;
            case Op::RestoreDC:
                if (!m_stack.empty()) {
                    m_s = m_stack.back();
                    m_stack.pop_back();
                    ApplyClip();
                }
                break;
            case Op::Pen:
                m_s.pen = r;
                break;
            case Op::Brush:
                m_s.brush = r;
                break;
            case Op::Font:
                m_s.font = r;
                break;
            case Op::TextColor:
                m_s.textColor = r.color;
                break;
            case Op::BkColor:
                m_s.bkColor = r.color;
                break;
            case Op::BkMode:
                m_s.bkMode = r.a;
                break;
            case Op::Rop2:
                m_s.rop2 = r.a;
                break;
            case Op::PolyFillMode:
                m_s.fillMode = r.a;
                break;
            case Op::TextAlign:
                m_s.textAlign = r.a;
                break;
            case Op::MoveTo:
                m_s.position = QPointF(r.a, r.b);
                break;
            case Op::LineTo: {
                QPainterPath path(Map(m_s.position));
                path.lineTo(Map(QPointF(r.a, r.b)));
                Stroke(path);
                m_s.position = QPointF(r.a, r.b);
                break;
            }
            case Op::Polyline:
            case Op::Polygon: {
                if (r.points.empty())
                    break;
                QPainterPath path(Map(r.points[0]));
                for (size_t i = 1; i < r.points.size(); ++i)
                    path.lineTo(Map(r.points[i]));
                if (r.op == Op::Polygon) {
                    path.closeSubpath();
                    Fill(path);
                }
                Stroke(path);
                break;
            }
            case Op::PolyPolygon: {
                QPainterPath path;
                size_t at = 0;
                for (int32_t n : r.counts) {
                    if (n <= 0 || at + size_t(n) > r.points.size())
                        break;
                    path.moveTo(Map(r.points[at]));
                    for (int32_t i = 1; i < n; ++i)
                        path.lineTo(Map(r.points[at + i]));
                    path.closeSubpath();
                    at += size_t(n);
                }
                Fill(path);
                Stroke(path);
                break;
            }
            case Op::Rectangle:
            case Op::Ellipse:
            case Op::RoundRect: {
                const QRectF box = MapRect(r);
                QPainterPath path;
                if (r.op == Op::Rectangle)
                    path.addRect(box);
                else if (r.op == Op::Ellipse)
                    path.addEllipse(box);
                else
                    path.addRoundedRect(
                        box, std::abs(r.points.empty() ? 0 : r.points[0].x() * Scale().width()) / 2,
                        std::abs(r.points.empty() ? 0 : r.points[0].y() * Scale().height()) / 2);
                Fill(path);
                Stroke(path);
                break;
            }
            case Op::Arc:
            case Op::Pie:
            case Op::Chord:
                DrawArc(r);
                break;
            case Op::Text:
                DrawText(r);
                break;
            case Op::Bitmap:
                DrawBitmap(r);
                break;
            case Op::Clip:
                Clip(r);
                break;
            }
        }
        m_p.restore();
    }

private:
    QSizeF Scale() const {
        return QSizeF(m_s.windowExt.width() ? m_rect.Width() / m_s.windowExt.width() : 1.0,
                      m_s.windowExt.height() ? m_rect.Height() / m_s.windowExt.height() : 1.0);
    }
    QPointF Map(QPointF p) const {
        const QSizeF s = Scale();
        return QPointF(m_rect.left + (p.x() - m_s.windowOrg.x()) * s.width(),
                       m_rect.top + (p.y() - m_s.windowOrg.y()) * s.height());
    }
    // The antialiasing rasterizer walks every edge along its whole length, shown or not, so a
    // shape reaching millions of pixels past the picture took seconds. Such shapes are cut to
    // this rectangle first: it holds the picture with room for the widest pen's joins and caps.
    QRectF Reach(double reach) const {
        return QRectF(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height())
            .adjusted(-reach - 2, -reach - 2, reach + 2, reach + 2);
    }
    QRectF MapRect(const vMETAFILE::Record& r) const {
        return QRectF(Map(QPointF(r.a, r.b)), Map(QPointF(r.c, r.d))).normalized();
    }

    void Clip(const vMETAFILE::Record& r) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        size_t at = 0;
        for (int32_t n : r.counts) {
            if (n <= 0 || at + size_t(n) > r.points.size())
                break;
            QPolygonF poly;
            for (int32_t i = 0; i < n; ++i)
                poly << Map(r.points[at + size_t(i)]);
            path.addPolygon(poly);
            path.closeSubpath();
            at += size_t(n);
        }
        if (r.a == vMETAFILE::kClipReset) {
            m_s.clipped = false;
        } else if (r.a == vMETAFILE::kClipIntersect && m_s.clipped) {
            m_s.clip = m_s.clip.intersected(path);
        } else {
            m_s.clip = path;
            m_s.clipped = true;
        }
        ApplyClip();
    }
    void ApplyClip() {
        const QRect whole(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height());
        if (!m_s.clipped) {
            m_p.setClipRect(whole);
            return;
        }
        QPainterPath area;
        area.addRect(whole);
        m_p.setClipPath(area.intersected(m_s.clip));
    }

    QPainter::CompositionMode Composition() const {
        return m_s.rop2 == vMETAFILE::kRopXor   ? QPainter::RasterOp_SourceXorDestination
               : m_s.rop2 == vMETAFILE::kRopNot ? QPainter::RasterOp_NotDestination
                                                : QPainter::CompositionMode_SourceOver;
    }

    void Stroke(const QPainterPath& path) {
        if (m_s.pen.a == vMETAFILE::kPenNull)
            return;
        const QSizeF s = Scale();
        // A pen far wider than the picture paints no more than one a few times as wide; dashes
        // along lines that run far outside the picture would be counted in their millions, so
        // such lines are drawn whole.
        const double reach = 4.0 * (m_rect.Width() + m_rect.Height());
        const double width =
            m_s.pen.b <= 0
                ? 1.0
                : std::clamp(m_s.pen.b * (std::abs(s.width()) + std::abs(s.height())) / 2, 1.0, reach);
        const QRectF extent = path.controlPointRect();
        const bool far = extent.width() > 16 * reach || extent.height() > 16 * reach;
        static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                   Qt::DashDotDotLine};
        QPen pen(FromColorRef(m_s.pen.color), width,
                 m_s.pen.a >= 0 && m_s.pen.a < 5 && !far ? kStyles[m_s.pen.a] : Qt::SolidLine);
        m_p.setCompositionMode(Composition());
        m_p.strokePath(far ? tvg::BoundedPath(path, Reach(reach), true) : path, pen);
        m_p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    void Fill(QPainterPath path) {
        if (m_s.brush.a == vMETAFILE::kBrushNull)
            return;
        path.setFillRule(m_s.fillMode == vMETAFILE::kFillWinding ? Qt::WindingFill : Qt::OddEvenFill);
        const double reach = 4.0 * (m_rect.Width() + m_rect.Height());
        const QRectF extent = path.controlPointRect();
        if (extent.width() > 16 * reach || extent.height() > 16 * reach)
            path = tvg::BoundedPath(path, Reach(reach), false);
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                      Qt::FDiagPattern, Qt::BDiagPattern,
                                                      Qt::CrossPattern, Qt::DiagCrossPattern};
        Qt::BrushStyle style = Qt::SolidPattern;
        if (m_s.brush.a == vMETAFILE::kBrushHatched) {
            style = m_s.brush.b >= 0 && m_s.brush.b < 6 ? kHatches[m_s.brush.b] : Qt::CrossPattern;
            if (m_s.bkMode == vMETAFILE::kBkOpaque)
                m_p.fillPath(path, FromColorRef(m_s.bkColor));
        }
        m_p.setCompositionMode(Composition());
        m_p.fillPath(path, QBrush(FromColorRef(m_s.brush.color), style));
        m_p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    void DrawArc(const vMETAFILE::Record& r) {
        if (r.points.size() < 2)
            return;
        const QRectF box = MapRect(r);
        if (box.width() <= 0 || box.height() <= 0)
            return;
        const QPointF c = box.center();
        const QPointF ps = Map(r.points[0]), pe = Map(r.points[1]);
        auto angle = [&](QPointF p) {
            return std::atan2(-(p.y() - c.y()) / box.height(), (p.x() - c.x()) / box.width()) * 180.0 / M_PI;
        };
        const double a1 = angle(ps);
        double sweep = angle(pe) - a1;
        // Counter-clockwise on the page; a window that flips one axis turns the direction round.
        const QSizeF s = Scale();
        const bool flipped = (s.width() < 0) != (s.height() < 0);
        if (!flipped) {
            while (sweep <= 0)
                sweep += 360;
        } else {
            while (sweep >= 0)
                sweep -= 360;
        }
        QPainterPath path;
        if (r.op == vMETAFILE::Op::Pie) {
            path.moveTo(c);
            path.arcTo(box, a1, sweep);
            path.closeSubpath();
        } else {
            path.arcMoveTo(box, a1);
            path.arcTo(box, a1, sweep);
            if (r.op == vMETAFILE::Op::Chord)
                path.closeSubpath();
        }
        if (r.op != vMETAFILE::Op::Arc)
            Fill(path);
        Stroke(path);
    }

    void DrawText(const vMETAFILE::Record& r) {
        if (r.text.empty())
            return;
        const QSizeF s = Scale();
        const double pixel = std::abs(m_s.font.a * s.height());
        if (pixel < 0.5 || pixel > 100000)
            return;
        QFont font(
            QString::fromStdString(m_s.font.text.empty() ? std::string("DejaVu Sans") : m_s.font.text));
        // A negative height is the character height; a positive one the cell, a little more.
        font.setPixelSize(std::max(1, int(std::lround(m_s.font.a < 0 ? pixel : pixel * 0.85))));
        font.setWeight(m_s.font.b >= 600 ? QFont::Bold : QFont::Normal);
        font.setItalic(m_s.font.c & 1);
        font.setUnderline(m_s.font.c & 2);
        font.setStrikeOut(m_s.font.c & 4);
        const QString text = QString::fromStdString(r.text);
        const QFontMetricsF metrics(font);
        const QPointF anchor = Map(QPointF(r.a, r.b));
        double dx = 0, dy = 0;
        const int horizontal = m_s.textAlign & 6, vertical = m_s.textAlign & 24;
        if (horizontal == 6)
            dx = -metrics.horizontalAdvance(text) / 2;
        else if (horizontal == 2)
            dx = -metrics.horizontalAdvance(text);
        if (vertical == 0)
            dy = metrics.ascent();
        else if (vertical == 8)
            dy = -metrics.descent();
        m_p.save();
        m_p.translate(anchor);
        if (m_s.font.d)
            m_p.rotate(-m_s.font.d / 10.0);
        m_p.setFont(font);
        if (m_s.bkMode == vMETAFILE::kBkOpaque)
            m_p.fillRect(QRectF(dx, dy - metrics.ascent(), metrics.horizontalAdvance(text), metrics.height()),
                         FromColorRef(m_s.bkColor));
        m_p.setPen(FromColorRef(m_s.textColor));
        m_p.drawText(QPointF(dx, dy), text);
        m_p.restore();
    }

    void DrawBitmap(const vMETAFILE::Record& r) {
        if (!r.dib || r.dib->IsEmpty())
            return;
        const QRectF box = MapRect(r);
        const QRectF shown =
            box.intersected(QRectF(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height()));
        if (shown.isEmpty())
            return;
        switch (r.rop) {
        case 0x00660046: // SRCINVERT
            m_p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            break;
        case 0x008800C6: // SRCAND
            m_p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            break;
        case 0x00EE0086: // SRCPAINT
            m_p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            break;
        default:
            break;
        }
        const int w = int(std::lround(box.width())), h = int(std::lround(box.height()));
        if (box.width() * box.height() > 4 * shown.width() * shown.height()) {
            // Mostly outside the picture: the painter samples only the pixels that show, rather
            // than the whole bitmap being scaled to a size far beyond the picture's.
            m_p.save();
            m_p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            m_p.drawImage(box, r.dib->ToImage());
            m_p.restore();
        } else if (w > 0 && h > 0 && uint64_t(w) * h <= oDIB::kMaxPixels) {
            m_p.drawImage(QPointF(box.left(), box.top()), tvg::ScaleSmooth(*r.dib, w, h));
        }
        m_p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    QPainter& m_p;
    vRECT m_rect;
    PlayState m_s;
    std::vector<PlayState> m_stack;
};

} // namespace

bool vDEVICE::DrawMetafile(const vMETAFILE& metafile, const vRECT& rect) {
    if (!m_painter || rect.Width() <= 0 || rect.Height() <= 0 || metafile.LogicalWidth() == 0 ||
        metafile.LogicalHeight() == 0)
        return false;
    Player player(*m_painter, metafile, rect);
    player.Play(metafile);
    return true;
}
