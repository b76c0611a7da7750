#include "tvg/filters/pic.h"

#include "platform/bytes.h"
#include "tvg/filters/artextents.h"
#include "tvg/filters/packbits.h"
#include "tvg/recordreader.h"

#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <vector>

namespace {

using Op = vMETAFILE::Op;
using tvg::Status;

constexpr uint16_t kEndPicture = 0x00FF;
constexpr uint16_t kHeaderOp = 0x0C00;
constexpr int kMaxOpcodes = 1 << 22;
// Asks the bitmap reader for a pattern's pixel map, which has no rectangles or mode.
constexpr uint16_t kPatternMode = 0xFFFF;

// Text is in the Mac OS Roman character set; its upper half as Unicode.
constexpr std::array<char16_t, 128> kMacRoman = {
    0xC4,   0xC5,   0xC7,   0xC9,   0xD1,   0xD6,   0xDC,   0xE1,   0xE0,   0xE2,   0xE4,  0xE3,   0xE5,
    0xE7,   0xE9,   0xE8,   0xEA,   0xEB,   0xED,   0xEC,   0xEE,   0xEF,   0xF1,   0xF3,  0xF2,   0xF4,
    0xF6,   0xF5,   0xFA,   0xF9,   0xFB,   0xFC,   0x2020, 0xB0,   0xA2,   0xA3,   0xA7,  0x2022, 0xB6,
    0xDF,   0xAE,   0xA9,   0x2122, 0xB4,   0xA8,   0x2260, 0xC6,   0xD8,   0x221E, 0xB1,  0x2264, 0x2265,
    0xA5,   0xB5,   0x2202, 0x2211, 0x220F, 0x3C0,  0x222B, 0xAA,   0xBA,   0x3A9,  0xE6,  0xF8,   0xBF,
    0xA1,   0xAC,   0x221A, 0x192,  0x2248, 0x2206, 0xAB,   0xBB,   0x2026, 0xA0,   0xC0,  0xC3,   0xD5,
    0x152,  0x153,  0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7,   0x25CA, 0xFF,  0x178,  0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0xB7,   0x201A, 0x201E, 0x2030, 0xC2,  0xCA,   0xC1,
    0xCB,   0xC8,   0xCD,   0xCE,   0xCF,   0xCC,   0xD3,   0xD4,   0xF8FF, 0xD2,   0xDA,  0xDB,   0xD9,
    0x131,  0x2C6,  0x2DC,  0xAF,   0x2D8,  0x2D9,  0x2DA,  0xB8,   0x2DD,  0x2DB,  0x2C7,
};

std::string FromMacRoman(std::span<const uint8_t> bytes) {
    QString s;
    for (uint8_t b : bytes)
        s.append(QChar(b >= 0x80 ? kMacRoman[b - 0x80] : char16_t(b)));
    return s.toStdString();
}

// The faces of the classic font numbers, as fonts a Linux desktop has under those names.
std::string FontForNumber(int number) {
    switch (number) {
    case 2:
    case 20:
        return "Times";
    case 4:
    case 22:
        return "Courier";
    case 23:
        return "Symbol";
    default:
        return "Helvetica";
    }
}

uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// The eight colours of the first QuickDraw, by their plane codes.
uint32_t OldColour(uint32_t code) {
    switch (code) {
    case 30:
        return 0xFFFFFF;
    case 205:
        return Rgb(0xDD, 0x08, 0x06);
    case 341:
        return Rgb(0x00, 0x80, 0x11);
    case 409:
        return Rgb(0x00, 0x00, 0xD4);
    case 273:
        return Rgb(0x02, 0xAB, 0xEA);
    case 137:
        return Rgb(0xF2, 0x08, 0x84);
    case 69:
        return Rgb(0xFC, 0xF3, 0x05);
    default:
        return 0x000000;
    }
}

uint32_t Mix(uint32_t fg, uint32_t bg, int share, int whole) {
    auto channel = [&](int shift) {
        const int f = (fg >> shift) & 0xFF, b = (bg >> shift) & 0xFF;
        return uint32_t((f * share + b * (whole - share) + whole / 2) / whole) << shift;
    };
    return channel(0) | channel(8) | channel(16);
}

// A pattern is drawn as its mean colour: set bits in the foreground, clear ones in the background.
struct Pattern {
    std::array<uint8_t, 8> bits{};
    bool hasColour = false; // a colour pattern carries its own mean colour
    uint32_t colour = 0;

    static Pattern Solid(uint8_t byte) {
        Pattern p;
        p.bits.fill(byte);
        return p;
    }
    uint32_t Colour(uint32_t fg, uint32_t bg) const {
        if (hasColour)
            return colour;
        int ones = 0;
        for (uint8_t b : bits)
            ones += std::popcount(b);
        return Mix(fg, bg, ones, 64);
    }
};

enum Verb { kFrame, kPaint, kErase, kInvert, kFill };

struct QdRect {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    bool Empty() const { return bottom <= top || right <= left; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class PictReader {
public:
    PictReader(std::span<const uint8_t> data, vMETAFILE& out, oPROGRESS* progress)
        : m_r(data, true), m_out(out), m_progress(progress, data.size()) {}

    Status Run();

private:
    Status Header();
    Status Opcode(uint16_t op);
    Status StateOpcode(uint16_t op, bool& handled);
    Status Lines(uint16_t op);
    Status Text(uint16_t op);
    Status Shape(uint16_t op);
    Status Bits(uint16_t op);
    Status Skip(uint16_t op);
    Status Extents();

    QdRect ReadRect() {
        QdRect r;
        r.top = m_r.I16(), r.left = m_r.I16(), r.bottom = m_r.I16(), r.right = m_r.I16();
        return r;
    }
    QPoint ReadPoint() {
        const int16_t v = m_r.I16(), h = m_r.I16();
        return QPoint(h, v);
    }
    // Drawing coordinates after an Origin opcode are in the moved system: a point at the new
    // origin is where the old one's (0, 0) was.
    QPoint Placed(QPoint p) const { return p - m_origin; }
    QdRect Placed(QdRect r) const {
        auto clamp = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
        r.top = clamp(r.top - m_origin.y()), r.bottom = clamp(r.bottom - m_origin.y());
        r.left = clamp(r.left - m_origin.x()), r.right = clamp(r.right - m_origin.x());
        return r;
    }
    uint32_t ReadRgb() {
        const uint16_t r = m_r.U16(), g = m_r.U16(), b = m_r.U16();
        return Rgb(r >> 8, g >> 8, b >> 8);
    }
    Pattern ReadPixPattern();
    Status ReadBitmap(bool direct, bool withRegion, std::shared_ptr<oDIB>& dib, QdRect& dst, uint16_t& mode);

    void Style(Verb verb);
    void DrawRect(Op op, Verb verb, const QdRect& r, std::vector<QPoint> extra = {});
    void Extend(const QdRect& r) {
        m_box.Extend(r.left, r.top);
        m_box.Extend(r.right, r.bottom);
    }

    platform::Reader m_r;
    vMETAFILE& m_out;
    tvg::RecordProgress m_progress;
    tvg::DrawnBounds m_box;

    int m_version = 1;
    bool m_ended = false;
    QdRect m_frame, m_source;
    int m_hRes = 72, m_vRes = 72;

    // QuickDraw's drawing state.
    uint32_t m_fg = 0x000000, m_bg = 0xFFFFFF;
    Pattern m_penPat = Pattern::Solid(0xFF), m_fillPat = Pattern::Solid(0xFF), m_bkPat = Pattern::Solid(0x00);
    QPoint m_penSize{1, 1}, m_pen, m_textAt, m_ovalSize;
    QPoint m_origin; // moved by Origin opcodes
    int m_penMode = 8;
    int m_font = 0, m_textSize = 12, m_face = 0;
    std::map<int, std::string> m_fontNames;
    QdRect m_lastRect, m_lastRegion;
    std::vector<QPoint> m_lastPoly;
    int m_lastStart = 0, m_lastArc = 0;

    // What was last written, so that each shape adds only the changes of pen and brush.
    struct Style_ {
        int penStyle = -1, penWidth = -1, brushStyle = -1, rop = -1;
        uint32_t penColour = 0, brushColour = 0;
        int fontSize = -1, fontFace = -1;
        std::string fontName;
        uint32_t textColour = 0xFFFFFFFF;
    } m_written;
};

Status PictReader::Run() {
    if (const Status s = Header(); s != Status::Ok)
        return s;
    m_out.Add(Op::BkMode, vMETAFILE::kBkTransparent);
    m_out.Add(Op::TextAlign, 24); // text sits on its baseline
    for (int count = 0; count < kMaxOpcodes; ++count) {
        if (m_version == 2 && (m_r.Position() & 1))
            m_r.Skip(1);
        const uint16_t op = m_version == 2 ? m_r.U16() : m_r.U8();
        if (!m_r.Ok())
            break; // a picture cut short keeps what it drew
        if (op == kEndPicture) {
            m_ended = true;
            break;
        }
        if (!m_progress.Next(m_r.Position()))
            return Status::Interrupted;
        const Status s = Opcode(op);
        if (s == Status::Truncated && !m_box.Empty())
            break;
        if (s != Status::Ok)
            return s;
    }
    if (!m_ended && m_box.Empty())
        return Status::Truncated;
    return Extents();
}

Status PictReader::Header() {
    auto versionAt = [&](size_t at) {
        const auto d = m_r.Data();
        if (d.size() >= at + 2 && d[at] == 0x11 && d[at + 1] == 0x01)
            return 1;
        if (d.size() >= at + 4 && d[at] == 0x00 && d[at + 1] == 0x11 && d[at + 2] == 0x02 &&
            d[at + 3] == 0xFF)
            return 2;
        return 0;
    };
    size_t start = 0;
    m_version = versionAt(10);
    if (m_version == 0) {
        start = PICFILTER::kFileHeaderSize;
        m_version = versionAt(start + 10);
    }
    if (m_version == 0)
        return Status::BadFormat;
    m_r.Seek(start + 2); // the size word, meaningless past 32 KB
    m_frame = ReadRect();
    m_r.Skip(m_version == 1 ? 2 : 4);
    m_source = m_frame;
    if (m_version == 2) {
        const size_t at = m_r.Position();
        if (m_r.U16() == kHeaderOp) {
            const int16_t kind = m_r.I16();
            if (kind == -2) {
                m_r.Skip(2);
                const uint32_t h = m_r.U32(), v = m_r.U32();
                const QdRect source = ReadRect();
                if (h >> 16)
                    m_hRes = int(h >> 16);
                if (v >> 16)
                    m_vRes = int(v >> 16);
                if (!source.Empty())
                    m_source = source;
            }
            m_r.Seek(at + 26);
        } else {
            m_r.Seek(at);
        }
    }
    return m_r.Ok() ? Status::Ok : Status::Truncated;
}

Status PictReader::Opcode(uint16_t op) {
    bool handled = false;
    if (const Status s = StateOpcode(op, handled); handled || s != Status::Ok)
        return s;
    if (op >= 0x20 && op <= 0x23)
        return Lines(op);
    if (op >= 0x28 && op <= 0x2C)
        return Text(op);
    if (op >= 0x30 && op <= 0x8F)
        return Shape(op);
    if (op == 0x90 || op == 0x91 || op == 0x98 || op == 0x99 || op == 0x9A || op == 0x9B)
        return Bits(op);
    return Skip(op);
}

Status PictReader::StateOpcode(uint16_t op, bool& handled) {
    handled = true;
    switch (op) {
    case 0x00: // nothing
    case 0x1C: // highlight mode
    case 0x1E: // default highlight
        break;
    case 0x01: { // clip region: not drawn
        const uint16_t size = m_r.U16();
        m_r.Skip(size >= 2 ? size - 2 : 0);
        break;
    }
    case 0x02:
    case 0x09:
    case 0x0A: {
        Pattern p;
        for (auto& b : p.bits)
            b = m_r.U8();
        (op == 0x02 ? m_bkPat : op == 0x09 ? m_penPat : m_fillPat) = p;
        break;
    }
    case 0x03:
        m_font = m_r.U16();
        break;
    case 0x04:
        m_face = m_r.U8();
        break;
    case 0x05:
    case 0x15:
    case 0x16:
        m_r.Skip(2);
        break;
    case 0x06:
        m_r.Skip(4);
        break;
    case 0x07: {
        const int16_t v = m_r.I16(), h = m_r.I16();
        m_penSize = QPoint(std::max<int>(0, h), std::max<int>(0, v));
        break;
    }
    case 0x08:
        m_penMode = m_r.U16();
        break;
    case 0x0B:
        m_ovalSize = ReadPoint();
        break;
    case 0x0C: {
        const int16_t dh = m_r.I16(), dv = m_r.I16();
        m_origin += QPoint(dh, dv);
        // Far enough to move everything off any picture; kept small so sums cannot overflow.
        m_origin = QPoint(std::clamp(m_origin.x(), -65536, 65536), std::clamp(m_origin.y(), -65536, 65536));
        break;
    }
    case 0x0D:
        m_textSize = m_r.U16();
        break;
    case 0x0E:
        m_fg = OldColour(m_r.U32());
        break;
    case 0x0F:
        m_bg = OldColour(m_r.U32());
        break;
    case 0x10:
        m_r.Skip(8);
        break;
    case 0x11:
        m_r.Skip(m_version == 1 ? 1 : 2);
        break;
    case 0x12:
    case 0x13:
    case 0x14: {
        const Pattern p = ReadPixPattern();
        (op == 0x12 ? m_bkPat : op == 0x13 ? m_penPat : m_fillPat) = p;
        break;
    }
    case 0x1A:
        m_fg = ReadRgb();
        break;
    case 0x1B:
        m_bg = ReadRgb();
        break;
    case 0x1D:
    case 0x1F:
        m_r.Skip(6);
        break;
    case 0xA0:
        m_r.Skip(2);
        break;
    case 0xA1: {
        m_r.Skip(2);
        m_r.Skip(m_r.U16());
        break;
    }
    default:
        handled = false;
    }
    return m_r.Ok() ? Status::Ok : Status::Truncated;
}

// A colour pattern: its bitmap is read through and its mean colour kept.
Pattern PictReader::ReadPixPattern() {
    Pattern p;
    const uint16_t type = m_r.U16();
    for (auto& b : p.bits)
        b = m_r.U8();
    if (type == 2) {
        p.hasColour = true;
        p.colour = ReadRgb();
        return p;
    }
    if (type != 1)
        return p;
    std::shared_ptr<oDIB> dib;
    QdRect dst;
    uint16_t mode = kPatternMode;
    // The pattern's pixel map has the layout of a bitmap opcode's, less the rectangles and mode.
    if (ReadBitmap(false, false, dib, dst, mode) != Status::Ok || !dib) {
        m_r.Fail();
        return p;
    }
    uint64_t r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < dib->Height(); ++y)
        for (int x = 0; x < dib->Width(); ++x, ++n) {
            const uint32_t c = dib->PixelAt(x, y);
            r += (c >> 16) & 0xFF, g += (c >> 8) & 0xFF, b += c & 0xFF;
        }
    if (n) {
        p.hasColour = true;
        p.colour = Rgb(unsigned(r / n), unsigned(g / n), unsigned(b / n));
    }
    return p;
}

void PictReader::Style(Verb verb) {
    vMETAFILE::Record pen{Op::Pen, vMETAFILE::kPenNull};
    vMETAFILE::Record brush{Op::Brush, vMETAFILE::kBrushNull};
    int rop = vMETAFILE::kRopCopy;
    switch (verb) {
    case kFrame:
        pen.a = m_penSize.x() == 0 && m_penSize.y() == 0 ? vMETAFILE::kPenNull : vMETAFILE::kPenSolid;
        pen.b = std::max(m_penSize.x(), m_penSize.y());
        pen.color = m_penPat.Colour(m_fg, m_bg);
        if (m_penMode == 10 || m_penMode == 2)
            rop = vMETAFILE::kRopXor;
        break;
    case kPaint:
    case kErase:
    case kFill:
        brush.a = vMETAFILE::kBrushSolid;
        brush.color = (verb == kPaint ? m_penPat : verb == kFill ? m_fillPat : m_bkPat).Colour(m_fg, m_bg);
        break;
    case kInvert:
        brush.a = vMETAFILE::kBrushSolid;
        brush.color = 0xFFFFFF;
        rop = vMETAFILE::kRopXor;
        break;
    }
    if (pen.a != m_written.penStyle || pen.b != m_written.penWidth || pen.color != m_written.penColour) {
        m_written.penStyle = pen.a, m_written.penWidth = pen.b, m_written.penColour = pen.color;
        m_out.Add(pen);
    }
    if (brush.a != m_written.brushStyle || brush.color != m_written.brushColour) {
        m_written.brushStyle = brush.a, m_written.brushColour = brush.color;
        m_out.Add(brush);
    }
    if (rop != m_written.rop) {
        m_written.rop = rop;
        m_out.Add(Op::Rop2, rop);
    }
}

Status PictReader::Lines(uint16_t op) {
    QPoint from = m_pen, to;
    if (op == 0x20) {
        from = Placed(ReadPoint());
        to = Placed(ReadPoint());
    } else if (op == 0x21) {
        to = Placed(ReadPoint());
    } else if (op == 0x22) {
        from = Placed(ReadPoint());
        const int8_t dh = static_cast<int8_t>(m_r.U8()), dv = static_cast<int8_t>(m_r.U8());
        to = from + QPoint(dh, dv);
    } else {
        const int8_t dh = static_cast<int8_t>(m_r.U8()), dv = static_cast<int8_t>(m_r.U8());
        to = from + QPoint(dh, dv);
    }
    if (!m_r.Ok())
        return Status::Truncated;
    m_pen = to;
    if (m_penSize.x() == 0 || m_penSize.y() == 0)
        return Status::Ok;
    Style(kFrame);
    // The pen hangs below and right of the line; its middle is drawn.
    const QPoint half(m_penSize.x() / 2, m_penSize.y() / 2);
    vMETAFILE::Record line{Op::Polyline};
    line.points = {from + half, to + half};
    m_box.Extend(from.x(), from.y()), m_box.Extend(to.x() + m_penSize.x(), to.y() + m_penSize.y());
    m_out.Add(std::move(line));
    return Status::Ok;
}

Status PictReader::Text(uint16_t op) {
    if (op == 0x2C) {
        const uint16_t length = m_r.U16();
        const size_t end = m_r.Position() + length;
        const uint16_t number = m_r.U16();
        const uint8_t n = m_r.U8();
        const auto name = m_r.Bytes(std::min<size_t>(n, length >= 3 ? length - 3 : 0));
        if (!m_r.Ok() || !m_r.Seek(end))
            return Status::Truncated;
        m_fontNames[number] = FromMacRoman(name);
        return Status::Ok;
    }
    if (op == 0x28) {
        m_textAt = Placed(ReadPoint());
    } else if (op == 0x29) {
        m_textAt.rx() += m_r.U8();
    } else if (op == 0x2A) {
        m_textAt.ry() += m_r.U8();
    } else {
        m_textAt.rx() += m_r.U8();
        m_textAt.ry() += m_r.U8();
    }
    const uint8_t n = m_r.U8();
    const auto bytes = m_r.Bytes(n);
    if (!m_r.Ok())
        return Status::Truncated;
    const auto name = m_fontNames.find(m_font);
    const std::string face = name != m_fontNames.end() ? name->second : FontForNumber(m_font);
    if (m_textSize != m_written.fontSize || m_face != m_written.fontFace || face != m_written.fontName) {
        m_written.fontSize = m_textSize, m_written.fontFace = m_face, m_written.fontName = face;
        vMETAFILE::Record font{Op::Font, -std::max(1, m_textSize), (m_face & 1) ? 700 : 400,
                               ((m_face & 2) ? 1 : 0) | ((m_face & 4) ? 2 : 0)};
        font.text = face;
        m_out.Add(std::move(font));
    }
    if (m_fg != m_written.textColour) {
        m_written.textColour = m_fg;
        m_out.Add(vMETAFILE::Record{Op::TextColor, 0, 0, 0, 0, m_fg});
    }
    vMETAFILE::Record text{Op::Text, m_textAt.x(), m_textAt.y()};
    text.text = FromMacRoman(bytes);
    m_box.Extend(m_textAt.x(), m_textAt.y() - m_textSize);
    m_box.Extend(m_textAt.x() + int(bytes.size()) * m_textSize / 2, m_textAt.y());
    m_out.Add(std::move(text));
    return Status::Ok;
}

void PictReader::DrawRect(Op op, Verb verb, const QdRect& r, std::vector<QPoint> extra) {
    Style(verb);
    vMETAFILE::Record rec{op, r.left, r.top, r.right, r.bottom};
    if (verb == kFrame) {
        // QuickDraw frames inside the shape: the line's middle runs half a pen in.
        const int dx = m_penSize.x() / 2, dy = m_penSize.y() / 2;
        if (r.Width() > 2 * dx && r.Height() > 2 * dy)
            rec = vMETAFILE::Record{op, r.left + dx, r.top + dy, r.right - dx, r.bottom - dy};
    }
    rec.points = std::move(extra);
    Extend(r);
    m_out.Add(std::move(rec));
}

Status PictReader::Shape(uint16_t op) {
    const int family = (op >> 4) & 0xF; // 3 rect, 4 round rect, 5 oval, 6 arc, 7 polygon, 8 region
    const int index = op & 0xF;
    const bool same = index >= 8;
    const int verbIndex = index & 7;
    if (family == 7 || family == 8) {
        QdRect bounds;
        std::vector<QPoint> points;
        if (!same) {
            const uint16_t size = m_r.U16();
            if (size < 10)
                return Status::BadFormat;
            bounds = Placed(ReadRect());
            if (family == 7) {
                for (size_t i = 0; i < (size - 10u) / 4; ++i)
                    points.push_back(Placed(ReadPoint()));
            } else {
                m_r.Skip(size - 10u);
            }
            if (!m_r.Ok())
                return Status::Truncated;
            if (family == 7)
                m_lastPoly = points;
            else
                m_lastRegion = bounds;
        }
        if (verbIndex > 4)
            return Status::Ok;
        const Verb verb = static_cast<Verb>(verbIndex);
        if (family == 8) {
            const QdRect& r = same ? m_lastRegion : bounds;
            DrawRect(Op::Rectangle, verb, r);
            return Status::Ok;
        }
        const auto& poly = same ? m_lastPoly : points;
        if (poly.size() < 2)
            return Status::Ok;
        Style(verb);
        vMETAFILE::Record rec{verb == kFrame ? Op::Polyline : Op::Polygon};
        const QPoint half = verb == kFrame ? QPoint(m_penSize.x() / 2, m_penSize.y() / 2) : QPoint();
        for (const QPoint& p : poly) {
            rec.points.push_back(p + half);
            m_box.Extend(p.x(), p.y());
        }
        m_out.Add(std::move(rec));
        return Status::Ok;
    }
    QdRect r = m_lastRect;
    if (!same)
        r = Placed(ReadRect());
    int start = m_lastStart, arc = m_lastArc;
    if (family == 6) {
        start = m_r.I16();
        arc = m_r.I16();
        m_lastStart = start, m_lastArc = arc;
    }
    if (!m_r.Ok())
        return Status::Truncated;
    m_lastRect = r;
    if (verbIndex > 4)
        return Status::Ok; // the reserved opcodes of each family carry the same data
    const Verb verb = static_cast<Verb>(verbIndex);
    switch (family) {
    case 3:
        DrawRect(Op::Rectangle, verb, r);
        break;
    case 4:
        DrawRect(Op::RoundRect, verb, r, {m_ovalSize});
        break;
    case 5:
        DrawRect(Op::Ellipse, verb, r);
        break;
    case 6: {
        if (std::abs(arc) >= 360) {
            DrawRect(Op::Ellipse, verb, r);
            break;
        }
        if (arc == 0)
            break;
        // QuickDraw's angles run clockwise from twelve o'clock; the records' arcs run
        // counter-clockwise from their first radial point to the second.
        const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
        const double rx = std::max(1, r.Width()) * 4.0, ry = std::max(1, r.Height()) * 4.0;
        auto radial = [&](double degrees) {
            const double t = (90.0 - degrees) * M_PI / 180.0;
            return QPoint(int(std::lround(cx + rx * std::cos(t))), int(std::lround(cy - ry * std::sin(t))));
        };
        const QPoint a = radial(start), b = radial(start + arc);
        DrawRect(verb == kFrame ? Op::Arc : Op::Pie, verb, r,
                 arc > 0 ? std::vector<QPoint>{b, a} : std::vector<QPoint>{a, b});
        break;
    }
    default:
        break;
    }
    return Status::Ok;
}

Status PictReader::ReadBitmap(bool direct, bool withRegion, std::shared_ptr<oDIB>& dib, QdRect& dst,
                              uint16_t& mode) {
    const uint16_t rowWord = m_r.U16();
    const size_t rowBytes = rowWord & 0x3FFF;
    const bool pixMap = direct || (rowWord & 0x8000);
    const QdRect bounds = ReadRect();
    int pixelSize = 1, packType = 0, cmpCount = 1;
    std::vector<uint32_t> table;
    if (pixMap) {
        m_r.Skip(2);
        packType = m_r.U16();
        m_r.Skip(4 + 8 + 2);
        pixelSize = m_r.U16();
        cmpCount = m_r.U16();
        m_r.Skip(2 + 4 + 4 + 4);
        if (!direct) {
            m_r.Skip(4);
            const uint16_t flags = m_r.U16();
            const int entries = m_r.I16() + 1;
            table.assign(256, 0);
            for (int i = 0; i < entries && m_r.Ok(); ++i) {
                const uint16_t value = m_r.U16();
                const uint32_t c = ReadRgb();
                table[(flags & 0x8000) ? size_t(i) & 0xFF : value & 0xFF] = c;
            }
        }
    } else {
        table = {m_bg, m_fg};
    }
    if (!m_r.Ok())
        return Status::Truncated;
    const bool isPattern = mode == kPatternMode;
    QdRect src = bounds;
    if (!isPattern) {
        src = ReadRect();
        dst = Placed(ReadRect());
        mode = m_r.U16();
        if (withRegion) {
            const uint16_t size = m_r.U16();
            m_r.Skip(size >= 2 ? size - 2 : 0);
        }
    }
    const int width = bounds.Width(), height = bounds.Height();
    if (!m_r.Ok())
        return Status::Truncated;
    if (width <= 0 || height <= 0 ||
        !(pixelSize == 1 || pixelSize == 2 || pixelSize == 4 || pixelSize == 8 || pixelSize == 16 ||
          pixelSize == 24 || pixelSize == 32))
        return Status::BadFormat;
    if (rowBytes == 0 || rowBytes * 8 < size_t(width) * size_t(pixelSize))
        return Status::BadFormat;
    if (uint64_t(width) * uint64_t(height) > oDIB::kMaxPixels || rowBytes > (size_t(1) << 20))
        return Status::TooLarge;
    auto bitmap = std::make_shared<oDIB>();
    if (!bitmap->Create(width, height, 32, false))
        return Status::TooLarge;

    // How many bytes one row holds once unpacked.
    const bool planes = pixelSize == 32 && packType != 1 && packType != 2 && rowBytes >= 8;
    size_t rowLength = rowBytes;
    if (planes)
        rowLength = size_t(width) * (cmpCount >= 4 ? 4 : 3);
    else if (pixelSize == 32 && packType == 2)
        rowLength = size_t(width) * 3;
    // PackBits grows two bytes into at most 128: rows that the rest of the file cannot hold are
    // refused before anything is allocated for them.
    const bool packedRows = !(rowBytes < 8 || packType == 1 || packType == 2);
    if (rowLength * size_t(height) > (packedRows ? 64 : 1) * m_r.Remaining())
        return Status::Truncated;
    // The rows, unpacked. Writers disagree on when a row's byte count takes two bytes (the
    // rule says when rowBytes passes 250; some count the packed planes instead): the rule is
    // tried first, the other reading when the rule's rows do not come out whole.
    std::vector<uint8_t> rows(rowLength * size_t(height));
    const bool packed = packedRows;
    size_t end = 0;
    auto readRows = [&](bool wordCounts, bool strict) {
        platform::Reader r = m_r; // each reading starts afresh at the first row
        std::fill(rows.begin(), rows.end(), 0);
        for (int y = 0; y < height; ++y) {
            const std::span<uint8_t> row(rows.data() + rowLength * size_t(y), rowLength);
            if (!packed) {
                const auto bytes = r.Bytes(rowLength);
                if (!r.Ok())
                    return Status::Truncated;
                std::copy(bytes.begin(), bytes.end(), row.begin());
                continue;
            }
            const size_t count = wordCounts ? r.U16() : r.U8();
            const auto data = r.Bytes(count);
            if (!r.Ok())
                return Status::Truncated;
            if (!tvg::UnpackBits(data, row, pixelSize == 16 ? 2 : 1) && strict)
                return Status::BadFormat;
        }
        end = r.Position();
        return Status::Ok;
    };
    const bool rule = rowBytes > 250;
    if (readRows(rule, true) != Status::Ok && !(packed && readRows(!rule, true) == Status::Ok)) {
        if (const Status s = readRows(rule, false); s != Status::Ok)
            return s;
    }
    m_r.Seek(end);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows.data() + rowLength * size_t(y);
        auto* dstRow = reinterpret_cast<uint32_t*>(bitmap->ScanLine(y));
        for (int x = 0; x < width; ++x) {
            uint32_t c; // 0x00RRGGBB
            switch (pixelSize) {
            case 16: {
                const uint16_t v = uint16_t(row[size_t(x) * 2] << 8 | row[size_t(x) * 2 + 1]);
                const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                c = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
                break;
            }
            case 24:
            case 32:
                if (planes) {
                    const size_t skip = cmpCount >= 4 ? size_t(width) : 0; // the alpha plane comes first
                    c = uint32_t(row[skip + size_t(x)]) << 16 |
                        uint32_t(row[skip + size_t(width) + size_t(x)]) << 8 |
                        row[skip + 2 * size_t(width) + size_t(x)];
                } else if (packType == 2) {
                    c = uint32_t(row[size_t(x) * 3]) << 16 | uint32_t(row[size_t(x) * 3 + 1]) << 8 |
                        row[size_t(x) * 3 + 2];
                } else {
                    c = uint32_t(row[size_t(x) * 4 + 1]) << 16 | uint32_t(row[size_t(x) * 4 + 2]) << 8 |
                        row[size_t(x) * 4 + 3];
                }
                break;
            default: {
                const size_t bit = size_t(x) * size_t(pixelSize);
                const unsigned index = (row[bit / 8] >> (8 - pixelSize - bit % 8)) & ((1u << pixelSize) - 1);
                const uint32_t ref = index < table.size() ? table[index] : 0;
                c = ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
                break;
            }
            }
            dstRow[x] = 0xFF000000 | c;
        }
    }
    // Only the source rectangle of the bounds is drawn.
    const QdRect cut{std::max(src.top, bounds.top), std::max(src.left, bounds.left),
                     std::min(src.bottom, bounds.bottom), std::min(src.right, bounds.right)};
    if (!isPattern && !cut.Empty() && (cut.Width() != width || cut.Height() != height)) {
        auto part = std::make_shared<oDIB>();
        if (!part->Create(cut.Width(), cut.Height(), 32, false))
            return Status::TooLarge;
        for (int y = 0; y < cut.Height(); ++y)
            std::copy_n(bitmap->ScanLine(y + cut.top - bounds.top) + size_t(cut.left - bounds.left) * 4,
                        size_t(cut.Width()) * 4, part->ScanLine(y));
        bitmap = std::move(part);
    }
    dib = std::move(bitmap);
    return Status::Ok;
}

Status PictReader::Bits(uint16_t op) {
    const bool direct = op == 0x9A || op == 0x9B;
    if (direct)
        m_r.Skip(4); // the base address
    std::shared_ptr<oDIB> dib;
    QdRect dst;
    uint16_t mode = 0;
    if (const Status s = ReadBitmap(direct, op & 1, dib, dst, mode); s != Status::Ok)
        return s;
    if (dst.Empty())
        return Status::Ok;
    vMETAFILE::Record rec{Op::Bitmap, dst.left, dst.top, dst.right, dst.bottom};
    // Transfer modes: copy, or for one-bit pictures "or", where only the set bits mark.
    rec.rop = (mode & 0x7) == 1 && dib ? 0x008800C6 : 0x00CC0020;
    rec.dib = std::move(dib);
    Extend(dst);
    m_out.Add(std::move(rec));
    return Status::Ok;
}

// Opcodes that draw nothing here, by the data sizes the format reserves for them.
Status PictReader::Skip(uint16_t op) {
    if (m_version == 1)
        return Status::BadFormat; // version 1 has no reserved room: nothing after can be found
    size_t length = 0;
    if (op == 0x17 || op == 0x18 || op == 0x19 || (op >= 0xB0 && op <= 0xCF) ||
        (op >= 0x8000 && op <= 0x80FF))
        length = 0;
    else if ((op >= 0x24 && op <= 0x27) || op == 0x2D || op == 0x2E || op == 0x2F ||
             (op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F) || (op >= 0xA2 && op <= 0xAF))
        length = m_r.U16();
    else if ((op >= 0xD0 && op <= 0xFE) || op >= 0x8100)
        length = m_r.U32();
    else if (op >= 0x100 && op <= 0x7FFF)
        length = size_t(op >> 8) * 2;
    else
        return Status::BadFormat;
    return m_r.Ok() && m_r.Skip(length) ? Status::Ok : Status::Truncated;
}

Status PictReader::Extents() {
    QdRect frame = m_source;
    if (frame.Empty()) {
        if (m_box.Empty())
            return Status::BadFormat;
        frame = QdRect{
            int16_t(std::clamp(m_box.minY, -32768, 32767)), int16_t(std::clamp(m_box.minX, -32768, 32767)),
            int16_t(std::clamp(m_box.maxY, -32768, 32767)), int16_t(std::clamp(m_box.maxX, -32768, 32767))};
        if (frame.Empty())
            return Status::BadFormat;
    }
    m_out.SetLogicalExtents(frame.left, frame.right, frame.top, frame.bottom);
    m_out.SetPhysicalExtents(frame.Width() * 2540 / m_hRes, frame.Height() * 2540 / m_vRes);
    return Status::Ok;
}

} // namespace

bool PICFILTER::Plausible(std::span<const uint8_t> data) {
    // The version opcode follows the size and frame: 0x1101 (version 1) or 0x0011 0x02FF.
    auto versionAt = [&](size_t at) {
        return (data.size() >= at + 2 && data[at] == 0x11 && data[at + 1] == 0x01) ||
               (data.size() >= at + 4 && data[at] == 0x00 && data[at + 1] == 0x11 && data[at + 2] == 0x02 &&
                data[at + 3] == 0xFF);
    };
    return versionAt(10) || versionAt(kFileHeaderSize + 10);
}

tvg::Status PICFILTER::Read(std::span<const uint8_t> data, vMETAFILE& out) {
    if (!Plausible(data))
        return Status::BadFormat;
    return PictReader(data, out, GetProgress()).Run();
}
