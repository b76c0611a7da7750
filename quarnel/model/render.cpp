#include "quarnel/model/render.h"

#include "quarnel/model/document.h"

#include <QConicalGradient>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>

#include <cmath>

namespace quarnel {

FillPaint ResolveFill(const Fill& fill, const QRectF& box, const Palette& palette) {
    FillPaint out;
    out.start = fill.start.Resolve(palette);
    out.end = fill.end.Resolve(palette);
    out.pattern = fill.pattern;
    out.hatch = out.start;
    switch (fill.style) {
    case kFillNone:
        out.kind = FillPaint::kNone;
        break;
    case kFillLinear:
    case kFillBand: {
        out.kind = FillPaint::kLinear;
        out.band = fill.style == kFillBand;
        const double rad = fill.angle * M_PI / 180.0;
        const QPointF d(std::cos(rad), -std::sin(rad)); // y grows down the page
        const QPointF c = box.center();
        double lo = 0, hi = 0;
        for (QPointF corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
            const double along = QPointF::dotProduct(corner - c, d);
            lo = std::min(lo, along);
            hi = std::max(hi, along);
        }
        out.from = c + d * lo;
        out.to = c + d * hi;
        break;
    }
    case kFillConical:
        out.kind = FillPaint::kConical;
        out.centre = box.center();
        out.area = box;
        out.angle = fill.angle;
        break;
    case kFillSphere:
        out.kind = FillPaint::kRadial;
        out.centre = box.center();
        out.radius = std::max(box.width(), box.height()) / 2;
        out.focus = box.center() - QPointF(box.width(), box.height()) * 0.28;
        out.radius *= 1.25;
        break;
    default:
        out.kind = FillPaint::kSolid;
        break;
    }
    // A pattern lays its hatching in the start colour over the end colour.
    if (out.pattern > 0 && out.kind != FillPaint::kNone)
        out.kind = FillPaint::kSolid, out.start = out.end;
    return out;
}

QPainterPath HatchPath(int pattern, const QRectF& box) {
    constexpr double kCell = 100, kThin = 36;
    QPainterPath out;
    if (pattern <= 0 || box.isEmpty())
        return out;
    const QRectF area = box.adjusted(-kCell, -kCell, kCell, kCell);
    const double x0 = std::floor(area.left() / kCell) * kCell, y0 = std::floor(area.top() / kCell) * kCell;
    auto horizontal = [&] {
        for (double y = y0; y < area.bottom(); y += kCell)
            out.addRect(QRectF(area.left(), y, area.width(), kThin));
    };
    auto vertical = [&] {
        for (double x = x0; x < area.right(); x += kCell)
            out.addRect(QRectF(x, area.top(), kThin, area.height()));
    };
    auto diagonal = [&](bool up) {
        const double span = area.width() + area.height();
        for (double s = -span; s < span; s += kCell * 1.2) {
            const double x = x0 + s;
            QPolygonF band;
            const double h = area.height();
            if (up)
                band << QPointF(x, area.bottom()) << QPointF(x + h, area.top())
                     << QPointF(x + h + kThin * 1.4, area.top()) << QPointF(x + kThin * 1.4, area.bottom());
            else
                band << QPointF(x, area.top()) << QPointF(x + h, area.bottom())
                     << QPointF(x + h + kThin * 1.4, area.bottom()) << QPointF(x + kThin * 1.4, area.top());
            out.addPolygon(band);
            out.closeSubpath();
        }
    };
    switch ((pattern - 1) % kPatternCount + 1) {
    case 1:
        horizontal();
        break;
    case 2:
        vertical();
        break;
    case 3:
        diagonal(true);
        break;
    case 4:
        diagonal(false);
        break;
    case 5:
        horizontal();
        vertical();
        break;
    case 6:
        diagonal(true);
        diagonal(false);
        break;
    case 7:
        for (double y = y0; y < area.bottom(); y += kCell)
            for (double x = x0 + (int(std::lround(y / kCell)) % 2) * kCell / 2; x < area.right(); x += kCell)
                out.addEllipse(QPointF(x, y), kThin * 1.3, kThin * 1.3);
        break;
    default: // bricks
        horizontal();
        for (double y = y0; y < area.bottom(); y += kCell)
            for (double x = x0 + (int(std::lround(y / kCell)) % 2) * kCell; x < area.right(); x += 2 * kCell)
                out.addRect(QRectF(x, y, kThin, kCell));
        break;
    }
    out.setFillRule(Qt::WindingFill);
    return out;
}

QPainterPath PaintedOutline(const Object& leaf) {
    QPainterPath path = OutlineOf(leaf);
    if (leaf.kind == Object::kText)
        path.setFillRule(Qt::WindingFill);
    return path;
}

QPainterPath FilledPart(const QPainterPath& path) {
    QPainterPath closed;
    closed.setFillRule(path.fillRule());
    bool allClosed = true;
    const int count = path.elementCount();
    for (int start = 0; start < count;) {
        int end = start + 1;
        while (end < count && path.elementAt(end).type != QPainterPath::MoveToElement)
            ++end;
        const QPointF first = path.elementAt(start);
        const QPointF last = path.elementAt(end - 1);
        if (end - start > 1 && QLineF(first, last).length() < 1e-3) {
            closed.moveTo(first);
            for (int i = start + 1; i < end; ++i) {
                const QPainterPath::Element e = path.elementAt(i);
                if (e.type == QPainterPath::CurveToElement && i + 2 < end) {
                    closed.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
                    i += 2;
                } else {
                    closed.lineTo(e);
                }
            }
        } else {
            allClosed = false;
        }
        start = end;
    }
    return allClosed ? path : closed;
}

namespace {

QBrush BrushFor(const FillPaint& f) {
    switch (f.kind) {
    case FillPaint::kLinear: {
        QLinearGradient g(f.from, f.to);
        g.setColorAt(0, f.start);
        g.setColorAt(f.band ? 0.5 : 1, f.end);
        if (f.band)
            g.setColorAt(1, f.start);
        return g;
    }
    case FillPaint::kRadial: {
        QRadialGradient g(f.centre, f.radius, f.focus);
        g.setColorAt(0, f.start);
        g.setColorAt(1, f.end);
        return g;
    }
    case FillPaint::kConical: {
        // Turning both ways from the start colour to the end colour opposite it: no seam.
        QConicalGradient g(f.centre, f.angle);
        g.setColorAt(0, f.start);
        g.setColorAt(0.5, f.end);
        g.setColorAt(1, f.start);
        return g;
    }
    case FillPaint::kSolid:
        return f.start;
    default:
        return Qt::NoBrush;
    }
}

QPen PenFor(const Line& line, const Palette& palette) {
    if (line.style == kLineNone)
        return Qt::NoPen;
    static constexpr Qt::PenStyle kStyles[] = {Qt::NoPen, Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                               Qt::DashDotLine};
    QPen pen(line.colour.Resolve(palette), line.width, kStyles[std::clamp(line.style, 0, 4)], Qt::FlatCap,
             Qt::MiterJoin);
    // Thin lines stay one device pixel wide at any zoom.
    if (line.width <= 1)
        pen.setCosmetic(true), pen.setWidthF(1);
    return pen;
}

void PaintLeaf(QPainter& p, const Object& o, const Palette& palette, bool colours) {
    if (o.kind == Object::kImage) {
        if (!colours) {
            p.strokePath(OutlineOf(o), QPen(Qt::black, 0));
            return;
        }
        p.save();
        p.setTransform(o.imagePlace * p.transform());
        p.drawImage(QPointF(0, 0), o.image);
        p.restore();
        return;
    }
    const QPainterPath path = PaintedOutline(o);
    if (!colours) {
        p.strokePath(path, QPen(Qt::black, 0));
        return;
    }
    const bool closedFill = !o.open;
    if (closedFill && o.fill.style != kFillNone) {
        const FillPaint f = ResolveFill(o.fill, path.boundingRect(), palette);
        const QPainterPath filled = FilledPart(path);
        p.fillPath(filled, BrushFor(f));
        if (f.pattern > 0) {
            p.save();
            p.setClipPath(filled, Qt::IntersectClip);
            p.fillPath(HatchPath(f.pattern, path.boundingRect()), f.hatch);
            p.restore();
        }
    }
    const QPen pen = PenFor(o.line, palette);
    if (pen.style() != Qt::NoPen)
        p.strokePath(path, pen);
}

void PaintOne(QPainter& p, const Object& o, const Palette& palette, bool colours) {
    if (o.kind == Object::kGroup) {
        for (const Object& child : o.children)
            PaintOne(p, child, palette, colours);
        return;
    }
    PaintLeaf(p, o, palette, colours);
}

} // namespace

void PaintObjects(QPainter& painter, const std::vector<Object>& objects, const Palette& palette,
                  bool colours) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const Object& o : objects)
        PaintOne(painter, o, palette, colours);
}

namespace {
QSize OutputSize(const Document& d, int width, int height) {
    const double aspect = d.PageHeight() / d.Pagewidth();
    if (width <= 0 && height <= 0)
        width = int(std::lround(d.Pagewidth() * 96 / 1000));
    if (width <= 0)
        width = int(std::lround(height / aspect));
    if (height <= 0)
        height = int(std::lround(width * aspect));
    return QSize(std::clamp(width, 1, 20000), std::clamp(height, 1, 20000));
}
} // namespace

bool ExportPage(const Document& document, const QString& path, int width, int height, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString lower = path.toLower();
    const QSize size = OutputSize(document, width, height);
    QByteArray bytes;
    if (lower.endsWith(".svg")) {
        bytes = PageSvg(document, size.width(), size.height());
    } else if (lower.endsWith(".png")) {
        if (qint64(size.width()) * size.height() > 100'000'000)
            return fail("picture too large");
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(size.width() / document.Pagewidth(), size.height() / document.PageHeight());
        PaintObjects(painter, document.Objects(), document.Colours());
        painter.end();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
            return fail("cannot write " + path);
        return true;
    } else {
        return fail("export writes .svg and .png files");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail("cannot write " + path);
    return true;
}

} // namespace quarnel
