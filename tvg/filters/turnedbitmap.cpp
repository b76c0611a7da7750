#include "tvg/filters/turnedbitmap.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace tvg {

std::optional<TurnedBitmap> ResampleTurned(const oDIB& image, const QRect& part, QPointF a, QPointF b,
                                           QPointF c, double& budget) {
    // Sampled a 32-bit pixel at a time.
    oDIB converted;
    const oDIB* source = &image;
    if (image.BitCount() != 32) {
        if (!converted.FromImage(image.ToImage()) || converted.BitCount() != 32)
            return std::nullopt;
        source = &converted;
    }
    if (part.isEmpty() || !QRect(0, 0, source->Width(), source->Height()).contains(part))
        return std::nullopt;
    const QPointF d = b + c - a;
    const QRectF box = QPolygonF({a, b, d, c}).boundingRect();
    // Page units per pixel of the part, along its rows and its columns.
    const QPointF across = (b - a) / part.width(), down = (c - a) / part.height();
    const double det = across.x() * down.y() - across.y() * down.x();
    const double lengths = std::hypot(across.x(), across.y()) * std::hypot(down.x(), down.y());
    if (!(std::abs(det) > 1e-9 * lengths))
        return std::nullopt; // all on one line
    // Samples no coarser than a page unit nor than half the part's pixels, within a budget that
    // keeps a photograph's detail and gives a few pixels room for sharp edges; a file of many
    // such images shares a larger one.
    const double allowed =
        std::min(std::clamp(4.0 * part.width() * part.height(), double(1 << 18), double(1 << 22)),
                 std::max(budget, double(1 << 12)));
    double step = std::min({1.0, std::hypot(across.x(), across.y()) / 2, std::hypot(down.x(), down.y()) / 2});
    step = std::max(step, std::sqrt(box.width() * box.height() / allowed));
    const int w = int(std::clamp(std::ceil(box.width() / step), 1.0, 65536.0)),
              h = int(std::clamp(std::ceil(box.height() / step), 1.0, 65536.0));
    budget -= double(w) * h;
    auto dib = std::make_shared<oDIB>();
    if (!dib->Create(w, h, 32, false))
        return std::nullopt;
    const double sx = box.width() / w, sy = box.height() / h;
    // Half a sample of slack at the edges, where the clip cuts through.
    const double slackU = 0.5 * std::max(sx, sy) / std::hypot(across.x(), across.y()),
                 slackV = 0.5 * std::max(sx, sy) / std::hypot(down.x(), down.y());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dib->ScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The sample's centre back in the part's pixels.
            const QPointF p = QPointF(box.left() + (x + 0.5) * sx, box.top() + (y + 0.5) * sy) - a;
            const double u = (p.x() * down.y() - p.y() * down.x()) / det,
                         v = (across.x() * p.y() - across.y() * p.x()) / det;
            if (u < -slackU || v < -slackV || u > part.width() + slackU || v > part.height() + slackV) {
                row[x] = 0xFFFFFFFF;
                continue;
            }
            const int px = int(std::clamp(std::floor(u), 0.0, part.width() - 1.0)),
                      py = int(std::clamp(std::floor(v), 0.0, part.height() - 1.0));
            row[x] = reinterpret_cast<const uint32_t*>(source->ScanLine(part.top() + py))[part.left() + px];
        }
    }
    return TurnedBitmap{std::move(dib), box};
}

} // namespace tvg
