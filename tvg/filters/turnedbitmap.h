#pragma once

#include "tvg/picture.h"

#include <QPointF>
#include <QRect>
#include <QRectF>

#include <cmath>

#include <memory>
#include <optional>

namespace tvg {

/// True when a bitmap whose top-left, top-right and bottom-left corners go to a, b and c is
/// turned or sheared by more than half a unit of the page: the page's bitmaps stand upright,
/// so such a one is resampled.
inline bool IsTurned(QPointF a, QPointF b, QPointF c) {
    return std::abs(b.y() - a.y()) >= 0.5 || std::abs(c.x() - a.x()) >= 0.5;
}

/// A part of a bitmap resampled into an upright bitmap over the box of the parallelogram a, b,
/// b + c - a it fills; outside the parallelogram the pixels are white, as a writer that drops
/// clipping leaves them on the page (the caller clips to the parallelogram).
struct TurnedBitmap {
    std::shared_ptr<oDIB> dib;
    QRectF box;
};

/// Samples no coarser than a page unit nor than half the part's pixels, within a budget that keeps
/// a photograph's detail; budget is what the file may still spend, lowered by what this one
/// takes. Any depth; nothing when the corners lie on one line, the part is not inside the image
/// or memory fails.
std::optional<TurnedBitmap> ResampleTurned(const oDIB& image, const QRect& part, QPointF a, QPointF b,
                                           QPointF c, double& budget);

} // namespace tvg
