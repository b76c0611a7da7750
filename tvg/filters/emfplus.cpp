#include "tvg/filters/emfplus.h"

#include "tvg/filters/artextents.h"
#include "tvg/filters/turnedbitmap.h"

#include "platform/bytes.h"
#include "tvg/device.h"
#include "tvg/filter.h"
#include "tvg/filterlist.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tvg {

namespace {

using platform::Reader;

using Op = vMETAFILE::Op;

enum : uint16_t {
    kHeader = 0x4001,
    kEndOfFile = 0x4002,
    kGetDC = 0x4004,
    kObject = 0x4008,
    kClear = 0x4009,
    kFillRects = 0x400A,
    kDrawRects = 0x400B,
    kFillPolygon = 0x400C,
    kDrawLines = 0x400D,
    kFillEllipse = 0x400E,
    kDrawEllipse = 0x400F,
    kFillPie = 0x4010,
    kDrawPie = 0x4011,
    kDrawArc = 0x4012,
    kFillPath = 0x4014,
    kDrawPath = 0x4015,
    kFillClosedCurve = 0x4016,
    kDrawClosedCurve = 0x4017,
    kDrawCurve = 0x4018,
    kDrawBeziers = 0x4019,
    kDrawImage = 0x401A,
    kDrawImagePoints = 0x401B,
    kDrawString = 0x401C,
    kSave = 0x4025,
    kRestore = 0x4026,
    kBeginContainerNoParams = 0x4028,
    kEndContainer = 0x4029,
    kSetWorldTransform = 0x402A,
    kResetWorldTransform = 0x402B,
    kMultiplyWorldTransform = 0x402C,
    kTranslateWorldTransform = 0x402D,
    kScaleWorldTransform = 0x402E,
    kRotateWorldTransform = 0x402F,
    kSetPageTransform = 0x4030,
    kResetClip = 0x4031,
    kSetClipRect = 0x4032,
    kSetClipPath = 0x4033,
};

// Flag bits of the drawing records.
constexpr uint16_t kColourGiven = 0x8000; // the brush field is an ARGB colour, not an object
constexpr uint16_t kCompressed = 0x4000;  // points and rectangles as 16-bit integers
constexpr uint16_t kRelative = 0x0800;    // points as run-length deltas
constexpr uint16_t kAppend = 0x2000;      // transforms multiply after the current one
constexpr uint16_t kClosedLines = 0x2000;

constexpr size_t kMaxPoints = size_t(1) << 22;

float F32(Reader& r) {
    const uint32_t bits = r.U32();
    float v;
    std::memcpy(&v, &bits, 4);
    return std::isfinite(v) && std::abs(v) < 1e9f ? v : 0.0f;
}

uint32_t FromArgb(uint32_t argb) {
    const unsigned a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return OnWhite(r, a) | uint32_t(OnWhite(g, a)) << 8 | uint32_t(OnWhite(b, a)) << 16;
}

QRectF ReadRect(Reader& r, bool compressed) {
    if (compressed) {
        const int16_t x = r.I16(), y = r.I16(), w = r.I16(), h = r.I16();
        return QRectF(x, y, w, h);
    }
    const float x = F32(r), y = F32(r), w = F32(r), h = F32(r);
    return QRectF(x, y, w, h);
}

std::vector<QPointF> ReadPoints(Reader& r, uint32_t count, uint16_t flags) {
    std::vector<QPointF> points;
    if (count > kMaxPoints || count > r.Remaining()) {
        r.Fail();
        return points;
    }
    points.reserve(count);
    QPointF last;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        if (flags & kRelative) {
            // Each delta is one byte (0x00-0x7F, sign-extended from 7 bits) or two (0x80 set).
            auto delta = [&]() -> int {
                const uint8_t b = r.U8();
                if (b & 0x80) {
                    const int v = ((b & 0x7F) << 8) | r.U8();
                    return v & 0x4000 ? v - 0x8000 : v;
                }
                return b & 0x40 ? int(b) - 0x80 : int(b);
            };
            const int dx = delta(), dy = delta();
            last += QPointF(dx, dy);
        } else if (flags & kCompressed) {
            const int16_t x = r.I16(), y = r.I16();
            last = QPointF(x, y);
        } else {
            const float x = F32(r), y = F32(r);
            last = QPointF(x, y);
        }
        points.push_back(last);
    }
    return points;
}

// An image's pixels, alpha laid on white: the metafile's bitmaps are opaque.
uint32_t OnWhiteArgb(uint32_t argb) {
    const uint32_t c = FromArgb(argb); // red in the low byte
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Pixel data of the bitmap image formats, rows from the top, each stride bytes.
std::shared_ptr<oDIB> ReadPixels(Reader& r, int32_t width, int32_t height, int32_t stride, uint32_t format) {
    const int bits = int(format >> 8 & 0xFF);
    const bool indexed = format & 0x00010000;
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > oDIB::kMaxPixels)
        return nullptr;
    if (stride <= 0 || uint64_t(stride) * 8 < uint64_t(width) * uint64_t(bits))
        return nullptr;
    std::vector<uint32_t> palette;
    if (indexed) {
        r.Skip(4);
        const uint32_t count = r.U32();
        if (!r.Ok() || count > 256)
            return nullptr;
        for (uint32_t i = 0; i < count; ++i)
            palette.push_back(r.U32());
    }
    if (uint64_t(stride) * uint64_t(height) > r.Remaining())
        return nullptr;
    auto dib = std::make_shared<oDIB>();
    if (!dib->Create(width, height, 32, false))
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const auto row = r.Bytes(size_t(stride));
        auto* out = reinterpret_cast<uint32_t*>(dib->ScanLine(y));
        for (int x = 0; x < width; ++x) {
            uint32_t argb;
            if (indexed && (bits == 1 || bits == 4 || bits == 8)) {
                const size_t bit = size_t(x) * size_t(bits);
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                argb = index < palette.size() ? palette[index] : 0xFF000000u;
            } else if (bits == 16) {
                const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
                if (format == 0x00101004) { // grey
                    argb = 0xFF000000u | (v >> 8) * 0x010101u;
                } else if (format == 0x00021006) { // 5-6-5
                    argb = 0xFF000000u | ((v >> 11) * 255 / 31) << 16 | ((v >> 5 & 63) * 255 / 63) << 8 |
                           (v & 31) * 255 / 31;
                } else { // 5-5-5, with or without a one-bit alpha
                    const bool opaque = format != 0x00061007 || (v & 0x8000);
                    argb = (opaque ? 0xFF000000u : 0) | ((v >> 10 & 31) * 255 / 31) << 16 |
                           ((v >> 5 & 31) * 255 / 31) << 8 | (v & 31) * 255 / 31;
                }
            } else if (bits == 24) {
                argb = 0xFF000000u | uint32_t(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
            } else if (bits == 32) {
                const uint8_t* p = &row[4 * size_t(x)];
                const uint32_t a = format == 0x00022009 ? 255 : p[3];
                uint32_t rr = p[2], gg = p[1], bb = p[0];
                if (format == 0x000E200B && a > 0 && a < 255) // premultiplied
                    rr = std::min(255u, rr * 255 / a), gg = std::min(255u, gg * 255 / a),
                    bb = std::min(255u, bb * 255 / a);
                argb = a << 24 | rr << 16 | gg << 8 | bb;
            } else {
                return nullptr; // 48 and 64 bits a pixel
            }
            out[x] = OnWhiteArgb(argb);
        }
    }
    return dib;
}

// Images hold metafiles that may hold images in turn; two levels are plenty.
thread_local int t_imageDepth = 0;

// A whole picture file inside the image: a bitmap format, or a metafile rendered to a bitmap.
std::shared_ptr<oDIB> ReadEmbedded(std::span<const uint8_t> bytes) {
    if (t_imageDepth >= 2)
        return nullptr;
    struct Depth {
        Depth() { ++t_imageDepth; }
        ~Depth() { --t_imageDepth; }
    } depth;
    const int index = oFILTERLIST::Recognise(bytes);
    if (index < 0)
        return nullptr;
    // A filter of its own: the shared one may be the very filter reading the outer metafile.
    const auto filter = oFILTERLIST::CreateFilter(index);
    auto dib = std::make_shared<oDIB>();
    vMEMSTREAM stream(bytes);
    if (filter->Type() == oFILTER_BITMAP) {
        if (static_cast<oBMFILTER*>(filter.get())->Convert(stream, *dib) != oFILTER_OK)
            return nullptr;
    } else if (filter->Type() == oFILTER_LINEART) {
        vMETAFILE nested;
        vARCHIVE archive(stream);
        if (static_cast<oLAFILTER*>(filter.get())->Convert(archive, &nested) != oFILTER_OK)
            return nullptr;
        // At 96 dots an inch, at most 1024 pixels on the longer side.
        int32_t w = 0, h = 0;
        nested.GetPhysicalExtents(w, h);
        if (w <= 0 || h <= 0)
            return nullptr;
        const double scale = std::min(96.0 / 2540, 1024.0 / std::max(w, h));
        const int pw = std::max(1, int(std::lround(w * scale))),
                  ph = std::max(1, int(std::lround(h * scale)));
        if (!dib->Create(pw, ph, 32, false))
            return nullptr;
        QImage image(dib->Bits().data(), pw, ph, qsizetype(dib->Stride()), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        vDEVICE(&painter).DrawMetafile(nested, vRECT{0, 0, pw, ph});
    } else {
        return nullptr;
    }
    if (dib->BitCount() != 32) {
        // The renderer's bitmaps come in any depth; 32 bits keeps cropping and flipping simple.
        oDIB deep;
        if (!deep.FromImage(dib->ToImage().convertToFormat(QImage::Format_RGB32)))
            return nullptr;
        *dib = std::move(deep);
    }
    return dib;
}

std::shared_ptr<oDIB> ReadImageObject(Reader& r) {
    r.Skip(4); // version
    const uint32_t type = r.U32();
    if (type == 1) {
        const int32_t width = r.I32(), height = r.I32(), stride = r.I32();
        const uint32_t format = r.U32(), storage = r.U32();
        if (!r.Ok())
            return nullptr;
        if (storage == 1)
            return ReadEmbedded(r.Bytes(r.Remaining()));
        return storage == 0 ? ReadPixels(r, width, height, stride, format) : nullptr;
    }
    if (type == 2) {
        r.Skip(4); // the metafile's kind: its bytes say it again
        const uint32_t size = r.U32();
        if (!r.Ok() || size > r.Remaining())
            return nullptr;
        return ReadEmbedded(r.Bytes(size));
    }
    return nullptr;
}

QPainterPath PolylinePath(const std::vector<QPointF>& points, bool closed) {
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points[0]);
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (closed)
        path.closeSubpath();
    return path;
}

} // namespace

void EmfPlusReader::Play(std::span<const uint8_t> records) {
    Reader r(records);
    while (r.Remaining() >= 12) {
        const size_t at = r.Position();
        const uint16_t type = r.U16(), flags = r.U16();
        const uint32_t size = r.U32(), dataSize = r.U32();
        if (size < 12 || size > r.Size() - at || dataSize > size - 12)
            return;
        r.Seek(at + size);
        Record(type, flags, records.subspan(at + 12, dataSize));
    }
}

double EmfPlusReader::UnitToPixels(int unit) const {
    switch (unit) {
    case 3:
        return m_dpi.height() / 72.0; // point
    case 4:
        return m_dpi.height(); // inch
    case 5:
        return m_dpi.height() / 300.0; // document
    case 6:
        return m_dpi.height() / 25.4; // millimetre
    default:
        return 1.0; // world, display, pixel
    }
}

QTransform EmfPlusReader::ToOut() const {
    const double page = UnitToPixels(m_pageUnit) * m_pageScale;
    return m_world * QTransform::fromScale(page * m_pixel.width(), page * m_pixel.height());
}

EmfPlusReader::Brush EmfPlusReader::BrushOf(uint16_t flags, uint32_t id) const {
    if (flags & kColourGiven)
        return {(id >> 24) == 0, FromArgb(id)};
    if (id < m_objects.size() && m_objects[id].kind == 1)
        return m_objects[id].brush;
    return {true, 0};
}

void EmfPlusReader::Fill(const QPainterPath& path, const Brush& brush) {
    if (brush.none || path.isEmpty())
        return;
    m_drawing = true;
    vMETAFILE::Record rec{Op::PolyPolygon};
    for (const QPolygonF& poly : path.toSubpathPolygons(ToOut())) {
        for (const QPointF& q : poly) {
            rec.points.emplace_back(RoundClamped(q.x()), RoundClamped(q.y()));
            m_box.Extend(rec.points.back().x(), rec.points.back().y());
        }
        rec.counts.push_back(int32_t(poly.size()));
    }
    m_out.Add(Op::Pen, vMETAFILE::kPenNull);
    m_out.Add(vMETAFILE::Record{Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, brush.colour});
    m_out.Add(Op::PolyFillMode,
              path.fillRule() == Qt::WindingFill ? vMETAFILE::kFillWinding : vMETAFILE::kFillAlternate);
    m_out.Add(std::move(rec));
}

void EmfPlusReader::Stroke(const QPainterPath& path, const Pen& pen) {
    if (pen.brush.none || path.isEmpty())
        return;
    m_drawing = true;
    const QTransform t = ToOut();
    const double width = pen.width * std::sqrt(std::abs(t.determinant()));
    m_out.Add(
        vMETAFILE::Record{Op::Pen, pen.style, std::max(1, RoundClamped(width)), 0, 0, pen.brush.colour});
    m_out.Add(Op::Brush, vMETAFILE::kBrushNull);
    // Each figure as a line of its own; closed ones end where they began.
    for (const QPolygonF& poly : path.toSubpathPolygons(t)) {
        vMETAFILE::Record rec{Op::Polyline};
        for (const QPointF& q : poly) {
            rec.points.emplace_back(RoundClamped(q.x()), RoundClamped(q.y()));
            m_box.Extend(rec.points.back().x(), rec.points.back().y());
        }
        m_out.Add(std::move(rec));
    }
}

void EmfPlusReader::ReadObject(uint16_t flags, std::span<const uint8_t> data) {
    const uint32_t id = flags & 0xFF;
    const int kind = (flags >> 8) & 0x7F;
    if (id >= m_objects.size())
        return;
    // A definition too long for one record comes in parts, each but the last marked as
    // continued and starting with the whole size.
    std::vector<uint8_t> joined;
    if (flags & 0x8000) {
        Reader head(data);
        const uint32_t total = head.U32();
        if (!head.Ok() || total > (uint32_t(1) << 28)) {
            m_pending.reset();
            return;
        }
        if (!m_pending || m_pending->id != id || m_pending->kind != kind)
            m_pending = Pending{id, kind, total, {}};
        const auto part = data.subspan(4);
        if (m_pending->bytes.size() + part.size() > m_pending->total) {
            m_pending.reset();
            return;
        }
        m_pending->bytes.insert(m_pending->bytes.end(), part.begin(), part.end());
        return;
    }
    if (m_pending && m_pending->id == id && m_pending->kind == kind &&
        m_pending->bytes.size() + data.size() <= m_pending->total) {
        joined = std::move(m_pending->bytes);
        joined.insert(joined.end(), data.begin(), data.end());
        data = joined;
    }
    m_pending.reset();
    Reader r(data);
    Object o;
    o.kind = kind;
    auto readBrush = [&](Reader& b) {
        Brush brush;
        b.Skip(4);
        const uint32_t type = b.U32();
        if (type == 0) {
            brush.colour = FromArgb(b.U32());
        } else if (type == 1) {
            b.Skip(4);
            const uint32_t fore = b.U32(), back = b.U32();
            // A hatch as the mean of its two colours.
            const uint32_t f = FromArgb(fore), k = FromArgb(back);
            brush.colour = (((f & 0xFEFEFE) >> 1) + ((k & 0xFEFEFE) >> 1));
        } else if (type == 4) {
            b.Skip(8 + 16);
            const uint32_t c1 = FromArgb(b.U32()), c2 = FromArgb(b.U32());
            brush.colour = (((c1 & 0xFEFEFE) >> 1) + ((c2 & 0xFEFEFE) >> 1));
        } else {
            brush.colour = 0x808080;
        }
        return brush;
    };
    switch (kind) {
    case 1:
        o.brush = readBrush(r);
        break;
    case 2: {
        r.Skip(8);
        const uint32_t penFlags = r.U32();
        const uint32_t unit = r.U32();
        o.pen.width =
            F32(r) * UnitToPixels(int(unit)) / std::max(1e-6, UnitToPixels(m_pageUnit) * m_pageScale);
        if (penFlags & 0x01)
            r.Skip(24);
        for (uint32_t bit : {0x02u, 0x04u, 0x08u, 0x10u})
            if (penFlags & bit)
                r.Skip(4);
        if (penFlags & 0x20) {
            const int32_t style = r.I32();
            o.pen.style = std::clamp(style, 0, 4);
        }
        for (uint32_t bit : {0x40u, 0x80u})
            if (penFlags & bit)
                r.Skip(4);
        if (penFlags & 0x100) {
            const uint32_t n = r.U32();
            r.Skip(size_t(std::min<uint32_t>(n, 1u << 20)) * 4);
            if (!(penFlags & 0x20))
                o.pen.style = vMETAFILE::kPenDash;
        }
        if (penFlags & 0x200)
            r.Skip(4);
        if (penFlags & 0x400) {
            const uint32_t n = r.U32();
            r.Skip(size_t(std::min<uint32_t>(n, 1u << 20)) * 4);
        }
        for (uint32_t bit : {0x800u, 0x1000u})
            if (penFlags & bit)
                r.Skip(r.U32());
        o.pen.brush = readBrush(r);
        break;
    }
    case 3: {
        r.Skip(4);
        const uint32_t count = r.U32();
        const uint32_t pathFlags = r.U32();
        const auto points = ReadPoints(r, count, uint16_t(pathFlags));
        std::vector<uint8_t> types;
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            if (pathFlags & 0x1000) {
                // Run-length types: a run byte (0x40 bezier bit, 0x3F count) and then the type.
                const uint8_t run = r.U8(), type = r.U8();
                for (int k = 0; k < (run & 0x3F) && types.size() < count; ++k)
                    types.push_back(type);
                i += (run & 0x3F) ? (run & 0x3F) - 1 : 0;
            } else {
                types.push_back(r.U8());
            }
        }
        if (!r.Ok() || types.size() < points.size())
            return;
        for (size_t i = 0; i < points.size(); ++i) {
            const int t = types[i] & 7;
            if (t == 0 || o.path.elementCount() == 0) {
                o.path.moveTo(points[i]);
            } else if (t == 3 && i + 2 < points.size()) {
                o.path.cubicTo(points[i], points[i + 1], points[i + 2]);
                i += 2;
            } else {
                o.path.lineTo(points[i]);
            }
            if (types[i] & 0x80)
                o.path.closeSubpath();
        }
        o.path.setFillRule(Qt::OddEvenFill);
        break;
    }
    case 5:
        o.image = ReadImageObject(r);
        if (!o.image)
            return;
        break;
    case 6: {
        r.Skip(4);
        o.font.size = F32(r);
        o.font.unit = int(r.U32());
        o.font.style = r.I32();
        r.Skip(4);
        const uint32_t length = std::min<uint32_t>(r.U32(), 256);
        QString family;
        for (uint32_t i = 0; i < length && r.Ok(); ++i)
            family.append(QChar(char16_t(r.U16())));
        o.font.family = family.toStdString();
        break;
    }
    default:
        return;
    }
    if (r.Ok())
        m_objects[id] = std::move(o);
}

void EmfPlusReader::DrawImage(uint32_t id, QRectF source, const QPointF corners[3]) {
    if (id >= m_objects.size() || m_objects[id].kind != 5 || !m_objects[id].image)
        return;
    const oDIB& image = *m_objects[id].image;
    // The part of the image asked for, in whole pixels.
    const QRect part =
        source.normalized().toAlignedRect().intersected(QRect(0, 0, image.Width(), image.Height()));
    if (part.isEmpty())
        return;
    // The destination's corners on the page: where the part's top-left, top-right and
    // bottom-left corners go.
    const QTransform t = ToOut();
    const QPointF a = t.map(corners[0]), b = t.map(corners[1]), c = t.map(corners[2]);
    const QPointF d = b + c - a;
    const double left = std::min({a.x(), b.x(), c.x(), d.x()}),
                 right = std::max({a.x(), b.x(), c.x(), d.x()});
    const double top = std::min({a.y(), b.y(), c.y(), d.y()}),
                 bottom = std::max({a.y(), b.y(), c.y(), d.y()});
    if (right - left < 1 || bottom - top < 1)
        return;
    // Turned or sheared by more than the page's coordinates show: drawn through the whole map.
    if (tvg::IsTurned(a, b, c)) {
        DrawImageTurned(image, part, a, b, c);
        return;
    }
    // Upright, perhaps mirrored: its pixels copied, mirrored as the corners say.
    const bool mirrorX = b.x() < a.x(), mirrorY = c.y() < a.y();
    auto dib = std::make_shared<oDIB>();
    if (!dib->Create(part.width(), part.height(), 32, false))
        return;
    for (int y = 0; y < part.height(); ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(image.ScanLine(part.top() + y)) + part.left();
        auto* to = reinterpret_cast<uint32_t*>(dib->ScanLine(mirrorY ? part.height() - 1 - y : y));
        for (int x = 0; x < part.width(); ++x)
            to[mirrorX ? part.width() - 1 - x : x] = from[x];
    }
    AddBitmap(std::move(dib), QRectF(QPointF(left, top), QPointF(right, bottom)));
}

void EmfPlusReader::AddBitmap(std::shared_ptr<oDIB> dib, const QRectF& box) {
    m_drawing = true;
    const vRECT r{RoundClamped(box.left()), RoundClamped(box.top()), RoundClamped(box.right()),
                  RoundClamped(box.bottom())};
    m_box.Extend(r.left, r.top);
    m_box.Extend(r.right, r.bottom);
    vMETAFILE::Record rec{Op::Bitmap, r.left, r.top, r.right, r.bottom};
    rec.dib = std::move(dib);
    rec.rop = 0x00CC0020; // SRCCOPY
    m_out.Add(std::move(rec));
}

// The page's bitmaps stand upright: a turned or sheared image goes out resampled, clipped to the
// parallelogram it fills.
void EmfPlusReader::DrawImageTurned(const oDIB& image, const QRect& part, QPointF a, QPointF b, QPointF c) {
    auto turned = tvg::ResampleTurned(image, part, a, b, c, m_turnedSamplesLeft);
    if (!turned)
        return;
    m_out.Add(Op::SaveDC);
    vMETAFILE::Record clip{Op::Clip, vMETAFILE::kClipIntersect};
    for (const QPointF& q : {a, b, b + c - a, c})
        clip.points.emplace_back(RoundClamped(q.x()), RoundClamped(q.y()));
    clip.counts = {4};
    m_out.Add(std::move(clip));
    AddBitmap(std::move(turned->dib), turned->box);
    m_out.Add(Op::RestoreDC, -1);
}

void EmfPlusReader::Record(uint16_t type, uint16_t flags, std::span<const uint8_t> data) {
    Reader r(data);
    const bool compressed = flags & kCompressed;
    auto pen = [&]() -> const Pen* {
        const uint32_t id = flags & 0xFF;
        return id < m_objects.size() && m_objects[id].kind == 2 ? &m_objects[id].pen : nullptr;
    };
    if (type != kGetDC && type != kHeader && type != kObject && type != kEndOfFile)
        m_gdi = false;
    switch (type) {
    case kHeader: {
        r.Skip(8);
        const uint32_t dx = r.U32(), dy = r.U32();
        if (r.Ok() && dx > 0 && dy > 0 && dx < 100000 && dy < 100000)
            m_dpi = QSizeF(dx, dy);
        break;
    }
    case kGetDC:
        m_gdi = true;
        break;
    case kObject:
        ReadObject(flags, data);
        break;
    case kClear: {
        // The whole drawing surface in the colour; the frame is far inside this.
        QPainterPath all;
        all.addRect(QRectF(-1e5, -1e5, 2e5, 2e5));
        const QTransform keep = m_world;
        m_world = QTransform();
        m_out.Add(Op::SaveDC);
        Fill(all, {false, FromArgb(r.U32())});
        m_out.Add(Op::RestoreDC, -1);
        m_world = keep;
        break;
    }
    case kFillRects:
    case kDrawRects: {
        const uint32_t brushId = type == kFillRects ? r.U32() : 0;
        const uint32_t count = r.U32();
        QPainterPath path;
        for (uint32_t i = 0; i < count && r.Ok() && i < kMaxPoints; ++i)
            path.addRect(ReadRect(r, compressed));
        if (!r.Ok())
            break;
        if (type == kFillRects)
            Fill(path, BrushOf(flags, brushId));
        else if (const Pen* p = pen())
            Stroke(path, *p);
        break;
    }
    case kFillPolygon:
    case kDrawLines:
    case kDrawBeziers:
    case kFillClosedCurve:
    case kDrawClosedCurve:
    case kDrawCurve: {
        const uint32_t brushId = type == kFillPolygon || type == kFillClosedCurve ? r.U32() : 0;
        if (type == kDrawCurve)
            r.Skip(12); // tension, offset, segments
        else if (type == kFillClosedCurve || type == kDrawClosedCurve)
            r.Skip(4); // tension
        const uint32_t count = r.U32();
        const auto points = ReadPoints(r, count, flags);
        if (!r.Ok() || points.empty())
            break;
        QPainterPath path;
        if (type == kDrawBeziers) {
            path.moveTo(points[0]);
            for (size_t i = 1; i + 2 < points.size(); i += 3)
                path.cubicTo(points[i], points[i + 1], points[i + 2]);
        } else {
            // Cardinal splines drawn through their points as straight segments.
            path = PolylinePath(
                points, type != kDrawLines && type != kDrawCurve ? true : (flags & kClosedLines) != 0);
        }
        if (type == kFillPolygon || type == kFillClosedCurve)
            Fill(path, BrushOf(flags, brushId));
        else if (const Pen* p = pen())
            Stroke(path, *p);
        break;
    }
    case kFillEllipse:
    case kDrawEllipse:
    case kFillPie:
    case kDrawPie:
    case kDrawArc: {
        const bool fill = type == kFillEllipse || type == kFillPie;
        const uint32_t brushId = fill ? r.U32() : 0;
        float start = 0, sweep = 360;
        if (type != kFillEllipse && type != kDrawEllipse)
            start = F32(r), sweep = F32(r);
        const QRectF box = ReadRect(r, compressed);
        if (!r.Ok())
            break;
        QPainterPath path;
        // Angles run clockwise from the x axis on the y-down page.
        if (type == kFillEllipse || type == kDrawEllipse) {
            path.addEllipse(box);
        } else {
            if (type != kDrawArc)
                path.moveTo(box.center());
            else
                path.arcMoveTo(box, -start);
            path.arcTo(box, -start, -std::clamp(sweep, -360.f, 360.f));
            if (type != kDrawArc)
                path.closeSubpath();
        }
        if (fill)
            Fill(path, BrushOf(flags, brushId));
        else if (const Pen* p = pen())
            Stroke(path, *p);
        break;
    }
    case kFillPath:
    case kDrawPath: {
        const uint32_t id = flags & 0xFF, other = r.U32();
        if (!r.Ok() || id >= m_objects.size() || m_objects[id].kind != 3)
            break;
        if (type == kFillPath)
            Fill(m_objects[id].path, BrushOf(flags, other));
        else if (other < m_objects.size() && m_objects[other].kind == 2)
            Stroke(m_objects[id].path, m_objects[other].pen);
        break;
    }
    case kDrawImage:
    case kDrawImagePoints: {
        r.Skip(4); // image attributes
        const int32_t unit = r.I32();
        const QRectF source = ReadRect(r, false);
        QPointF corners[3];
        if (type == kDrawImage) {
            const QRectF box = ReadRect(r, compressed);
            corners[0] = box.topLeft(), corners[1] = box.topRight(), corners[2] = box.bottomLeft();
        } else {
            const auto points = ReadPoints(r, std::min(r.U32(), 3u), flags);
            if (points.size() != 3)
                break;
            std::copy(points.begin(), points.end(), corners);
        }
        if (r.Ok() && unit == 2) // source rectangles in pixels, as every writer gives them
            DrawImage(flags & 0xFF, source, corners);
        break;
    }
    case kDrawString: {
        const uint32_t fontId = flags & 0xFF;
        const uint32_t brushId = r.U32();
        r.Skip(4);
        const uint32_t length = r.U32();
        const QRectF layout = ReadRect(r, false);
        QString text;
        for (uint32_t i = 0; i < length && r.Ok() && i < 65536; ++i)
            text.append(QChar(char16_t(r.U16())));
        if (!r.Ok() || fontId >= m_objects.size() || m_objects[fontId].kind != 6 || text.isEmpty())
            break;
        const Font& f = m_objects[fontId].font;
        const Brush brush = BrushOf(flags, brushId);
        if (brush.none)
            break;
        m_drawing = true;
        const QTransform t = ToOut();
        const double em =
            f.size * UnitToPixels(f.unit) / std::max(1e-6, UnitToPixels(m_pageUnit) * m_pageScale);
        vMETAFILE::Record font{Op::Font,
                               -std::max(1, RoundClamped(em * std::sqrt(std::abs(t.determinant())))),
                               (f.style & 1) ? 700 : 400,
                               ((f.style & 2) ? 1 : 0) | ((f.style & 4) ? 2 : 0) | ((f.style & 8) ? 4 : 0)};
        font.text = f.family;
        m_out.Add(std::move(font));
        m_out.Add(vMETAFILE::Record{Op::TextColor, 0, 0, 0, 0, brush.colour});
        m_out.Add(Op::BkMode, vMETAFILE::kBkTransparent);
        m_out.Add(Op::TextAlign, 0); // the layout box's top left
        const QPointF at = t.map(layout.topLeft());
        vMETAFILE::Record rec{Op::Text, RoundClamped(at.x()), RoundClamped(at.y())};
        rec.text = text.toStdString();
        m_box.Extend(rec.a, rec.b);
        m_out.Add(std::move(rec));
        break;
    }
    case kSave:
    case kBeginContainerNoParams:
        if (m_saved.size() < 1024) {
            m_saved.push_back({r.U32(), m_world, m_pageUnit, m_pageScale});
            m_out.Add(Op::SaveDC);
        }
        break;
    case kRestore:
    case kEndContainer: {
        const uint32_t id = r.U32();
        auto it = std::find_if(m_saved.rbegin(), m_saved.rend(), [&](const Saved& s) { return s.id == id; });
        if (it == m_saved.rend())
            break;
        const size_t keep = size_t(m_saved.rend() - it) - 1;
        m_world = it->world, m_pageUnit = it->unit, m_pageScale = it->scale;
        while (m_saved.size() > keep) {
            m_saved.pop_back();
            m_out.Add(Op::RestoreDC, -1);
        }
        break;
    }
    case kSetWorldTransform:
    case kMultiplyWorldTransform: {
        float m[6];
        for (float& v : m)
            v = F32(r);
        if (!r.Ok())
            break;
        const QTransform x(m[0], m[1], m[2], m[3], m[4], m[5]);
        if (type == kSetWorldTransform)
            m_world = x;
        else
            m_world = (flags & kAppend) ? m_world * x : x * m_world;
        break;
    }
    case kResetWorldTransform:
        m_world = QTransform();
        break;
    case kTranslateWorldTransform:
    case kScaleWorldTransform:
    case kRotateWorldTransform: {
        QTransform x;
        if (type == kRotateWorldTransform) {
            x.rotate(F32(r));
        } else {
            const float a = F32(r), b = F32(r);
            x = type == kTranslateWorldTransform ? QTransform::fromTranslate(a, b)
                                                 : QTransform::fromScale(a, b);
        }
        if (r.Ok())
            m_world = (flags & kAppend) ? m_world * x : x * m_world;
        break;
    }
    case kSetPageTransform: {
        const float scale = F32(r);
        if (r.Ok() && scale > 0) {
            m_pageUnit = flags & 0xFF;
            m_pageScale = scale;
        }
        break;
    }
    case kResetClip:
        m_out.Add(vMETAFILE::Record{Op::Clip, vMETAFILE::kClipReset});
        break;
    case kSetClipRect:
    case kSetClipPath: {
        const int combine = (flags >> 8) & 0xF; // 0 replace, 1 intersect
        if (combine > 1)
            break;
        QPainterPath path;
        if (type == kSetClipRect) {
            path.addRect(ReadRect(r, false));
        } else if ((flags & 0xFF) < m_objects.size() && m_objects[flags & 0xFF].kind == 3) {
            path = m_objects[flags & 0xFF].path;
        }
        if (!r.Ok() || path.isEmpty())
            break;
        vMETAFILE::Record rec{Op::Clip, combine == 0 ? vMETAFILE::kClipReplace : vMETAFILE::kClipIntersect};
        for (const QPolygonF& poly : path.toSubpathPolygons(ToOut())) {
            for (const QPointF& q : poly)
                rec.points.emplace_back(RoundClamped(q.x()), RoundClamped(q.y()));
            rec.counts.push_back(int32_t(poly.size()));
        }
        m_out.Add(std::move(rec));
        break;
    }
    default:
        break;
    }
}

} // namespace tvg
