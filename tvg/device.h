#pragma once

#include "tvg/picture.h"

class QPainter;
class QPainterPath;
class QRectF;

/// How DrawDIB places a bitmap: the source size, the destination rectangle and the mode.
struct oDIBCONTEXT {
    enum : int { kModeCopy = 0, kModeSmoothWhole = 5 };
    vSIZE source;
    vRECT destination;
    int mode = kModeSmoothWhole;
};

/// A drawing device over a painter (the library's device context).
class vDEVICE {
public:
    explicit vDEVICE(QPainter* painter) : m_painter(painter) {}

    /// Plays the metafile so that its logical extents fill the rectangle.
    bool DrawMetafile(const vMETAFILE& metafile, const vRECT& rect);
    /// Draws the bitmap into the context's destination at offset (x, y). Mode 5 scales the whole
    /// bitmap smoothly (area averaging when reducing); mode 0 copies pixels (nearest neighbour).
    bool DrawDIB(const oDIB& dib, const oDIBCONTEXT& context, int x, int y);

private:
    QPainter* m_painter;
};

namespace tvg {
/// The whole bitmap scaled smoothly to width x height, as RGB32.
QImage ScaleSmooth(const oDIB& dib, int width, int height);
/// The path cut to the rectangle, curves flattened: for a fill, the same area inside it; for a
/// stroke, the same lines, broken into open pieces where they leave it.
QPainterPath BoundedPath(const QPainterPath& path, const QRectF& bounds, bool forStroke);
} // namespace tvg
