#include "tvg/filters/emf.h"

#include "platform/bytes.h"
#include "tvg/filters/artextents.h"
#include "tvg/filters/emfplus.h"
#include "tvg/filters/turnedbitmap.h"
#include "tvg/recordreader.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

bool EMFFILTER::Sniff(std::span<const uint8_t> data) {
    return tvg::IsEnhancedMetafile(data) && !tvg::HasEmfPlusRecords(data);
}

namespace tvg {

bool IsEnhancedMetafile(std::span<const uint8_t> data) {
    platform::Reader r(data);
    const uint32_t type = r.U32();
    const uint32_t size = r.U32();
    r.Seek(40);
    const uint32_t signature = r.U32();
    return r.Ok() && type == 1 && size >= 88 && signature == 0x464D4520;
}

bool HasEmfPlusRecords(std::span<const uint8_t> data) {
    platform::Reader r(data);
    r.Seek(4);
    const uint32_t headerSize = r.U32();
    if (!r.Ok() || !r.Seek(headerSize))
        return false;
    const uint32_t type = r.U32();
    r.Skip(8);
    const uint32_t identifier = r.U32();
    return r.Ok() && type == 70 && identifier == 0x2B464D45;
}

} // namespace tvg

namespace {

using Op = vMETAFILE::Op;
using tvg::Status;

enum : uint32_t {
    kHeader = 1,
    kPolyBezier = 2,
    kPolygon = 3,
    kPolyline = 4,
    kPolyBezierTo = 5,
    kPolylineTo = 6,
    kPolyPolyline = 7,
    kPolyPolygon = 8,
    kSetWindowExt = 9,
    kSetWindowOrg = 10,
    kSetViewportExt = 11,
    kSetViewportOrg = 12,
    kEof = 14,
    kSetMapMode = 17,
    kSetBkMode = 18,
    kSetPolyFillMode = 19,
    kSetRop2 = 20,
    kSetTextAlign = 22,
    kSetTextColor = 24,
    kSetBkColor = 25,
    kMoveTo = 27,
    kExcludeClipRect = 29,
    kIntersectClipRect = 30,
    kScaleViewportExt = 31,
    kScaleWindowExt = 32,
    kSaveDC = 33,
    kRestoreDC = 34,
    kSetWorldTransform = 35,
    kModifyWorldTransform = 36,
    kSelectObject = 37,
    kCreatePen = 38,
    kCreateBrush = 39,
    kDeleteObject = 40,
    kAngleArc = 41,
    kEllipse = 42,
    kRectangle = 43,
    kRoundRect = 44,
    kArc = 45,
    kChord = 46,
    kPie = 47,
    kLineTo = 54,
    kArcTo = 55,
    kPolyDraw = 56,
    kSetArcDirection = 57,
    kBeginPath = 59,
    kEndPath = 60,
    kCloseFigure = 61,
    kFillPath = 62,
    kStrokeAndFillPath = 63,
    kStrokePath = 64,
    kSelectClipPath = 67,
    kAbortPath = 68,
    kComment = 70,
    kFillRgn = 71,
    kFrameRgn = 72,
    kPaintRgn = 74,
    kExtSelectClipRgn = 75,
    kBitBlt = 76,
    kStretchBlt = 77,
    kSetDIBitsToDevice = 80,
    kStretchDIBits = 81,
    kCreateFont = 82,
    kExtTextOutA = 83,
    kExtTextOutW = 84,
    kPolyBezier16 = 85,
    kPolygon16 = 86,
    kPolyline16 = 87,
    kPolyBezierTo16 = 88,
    kPolylineTo16 = 89,
    kPolyPolyline16 = 90,
    kPolyPolygon16 = 91,
    kPolyDraw16 = 92,
    kCreateMonoBrush = 93,
    kCreateDibPatternBrush = 94,
    kExtCreatePen = 95,
    kAlphaBlend = 114,
};

constexpr uint32_t kStockObject = 0x80000000;
constexpr uint32_t kMaxObjects = 1 << 16;
constexpr size_t kMaxPoints = size_t(1) << 24;
constexpr int kMaxSaveDepth = 1024;

uint32_t Grey(unsigned v) {
    return v | (v << 8) | (v << 16);
}

// One drawing of the path under construction: its points and whether it was closed.
struct Figure {
    std::vector<QPointF> points;
    bool closed = false;
};

// The GDI state the reader turns into output coordinates.
struct DcState {
    QTransform world;
    int mapMode = 1;
    QPointF windowOrg, viewportOrg;
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    bool clockwise = false;
    int textAlign = 0;
};

struct Object {
    enum Kind { None, Pen, Brush, Font } kind = None;
    vMETAFILE::Record record{Op::Pen};
    double width = 0; // a pen's width in logical units
    bool cosmetic = false;
};

class EmfReader {
public:
    EmfReader(std::span<const uint8_t> data, vMETAFILE& out, oPROGRESS* progress, bool emfPlus)
        : m_data(data), m_out(out), m_progress(progress, data.size()), m_plus(emfPlus) {}

    Status Run();

private:
    Status Header();
    Status Record(uint32_t type, platform::Reader& p, size_t at);
    Status StateRecord(uint32_t type, platform::Reader& p, bool& handled);
    Status ObjectRecord(uint32_t type, platform::Reader& p, size_t at, bool& handled);
    Status ShapeRecord(uint32_t type, platform::Reader& p, bool& handled);
    Status PolyRecord(uint32_t type, platform::Reader& p, bool& handled);
    Status PathRecord(uint32_t type, platform::Reader& p, bool& handled);
    Status TextRecord(uint32_t type, platform::Reader& p, size_t at, bool& handled);
    Status BitmapRecord(uint32_t type, platform::Reader& p, size_t at, bool& handled);
    Status ClipRecord(uint32_t type, platform::Reader& p, bool& handled);
    Status Extents();

    // Logical coordinates to the output's hundredths of a millimetre.
    QTransform ToOut() const;
    void UpdateTransform() { m_toOut = ToOut(); }
    QPoint Out(QPointF p) const { return Rounded(m_toOut.map(p)); }
    static QPoint Rounded(QPointF q) {
        return QPoint(int(std::lround(std::clamp(q.x(), -1e9, 1e9))),
                      int(std::lround(std::clamp(q.y(), -1e9, 1e9))));
    }
    bool Axial() const { return std::abs(m_toOut.m12()) < 1e-9 && std::abs(m_toOut.m21()) < 1e-9; }
    double Scale() const { return std::sqrt(std::abs(m_toOut.determinant())); }
    double m_turnedSamplesLeft = double(1 << 26); // pixels resampled for turned bitmaps, all told

    std::vector<QPointF> ReadPoints(platform::Reader& p, size_t count, bool small);
    bool ReadRect(platform::Reader& p, QRectF& rect);
    void EmitPen(const Object& pen);
    void Draw(std::vector<Figure> figures, bool fill, bool stroke);
    void AddFigurePoints(const std::vector<QPointF>& points, bool bezier, bool continues);
    void Box(Op op, const QRectF& box, std::vector<QPointF> radials = {}, QSizeF corner = {});
    std::shared_ptr<oDIB> ReadDib(size_t at, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                                  uint32_t cbBits, size_t size);
    vMETAFILE::Record ClipRecordOf(const std::vector<std::vector<QPoint>>& polygons, int mode);

    std::span<const uint8_t> m_data;
    vMETAFILE& m_out;
    tvg::RecordProgress m_progress;
    bool m_plus;
    tvg::DrawnBounds m_box;

    QRect m_frame;                // hundredths of a millimetre
    QRect m_bounds;               // device pixels
    QSizeF m_pixel{26.46, 26.46}; // a device pixel in hundredths of a millimetre

    DcState m_dc;
    std::vector<DcState> m_saved;
    QTransform m_toOut;
    std::map<uint32_t, Object> m_objects;
    Object m_pen; // the pen selected, kept to restore after fills that draw no outline
    QPointF m_position;
    bool m_inPath = false;
    std::vector<Figure> m_path;
    bool m_passGdi = false; // a dual file's GDI records stand for EMF+ records already drawn
    std::unique_ptr<tvg::EmfPlusReader> m_plusReader;
};

Status EmfReader::Header() {
    platform::Reader r(m_data);
    r.Skip(8);
    const int32_t bl = r.I32(), bt = r.I32(), br = r.I32(), bb = r.I32();
    const int32_t fl = r.I32(), ft = r.I32(), fr = r.I32(), fb = r.I32();
    r.Skip(4 + 4 + 4 + 4 + 2 + 2 + 4 + 4 + 4);
    const int32_t devW = r.I32(), devH = r.I32(), mmW = r.I32(), mmH = r.I32();
    if (!r.Ok())
        return Status::Truncated;
    // Kept far inside the integer range, so that sizes computed from them cannot overflow.
    auto c = [](int32_t v) { return std::clamp(v, -(1 << 28), 1 << 28); };
    m_bounds = QRect(QPoint(c(bl), c(bt)), QPoint(c(br), c(bb)));
    m_frame = QRect(QPoint(c(fl), c(ft)), QPoint(c(fr), c(fb)));
    if (devW > 0 && devH > 0 && mmW > 0 && mmH > 0)
        m_pixel = QSizeF(mmW * 100.0 / devW, mmH * 100.0 / devH);
    UpdateTransform();
    return Status::Ok;
}

QTransform EmfReader::ToOut() const {
    // Page space to device pixels, as the mapping mode says.
    double sx = 1, sy = 1;
    QPointF org = m_dc.windowOrg;
    const double pxPerMmX = 100.0 / m_pixel.width(), pxPerMmY = 100.0 / m_pixel.height();
    switch (m_dc.mapMode) {
    case 2:
        sx = 0.1 * pxPerMmX, sy = -0.1 * pxPerMmY;
        break;
    case 3:
        sx = 0.01 * pxPerMmX, sy = -0.01 * pxPerMmY;
        break;
    case 4:
        sx = 0.254 * pxPerMmX, sy = -0.254 * pxPerMmY;
        break;
    case 5:
        sx = 0.0254 * pxPerMmX, sy = -0.0254 * pxPerMmY;
        break;
    case 6:
        sx = 25.4 / 1440 * pxPerMmX, sy = -25.4 / 1440 * pxPerMmY;
        break;
    case 7:
    case 8: {
        const QSizeF w = m_dc.windowExt, v = m_dc.viewportExt;
        sx = w.width() ? v.width() / w.width() : 1;
        sy = w.height() ? v.height() / w.height() : 1;
        if (m_dc.mapMode == 7) {
            // Isotropic: the smaller scale on both axes, each keeping its sign.
            const double s = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(s, sx), sy = std::copysign(s, sy);
        }
        break;
    }
    default:
        break;
    }
    const QTransform page(sx, 0, 0, sy, m_dc.viewportOrg.x() - org.x() * sx,
                          m_dc.viewportOrg.y() - org.y() * sy);
    const QTransform device(m_pixel.width(), 0, 0, m_pixel.height(), 0, 0);
    return m_dc.world * page * device;
}

Status EmfReader::Run() {
    if (const Status s = Header(); s != Status::Ok)
        return s;
    if (m_plus)
        m_plusReader = std::make_unique<tvg::EmfPlusReader>(m_out, m_box, m_pixel);
    platform::Reader r(m_data);
    while (r.Remaining() >= 8) {
        const size_t at = r.Position();
        const uint32_t type = r.U32(), size = r.U32();
        if (size < 8 || size % 4 != 0 || size > r.Size() - at)
            return m_out.IsEmpty() ? Status::Truncated : Extents(); // a cut file keeps what it drew
        r.Seek(at + size);
        if (type == kEof)
            break;
        if (!m_progress.Next(at))
            return Status::Interrupted;
        platform::Reader p(m_data.subspan(at + 8, size - 8));
        if (const Status s = Record(type, p, at); s != Status::Ok && s != Status::Truncated)
            return s;
    }
    return Extents();
}

Status EmfReader::Record(uint32_t type, platform::Reader& p, size_t at) {
    if (type == kComment) {
        if (!m_plusReader)
            return Status::Ok;
        const uint32_t length = p.U32(), identifier = p.U32();
        if (!p.Ok() || identifier != 0x2B464D45 || length < 4)
            return Status::Ok;
        const auto records = p.Bytes(std::min<size_t>(length - 4, p.Remaining()));
        m_plusReader->Play(records);
        // Once EMF+ drawing has begun, the GDI records are its stand-ins until a GetDC asks for them.
        m_passGdi = m_plusReader->Drawing() && !m_plusReader->GdiWanted();
        return Status::Ok;
    }
    if (m_passGdi && type != kHeader)
        return Status::Ok;
    bool handled = false;
    for (auto family : {&EmfReader::StateRecord, &EmfReader::ShapeRecord, &EmfReader::PolyRecord,
                        &EmfReader::PathRecord, &EmfReader::ClipRecord}) {
        const Status s = (this->*family)(type, p, handled);
        if (handled)
            return s;
    }
    if (const Status s = ObjectRecord(type, p, at, handled); handled)
        return s;
    if (const Status s = TextRecord(type, p, at, handled); handled)
        return s;
    if (const Status s = BitmapRecord(type, p, at, handled); handled)
        return s;
    return Status::Ok; // records that change nothing drawn here (palettes, colour management, ...)
}

Status EmfReader::StateRecord(uint32_t type, platform::Reader& p, bool& handled) {
    handled = true;
    switch (type) {
    case kHeader:
        break;
    case kSetWindowExt:
    case kSetViewportExt: {
        const int32_t x = p.I32(), y = p.I32();
        if (x != 0 && y != 0)
            (type == kSetWindowExt ? m_dc.windowExt : m_dc.viewportExt) = QSizeF(x, y);
        UpdateTransform();
        break;
    }
    case kSetWindowOrg:
    case kSetViewportOrg: {
        const int32_t x = p.I32(), y = p.I32();
        (type == kSetWindowOrg ? m_dc.windowOrg : m_dc.viewportOrg) = QPointF(x, y);
        UpdateTransform();
        break;
    }
    case kScaleViewportExt:
    case kScaleWindowExt: {
        const int32_t xn = p.I32(), xd = p.I32(), yn = p.I32(), yd = p.I32();
        if (xn && xd && yn && yd) {
            QSizeF& e = type == kScaleWindowExt ? m_dc.windowExt : m_dc.viewportExt;
            e = QSizeF(e.width() * xn / xd, e.height() * yn / yd);
        }
        UpdateTransform();
        break;
    }
    case kSetMapMode:
        m_dc.mapMode = std::clamp<int>(int(p.U32()), 1, 8);
        UpdateTransform();
        break;
    case kSetWorldTransform:
    case kModifyWorldTransform: {
        float m[6];
        for (float& v : m) {
            const uint32_t bits = p.U32();
            std::memcpy(&v, &bits, 4);
            if (!std::isfinite(v) || std::abs(v) > 1e7f)
                v = 0;
        }
        const uint32_t mode = type == kSetWorldTransform ? 4 : p.U32();
        const QTransform x(m[0], m[1], m[2], m[3], m[4], m[5]);
        if (mode == 1)
            m_dc.world = QTransform();
        else if (mode == 2)
            m_dc.world = x * m_dc.world;
        else if (mode == 3)
            m_dc.world = m_dc.world * x;
        else if (mode == 4)
            m_dc.world = x;
        UpdateTransform();
        break;
    }
    case kSaveDC:
        if (m_saved.size() < kMaxSaveDepth) {
            m_saved.push_back(m_dc);
            m_out.Add(Op::SaveDC);
        }
        break;
    case kRestoreDC: {
        const int32_t n = p.I32();
        // Relative levels are negative; a positive one names the level counted from the first save.
        size_t pops =
            n < 0 ? size_t(-int64_t(n)) : (size_t(n) <= m_saved.size() ? m_saved.size() - size_t(n) + 1 : 0);
        pops = std::min(pops, m_saved.size());
        for (size_t i = 0; i < pops; ++i) {
            m_dc = m_saved.back();
            m_saved.pop_back();
            m_out.Add(Op::RestoreDC, -1);
        }
        UpdateTransform();
        break;
    }
    case kSetBkMode:
        m_out.Add(Op::BkMode, int(p.U32()));
        break;
    case kSetPolyFillMode:
        m_out.Add(Op::PolyFillMode, int(p.U32()));
        break;
    case kSetRop2:
        m_out.Add(Op::Rop2, int(p.U32()));
        break;
    case kSetTextAlign:
        m_dc.textAlign = int(p.U32());
        m_out.Add(Op::TextAlign, m_dc.textAlign & ~1);
        break;
    case kSetTextColor:
    case kSetBkColor:
        m_out.Add(vMETAFILE::Record{type == kSetTextColor ? Op::TextColor : Op::BkColor, 0, 0, 0, 0,
                                    p.U32() & 0xFFFFFF});
        break;
    case kMoveTo: {
        const int32_t x = p.I32(), y = p.I32();
        m_position = QPointF(x, y);
        if (m_inPath)
            m_path.push_back({{m_position}, false});
        break;
    }
    case kSetArcDirection:
        m_dc.clockwise = p.U32() == 2;
        break;
    default:
        handled = false;
    }
    return p.Ok() ? Status::Ok : Status::Truncated;
}

void EmfReader::EmitPen(const Object& pen) {
    vMETAFILE::Record rec = pen.record;
    rec.b = pen.cosmetic || pen.width <= 0 ? 0 : std::max(1, tvg::RoundClamped(pen.width * Scale()));
    m_out.Add(rec);
}

Status EmfReader::ObjectRecord(uint32_t type, platform::Reader& p, size_t at, bool& handled) {
    handled = true;
    switch (type) {
    case kCreatePen:
    case kExtCreatePen: {
        const uint32_t index = p.U32();
        Object pen;
        pen.kind = Object::Pen;
        uint32_t style, colour, brushStyle = 0;
        if (type == kCreatePen) {
            style = p.U32();
            pen.width = p.I32();
            p.Skip(4);
            colour = p.U32();
        } else {
            p.Skip(16);
            style = p.U32();
            pen.width = p.U32();
            brushStyle = p.U32();
            colour = p.U32();
        }
        static constexpr int kStyles[] = {
            vMETAFILE::kPenSolid,   vMETAFILE::kPenDash,       vMETAFILE::kPenDot,
            vMETAFILE::kPenDashDot, vMETAFILE::kPenDashDotDot, vMETAFILE::kPenNull,
            vMETAFILE::kPenSolid,   vMETAFILE::kPenDash,       vMETAFILE::kPenDot};
        pen.record.a = brushStyle == 1 ? vMETAFILE::kPenNull : kStyles[std::min<uint32_t>(style & 0xF, 8)];
        pen.record.color = colour & 0xFFFFFF;
        pen.cosmetic = type == kExtCreatePen && (style & 0x000F0000) == 0;
        if (!p.Ok())
            return Status::Truncated;
        if (index < kMaxObjects)
            m_objects[index] = pen;
        break;
    }
    case kCreateBrush: {
        const uint32_t index = p.U32(), style = p.U32(), colour = p.U32(), hatch = p.U32();
        if (!p.Ok())
            return Status::Truncated;
        Object brush;
        brush.kind = Object::Brush;
        brush.record = {Op::Brush,
                        style == 1   ? vMETAFILE::kBrushNull
                        : style == 2 ? vMETAFILE::kBrushHatched
                                     : vMETAFILE::kBrushSolid,
                        int(std::min<uint32_t>(hatch, 5)),
                        0,
                        0,
                        colour & 0xFFFFFF};
        if (index < kMaxObjects)
            m_objects[index] = brush;
        break;
    }
    case kCreateMonoBrush:
    case kCreateDibPatternBrush: {
        // A pattern brush paints as the mean colour of its pattern.
        const uint32_t index = p.U32();
        p.Skip(4);
        const uint32_t offBmi = p.U32(), cbBmi = p.U32(), offBits = p.U32(), cbBits = p.U32();
        if (!p.Ok())
            return Status::Truncated;
        Object brush;
        brush.kind = Object::Brush;
        brush.record = {Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x808080};
        if (auto dib = ReadDib(at, offBmi, cbBmi, offBits, cbBits, p.Size() + 8)) {
            uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (int y = 0; y < dib->Height() && n < 65536; ++y)
                for (int x = 0; x < dib->Width(); ++x, ++n) {
                    const uint32_t c = dib->PixelAt(x, y);
                    sum[0] += c & 0xFF, sum[1] += (c >> 8) & 0xFF, sum[2] += (c >> 16) & 0xFF;
                }
            if (n)
                brush.record.color =
                    uint32_t(sum[2] / n) | uint32_t(sum[1] / n) << 8 | uint32_t(sum[0] / n) << 16;
        }
        if (index < kMaxObjects)
            m_objects[index] = brush;
        break;
    }
    case kCreateFont: {
        const uint32_t index = p.U32();
        const int32_t height = p.I32();
        p.Skip(4);
        const int32_t escapement = p.I32();
        p.Skip(4);
        const int32_t weight = p.I32();
        const uint8_t italic = p.U8(), underline = p.U8(), strike = p.U8();
        p.Skip(5);
        QString face;
        for (int i = 0; i < 32 && p.Remaining() >= 2; ++i) {
            const char16_t c = p.U16();
            if (c == 0)
                break;
            face.append(QChar(c));
        }
        if (!p.Ok())
            return Status::Truncated;
        Object font;
        font.kind = Object::Font;
        font.record = {Op::Font, height, weight, (italic ? 1 : 0) | (underline ? 2 : 0) | (strike ? 4 : 0),
                       escapement};
        font.record.text = face.toStdString();
        font.width = height;
        if (index < kMaxObjects)
            m_objects[index] = font;
        break;
    }
    case kSelectObject: {
        const uint32_t index = p.U32();
        if (!p.Ok())
            return Status::Truncated;
        if (index & kStockObject) {
            const uint32_t stock = index & ~kStockObject;
            if (stock <= 5 || stock == 18) {
                static constexpr unsigned kGreys[] = {255, 192, 128, 64, 0};
                m_out.Add(vMETAFILE::Record{Op::Brush,
                                            stock == 5 ? vMETAFILE::kBrushNull : vMETAFILE::kBrushSolid, 0, 0,
                                            0, stock < 5 ? Grey(kGreys[stock]) : 0xFFFFFF});
            } else if (stock >= 6 && stock <= 8) {
                m_pen = Object{Object::Pen,
                               {Op::Pen, stock == 8 ? vMETAFILE::kPenNull : vMETAFILE::kPenSolid, 0, 0, 0,
                                stock == 6 ? 0xFFFFFFu : 0u}};
                m_pen.cosmetic = true;
                EmitPen(m_pen);
            } else if (stock >= 10 && stock <= 17) {
                m_out.Add(vMETAFILE::Record{Op::Font, -tvg::RoundClamped(400 / std::max(1.0, Scale())), 400});
            }
            break;
        }
        const auto it = m_objects.find(index);
        if (it == m_objects.end())
            break;
        const Object& o = it->second;
        if (o.kind == Object::Pen) {
            m_pen = o;
            EmitPen(o);
        } else if (o.kind == Object::Font) {
            // The height follows the transform at the time of selection.
            vMETAFILE::Record font = o.record;
            font.a = tvg::RoundClamped(o.width * std::abs(m_toOut.m22() ? m_toOut.m22() : Scale()));
            if (font.a == 0)
                font.a = -int(std::lround(12 * 26.46));
            m_out.Add(font);
        } else if (o.kind == Object::Brush) {
            m_out.Add(o.record);
        }
        break;
    }
    case kDeleteObject:
        m_objects.erase(p.U32());
        break;
    default:
        handled = false;
    }
    return p.Ok() ? Status::Ok : Status::Truncated;
}

bool EmfReader::ReadRect(platform::Reader& p, QRectF& rect) {
    const int32_t l = p.I32(), t = p.I32(), r = p.I32(), b = p.I32();
    rect = QRectF(QPointF(l, t), QPointF(r, b));
    return p.Ok();
}

// A box shape: kept as the record when the transform keeps axes, else drawn as its outline.
void EmfReader::Box(Op op, const QRectF& box, std::vector<QPointF> radials, QSizeF corner) {
    if (Axial() && !m_inPath) {
        const QPoint a = Out(box.topLeft()), b = Out(box.bottomRight());
        vMETAFILE::Record rec{op, std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                              std::max(a.y(), b.y())};
        if (op == Op::RoundRect) {
            rec.points = {QPoint(tvg::RoundClamped(std::abs(corner.width() * m_toOut.m11())),
                                 tvg::RoundClamped(std::abs(corner.height() * m_toOut.m22())))};
        } else if (radials.size() == 2) {
            // The records' arcs run counter-clockwise on the page; a flip or clockwise drawing swaps the
            // ends.
            const bool swap = (m_toOut.determinant() < 0) != m_dc.clockwise;
            rec.points = {Out(radials[swap ? 1 : 0]), Out(radials[swap ? 0 : 1])};
        }
        m_box.Extend(rec.a, rec.b);
        m_box.Extend(rec.c, rec.d);
        m_out.Add(std::move(rec));
        return;
    }
    QPainterPath path;
    if (op == Op::Rectangle) {
        path.addRect(box);
    } else if (op == Op::RoundRect) {
        path.addRoundedRect(box, corner.width() / 2, corner.height() / 2);
    } else if (op == Op::Ellipse) {
        path.addEllipse(box);
    } else {
        auto angle = [&](QPointF q) {
            return std::atan2(-(q.y() - box.center().y()) / box.height(),
                              (q.x() - box.center().x()) / box.width()) *
                   180 / M_PI;
        };
        const double a1 = radials.size() == 2 ? angle(radials[0]) : 0;
        double sweep = radials.size() == 2 ? angle(radials[1]) - a1 : 360;
        // On a y-down page the angles above run clockwise; GDI's default direction is counter-clockwise
        // there.
        if (!m_dc.clockwise)
            while (sweep >= 0)
                sweep -= 360;
        else
            while (sweep <= 0)
                sweep += 360;
        if (op == Op::Pie)
            path.moveTo(box.center());
        else
            path.arcMoveTo(box, a1);
        path.arcTo(box, a1, sweep);
        if (op != Op::Arc)
            path.closeSubpath();
    }
    std::vector<Figure> figures;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        Figure f;
        f.points.assign(poly.begin(), poly.end());
        f.closed = op != Op::Arc;
        figures.push_back(std::move(f));
    }
    if (m_inPath) {
        for (auto& f : figures)
            m_path.push_back(std::move(f));
        return;
    }
    Draw(std::move(figures), op != Op::Arc, true);
}

// Draws figures given in logical coordinates with the pen and brush selected.
void EmfReader::Draw(std::vector<Figure> figures, bool fill, bool stroke) {
    std::vector<Figure> closed, open;
    for (auto& f : figures) {
        if (f.points.size() < 2)
            continue;
        (f.closed && fill ? closed : open).push_back(std::move(f));
    }
    auto outPoints = [&](const Figure& f, std::vector<QPoint>& to) {
        for (const QPointF& q : f.points) {
            to.push_back(Out(q));
            m_box.Extend(to.back().x(), to.back().y());
        }
    };
    if (!closed.empty()) {
        if (!stroke) {
            m_out.Add(Op::SaveDC);
            m_out.Add(Op::Pen, vMETAFILE::kPenNull);
        }
        vMETAFILE::Record rec{Op::PolyPolygon};
        for (const auto& f : closed) {
            outPoints(f, rec.points);
            rec.counts.push_back(int32_t(f.points.size()));
        }
        m_out.Add(std::move(rec));
        if (!stroke)
            m_out.Add(Op::RestoreDC, -1);
    }
    if (!stroke)
        return;
    for (const auto& f : open) {
        vMETAFILE::Record rec{Op::Polyline};
        outPoints(f, rec.points);
        if (f.closed)
            rec.points.push_back(rec.points.front());
        m_out.Add(std::move(rec));
    }
}

Status EmfReader::ShapeRecord(uint32_t type, platform::Reader& p, bool& handled) {
    handled = true;
    QRectF box;
    switch (type) {
    case kRectangle:
    case kEllipse:
        if (!ReadRect(p, box))
            return Status::Truncated;
        Box(type == kRectangle ? Op::Rectangle : Op::Ellipse, box);
        break;
    case kRoundRect: {
        ReadRect(p, box);
        const int32_t w = p.I32(), h = p.I32();
        if (!p.Ok())
            return Status::Truncated;
        Box(Op::RoundRect, box, {}, QSizeF(w, h));
        break;
    }
    case kArc:
    case kChord:
    case kPie:
    case kArcTo: {
        ReadRect(p, box);
        const int32_t xs = p.I32(), ys = p.I32(), xe = p.I32(), ye = p.I32();
        if (!p.Ok())
            return Status::Truncated;
        Box(type == kPie     ? Op::Pie
            : type == kChord ? Op::Chord
                             : Op::Arc,
            box, {QPointF(xs, ys), QPointF(xe, ye)});
        break;
    }
    case kAngleArc: {
        const int32_t x = p.I32(), y = p.I32();
        const uint32_t radius = p.U32();
        float angles[2];
        for (float& a : angles) {
            const uint32_t bits = p.U32();
            std::memcpy(&a, &bits, 4);
            if (!std::isfinite(a))
                a = 0;
        }
        if (!p.Ok())
            return Status::Truncated;
        QPainterPath path(m_position);
        const QRectF circle(x - double(radius), y - double(radius), 2.0 * radius, 2.0 * radius);
        path.arcTo(circle, angles[0], std::clamp(angles[1], -3600.f, 3600.f));
        m_position = path.currentPosition();
        Figure f;
        for (const QPolygonF& poly : path.toSubpathPolygons())
            f.points.insert(f.points.end(), poly.begin(), poly.end());
        if (m_inPath)
            m_path.push_back(std::move(f));
        else
            Draw({std::move(f)}, false, true);
        break;
    }
    case kLineTo: {
        const int32_t x = p.I32(), y = p.I32();
        if (!p.Ok())
            return Status::Truncated;
        AddFigurePoints({QPointF(x, y)}, false, true);
        break;
    }
    default:
        handled = false;
    }
    return Status::Ok;
}

std::vector<QPointF> EmfReader::ReadPoints(platform::Reader& p, size_t count, bool small) {
    std::vector<QPointF> points;
    if (count > kMaxPoints || count * (small ? 4 : 8) > p.Remaining()) {
        p.Fail();
        return points;
    }
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (small) {
            const int16_t x = p.I16(), y = p.I16();
            points.emplace_back(x, y);
        } else {
            const int32_t x = p.I32(), y = p.I32();
            points.emplace_back(x, y);
        }
    }
    return points;
}

// Cubic Béziers as line segments: sixteen to a curve is finer than any preview shows.
std::vector<QPointF> Flatten(QPointF from, const std::vector<QPointF>& controls) {
    std::vector<QPointF> out;
    for (size_t i = 0; i + 2 < controls.size(); i += 3) {
        const QPointF p0 = i == 0 ? from : controls[i - 1], p1 = controls[i], p2 = controls[i + 1],
                      p3 = controls[i + 2];
        for (int k = 1; k <= 16; ++k) {
            const double t = k / 16.0, u = 1 - t;
            out.push_back(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
        }
    }
    return out;
}

// Lines and curves that continue from the current position, or start a figure of their own.
void EmfReader::AddFigurePoints(const std::vector<QPointF>& points, bool bezier, bool continues) {
    if (points.empty())
        return;
    const QPointF start = continues ? m_position : points.front();
    const std::vector<QPointF> body =
        bezier ? Flatten(start, continues ? points : std::vector<QPointF>(points.begin() + 1, points.end()))
               : (continues ? points : std::vector<QPointF>(points.begin() + 1, points.end()));
    if (m_inPath) {
        if (!continues || m_path.empty() || m_path.back().closed)
            m_path.push_back({{start}, false});
        auto& f = m_path.back().points;
        f.insert(f.end(), body.begin(), body.end());
    } else {
        Figure f{{start}, false};
        f.points.insert(f.points.end(), body.begin(), body.end());
        Draw({std::move(f)}, false, true);
    }
    m_position = body.empty() ? start : body.back();
}

Status EmfReader::PolyRecord(uint32_t type, platform::Reader& p, bool& handled) {
    handled = true;
    const bool small = type >= kPolyBezier16 && type <= kPolyDraw16;
    const uint32_t base = small ? type - kPolyBezier16 + kPolyBezier : type;
    if (!(base >= kPolyBezier && base <= kPolyPolygon) && type != kPolyDraw && type != kPolyDraw16) {
        handled = false;
        return Status::Ok;
    }
    p.Skip(16); // bounds
    if (base == kPolyPolyline || base == kPolyPolygon) {
        const uint32_t polys = p.U32(), total = p.U32();
        if (!p.Ok() || polys > kMaxPoints || size_t(polys) * 4 > p.Remaining())
            return Status::Truncated;
        std::vector<uint32_t> counts(polys);
        uint64_t sum = 0;
        for (auto& c : counts)
            sum += (c = p.U32());
        if (sum != total)
            return Status::BadFormat;
        const auto points = ReadPoints(p, total, small);
        if (!p.Ok())
            return Status::Truncated;
        std::vector<Figure> figures;
        size_t at = 0;
        for (uint32_t c : counts) {
            figures.push_back({std::vector<QPointF>(points.begin() + long(at), points.begin() + long(at + c)),
                               base == kPolyPolygon});
            at += c;
        }
        if (m_inPath)
            m_path.insert(m_path.end(), figures.begin(), figures.end());
        else
            Draw(std::move(figures), base == kPolyPolygon, true);
        return Status::Ok;
    }
    const uint32_t count = p.U32();
    auto points = ReadPoints(p, count, small);
    if (!p.Ok())
        return Status::Truncated;
    if (type == kPolyDraw || type == kPolyDraw16) {
        // Point types: 1 close, 2 line to, 4 Bézier to, 6 move to.
        const auto kinds = p.Bytes(std::min<size_t>(count, p.Remaining()));
        for (size_t i = 0; i < kinds.size(); ++i) {
            const uint8_t k = kinds[i] & ~1;
            if (k == 6) {
                m_position = points[i];
                if (m_inPath)
                    m_path.push_back({{m_position}, false});
            } else if (k == 4 && i + 2 < kinds.size()) {
                AddFigurePoints({points[i], points[i + 1], points[i + 2]}, true, true);
                i += 2;
            } else {
                AddFigurePoints({points[i]}, false, true);
            }
            if ((kinds[i] & 1) && m_inPath && !m_path.empty())
                m_path.back().closed = true;
        }
        return Status::Ok;
    }
    switch (base) {
    case kPolygon:
        if (m_inPath)
            m_path.push_back({points, true});
        else
            Draw({{points, true}}, true, true);
        break;
    case kPolyline:
    case kPolyBezier:
        AddFigurePoints(points, base == kPolyBezier, false);
        break;
    case kPolylineTo:
    case kPolyBezierTo:
        AddFigurePoints(points, base == kPolyBezierTo, true);
        break;
    default:
        break;
    }
    return Status::Ok;
}

Status EmfReader::PathRecord(uint32_t type, platform::Reader& p, bool& handled) {
    handled = true;
    (void)p;
    switch (type) {
    case kBeginPath:
        m_inPath = true;
        m_path.clear();
        break;
    case kEndPath:
        m_inPath = false;
        break;
    case kAbortPath:
        m_inPath = false;
        m_path.clear();
        break;
    case kCloseFigure:
        if (!m_path.empty()) {
            m_path.back().closed = true;
            m_position = m_path.back().points.front();
        }
        break;
    case kFillPath:
    case kStrokePath:
    case kStrokeAndFillPath: {
        auto figures = std::move(m_path);
        m_path.clear();
        if (type != kStrokePath)
            for (auto& f : figures)
                f.closed = true; // filling closes every figure
        Draw(std::move(figures), type != kStrokePath, type != kFillPath);
        break;
    }
    default:
        handled = false;
    }
    return Status::Ok;
}

vMETAFILE::Record EmfReader::ClipRecordOf(const std::vector<std::vector<QPoint>>& polygons, int mode) {
    vMETAFILE::Record rec{Op::Clip, mode};
    for (const auto& poly : polygons) {
        rec.points.insert(rec.points.end(), poly.begin(), poly.end());
        rec.counts.push_back(int32_t(poly.size()));
    }
    return rec;
}

Status EmfReader::ClipRecord(uint32_t type, platform::Reader& p, bool& handled) {
    handled = true;
    auto corners = [&](const QRectF& r) {
        return std::vector<QPoint>{Out(r.topLeft()), Out(r.topRight()), Out(r.bottomRight()),
                                   Out(r.bottomLeft())};
    };
    switch (type) {
    case kIntersectClipRect:
    case kExcludeClipRect: {
        QRectF r;
        if (!ReadRect(p, r))
            return Status::Truncated;
        if (type == kIntersectClipRect) {
            m_out.Add(ClipRecordOf({corners(r)}, vMETAFILE::kClipIntersect));
        } else {
            // Everything but the rectangle: the frame with the rectangle cut out of it.
            const QRect f = m_frame.normalized().adjusted(-100000, -100000, 100000, 100000);
            m_out.Add(ClipRecordOf({{f.topLeft(), f.topRight(), f.bottomRight(), f.bottomLeft()}, corners(r)},
                                   vMETAFILE::kClipIntersect));
        }
        break;
    }
    case kExtSelectClipRgn: {
        const uint32_t size = p.U32(), mode = p.U32();
        if (!p.Ok())
            return Status::Truncated;
        if (mode == 5 && size == 0) {
            m_out.Add(ClipRecordOf({}, vMETAFILE::kClipReset));
            break;
        }
        if (mode != 1 && mode != 5)
            break; // union, difference and exclusive-or of regions are left out
        p.Skip(8);
        const uint32_t n = p.U32();
        p.Skip(20);
        if (!p.Ok() || size_t(n) * 16 > p.Remaining())
            return Status::Truncated;
        // Region rectangles are in device pixels.
        std::vector<std::vector<QPoint>> rects;
        for (uint32_t i = 0; i < n; ++i) {
            QRectF r;
            ReadRect(p, r);
            auto px = [&](double x, double y) {
                return QPoint(tvg::RoundClamped(x * m_pixel.width()),
                              tvg::RoundClamped(y * m_pixel.height()));
            };
            rects.push_back({px(r.left(), r.top()), px(r.right(), r.top()), px(r.right(), r.bottom()),
                             px(r.left(), r.bottom())});
        }
        m_out.Add(ClipRecordOf(rects, mode == 1 ? vMETAFILE::kClipIntersect : vMETAFILE::kClipReplace));
        break;
    }
    case kSelectClipPath: {
        const uint32_t mode = p.U32();
        std::vector<std::vector<QPoint>> polygons;
        for (const auto& f : m_path) {
            std::vector<QPoint> poly;
            for (const QPointF& q : f.points)
                poly.push_back(Out(q));
            if (poly.size() >= 3)
                polygons.push_back(std::move(poly));
        }
        m_path.clear();
        if (mode == 1 || mode == 5)
            m_out.Add(
                ClipRecordOf(polygons, mode == 1 ? vMETAFILE::kClipIntersect : vMETAFILE::kClipReplace));
        break;
    }
    default:
        handled = false;
    }
    return Status::Ok;
}

Status EmfReader::TextRecord(uint32_t type, platform::Reader& p, size_t at, bool& handled) {
    (void)at;
    if (type != kExtTextOutW && type != kExtTextOutA) {
        handled = false;
        return Status::Ok;
    }
    handled = true;
    p.Skip(16 + 4 + 8); // bounds, graphics mode, scales
    const int32_t x = p.I32(), y = p.I32();
    const uint32_t chars = p.U32(), offString = p.U32(), options = p.U32();
    if (!p.Ok())
        return Status::Truncated;
    if (options & 0x10)
        return Status::Ok; // glyph indices of a font we do not have
    const size_t width = type == kExtTextOutW ? 2 : 1;
    if (offString < 8 || chars > (1u << 20) || offString - 8 + size_t(chars) * width > p.Size())
        return Status::Truncated;
    QString text;
    const auto bytes = p.Data().subspan(offString - 8, size_t(chars) * width);
    for (size_t i = 0; i < chars; ++i)
        text.append(
            QChar(width == 2 ? char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : char16_t(bytes[i])));
    const QPointF anchor = (m_dc.textAlign & 1) ? m_position : QPointF(x, y);
    vMETAFILE::Record rec{Op::Text};
    const QPoint o = Out(anchor);
    rec.a = o.x(), rec.b = o.y();
    rec.text = text.toStdString();
    m_box.Extend(o.x(), o.y());
    m_out.Add(std::move(rec));
    return Status::Ok;
}

std::shared_ptr<oDIB> EmfReader::ReadDib(size_t at, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                                         uint32_t cbBits, size_t size) {
    if (cbBmi < 12 || offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
        return nullptr;
    std::vector<uint8_t> packed(m_data.begin() + long(at + offBmi),
                                m_data.begin() + long(at + offBmi + cbBmi));
    packed.insert(packed.end(), m_data.begin() + long(at + offBits),
                  m_data.begin() + long(at + offBits + cbBits));
    auto dib = std::make_shared<oDIB>();
    if (dib->ReadPacked(packed) != Status::Ok)
        return nullptr;
    return dib;
}

Status EmfReader::BitmapRecord(uint32_t type, platform::Reader& p, size_t at, bool& handled) {
    handled = true;
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t rop = 0x00CC0020, offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
    switch (type) {
    case kBitBlt:
    case kStretchBlt:
    case kAlphaBlend: {
        p.Skip(16);
        x = p.I32(), y = p.I32(), w = p.I32(), h = p.I32();
        rop = p.U32();
        p.Skip(8 + 24 + 4 + 4);
        offBmi = p.U32(), cbBmi = p.U32(), offBits = p.U32(), cbBits = p.U32();
        if (type == kAlphaBlend)
            rop = 0x00CC0020;
        break;
    }
    case kStretchDIBits:
    case kSetDIBitsToDevice: {
        p.Skip(16);
        x = p.I32(), y = p.I32();
        p.Skip(8);
        const int32_t cxSrc = p.I32(), cySrc = p.I32();
        offBmi = p.U32(), cbBmi = p.U32(), offBits = p.U32(), cbBits = p.U32();
        p.Skip(4);
        if (type == kStretchDIBits) {
            rop = p.U32();
            w = p.I32(), h = p.I32();
        } else {
            w = cxSrc, h = cySrc;
        }
        break;
    }
    default:
        handled = false;
        return Status::Ok;
    }
    if (!p.Ok())
        return Status::Truncated;
    auto dib = cbBmi ? ReadDib(at, offBmi, cbBmi, offBits, cbBits, p.Size() + 8) : nullptr;
    if (!dib) {
        // A blit without a source fills the box with the brush (PATCOPY) or black or white.
        if (rop != 0x00F00021 && rop != 0x00000042 && rop != 0x00FF0062)
            return Status::Ok;
        if (rop != 0x00F00021) {
            m_out.Add(Op::SaveDC);
            m_out.Add(vMETAFILE::Record{Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0,
                                        rop == 0x00000042 ? 0u : 0xFFFFFFu});
        }
        m_out.Add(Op::SaveDC);
        m_out.Add(Op::Pen, vMETAFILE::kPenNull);
        Box(Op::Rectangle, QRectF(x, y, w, h));
        m_out.Add(Op::RestoreDC, -1);
        if (rop != 0x00F00021)
            m_out.Add(Op::RestoreDC, -1);
        return Status::Ok;
    }
    // Turned or sheared by the world transform: resampled upright and clipped to where it falls.
    if (rop == 0x00CC0020) {
        const QPointF ta = m_toOut.map(QPointF(x, y)), tb = m_toOut.map(QPointF(double(x) + w, y)),
                      tc = m_toOut.map(QPointF(x, double(y) + h));
        if (tvg::IsTurned(ta, tb, tc)) {
            auto turned = tvg::ResampleTurned(*dib, QRect(0, 0, dib->Width(), dib->Height()), ta, tb, tc,
                                              m_turnedSamplesLeft);
            if (!turned)
                return Status::Ok;
            m_out.Add(Op::SaveDC);
            vMETAFILE::Record clip{Op::Clip, vMETAFILE::kClipIntersect};
            for (const QPointF& q : {QPointF(x, y), QPointF(double(x) + w, y),
                                     QPointF(double(x) + w, double(y) + h), QPointF(x, double(y) + h)}) {
                const QPoint o = Out(q);
                clip.points.emplace_back(o.x(), o.y());
            }
            clip.counts = {4};
            m_out.Add(std::move(clip));
            const QPoint from = Rounded(turned->box.topLeft()), to = Rounded(turned->box.bottomRight());
            vMETAFILE::Record rec{Op::Bitmap, from.x(), from.y(), to.x(), to.y()};
            rec.dib = std::move(turned->dib);
            rec.rop = rop;
            m_box.Extend(from.x(), from.y());
            m_box.Extend(to.x(), to.y());
            m_out.Add(std::move(rec));
            m_out.Add(Op::RestoreDC, -1);
            return Status::Ok;
        }
    }
    const QPoint a = Out(QPointF(x, y)), b = Out(QPointF(double(x) + w, double(y) + h));
    vMETAFILE::Record rec{Op::Bitmap, std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                          std::max(a.y(), b.y())};
    rec.dib = std::move(dib);
    rec.rop = rop;
    m_box.Extend(a.x(), a.y());
    m_box.Extend(b.x(), b.y());
    m_out.Add(std::move(rec));
    return Status::Ok;
}

Status EmfReader::Extents() {
    QRect frame = m_frame.normalized();
    if (frame.width() <= 1 || frame.height() <= 1) {
        const QRect b = m_bounds.normalized();
        auto hm = [](double v) { return int(std::clamp(v, -double(1 << 28), double(1 << 28))); };
        frame = QRect(QPoint(hm(b.left() * m_pixel.width()), hm(b.top() * m_pixel.height())),
                      QPoint(hm(b.right() * m_pixel.width()), hm(b.bottom() * m_pixel.height())));
    }
    // Some writers fill the header with the drawing's logical box: when most of the drawing
    // lies outside the frame, the drawing's own box serves.
    if (!m_box.Empty() && m_box.minX < m_box.maxX && m_box.minY < m_box.maxY) {
        const QRect drawn(QPoint(m_box.minX, m_box.minY), QPoint(m_box.maxX, m_box.maxY));
        const QRect inside = drawn.intersected(frame);
        if (frame.width() <= 1 || frame.height() <= 1 ||
            double(inside.width()) * inside.height() < 0.5 * double(drawn.width()) * drawn.height())
            frame = drawn;
    }
    if (frame.width() <= 1 || frame.height() <= 1)
        return Status::BadFormat;
    // The frame is inclusive: its right and bottom edges are drawn.
    m_out.SetLogicalExtents(frame.left(), frame.right() + 1, frame.top(), frame.bottom() + 1);
    m_out.SetPhysicalExtents(frame.width(), frame.height());
    return Status::Ok;
}

} // namespace

namespace tvg {

Status ReadEnhancedMetafile(std::span<const uint8_t> data, vMETAFILE& out, oPROGRESS* progress,
                            bool emfPlus) {
    if (!IsEnhancedMetafile(data))
        return Status::BadFormat;
    return EmfReader(data, out, progress, emfPlus).Run();
}

} // namespace tvg
