#include "quarnel/model/object.h"

#include <algorithm>
#include <cmath>

namespace quarnel {

QPainterPath OutlineOf(const Object& object) {
    switch (object.kind) {
    case Object::kPath:
        return object.path;
    case Object::kText:
        return TextOutline(object.text);
    case Object::kGroup: {
        QPainterPath all;
        for (const Object& child : object.children)
            all.addPath(OutlineOf(child));
        return all;
    }
    case Object::kImage: {
        QPainterPath frame;
        frame.addPolygon(object.imagePlace.map(QPolygonF(QRectF(object.image.rect()))));
        frame.closeSubpath();
        return frame;
    }
    }
    return {};
}

QRectF BoundsOf(const Object& object) {
    switch (object.kind) {
    case Object::kGroup: {
        QRectF box;
        for (const Object& child : object.children) {
            const QRectF b = BoundsOf(child);
            box = box.isNull() ? b : b.isNull() ? box : box.united(b);
        }
        return box;
    }
    case Object::kText:
        // A text is measured by its lines (ascent to descent, start to end of each), not by its
        // ink: lines of the same size stack evenly whatever their letters, and a text of spaces
        // only still takes its place.
        return TextBox(object.text);
    default:
        return OutlineOf(object).boundingRect();
    }
}

void TransformObject(Object& object, const QTransform& t) {
    switch (object.kind) {
    case Object::kPath:
        object.path = t.map(object.path);
        for (PathNode& n : object.nodes) {
            const QPointF p = n.point;
            n.point = t.map(p);
            if (!n.in.isNull())
                n.in = t.map(p + n.in) - n.point;
            if (!n.out.isNull())
                n.out = t.map(p + n.out) - n.point;
        }
        break;
    case Object::kText:
        object.text.transform = object.text.transform * t;
        break;
    case Object::kGroup:
        for (Object& child : object.children)
            TransformObject(child, t);
        break;
    case Object::kImage:
        object.imagePlace = object.imagePlace * t;
        break;
    }
}

std::vector<QPointF> Anchors(const QPainterPath& path) {
    std::vector<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.isMoveTo() && i > 0)
            break;
        if (e.type != QPainterPath::CurveToDataElement)
            out.emplace_back(e.x, e.y);
    }
    return out;
}

int NodeCount(const Object& object) {
    if (!object.nodes.empty())
        return int(object.nodes.size());
    int n = 0;
    for (int i = 0; i < object.path.elementCount(); ++i)
        if (object.path.elementAt(i).type != QPainterPath::CurveToDataElement)
            ++n;
    return n;
}

void RebuildFromNodes(Object& object, bool closed) {
    const auto& nodes = object.nodes;
    QPainterPath path;
    if (nodes.empty()) {
        object.path = path;
        return;
    }
    const int n = int(nodes.size());
    auto at = [&](int i) {
        if (closed)
            return nodes[(i % n + n) % n].point;
        return nodes[std::clamp(i, 0, n - 1)].point;
    };
    path.moveTo(nodes[0].point);
    const int segments = closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        const int j = (i + 1) % n;
        const PathNode &from = nodes[i], &to = nodes[j];
        const bool handles = !from.out.isNull() || !to.in.isNull();
        if ((from.smooth && to.smooth) || handles) {
            // Catmull-Rom tangents where no handle is given: each curve node's direction is that
            // of the line between its two neighbours.
            const QPointF p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
            const QPointF c1 = !from.out.isNull() ? p1 + from.out : from.smooth ? p1 + (p2 - p0) / 6.0 : p1;
            const QPointF c2 = !to.in.isNull() ? p2 + to.in : to.smooth ? p2 - (p3 - p1) / 6.0 : p2;
            path.cubicTo(c1, c2, p2);
        } else {
            path.lineTo(nodes[j].point);
        }
    }
    if (closed)
        path.closeSubpath();
    object.path = path;
}

QPainterPath ShapePath(double x1, double y1, double x2, double y2, int kind, double p, double q) {
    const QRectF box = QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized();
    QPainterPath path;
    switch (kind) {
    case 3:
        // From twelve o'clock clockwise, so that a text run round it from its start is centred
        // on its bottom, and on its top once it is turned half round.
        path.moveTo(box.center().x(), box.top());
        path.arcTo(box, 90, -360);
        path.closeSubpath();
        break;
    case 5: {
        // q is the corner size in hundredths of a percent of half the shorter side; p 1 bevels.
        const double r = std::clamp(q, 0.0, 10000.0) / 10000.0 * std::min(box.width(), box.height()) / 2;
        if (int(p) == 1) {
            path.addPolygon(QPolygonF({box.topLeft() + QPointF(r, 0), box.topRight() - QPointF(r, 0),
                                       box.topRight() + QPointF(0, r), box.bottomRight() - QPointF(0, r),
                                       box.bottomRight() - QPointF(r, 0), box.bottomLeft() + QPointF(r, 0),
                                       box.bottomLeft() - QPointF(0, r), box.topLeft() + QPointF(0, r)}));
            path.closeSubpath();
        } else {
            path.addRoundedRect(box, r, r);
        }
        break;
    }
    case 7: {
        // p and q are the start and end angles in hundredths of a degree, counter-clockwise from
        // three o'clock; the pie is closed through the centre.
        double sweep = std::fmod((q - p) / 100.0, 360.0);
        if (sweep <= 0)
            sweep += 360;
        if (sweep >= 360) {
            path.addEllipse(box);
            break;
        }
        path.moveTo(box.center());
        path.arcTo(box, p / 100.0, sweep);
        path.closeSubpath();
        break;
    }
    default:
        path.addRect(box);
        break;
    }
    return path;
}

QPainterPath Interpolate(const QPainterPath& a, const QPainterPath& b, double t) {
    const int count = a.elementCount();
    if (count == 0 || count != b.elementCount())
        return {};
    QPainterPath out = a;
    for (int i = 0; i < count; ++i) {
        const auto ea = a.elementAt(i), eb = b.elementAt(i);
        if (ea.type != eb.type)
            return {};
        out.setElementPositionAt(i, ea.x + (eb.x - ea.x) * t, ea.y + (eb.y - ea.y) * t);
    }
    return out;
}

} // namespace quarnel
