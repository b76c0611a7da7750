// The page as SVG: every object as a path (texts as their glyph outlines), gradients and
// hatchings as definitions, pictures inline as PNG.
#include "quarnel/model/document.h"
#include "quarnel/model/render.h"

#include <QBuffer>
#include <QImage>

#include <cmath>

namespace quarnel {

namespace {

QString Num(double v) {
    if (std::abs(v) < 0.005)
        return "0";
    QString s = QString::number(v, 'f', 2);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

} // namespace

QString PathData(const QPainterPath& path) {
    QString d;
    d.reserve(path.elementCount() * 16);
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += "M" + Num(e.x) + " " + Num(e.y);
            break;
        case QPainterPath::LineToElement:
            d += "L" + Num(e.x) + " " + Num(e.y);
            break;
        case QPainterPath::CurveToElement:
            d += "C" + Num(e.x) + " " + Num(e.y);
            break;
        case QPainterPath::CurveToDataElement:
            d += " " + Num(e.x) + " " + Num(e.y);
            break;
        }
    }
    return d;
}

namespace {

QString Colour(const QColor& c) {
    return c.name(QColor::HexRgb);
}

class Writer {
public:
    Writer(const Palette& palette) : m_palette(palette) {}

    void Object(const quarnel::Object& o) {
        if (o.kind == quarnel::Object::kGroup) {
            m_body += QString("<g id=\"obj%1\">\n").arg(o.id);
            for (const quarnel::Object& child : o.children)
                Object(child);
            m_body += "</g>\n";
            return;
        }
        if (o.kind == quarnel::Object::kImage) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            o.image.save(&buffer, "PNG");
            const QTransform& t = o.imagePlace;
            m_body +=
                QString(
                    "<image id=\"obj%1\" width=\"%2\" height=\"%3\" transform=\"matrix(%4 %5 %6 %7 %8 %9)\" "
                    "preserveAspectRatio=\"none\" href=\"data:image/png;base64,%10\"/>\n")
                    .arg(o.id)
                    .arg(o.image.width())
                    .arg(o.image.height())
                    .arg(Num(t.m11()), Num(t.m12()), Num(t.m21()), Num(t.m22()), Num(t.dx()), Num(t.dy()))
                    .arg(QString::fromLatin1(png.toBase64()));
            return;
        }
        const QPainterPath path = PaintedOutline(o);
        const QString d = PathData(path);
        const QString rule = path.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero";
        QString fill = "none";
        FillPaint f;
        if (!o.open && o.fill.style != kFillNone) {
            f = ResolveFill(o.fill, path.boundingRect(), m_palette);
            fill = Paint(f);
        }
        if (f.kind == FillPaint::kConical) {
            ConicalObject(o.id, path, f, Stroke(o.line));
            return;
        }
        // Open pieces of a combined path are stroked, not filled: the fill then takes the closed
        // pieces alone and the stroke follows as a path of its own.
        const QString filled = fill == "none" ? d : PathData(FilledPart(path));
        if (filled == d) {
            m_body += QString("<path id=\"obj%1\" d=\"%2\" fill=\"%3\" fill-rule=\"%4\"%5/>\n")
                          .arg(o.id)
                          .arg(d, fill, rule, Stroke(o.line));
        } else {
            m_body += QString("<path id=\"obj%1\" d=\"%2\" fill=\"%3\" fill-rule=\"%4\"/>\n")
                          .arg(o.id)
                          .arg(filled, fill, rule);
            m_body += QString("<path d=\"%1\" fill=\"none\"%2/>\n").arg(d, Stroke(o.line));
        }
        if (f.pattern > 0) {
            // The hatching is cut to the shape here rather than clipped by the viewer: not every
            // renderer takes clip paths.
            const QPainterPath hatch =
                HatchPath(f.pattern, path.boundingRect()).intersected(FilledPart(path));
            m_body += QString("<path d=\"%1\" fill=\"%2\" fill-rule=\"%3\"/>\n")
                          .arg(PathData(hatch), Colour(f.hatch),
                               hatch.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero");
        }
    }

    QString m_defs, m_body;

private:
    // SVG has no conical gradient (and the renderers we check with take no patterns or clips):
    // the shape is cut into narrow wedges round the centre, each filled with the colour of its
    // middle, and the outline follows on top.
    void ConicalObject(int id, const QPainterPath& path, const FillPaint& f, const QString& stroke) {
        const QPainterPath filled = FilledPart(path);
        const double reach = std::hypot(f.area.width(), f.area.height()) + 1;
        constexpr int kWedges = 90;
        auto at = [&](double k) {
            const double rad = (f.angle + 360.0 * k / kWedges) * M_PI / 180.0;
            return f.centre + QPointF(std::cos(rad), -std::sin(rad)) * reach; // y grows down
        };
        m_body += QString("<g id=\"obj%1\">\n").arg(id);
        for (int i = 0; i < kWedges; ++i) {
            QPainterPath wedge;
            // A little wider than its share, so that no hairline shows between neighbours.
            wedge.addPolygon(QPolygonF({f.centre, at(i - 0.1), at(i + 1.1)}));
            wedge.closeSubpath();
            const QPainterPath piece = filled.intersected(wedge);
            if (piece.isEmpty())
                continue;
            const double t = (i + 0.5) / kWedges, u = t <= 0.5 ? 2 * t : 2 * (1 - t);
            const QColor c = QColor::fromRgbF(f.start.redF() + (f.end.redF() - f.start.redF()) * u,
                                              f.start.greenF() + (f.end.greenF() - f.start.greenF()) * u,
                                              f.start.blueF() + (f.end.blueF() - f.start.blueF()) * u);
            m_body += QString("<path d=\"%1\" fill=\"%2\" fill-rule=\"%3\"/>\n")
                          .arg(PathData(piece), Colour(c),
                               piece.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero");
        }
        if (!stroke.isEmpty())
            m_body += QString("<path d=\"%1\" fill=\"none\"%2/>\n").arg(PathData(path), stroke);
        m_body += "</g>\n";
    }

    QString Paint(const FillPaint& f) {
        switch (f.kind) {
        case FillPaint::kSolid:
            return Colour(f.start);
        case FillPaint::kLinear: {
            const QString id = QString("grad%1").arg(++m_next);
            QString stops = Stop(0, f.start) + Stop(f.band ? 0.5 : 1, f.end);
            if (f.band)
                stops += Stop(1, f.start);
            m_defs += QString("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"%2\" "
                              "y1=\"%3\" x2=\"%4\" "
                              "y2=\"%5\">%6</linearGradient>\n")
                          .arg(id, Num(f.from.x()), Num(f.from.y()), Num(f.to.x()), Num(f.to.y()), stops);
            return "url(#" + id + ")";
        }
        case FillPaint::kRadial: {
            const QString id = QString("grad%1").arg(++m_next);
            m_defs +=
                QString(
                    "<radialGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" cx=\"%2\" cy=\"%3\" r=\"%4\" "
                    "fx=\"%5\" fy=\"%6\">%7</radialGradient>\n")
                    .arg(id, Num(f.centre.x()), Num(f.centre.y()), Num(f.radius), Num(f.focus.x()),
                         Num(f.focus.y()), Stop(0, f.start) + Stop(1, f.end));
            return "url(#" + id + ")";
        }
        default:
            return "none";
        }
    }

    static QString Stop(double at, const QColor& c) {
        return QString("<stop offset=\"%1\" stop-color=\"%2\"/>").arg(Num(at), Colour(c));
    }

    QString Stroke(const Line& line) {
        if (line.style == kLineNone)
            return {};
        QString s = QString(" stroke=\"%1\"").arg(Colour(line.colour.Resolve(m_palette)));
        if (line.width <= 1)
            s += " stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"";
        else
            s += " stroke-width=\"" + Num(line.width) + "\" stroke-linejoin=\"miter\"";
        static const char* kDashes[] = {"", "", "60 30", "10 30", "60 30 10 30"};
        if (line.style >= 2 && line.style <= 4)
            s += QString(" stroke-dasharray=\"%1\"").arg(kDashes[line.style]);
        return s;
    }

    const Palette& m_palette;
    int m_next = 0;
};

} // namespace

QByteArray PageSvg(const Document& document, int width, int height) {
    Writer w(document.Colours());
    for (const Object& o : document.Objects())
        w.Object(o);
    const QString page = QString("0 0 %1 %2").arg(Num(document.Pagewidth()), Num(document.PageHeight()));
    QString out =
        QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%1\" height=\"%2\" "
                "viewBox=\"%3\">\n")
            .arg(width)
            .arg(height)
            .arg(page);
    if (!w.m_defs.isEmpty())
        out += "<defs>\n" + w.m_defs + "</defs>\n";
    out += QString("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>\n")
               .arg(Num(document.Pagewidth()), Num(document.PageHeight()));
    out += w.m_body + "</svg>\n";
    return out.toUtf8();
}

} // namespace quarnel
