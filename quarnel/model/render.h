#pragma once

#include "quarnel/model/attributes.h"
#include "quarnel/model/object.h"

#include <QPainterPath>
#include <QRectF>

#include <vector>

class QPainter;

namespace quarnel {

class Document;

/// A fill worked out for one object: colours from the palette, gradient geometry from its box.
struct FillPaint {
    enum Kind { kNone, kSolid, kLinear, kRadial, kConical } kind = kNone;
    QColor start, end;
    bool band = false;     // linear: start, end, start
    QPointF from, to;      // linear: where the start and end colours lie
    QPointF centre, focus; // radial; conical: its centre
    double radius = 0;
    double angle = 0; // conical: where the start colour lies, degrees counter-clockwise from the right
    QRectF area;      // conical: the box it covers
    int pattern = 0;  // hatching in `hatch` over the fill
    QColor hatch;
};

FillPaint ResolveFill(const Fill& fill, const QRectF& box, const Palette& palette);
/// The hatching of a pattern over a box, as filled shapes in page units.
QPainterPath HatchPath(int pattern, const QRectF& box);
/// The outline an object paints, with the fill rule it paints with.
QPainterPath PaintedOutline(const Object& leaf);
/// The part of an outline that a fill covers: its closed subpaths. An open piece of a combined
/// path is only stroked, as it would be on its own.
QPainterPath FilledPart(const QPainterPath& path);

/// Paints the objects in page units (the painter's transform maps the page to the device).
/// Without colours every outline is drawn as a thin black line.
void PaintObjects(QPainter& painter, const std::vector<Object>& objects, const Palette& palette,
                  bool colours = true);

/// Writes the page as a PNG or an SVG file, chosen by the name's extension. A width or height of
/// 0 follows the page's proportions (both 0: 96 pixels to the inch).
bool ExportPage(const Document& document, const QString& path, int width, int height, QString* error);
/// A path as SVG path data (M, L and C, page units to two decimals).
QString PathData(const QPainterPath& path);
QByteArray PageSvg(const Document& document, int width, int height);

} // namespace quarnel
