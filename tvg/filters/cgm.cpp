#include "tvg/filters/cgm.h"

#include "platform/bytes.h"
#include "tvg/filters/artextents.h"
#include "tvg/recordreader.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Op = vMETAFILE::Op;
using tvg::Status;

constexpr size_t kMaxPoints = size_t(1) << 22;
constexpr uint64_t kMaxCells = uint64_t(1) << 22;
constexpr int kMaxElements = 1 << 24;

struct RealFormat {
    bool floating = false;
    int bits = 32; // 32 or 64
};

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// The precisions and modes that decide how the parameters of later elements are read.
struct Precisions {
    int integer = 16, index = 16, colour = 8, colourIndex = 8, vdcInteger = 16;
    RealFormat real, vdcReal;
    bool realVdc = false;
    bool directColour = false;
    Rgb colourMin{0, 0, 0}, colourMax{255, 255, 255};
    bool extentGiven = false;
};

// Where an element's parameters come from: the binary or the clear-text encoding.
class Params {
public:
    virtual ~Params() = default;
    virtual bool Text() const = 0;
    virtual bool More() = 0;
    virtual bool Ok() const = 0;
    virtual int64_t Int() = 0;
    virtual int64_t Index() = 0;
    virtual double Real() = 0;
    virtual int Enum() = 0;
    virtual double Vdc() = 0;
    virtual uint32_t ColourIndex() = 0;
    virtual Rgb Direct() = 0;
    virtual std::string String() = 0;
    /// The metric scale factor: a floating-point real in the binary encoding.
    virtual double ScaleFactor() { return Real(); }
    /// Cell colours of a cell array: nx * ny colours, row by row.
    virtual bool Cells(int64_t nx, int64_t ny, int localPrecision, int mode, std::vector<Rgb>& direct,
                       std::vector<uint32_t>& index) = 0;
    QPointF Point() {
        const double x = Vdc(), y = Vdc();
        return {x, y};
    }
};

// Big-endian bit fields for the packed colours of cell arrays.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : m_data(data) {}
    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_bit >= m_data.size() * 8) {
                m_failed = true;
                return 0;
            }
            v = (v << 1) | ((m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1);
            ++m_bit;
        }
        return v;
    }
    void AlignWord() { m_bit = (m_bit + 15) / 16 * 16; }
    bool Ok() const { return !m_failed; }

private:
    std::span<const uint8_t> m_data;
    size_t m_bit = 0;
    bool m_failed = false;
};

class BinaryParams : public Params {
public:
    BinaryParams(std::span<const uint8_t> data, const Precisions& p) : m_r(data, true), m_p(p) {}
    bool Text() const override { return false; }
    bool More() override { return m_r.Ok() && m_r.Remaining() > 0; }
    bool Ok() const override { return m_r.Ok(); }
    int64_t Signed(int bits) {
        switch (bits) {
        case 8:
            return int8_t(m_r.U8());
        case 16:
            return m_r.I16();
        case 24: {
            const uint32_t v = uint32_t(m_r.U8()) << 16 | m_r.U16();
            return (v & 0x800000) ? int64_t(v) - 0x1000000 : int64_t(v);
        }
        default:
            return m_r.I32();
        }
    }
    uint32_t Unsigned(int bits) {
        switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8:
            return m_r.U8();
        case 16:
            return m_r.U16();
        case 24:
            return uint32_t(m_r.U8()) << 16 | m_r.U16();
        default:
            return m_r.U32();
        }
    }
    int64_t Int() override { return Signed(m_p.integer); }
    int64_t Index() override { return Signed(m_p.index); }
    double ReadReal(const RealFormat& f) {
        if (f.floating) {
            if (f.bits == 64) {
                const uint64_t hi = m_r.U32(), lo = m_r.U32();
                const uint64_t bits = hi << 32 | lo;
                double d;
                std::memcpy(&d, &bits, 8);
                return std::isfinite(d) ? d : 0.0;
            }
            const uint32_t bits = m_r.U32();
            float v;
            std::memcpy(&v, &bits, 4);
            return std::isfinite(v) ? v : 0.0;
        }
        if (f.bits == 64) {
            const int32_t whole = m_r.I32();
            const uint32_t fraction = m_r.U32();
            return whole + fraction / 4294967296.0;
        }
        const int16_t whole = m_r.I16();
        const uint16_t fraction = m_r.U16();
        return whole + fraction / 65536.0;
    }
    double Real() override { return ReadReal(m_p.real); }
    double ScaleFactor() override { return ReadReal({true, m_p.real.bits}); }
    int Enum() override { return m_r.I16(); }
    double Vdc() override { return m_p.realVdc ? ReadReal(m_p.vdcReal) : double(Signed(m_p.vdcInteger)); }
    uint32_t ColourIndex() override { return Unsigned(m_p.colourIndex); }
    Rgb Direct() override {
        const double r = Unsigned(m_p.colour), g = Unsigned(m_p.colour), b = Unsigned(m_p.colour);
        return {r, g, b};
    }
    std::string String() override {
        size_t n = m_r.U8();
        std::string s;
        if (n == 255) {
            // The long form: 15-bit lengths, the top bit saying another part follows.
            for (bool more = true; more && m_r.Ok();) {
                const uint16_t w = m_r.U16();
                more = w & 0x8000;
                const auto bytes = m_r.Bytes(w & 0x7FFF);
                s.append(bytes.begin(), bytes.end());
            }
            return s;
        }
        const auto bytes = m_r.Bytes(n);
        return {bytes.begin(), bytes.end()};
    }
    bool Cells(int64_t nx, int64_t ny, int localPrecision, int mode, std::vector<Rgb>& direct,
               std::vector<uint32_t>& index) override {
        int bits = localPrecision > 0 ? localPrecision : (m_p.directColour ? m_p.colour : m_p.colourIndex);
        // Packed rows, each padded to a word.
        auto packed = [&](uint64_t cellBits) {
            return uint64_t(ny) * ((uint64_t(nx) * cellBits + 15) / 16 * 2);
        };
        // Some writers give 24, the bits of a whole cell, for direct colour of 8 bits a component;
        // rows that hold only that much are read so.
        if (m_p.directColour && localPrecision == 24 && mode == 1 && packed(72) > m_r.Remaining() &&
            packed(24) <= m_r.Remaining())
            bits = 8;
        if (bits > 32 ||
            (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return false;
        const int perCell = m_p.directColour ? 3 * bits : bits;
        if (mode == 1 && uint64_t(nx) * uint64_t(ny) * uint64_t(perCell) / 8 > m_r.Remaining())
            return false;
        // A run covers at most a row; a thousand cells a byte is more than any real file packs.
        if (mode != 1 && uint64_t(nx) * uint64_t(ny) > 1024 * uint64_t(m_r.Remaining()))
            return false;
        BitReader b(m_r.Data().subspan(m_r.Position()));
        const size_t cells = size_t(nx) * size_t(ny);
        (m_p.directColour ? direct.resize(cells) : index.resize(cells));
        auto cell = [&](size_t i) {
            if (m_p.directColour) {
                const double r = b.Bits(bits), g = b.Bits(bits), bl = b.Bits(bits);
                direct[i] = {r, g, bl};
            } else {
                index[i] = b.Bits(bits);
            }
        };
        for (int64_t y = 0; y < ny && b.Ok(); ++y) {
            size_t at = size_t(y) * size_t(nx);
            if (mode == 1) {
                for (int64_t x = 0; x < nx; ++x)
                    cell(at + size_t(x));
            } else {
                // Runs: a count at the integer precision, then one colour.
                for (int64_t x = 0; x < nx && b.Ok();) {
                    const int64_t count =
                        int32_t(b.Bits(m_p.integer) << (32 - m_p.integer)) >> (32 - m_p.integer);
                    if (count <= 0)
                        return false;
                    cell(at + size_t(x));
                    for (int64_t k = 1; k < count && x + k < nx; ++k) {
                        if (m_p.directColour)
                            direct[at + size_t(x + k)] = direct[at + size_t(x)];
                        else
                            index[at + size_t(x + k)] = index[at + size_t(x)];
                    }
                    x += count;
                }
            }
            b.AlignWord();
        }
        return b.Ok();
    }

private:
    platform::Reader m_r;
    const Precisions& m_p;
};

// The clear-text encoding: numbers, quoted strings and words, separated by blanks and commas.
class TextParams : public Params {
public:
    explicit TextParams(std::string_view text) : m_text(text) {}
    bool Text() const override { return true; }
    bool Ok() const override { return !m_failed; }
    bool More() override {
        SkipBlanks();
        return m_at < m_text.size();
    }
    int64_t Int() override { return int64_t(std::llround(std::clamp(Number(), -2e9, 2e9))); }
    int64_t Index() override { return Int(); }
    double Real() override { return Number(); }
    int Enum() override {
        if (!More())
            return Fail(), 0;
        if (IsNumberStart(m_text[m_at]))
            return int(Int());
        const std::string word = Word();
        static const std::map<std::string, int> kWords = {
            {"INTEGER", 0},   {"REAL", 1},      {"INDEXED", 0},    {"DIRECT", 1},     {"ABS", 0},
            {"ABSTRACT", 0},  {"SCALED", 1},    {"FRACTIONAL", 2}, {"MM", 3},         {"METRIC", 1},
            {"OFF", 0},       {"ON", 1},        {"PIE", 0},        {"CHORD", 1},      {"NOTFINAL", 0},
            {"FINAL", 1},     {"INVIS", 0},     {"VIS", 1},        {"CLOSEINVIS", 2}, {"CLOSEVIS", 3},
            {"HOLLOW", 0},    {"SOLID", 1},     {"PAT", 2},        {"HATCH", 3},      {"EMPTY", 4},
            {"NORMHORIZ", 0}, {"LEFT", 1},      {"CTR", 2},        {"RIGHT", 3},      {"CONTHORIZ", 4},
            {"NORMVERT", 0},  {"TOP", 1},       {"CAP", 2},        {"HALF", 3},       {"BASE", 4},
            {"BOTTOM", 5},    {"CONTVERT", 6},  {"STRING", 0},     {"CHAR", 1},       {"STROKE", 2},
            {"PACKED", 1},    {"RUNLENGTH", 0}, {"RUN", 0},
        };
        const auto it = kWords.find(word);
        return it == kWords.end() ? -1 : it->second;
    }
    double Vdc() override { return Number(); }
    uint32_t ColourIndex() override { return uint32_t(std::clamp<int64_t>(Int(), 0, INT32_MAX)); }
    Rgb Direct() override {
        const double r = Number(), g = Number(), b = Number();
        return {r, g, b};
    }
    std::string String() override {
        SkipBlanks();
        if (m_at >= m_text.size() || (m_text[m_at] != '\'' && m_text[m_at] != '"'))
            return Fail(), std::string();
        const char quote = m_text[m_at++];
        std::string s;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == quote) {
                if (m_at < m_text.size() && m_text[m_at] == quote) {
                    s.push_back(quote); // a doubled quote stands for itself
                    ++m_at;
                    continue;
                }
                return s;
            }
            s.push_back(c);
        }
        Fail();
        return s;
    }
    bool Cells(int64_t nx, int64_t ny, int, int, std::vector<Rgb>& direct,
               std::vector<uint32_t>& index) override {
        // Clear text lists every cell; the caller said which kind of colour.
        const size_t cells = size_t(nx) * size_t(ny);
        if (cells > m_text.size())
            return false;
        if (m_direct) {
            direct.resize(cells);
            for (auto& c : direct)
                c = Direct();
        } else {
            index.resize(cells);
            for (auto& c : index)
                c = ColourIndex();
        }
        return Ok();
    }
    void SetDirect(bool direct) { m_direct = direct; }

private:
    static bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }
    void Fail() { m_failed = true; }
    void SkipBlanks() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '(' || c == ')')
                ++m_at;
            else
                break;
        }
    }
    std::string Word() {
        SkipBlanks();
        std::string w;
        while (m_at < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_'))
            w.push_back(char(std::toupper(static_cast<unsigned char>(m_text[m_at++]))));
        if (w.empty())
            Fail(), ++m_at;
        return w;
    }
    double Number() {
        SkipBlanks();
        size_t end = m_at;
        while (end < m_text.size() &&
               (IsNumberStart(m_text[end]) || m_text[end] == 'e' || m_text[end] == 'E' ||
                m_text[end] == '#' || std::isxdigit(static_cast<unsigned char>(m_text[end]))))
            ++end;
        const std::string token(m_text.substr(m_at, end - m_at));
        m_at = end;
        if (token.empty())
            return Fail(), 0.0;
        // Based integers: base#digits.
        if (const size_t hash = token.find('#'); hash != std::string::npos) {
            const int base = std::atoi(token.substr(0, hash).c_str());
            if (base < 2 || base > 16)
                return Fail(), 0.0;
            return double(std::strtoll(token.c_str() + hash + 1, nullptr, base));
        }
        char* stop = nullptr;
        const double v = std::strtod(token.c_str(), &stop);
        if (stop == token.c_str() || !std::isfinite(v))
            return Fail(), 0.0;
        return v;
    }

    std::string_view m_text;
    size_t m_at = 0;
    bool m_failed = false;
    bool m_direct = false;
};

// The drawing attributes of the picture being read.
struct Attributes {
    int lineType = 1, edgeType = 1, interior = 0, hatch = 1;
    double lineWidth = 1, edgeWidth = 1, charHeight = 0;
    bool edgeVisible = false;
    uint32_t lineColour = 0, edgeColour = 0, fillColour = 0, textColour = 0;
    int font = 1, alignH = 0, alignV = 0;
    double upX = 0, upY = 1, baseX = 1, baseY = 0;
    int lineWidthMode = 1, edgeWidthMode = 1;
};

class CgmInterpreter {
public:
    /// Reads the picture of that index (0 the first), or with picture < 0 only counts them.
    CgmInterpreter(vMETAFILE& out, oPROGRESS* progress, size_t size, int picture)
        : m_out(out), m_progress(progress, size), m_wanted(picture) {
        m_table = {0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};
    }

    Precisions m_prec;
    /// Carries out one element.
    Status Element(int cls, int id, Params& p);
    /// True once the picture read has ended.
    bool Done() const { return m_done; }
    int Pictures() const { return m_picture + 1; }
    bool Update(size_t at) { return m_progress.Next(at); }
    Status Finish();

private:
    Status Delimiter(int id, Params& p);
    Status Descriptor(int cls, int id, Params& p);
    Status Control(int id, Params& p);
    Status Primitive(int id, Params& p);
    Status Attribute(int id, Params& p);

    uint32_t Colour(Params& p) {
        if (!m_prec.directColour) {
            const uint32_t i = p.ColourIndex();
            return i < m_table.size() ? m_table[i] : 0;
        }
        return FromRgb(p.Direct());
    }
    uint32_t FromRgb(const Rgb& c) const {
        auto scale = [](double v, double lo, double hi) {
            return uint32_t(
                std::clamp(tvg::RoundClamped(hi > lo ? (v - lo) * 255.0 / (hi - lo) : v), 0, 255));
        };
        const Rgb &lo = m_prec.colourMin, &hi = m_prec.colourMax;
        return scale(c.r, lo.r, hi.r) | scale(c.g, lo.g, hi.g) << 8 | scale(c.b, lo.b, hi.b) << 16;
    }
    QPoint Out(QPointF v) {
        const QPoint q(int(std::lround(std::clamp(v.x() * m_scale, -1e9, 1e9))),
                       int(std::lround(std::clamp(v.y() * m_scale, -1e9, 1e9))));
        m_box.Extend(q.x(), q.y());
        return q;
    }
    int Length(double v, int mode) const {
        // Scaled widths are multiples of a thin line: a thousandth of the picture.
        const double span = std::max(std::abs(m_extent.width()), std::abs(m_extent.height())) * m_scale;
        const double w = mode == 0 ? v * m_scale : v <= 1.0 ? 0 : v * span / 1000.0;
        return int(std::lround(std::clamp(w, 0.0, 1e8)));
    }
    void LineStyle();
    void FillStyle();
    void StartBody();
    std::vector<QPoint> ReadPoints(Params& p, std::vector<int>* flags = nullptr);
    void Curve(QPointF c, QPointF a, QPointF b, double t0, double t1, int closure);
    static double Param(QPointF a, QPointF b, QPointF dir);

    // What a picture starts from: the metafile's defaults, whatever pictures before it set.
    struct PictureState {
        Precisions prec;
        std::vector<uint32_t> table;
        Attributes a;
        QRectF extent;
        bool extentGiven, metric, backgroundGiven;
        double metricFactor;
        uint32_t background;
        QRectF clip;
    };
    PictureState State() const {
        return {m_prec,         m_table,      m_a,   m_extent, m_extentGiven, m_metric, m_backgroundGiven,
                m_metricFactor, m_background, m_clip};
    }
    void Restore(const PictureState& s) {
        m_prec = s.prec, m_table = s.table, m_a = s.a, m_extent = s.extent, m_extentGiven = s.extentGiven;
        m_metric = s.metric, m_backgroundGiven = s.backgroundGiven, m_metricFactor = s.metricFactor;
        m_background = s.background, m_clip = s.clip;
    }

    vMETAFILE& m_out;
    tvg::RecordProgress m_progress;
    int m_wanted;
    int m_picture = -1; // the index of the picture being read
    std::optional<PictureState> m_defaults;
    tvg::DrawnBounds m_box;
    std::vector<uint32_t> m_table;
    std::vector<std::string> m_fonts;
    Attributes m_a;
    QRectF m_extent{0, 0, 32767, 32767};
    bool m_extentGiven = false;
    double m_scale = 1;
    bool m_inBody = false, m_done = false, m_sawPicture = false;
    bool m_metric = false;
    double m_metricFactor = 1;
    bool m_backgroundGiven = false;
    uint32_t m_background = 0xFFFFFF;
    QRectF m_clip;
    QPointF m_textAt;

    // What was last written.
    int m_penStyle = -1, m_penWidth = -1, m_brushStyle = -1, m_brushHatch = -1;
    uint32_t m_penColour = 0xFFFFFFFF, m_brushColour = 0xFFFFFFFF;
};

void CgmInterpreter::StartBody() {
    m_inBody = true;
    m_sawPicture = true;
    if (!m_extentGiven && m_prec.realVdc)
        m_extent = QRectF(0, 0, 1, 1);
    // Real coordinates become integers with some ten thousand steps across the picture.
    const double span = std::max(std::abs(m_extent.width()), std::abs(m_extent.height()));
    m_scale = span > 0 && span < 10000 ? 10000 / span : 1;
    if (span > 1e8)
        m_scale = 1e8 / span;
    m_out.Add(Op::BkMode, vMETAFILE::kBkTransparent);
    m_out.Add(Op::PolyFillMode, vMETAFILE::kFillAlternate);
    if (m_backgroundGiven && m_background != 0xFFFFFF) {
        m_out.Add(vMETAFILE::Record{Op::Pen, vMETAFILE::kPenNull});
        m_out.Add(vMETAFILE::Record{Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, m_background});
        const QPoint a = Out(m_extent.topLeft()), b = Out(m_extent.bottomRight());
        m_out.Add(Op::Rectangle, std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                  std::max(a.y(), b.y()));
    }
}

void CgmInterpreter::LineStyle() {
    static constexpr int kStyles[] = {vMETAFILE::kPenSolid,   vMETAFILE::kPenSolid,
                                      vMETAFILE::kPenDash,    vMETAFILE::kPenDot,
                                      vMETAFILE::kPenDashDot, vMETAFILE::kPenDashDotDot};
    const int style = kStyles[std::clamp(m_a.lineType, 0, 5)];
    const int width = Length(m_a.lineWidth, m_a.lineWidthMode);
    if (style != m_penStyle || width != m_penWidth || m_a.lineColour != m_penColour) {
        m_penStyle = style, m_penWidth = width, m_penColour = m_a.lineColour;
        m_out.Add(vMETAFILE::Record{Op::Pen, style, width, 0, 0, m_a.lineColour});
    }
    if (m_brushStyle != vMETAFILE::kBrushNull) {
        m_brushStyle = vMETAFILE::kBrushNull;
        m_out.Add(Op::Brush, vMETAFILE::kBrushNull);
    }
}

void CgmInterpreter::FillStyle() {
    static constexpr int kStyles[] = {vMETAFILE::kPenSolid,   vMETAFILE::kPenSolid,
                                      vMETAFILE::kPenDash,    vMETAFILE::kPenDot,
                                      vMETAFILE::kPenDashDot, vMETAFILE::kPenDashDotDot};
    int penStyle = vMETAFILE::kPenNull, width = 0;
    uint32_t penColour = 0;
    if (m_a.edgeVisible) {
        penStyle = kStyles[std::clamp(m_a.edgeType, 0, 5)];
        width = Length(m_a.edgeWidth, m_a.edgeWidthMode);
        penColour = m_a.edgeColour;
    } else if (m_a.interior == 0) {
        penStyle = vMETAFILE::kPenSolid; // a hollow interior shows its boundary in the fill colour
        penColour = m_a.fillColour;
    }
    if (penStyle != m_penStyle || width != m_penWidth || penColour != m_penColour) {
        m_penStyle = penStyle, m_penWidth = width, m_penColour = penColour;
        m_out.Add(vMETAFILE::Record{Op::Pen, penStyle, width, 0, 0, penColour});
    }
    // Solid and pattern interiors fill; hatches use the six standard hatch styles.
    const int brush = m_a.interior == 1 || m_a.interior == 2 ? vMETAFILE::kBrushSolid
                      : m_a.interior == 3                    ? vMETAFILE::kBrushHatched
                                                             : vMETAFILE::kBrushNull;
    static constexpr int kHatches[] = {0, 0, 1, 3,
                                       2, 4, 5}; // horizontal, vertical, +45, -45, cross, diagonal cross
    const int hatch = kHatches[std::clamp(m_a.hatch, 0, 6)];
    if (brush != m_brushStyle || m_a.fillColour != m_brushColour || hatch != m_brushHatch) {
        m_brushStyle = brush, m_brushColour = m_a.fillColour, m_brushHatch = hatch;
        m_out.Add(vMETAFILE::Record{Op::Brush, brush, hatch, 0, 0, m_a.fillColour});
    }
}

std::vector<QPoint> CgmInterpreter::ReadPoints(Params& p, std::vector<int>* flags) {
    std::vector<QPoint> points;
    while (p.More() && points.size() < kMaxPoints) {
        const QPointF v = p.Point();
        if (!p.Ok())
            break;
        points.push_back(Out(v));
        if (flags)
            flags->push_back(p.Enum());
    }
    return points;
}

// The parameter on the ellipse c + a cos t + b sin t whose radius points along dir.
double CgmInterpreter::Param(QPointF a, QPointF b, QPointF dir) {
    const double det = a.x() * b.y() - a.y() * b.x();
    if (std::abs(det) < 1e-12)
        return 0;
    const double cosT = (dir.x() * b.y() - dir.y() * b.x()) / det,
                 sinT = (a.x() * dir.y() - a.y() * dir.x()) / det;
    return std::atan2(sinT, cosT);
}

// Draws the part of the ellipse c + a cos t + b sin t from t0 to t1 as an outline: closure -1
// open, 0 a pie, 1 a chord, 2 the whole ellipse.
void CgmInterpreter::Curve(QPointF c, QPointF a, QPointF b, double t0, double t1, int closure) {
    const bool axial = std::abs(a.y()) < 1e-9 && std::abs(b.x()) < 1e-9;
    if (closure == 2 && axial) {
        FillStyle();
        const QPoint p = Out(c - a - b), q = Out(c + a + b);
        m_out.Add(Op::Ellipse, std::min(p.x(), q.x()), std::min(p.y(), q.y()), std::max(p.x(), q.x()),
                  std::max(p.y(), q.y()));
        return;
    }
    vMETAFILE::Record rec{closure < 0 ? Op::Polyline : Op::Polygon};
    const int steps = std::clamp(int(std::abs(t1 - t0) / (2 * M_PI) * 96), 8, 96);
    for (int i = 0; i <= steps; ++i) {
        const double t = t0 + (t1 - t0) * i / steps;
        rec.points.push_back(Out(c + a * std::cos(t) + b * std::sin(t)));
    }
    if (closure == 0)
        rec.points.push_back(Out(c));
    if (closure < 0)
        LineStyle();
    else
        FillStyle();
    m_out.Add(std::move(rec));
}

Status CgmInterpreter::Element(int cls, int id, Params& p) {
    switch (cls) {
    case 0:
        return Delimiter(id, p);
    case 1:
    case 2:
        return Descriptor(cls, id, p);
    case 3:
        return Control(id, p);
    case 4:
        return m_inBody ? Primitive(id, p) : Status::Ok;
    case 5:
        return Attribute(id, p);
    default:
        return Status::Ok; // escapes and external elements
    }
}

Status CgmInterpreter::Delimiter(int id, Params& p) {
    (void)p;
    switch (id) {
    case 3: // begin picture
        ++m_picture;
        if (m_wanted >= 0 && m_picture > m_wanted) {
            m_done = true;
            break;
        }
        if (!m_defaults)
            m_defaults = State();
        else
            Restore(*m_defaults);
        break;
    case 4:
        if (m_picture == m_wanted)
            StartBody();
        break;
    case 5:
        if (m_picture == m_wanted) {
            m_inBody = false;
            m_done = true;
        }
        break;
    case 2:
        m_done = true;
        break;
    default:
        break;
    }
    return Status::Ok;
}

Status CgmInterpreter::Descriptor(int cls, int id, Params& p) {
    auto realFormat = [&](RealFormat& f) {
        const int form = p.Enum();
        const int64_t exponent = p.Int(), fraction = p.Int();
        if (!p.Ok())
            return;
        f.floating = form == 0;
        f.bits = exponent + fraction > 32 ? 64 : 32;
    };
    auto precision = [&](int& bits, bool allowSmall) {
        const int64_t v = p.Int();
        if (p.Ok() &&
            (v == 8 || v == 16 || v == 24 || v == 32 || (allowSmall && (v == 1 || v == 2 || v == 4))))
            bits = int(v);
    };
    if (cls == 1) {
        switch (id) {
        case 3:
            m_prec.realVdc = p.Enum() == 1;
            break;
        case 4:
            if (!p.Text())
                precision(m_prec.integer, false);
            break;
        case 5:
            if (!p.Text())
                realFormat(m_prec.real);
            break;
        case 6:
            if (!p.Text())
                precision(m_prec.index, false);
            break;
        case 7:
            if (p.Text()) {
                // Clear text names the largest component value instead.
                const double top = p.Real();
                if (!m_prec.extentGiven && top > 0)
                    m_prec.colourMax = {top, top, top};
            } else {
                precision(m_prec.colour, false);
                if (!m_prec.extentGiven) {
                    const double top = std::ldexp(1.0, m_prec.colour) - 1;
                    m_prec.colourMax = {top, top, top};
                }
            }
            break;
        case 8:
            if (!p.Text())
                precision(m_prec.colourIndex, false);
            break;
        case 10:
            m_prec.colourMin = p.Direct();
            m_prec.colourMax = p.Direct();
            m_prec.extentGiven = true;
            break;
        case 13:
            m_fonts.clear();
            while (p.More() && m_fonts.size() < 1024) {
                m_fonts.push_back(p.String());
                if (!p.Ok())
                    break;
            }
            break;
        default:
            break;
        }
        return Status::Ok;
    }
    switch (id) {
    case 1: {
        m_metric = p.Enum() == 1;
        const double factor = p.ScaleFactor();
        if (m_metric && factor > 0 && factor < 1e6)
            m_metricFactor = factor;
        else
            m_metric = false;
        break;
    }
    case 2:
        m_prec.directColour = p.Enum() == 1;
        break;
    case 3:
        m_a.lineWidthMode = p.Enum();
        break;
    case 5:
        m_a.edgeWidthMode = p.Enum();
        break;
    case 6: {
        const QPointF a = p.Point(), b = p.Point();
        if (p.Ok() && a.x() != b.x() && a.y() != b.y()) {
            m_extent = QRectF(a, b);
            m_extentGiven = true;
        }
        break;
    }
    case 7:
        m_background = FromRgb(p.Direct());
        m_backgroundGiven = true;
        if (!m_table.empty())
            m_table[0] = m_background;
        break;
    default:
        break;
    }
    return Status::Ok;
}

Status CgmInterpreter::Control(int id, Params& p) {
    switch (id) {
    case 1: {
        int bits = m_prec.vdcInteger;
        const int64_t v = p.Int();
        if (!p.Text() && p.Ok() && (v == 16 || v == 24 || v == 32))
            bits = int(v);
        m_prec.vdcInteger = bits;
        break;
    }
    case 2:
        if (!p.Text()) {
            const int form = p.Enum();
            const int64_t e = p.Int(), f = p.Int();
            if (p.Ok()) {
                m_prec.vdcReal.floating = form == 0;
                m_prec.vdcReal.bits = e + f > 32 ? 64 : 32;
            }
        }
        break;
    case 5: {
        const QPointF a = p.Point(), b = p.Point();
        m_clip = QRectF(a, b).normalized();
        break;
    }
    case 6: {
        const bool on = p.Enum() == 1;
        if (!m_inBody)
            break;
        vMETAFILE::Record clip{Op::Clip, on ? vMETAFILE::kClipReplace : vMETAFILE::kClipReset};
        if (on) {
            clip.points = {Out(m_clip.topLeft()), Out(m_clip.topRight()), Out(m_clip.bottomRight()),
                           Out(m_clip.bottomLeft())};
            clip.counts = {4};
        }
        m_out.Add(std::move(clip));
        break;
    }
    default:
        break;
    }
    return Status::Ok;
}

Status CgmInterpreter::Primitive(int id, Params& p) {
    switch (id) {
    case 1:   // polyline
    case 2:   // disjoint polyline
    case 3: { // polymarker
        auto points = ReadPoints(p);
        if (points.empty())
            break;
        LineStyle();
        if (id == 1) {
            vMETAFILE::Record rec{Op::Polyline};
            rec.points = std::move(points);
            m_out.Add(std::move(rec));
        } else if (id == 2) {
            for (size_t i = 0; i + 1 < points.size(); i += 2) {
                vMETAFILE::Record rec{Op::Polyline};
                rec.points = {points[i], points[i + 1]};
                m_out.Add(std::move(rec));
            }
        } else {
            const int r = std::max(1, Length(5, 1) / 2);
            for (const QPoint& q : points)
                m_out.Add(Op::Ellipse, q.x() - r, q.y() - r, q.x() + r, q.y() + r);
        }
        break;
    }
    case 4:   // text
    case 5:   // restricted text
    case 6: { // append text
        if (id == 5) {
            p.Vdc();
            p.Vdc();
        }
        QPointF at = m_textAt;
        if (id != 6)
            at = p.Point();
        p.Enum();
        const std::string text = p.String();
        if (!p.Ok())
            return Status::Truncated;
        m_textAt = at;
        if (text.empty())
            break;
        const double height = m_a.charHeight > 0 ? m_a.charHeight : std::abs(m_extent.height()) / 100;
        const int em =
            std::max(1, tvg::RoundClamped(height * m_scale * 10 / 7)); // the height given is of capitals
        vMETAFILE::Record font{Op::Font, -em, 400, 0};
        const double angle = std::atan2(m_a.baseY, m_a.baseX) * 1800 / M_PI;
        const bool yDown = m_extent.height() < 0;
        font.d = int(std::lround(yDown ? -angle : angle));
        font.text = m_a.font >= 1 && size_t(m_a.font) <= m_fonts.size() ? m_fonts[size_t(m_a.font - 1)]
                                                                        : std::string("Helvetica");
        // Clear-text font names such as "Helvetica-Bold" carry the weight.
        if (font.text.find("Bold") != std::string::npos)
            font.b = 700;
        if (font.text.find("Italic") != std::string::npos || font.text.find("Oblique") != std::string::npos)
            font.c = 1;
        m_out.Add(std::move(font));
        m_out.Add(vMETAFILE::Record{Op::TextColor, 0, 0, 0, 0, m_a.textColour});
        static constexpr int kHorizontal[] = {0, 0, 6, 2, 0};
        const int vertical = m_a.alignV == 1 || m_a.alignV == 2 ? 0 : m_a.alignV == 5 ? 8 : 24;
        m_out.Add(Op::TextAlign, kHorizontal[std::clamp(m_a.alignH, 0, 4)] | vertical);
        const QPoint q = Out(at);
        vMETAFILE::Record rec{Op::Text, q.x(), q.y()};
        QString s;
        for (unsigned char c : text)
            s.append(QChar(char16_t(c))); // Latin-1, the default character set
        rec.text = s.toStdString();
        Out(at +
            QPointF(height * double(text.size()) * 0.6, height)); // the text's far corner, for the drawn box
        m_out.Add(std::move(rec));
        break;
    }
    case 7: { // polygon
        auto points = ReadPoints(p);
        if (points.size() < 2)
            break;
        FillStyle();
        vMETAFILE::Record rec{Op::Polygon};
        rec.points = std::move(points);
        m_out.Add(std::move(rec));
        break;
    }
    case 8: { // polygon set
        std::vector<int> flags;
        auto points = ReadPoints(p, &flags);
        if (points.size() < 2)
            break;
        FillStyle();
        vMETAFILE::Record rec{Op::PolyPolygon};
        size_t start = 0;
        for (size_t i = 0; i < points.size(); ++i)
            if (flags[i] >= 2 || i + 1 == points.size()) {
                rec.counts.push_back(int32_t(i + 1 - start));
                start = i + 1;
            }
        rec.points = std::move(points);
        m_out.Add(std::move(rec));
        break;
    }
    case 9: { // cell array
        const QPointF pp = p.Point(), qq = p.Point(), rr = p.Point();
        const int64_t nx = p.Int(), ny = p.Int();
        const int local = int(p.Int());
        const int mode = p.Enum();
        if (!p.Ok() || nx <= 0 || ny <= 0 || uint64_t(nx) * uint64_t(ny) > kMaxCells)
            return Status::BadFormat;
        (void)rr;
        std::vector<Rgb> direct;
        std::vector<uint32_t> index;
        if (auto* text = dynamic_cast<TextParams*>(&p))
            text->SetDirect(m_prec.directColour);
        if (!p.Cells(nx, ny, local, mode, direct, index))
            return Status::Truncated;
        auto dib = std::make_shared<oDIB>();
        if (!dib->Create(int(nx), int(ny), 32, false))
            return Status::TooLarge;
        const QPoint a = Out(pp), b = Out(qq);
        // The first row lies at P: flip when P is lower on the page than Q, mirror when right of it.
        const bool yDownPage = m_extent.height() < 0;
        const bool flip = yDownPage ? a.y() > b.y() : a.y() < b.y();
        const bool mirror = (m_extent.width() < 0) ? a.x() < b.x() : a.x() > b.x();
        for (int64_t y = 0; y < ny; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dib->ScanLine(int(flip ? ny - 1 - y : y)));
            for (int64_t x = 0; x < nx; ++x) {
                const size_t i = size_t(y) * size_t(nx) + size_t(x);
                const uint32_t c = m_prec.directColour ? FromRgb(direct[i])
                                                       : (index[i] < m_table.size() ? m_table[index[i]] : 0);
                row[mirror ? nx - 1 - x : x] =
                    0xFF000000 | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
            }
        }
        vMETAFILE::Record rec{Op::Bitmap, std::min(a.x(), b.x()), std::min(a.y(), b.y()),
                              std::max(a.x(), b.x()), std::max(a.y(), b.y())};
        rec.dib = std::move(dib);
        rec.rop = 0x00CC0020;
        m_out.Add(std::move(rec));
        break;
    }
    case 11: { // rectangle
        const QPoint a = Out(p.Point()), b = Out(p.Point());
        if (!p.Ok())
            return Status::Truncated;
        FillStyle();
        m_out.Add(Op::Rectangle, std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                  std::max(a.y(), b.y()));
        break;
    }
    case 12: { // circle
        const QPointF c = p.Point();
        const double r = std::abs(p.Vdc());
        if (!p.Ok())
            return Status::Truncated;
        Curve(c, QPointF(r, 0), QPointF(0, r), 0, 2 * M_PI, 2);
        break;
    }
    case 13:
    case 14: { // circular arc through three points, open or closed
        const QPointF s = p.Point(), m = p.Point(), e = p.Point();
        const int closure = id == 14 ? p.Enum() : -1;
        if (!p.Ok())
            return Status::Truncated;
        const double d = 2 * (s.x() * (m.y() - e.y()) + m.x() * (e.y() - s.y()) + e.x() * (s.y() - m.y()));
        if (std::abs(d) < 1e-12) {
            LineStyle();
            vMETAFILE::Record rec{Op::Polyline};
            rec.points = {Out(s), Out(e)};
            m_out.Add(std::move(rec));
            break;
        }
        auto sq = [](QPointF q) { return q.x() * q.x() + q.y() * q.y(); };
        const QPointF c((sq(s) * (m.y() - e.y()) + sq(m) * (e.y() - s.y()) + sq(e) * (s.y() - m.y())) / d,
                        (sq(s) * (e.x() - m.x()) + sq(m) * (s.x() - e.x()) + sq(e) * (m.x() - s.x())) / d);
        const double r = std::hypot(s.x() - c.x(), s.y() - c.y());
        const double t0 = std::atan2(s.y() - c.y(), s.x() - c.x());
        double tm = std::atan2(m.y() - c.y(), m.x() - c.x()), t1 = std::atan2(e.y() - c.y(), e.x() - c.x());
        // Go the way round that passes the middle point.
        while (tm < t0)
            tm += 2 * M_PI;
        while (t1 < t0)
            t1 += 2 * M_PI;
        if (tm > t1)
            t1 -= 2 * M_PI;
        Curve(c, QPointF(r, 0), QPointF(0, r), t0, t1, std::clamp(closure, -1, 1));
        break;
    }
    case 15:
    case 16:
    case 20: { // circular arc centre, closed, reversed
        const QPointF c = p.Point(), ds = p.Point(), de = p.Point();
        const double r = std::abs(p.Vdc());
        const int closure = id == 16 ? p.Enum() : -1;
        if (!p.Ok())
            return Status::Truncated;
        const double t0 = std::atan2(ds.y(), ds.x());
        double t1 = std::atan2(de.y(), de.x());
        if (id == 20) {
            while (t1 >= t0)
                t1 -= 2 * M_PI;
        } else {
            while (t1 <= t0)
                t1 += 2 * M_PI;
        }
        Curve(c, QPointF(r, 0), QPointF(0, r), t0, t1, std::clamp(closure, -1, 1));
        break;
    }
    case 17:
    case 18:
    case 19: { // ellipse, elliptical arc, closed elliptical arc
        const QPointF c = p.Point(), d1 = p.Point(), d2 = p.Point();
        const QPointF a = d1 - c, b = d2 - c;
        if (id == 17) {
            if (!p.Ok())
                return Status::Truncated;
            Curve(c, a, b, 0, 2 * M_PI, 2);
            break;
        }
        const QPointF ds = p.Point(), de = p.Point();
        const int closure = id == 19 ? p.Enum() : -1;
        if (!p.Ok())
            return Status::Truncated;
        // From the start vector to the end vector, the way from the first diameter to the second.
        const double t0 = Param(a, b, ds);
        double t1 = Param(a, b, de);
        while (t1 <= t0)
            t1 += 2 * M_PI;
        Curve(c, a, b, t0, t1, std::clamp(closure, -1, 1));
        break;
    }
    case 26: { // poly-Bézier
        const int continuity = p.Enum();
        std::vector<QPointF> v;
        while (p.More() && v.size() < kMaxPoints) {
            v.push_back(p.Point());
            if (!p.Ok())
                break;
        }
        if (v.size() < 4)
            break;
        QPainterPath path(v[0]);
        for (size_t i = 1; i + 2 < v.size();) {
            path.cubicTo(v[i], v[i + 1], v[i + 2]);
            i += 3;
            if (continuity == 1 && i + 3 < v.size()) {
                path.moveTo(v[i]);
                ++i;
            }
        }
        LineStyle();
        for (const QPolygonF& poly : path.toSubpathPolygons()) {
            vMETAFILE::Record rec{Op::Polyline};
            for (const QPointF& q : poly)
                rec.points.push_back(Out(q));
            m_out.Add(std::move(rec));
        }
        break;
    }
    default:
        break;
    }
    return Status::Ok;
}

Status CgmInterpreter::Attribute(int id, Params& p) {
    auto width = [&](int mode) { return mode == 0 ? p.Vdc() : p.Real(); };
    switch (id) {
    case 2:
        m_a.lineType = int(p.Index());
        break;
    case 3:
        m_a.lineWidth = width(m_a.lineWidthMode);
        break;
    case 4:
        m_a.lineColour = Colour(p);
        break;
    case 10:
        m_a.font = int(p.Index());
        break;
    case 14:
        m_a.textColour = Colour(p);
        break;
    case 15:
        m_a.charHeight = std::abs(p.Vdc());
        break;
    case 16: {
        m_a.upX = p.Vdc(), m_a.upY = p.Vdc(), m_a.baseX = p.Vdc(), m_a.baseY = p.Vdc();
        if (m_a.baseX == 0 && m_a.baseY == 0)
            m_a.baseX = 1;
        break;
    }
    case 18:
        m_a.alignH = p.Enum();
        m_a.alignV = p.Enum();
        break;
    case 22:
        m_a.interior = p.Enum();
        break;
    case 23:
        m_a.fillColour = Colour(p);
        break;
    case 24:
        m_a.hatch = int(p.Index());
        break;
    case 27:
        m_a.edgeType = int(p.Index());
        break;
    case 28:
        m_a.edgeWidth = width(m_a.edgeWidthMode);
        break;
    case 29:
        m_a.edgeColour = Colour(p);
        break;
    case 30:
        m_a.edgeVisible = p.Enum() == 1;
        break;
    case 34: { // colour table
        const uint32_t start = p.ColourIndex();
        for (uint32_t i = start; p.More() && i < 65536; ++i) {
            const uint32_t c = FromRgb(p.Direct());
            if (!p.Ok())
                break;
            if (m_table.size() <= i)
                m_table.resize(i + 1, 0);
            m_table[i] = c;
        }
        break;
    }
    default:
        break;
    }
    return Status::Ok;
}

Status CgmInterpreter::Finish() {
    if (!m_sawPicture)
        return Status::BadFormat;
    // The first corner of the extent is the lower left of the picture.
    auto at = [&](double v) { return int(std::lround(std::clamp(v * m_scale, -1e9, 1e9))); };
    const QPoint a(at(m_extent.left()), at(m_extent.top())), b(at(m_extent.right()), at(m_extent.bottom()));
    if (a.x() == b.x() || a.y() == b.y())
        return Status::BadFormat;
    m_out.SetLogicalExtents(a.x(), b.x(), b.y(), a.y());
    const double w = std::abs(m_extent.width()), h = std::abs(m_extent.height());
    if (m_metric) {
        m_out.SetPhysicalExtents(int(std::min(1e8, w * m_metricFactor * 100)),
                                 int(std::min(1e8, h * m_metricFactor * 100)));
    } else {
        // Abstract units: the longer side is taken as ten centimetres.
        const double unit = 10000 / std::max(w, h);
        m_out.SetPhysicalExtents(tvg::RoundClamped(w * unit), tvg::RoundClamped(h * unit));
    }
    return Status::Ok;
}

// The binary encoding: a 16-bit header of class, id and length, long lengths in a second word
// that may say more partitions follow, parameters padded to whole words.
Status ReadBinary(std::span<const uint8_t> data, CgmInterpreter& cgm, int depth = 0) {
    platform::Reader r(data, true);
    for (int count = 0; count < kMaxElements && r.Remaining() >= 2 && !cgm.Done(); ++count) {
        const uint16_t head = r.U16();
        const int cls = head >> 12, id = (head >> 5) & 0x7F;
        size_t length = head & 0x1F;
        std::vector<uint8_t> joined;
        std::span<const uint8_t> params;
        if (length == 31) {
            bool more = true;
            bool first = true;
            while (more) {
                const uint16_t word = r.U16();
                more = word & 0x8000;
                const auto part = r.Bytes(word & 0x7FFF);
                if (!r.Ok())
                    return Status::Truncated;
                if (first && !more)
                    params = part;
                else
                    joined.insert(joined.end(), part.begin(), part.end());
                first = false;
                if ((word & 0x7FFF) & 1)
                    r.Skip(1);
            }
            if (!joined.empty() || params.empty())
                params = joined;
        } else {
            params = r.Bytes(length);
            if (length & 1)
                r.Skip(1);
        }
        if (!r.Ok() && params.size() < length)
            return Status::Truncated;
        if (!cgm.Update(r.Position()))
            return Status::Interrupted;
        if (cls == 1 && id == 12 && depth == 0) {
            // Defaults replacement: elements of their own inside the parameters.
            if (const Status s = ReadBinary(params, cgm, depth + 1);
                s != Status::Ok && s != Status::Truncated)
                return s;
            continue;
        }
        BinaryParams p(params, cgm.m_prec);
        const Status s = cgm.Element(cls, id, p);
        if (s != Status::Ok)
            return s;
    }
    return Status::Ok;
}

// Clear-text element names and their class and id.
const std::map<std::string, std::pair<int, int>>& TextElements() {
    static const std::map<std::string, std::pair<int, int>> names = {
        {"BEGMF", {0, 1}},          {"ENDMF", {0, 2}},         {"BEGPIC", {0, 3}},
        {"BEGPICBODY", {0, 4}},     {"ENDPIC", {0, 5}},        {"MFVERSION", {1, 1}},
        {"MFDESC", {1, 2}},         {"VDCTYPE", {1, 3}},       {"INTEGERPREC", {1, 4}},
        {"REALPREC", {1, 5}},       {"INDEXPREC", {1, 6}},     {"COLRPREC", {1, 7}},
        {"COLRINDEXPREC", {1, 8}},  {"MAXCOLRINDEX", {1, 9}},  {"COLRVALUEEXT", {1, 10}},
        {"MFELEMLIST", {1, 11}},    {"FONTLIST", {1, 13}},     {"SCALEMODE", {2, 1}},
        {"COLRMODE", {2, 2}},       {"LINEWIDTHMODE", {2, 3}}, {"MARKERSIZEMODE", {2, 4}},
        {"EDGEWIDTHMODE", {2, 5}},  {"VDCEXT", {2, 6}},        {"BACKCOLR", {2, 7}},
        {"VDCINTEGERPREC", {3, 1}}, {"VDCREALPREC", {3, 2}},   {"CLIPRECT", {3, 5}},
        {"CLIP", {3, 6}},           {"LINE", {4, 1}},          {"DISJTLINE", {4, 2}},
        {"MARKER", {4, 3}},         {"TEXT", {4, 4}},          {"RESTRTEXT", {4, 5}},
        {"APNDTEXT", {4, 6}},       {"POLYGON", {4, 7}},       {"POLYGONSET", {4, 8}},
        {"CELLARRAY", {4, 9}},      {"RECT", {4, 11}},         {"CIRCLE", {4, 12}},
        {"ARC3PT", {4, 13}},        {"ARC3PTCLOSE", {4, 14}},  {"ARCCTR", {4, 15}},
        {"ARCCTRCLOSE", {4, 16}},   {"ELLIPSE", {4, 17}},      {"ELLIPARC", {4, 18}},
        {"ELLIPARCCLOSE", {4, 19}}, {"ARCCTRREV", {4, 20}},    {"POLYBEZIER", {4, 26}},
        {"LINETYPE", {5, 2}},       {"LINEWIDTH", {5, 3}},     {"LINECOLR", {5, 4}},
        {"TEXTFONTINDEX", {5, 10}}, {"TEXTCOLR", {5, 14}},     {"CHARHEIGHT", {5, 15}},
        {"CHARORI", {5, 16}},       {"TEXTALIGN", {5, 18}},    {"INTSTYLE", {5, 22}},
        {"FILLCOLR", {5, 23}},      {"HATCHINDEX", {5, 24}},   {"EDGETYPE", {5, 27}},
        {"EDGEWIDTH", {5, 28}},     {"EDGECOLR", {5, 29}},     {"EDGEVIS", {5, 30}},
        {"COLRTABLE", {5, 34}},
    };
    return names;
}

Status ReadText(std::span<const uint8_t> data, CgmInterpreter& cgm) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    size_t at = 0;
    for (int count = 0; count < kMaxElements && at < text.size() && !cgm.Done(); ++count) {
        // One element: up to a ';' or '/' outside quotes; comments between '%' signs.
        std::string element;
        char quote = 0;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (quote) {
                element.push_back(c);
                if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
                element.push_back(c);
            } else if (c == '%') {
                const size_t end = text.find('%', at + 1);
                at = end == std::string_view::npos ? text.size() : end;
                element.push_back(' ');
            } else if (c == ';' || c == '/') {
                ++at;
                break;
            } else {
                element.push_back(c);
            }
        }
        size_t start = element.find_first_not_of(" \t\r\n");
        if (start == std::string::npos)
            continue;
        size_t end = start;
        while (end < element.size() &&
               (std::isalnum(static_cast<unsigned char>(element[end])) || element[end] == '_'))
            ++end;
        std::string name = element.substr(start, end - start);
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        if (!cgm.Update(at))
            return Status::Interrupted;
        const auto it = TextElements().find(name);
        if (it == TextElements().end())
            continue; // elements that change nothing drawn here
        TextParams p(std::string_view(element).substr(end));
        if (const Status s = cgm.Element(it->second.first, it->second.second, p); s != Status::Ok)
            return s;
    }
    return Status::Ok;
}

bool IsBinary(std::span<const uint8_t> data) {
    return data.size() >= 2 && data[0] == 0x00 && (data[1] & 0xE0) == 0x20;
}

} // namespace

bool CGMFILTER::Plausible(std::span<const uint8_t> data) {
    // Binary: the first element is BEGIN METAFILE (class 0, id 1). Clear text: "BEGMF".
    if (IsBinary(data))
        return true;
    size_t i = 0;
    while (i < data.size() && i < 256 &&
           (data[i] == 0x20 || data[i] == 0x09 || data[i] == 0x0D || data[i] == 0x0A))
        ++i;
    if (data.size() - i < 5)
        return false;
    for (size_t k = 0; k < 5; ++k)
        if ((data[i + k] & ~0x20) != static_cast<uint8_t>("BEGMF"[k]))
            return false;
    return true;
}

int CGMFILTER::PictureCount(std::span<const uint8_t> data) {
    if (!Plausible(data))
        return 0;
    vMETAFILE scratch;
    CgmInterpreter cgm(scratch, nullptr, data.size(), -1);
    if (IsBinary(data))
        ReadBinary(data, cgm);
    else
        ReadText(data, cgm);
    return cgm.Pictures();
}

tvg::Status CGMFILTER::Read(std::span<const uint8_t> data, vMETAFILE& out) {
    if (!Plausible(data))
        return Status::BadFormat;
    CgmInterpreter cgm(out, GetProgress(), data.size(), std::max(0, m_picture));
    const Status s = IsBinary(data) ? ReadBinary(data, cgm) : ReadText(data, cgm);
    if (s != Status::Ok && (s != Status::Truncated || out.IsEmpty()))
        return s;
    return cgm.Finish();
}

namespace {

// The binary writer: elements with their lengths, long ones split into partitions.
class CgmWriter {
public:
    platform::Writer out{true};

    void Element(int cls, int id, const platform::Writer& params) {
        auto& bytes = const_cast<platform::Writer&>(params).Data();
        const size_t n = bytes.size();
        if (n < 31) {
            out.U16(uint16_t(cls << 12 | id << 5 | n));
        } else {
            out.U16(uint16_t(cls << 12 | id << 5 | 31));
            size_t at = 0;
            do {
                const size_t part = std::min<size_t>(n - at, 32766);
                out.U16(uint16_t((at + part < n ? 0x8000 : 0) | part));
                out.Bytes(bytes.data() + at, part);
                at += part;
            } while (at < n);
        }
        if (n < 31)
            out.Bytes(bytes.data(), n);
        if (n & 1)
            out.U8(0);
    }
    void Element(int cls, int id) { Element(cls, id, platform::Writer(true)); }
    static void String(platform::Writer& w, const std::string& s) {
        const size_t n = std::min<size_t>(s.size(), 32767);
        if (n < 255) {
            w.U8(uint8_t(n));
        } else {
            w.U8(255);
            w.U16(uint16_t(n));
        }
        w.Bytes(s.data(), n);
    }
    static void Direct(platform::Writer& w, uint32_t c) {
        w.U8(uint8_t(c));
        w.U8(uint8_t(c >> 8));
        w.U8(uint8_t(c >> 16));
    }
    /// A colour as the picture selects them: an index into its table, or the colour itself.
    void Colour(platform::Writer& w, uint32_t c) const {
        if (table.empty())
            Direct(w, c);
        else
            w.U16(Index(c));
    }
    uint8_t Index(uint32_t c) const {
        const auto it = indices.find(c & 0xFFFFFF);
        return it == indices.end() ? 0 : it->second;
    }

    /// The colour table of an indexed picture, entry 0 its white background; empty for direct colour.
    std::vector<uint32_t> table;
    std::unordered_map<uint32_t, uint8_t> indices;
};

// Cell arrays in direct colour are the ones some readers cannot draw (they take the local colour
// precision as bits a cell, not a component), so a picture whose colours fit one table of 256
// entries, cells of 8-bit indices, is written indexed. The table holds every colour the records could draw
// with.
std::vector<uint32_t> PictureColours(const vMETAFILE& in) {
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> colours{0xFFFFFF}; // entry 0 is the background
    auto add = [&](uint32_t c) {
        if (seen.insert(c & 0xFFFFFF).second)
            colours.push_back(c & 0xFFFFFF);
        return colours.size() <= 256;
    };
    // The state the records start from: black lines and text, white fills.
    if (!add(0) || !add(0xFFFFFF))
        return {};
    std::vector<uint8_t> rgb;
    for (const auto& r : in.Records()) {
        if (r.op == Op::Pen || r.op == Op::Brush || r.op == Op::TextColor) {
            if (!add(r.color))
                return {};
        } else if (r.op == Op::Bitmap && r.dib && !r.dib->IsEmpty()) {
            rgb.resize(size_t(r.dib->Width()) * 3);
            uint32_t last = 0xFFFFFFFF;
            for (int y = 0; y < r.dib->Height(); ++y) {
                r.dib->ReadRowRGB(y, rgb.data());
                for (size_t x = 0; x < rgb.size(); x += 3) {
                    const uint32_t c = rgb[x] | uint32_t(rgb[x + 1]) << 8 | uint32_t(rgb[x + 2]) << 16;
                    if (c != last && !add(c))
                        return {};
                    last = c;
                }
            }
        }
    }
    return colours;
}

// A bitmap as cell arrays of one partition each: readers that take the long-form length word
// whole cannot follow partitions, so a long bitmap goes in tiles, whole rows where they fit (such
// readers join strips that meet again). Each tile names its corners: P its first cell, Q the
// far corner, R the end of its first row.
void WriteCellArrays(CgmWriter& g, const vMETAFILE::Record& r) {
    constexpr size_t kMaxParams = 32766;          // one partition, an even length
    constexpr size_t kHeader = 3 * 8 + 3 * 2 + 2; // three points, nx, ny, precision, mode
    constexpr size_t kRoom = kMaxParams - kHeader;
    const oDIB& dib = *r.dib;
    const int width = dib.Width(), height = dib.Height();
    const bool indexed = !g.table.empty();
    const size_t cellBytes = indexed ? 1 : 3;
    const int tileWidth = int(std::min<size_t>({size_t(width), 32767, kRoom / cellBytes}));
    const size_t rowBytes = (size_t(tileWidth) * cellBytes + 1) & ~size_t(1);
    const int tileHeight = int(std::clamp<size_t>(kRoom / rowBytes, 1, 32767));
    auto at = [](int32_t from, int32_t to, int i, int n) {
        return int32_t(from + std::llround((double(to) - from) * i / n));
    };
    std::vector<uint8_t> rgb(size_t(width) * 3);
    for (int top = 0; top < height; top += tileHeight) {
        const int rows = std::min(tileHeight, height - top);
        for (int left = 0; left < width; left += tileWidth) {
            const int columns = std::min(tileWidth, width - left);
            const int32_t x0 = at(r.a, r.c, left, width), x1 = at(r.a, r.c, left + columns, width);
            const int32_t y0 = at(r.b, r.d, top, height), y1 = at(r.b, r.d, top + rows, height);
            platform::Writer w(true);
            w.I32(x0), w.I32(y0), w.I32(x1), w.I32(y1), w.I32(x1), w.I32(y0);
            w.I16(int16_t(columns)), w.I16(int16_t(rows));
            w.I16(8); // bits an index or a component
            w.I16(1); // packed
            for (int y = top; y < top + rows; ++y) {
                dib.ReadRowRGB(y, rgb.data());
                const uint8_t* from = rgb.data() + size_t(left) * 3;
                if (indexed) {
                    for (int x = 0; x < columns; ++x, from += 3)
                        w.U8(g.Index(from[0] | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16));
                } else {
                    w.Bytes(from, size_t(columns) * 3);
                }
                if (w.Size() & 1)
                    w.U8(0); // each row starts on a word
            }
            g.Element(4, 9, w);
        }
    }
}

std::string ToLatin1(const std::string& utf8) {
    std::string out;
    for (QChar c : QString::fromStdString(utf8))
        out.push_back(c.unicode() < 256 ? char(c.unicode()) : '?');
    return out;
}

} // namespace

tvg::Status CGMFILTER::Write(const vMETAFILE& in, vSTREAM& stream) {
    int32_t x0, x1, y0, y1, widthHm, heightHm;
    in.GetLogicalExtents(x0, x1, y0, y1);
    in.GetPhysicalExtents(widthHm, heightHm);
    if (x0 == x1 || y0 == y1)
        return Status::BadFormat;
    CgmWriter g;
    g.table = PictureColours(in);
    for (size_t i = 1; i < g.table.size(); ++i)
        g.indices.emplace(g.table[i], uint8_t(i));
    auto params = [] { return platform::Writer(true); };

    std::vector<std::string> fonts;
    for (const auto& r : in.Records())
        if (r.op == Op::Font) {
            const std::string face = r.text.empty() ? std::string("Helvetica") : ToLatin1(r.text);
            if (std::find(fonts.begin(), fonts.end(), face) == fonts.end() && fonts.size() < 255)
                fonts.push_back(face);
        }
    if (fonts.empty())
        fonts.push_back("Helvetica");

    platform::Writer w = params();
    CgmWriter::String(w, "picture");
    g.Element(0, 1, w);                         // begin metafile
    w = params(), w.I16(1), g.Element(1, 1, w); // version 1
    w = params(), CgmWriter::String(w, "written by the picture library"), g.Element(1, 2, w);
    w = params(), w.I16(0), g.Element(1, 3, w); // integer coordinates
    // Reals as 32-bit floating point: the one form every reading of the scale factor agrees on.
    w = params(), w.I16(0), w.I16(9), w.I16(23), g.Element(1, 5, w);
    w = params(), w.I16(1), w.I16(-1), w.I16(1), g.Element(1, 11, w); // the drawing set
    // Colours: 8 bits a component from 0 to 255; said, not left to defaults. Indices take 16
    // bits: a reader that takes 8-bit ones as signed refuses a maximum index over 127.
    w = params(), w.I16(8), g.Element(1, 7, w);
    w = params(), w.I16(16), g.Element(1, 8, w);
    if (!g.table.empty())
        w = params(), w.U16(uint16_t(g.table.size() - 1)), g.Element(1, 9, w);
    w = params(), CgmWriter::Direct(w, 0), CgmWriter::Direct(w, 0xFFFFFF), g.Element(1, 10, w);
    {
        platform::Writer defaults(true);
        CgmWriter inner;
        platform::Writer v = params();
        v.I16(32);
        inner.Element(3, 1, v); // 32-bit coordinates
        w = params();
        w.Bytes(inner.out.Data().data(), inner.out.Size());
        g.Element(1, 12, w);
    }
    w = params();
    for (const auto& f : fonts)
        CgmWriter::String(w, f);
    g.Element(1, 13, w);

    w = params(), CgmWriter::String(w, "1"), g.Element(0, 3, w); // begin picture
    // Metric scaling: millimetres per coordinate unit.
    const double mmPerUnit = widthHm > 0 ? widthHm / 100.0 / std::abs(double(x1) - x0) : 0.0;
    if (mmPerUnit > 0) {
        w = params();
        w.I16(1);
        float f = float(mmPerUnit);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        w.U32(bits);
        g.Element(2, 1, w);
    }
    w = params(), w.I16(g.table.empty() ? 1 : 0), g.Element(2, 2, w); // direct or indexed colour
    w = params(), w.I16(0), g.Element(2, 3, w);                       // absolute line widths
    w = params(), w.I16(0), g.Element(2, 5, w);                       // absolute edge widths
    // The extent's first corner is the lower left: y grows downwards in the records.
    w = params(), w.I32(x0), w.I32(y1), w.I32(x1), w.I32(y0), g.Element(2, 6, w);
    // The default background is the device's; readers that take it as black would hide the
    // drawing's black lines.
    w = params(), CgmWriter::Direct(w, 0xFFFFFF), g.Element(2, 7, w);
    g.Element(0, 4); // begin picture body
    if (!g.table.empty()) {
        w = params(), w.U16(0);
        for (uint32_t c : g.table)
            CgmWriter::Direct(w, c);
        g.Element(5, 34, w);
    }

    struct State {
        vMETAFILE::Record pen{Op::Pen, vMETAFILE::kPenSolid, 0};
        vMETAFILE::Record brush{Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0xFFFFFF};
        vMETAFILE::Record font{Op::Font, 12, 400};
        uint32_t textColour = 0;
        int textAlign = 0;
        QPoint position;
    } s;
    std::vector<State> saved;
    auto lineAttributes = [&] {
        static constexpr int16_t kTypes[] = {1, 2, 3, 4, 5, 1};
        w = params(), w.I16(kTypes[std::clamp(s.pen.a, 0, 5)]), g.Element(5, 2, w);
        w = params(), w.I32(std::max(1, s.pen.b)), g.Element(5, 3, w);
        w = params(), g.Colour(w, s.pen.color), g.Element(5, 4, w);
    };
    auto fillAttributes = [&] {
        const int16_t style = s.brush.a == vMETAFILE::kBrushNull      ? 4
                              : s.brush.a == vMETAFILE::kBrushHatched ? 3
                                                                      : 1;
        w = params(), w.I16(style), g.Element(5, 22, w);
        w = params(), g.Colour(w, s.brush.color), g.Element(5, 23, w);
        if (style == 3) {
            static constexpr int16_t kHatches[] = {1, 2, 4, 3, 5, 6};
            w = params(), w.I16(kHatches[std::clamp(s.brush.b, 0, 5)]), g.Element(5, 24, w);
        }
        const bool edge = s.pen.a != vMETAFILE::kPenNull;
        w = params(), w.I16(edge ? 1 : 0), g.Element(5, 30, w);
        if (edge) {
            static constexpr int16_t kTypes[] = {1, 2, 3, 4, 5, 1};
            w = params(), w.I16(kTypes[std::clamp(s.pen.a, 0, 5)]), g.Element(5, 27, w);
            w = params(), w.I32(std::max(1, s.pen.b)), g.Element(5, 28, w);
            w = params(), g.Colour(w, s.pen.color), g.Element(5, 29, w);
        }
    };
    auto points = [&](platform::Writer& to, const std::vector<QPoint>& pts) {
        for (const QPoint& p : pts)
            to.I32(p.x()), to.I32(p.y());
    };
    auto polyline = [&](const std::vector<QPoint>& pts) {
        if (pts.size() < 2 || s.pen.a == vMETAFILE::kPenNull)
            return;
        lineAttributes();
        w = params(), points(w, pts), g.Element(4, 1, w);
    };

    tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(in.Records().size()));
    uint32_t done = 0;
    for (const auto& r : in.Records()) {
        if (!progress.Update(++done))
            return Status::Interrupted;
        switch (r.op) {
        case Op::Pen:
            s.pen = r;
            break;
        case Op::Brush:
            s.brush = r;
            break;
        case Op::Font:
            s.font = r;
            break;
        case Op::TextColor:
            s.textColour = r.color;
            break;
        case Op::TextAlign:
            s.textAlign = r.a;
            break;
        case Op::SaveDC:
            if (saved.size() < 1024)
                saved.push_back(s);
            break;
        case Op::RestoreDC:
            if (!saved.empty()) {
                s = saved.back();
                saved.pop_back();
            }
            break;
        case Op::MoveTo:
            s.position = QPoint(r.a, r.b);
            break;
        case Op::LineTo:
            polyline({s.position, QPoint(r.a, r.b)});
            s.position = QPoint(r.a, r.b);
            break;
        case Op::Polyline:
            polyline(r.points);
            break;
        case Op::Polygon:
        case Op::PolyPolygon:
        case Op::Rectangle:
        case Op::RoundRect:
        case Op::Ellipse:
        case Op::Pie:
        case Op::Chord: {
            fillAttributes();
            w = params();
            if (r.op == Op::Polygon) {
                if (r.points.size() < 3)
                    break;
                points(w, r.points);
                g.Element(4, 7, w);
            } else if (r.op == Op::PolyPolygon) {
                // A polygon set: each point with its edge flag, the last of each polygon closing it.
                size_t at = 0;
                for (int32_t n : r.counts) {
                    if (n <= 0 || at + size_t(n) > r.points.size())
                        break;
                    for (int32_t i = 0; i < n; ++i) {
                        w.I32(r.points[at + size_t(i)].x()), w.I32(r.points[at + size_t(i)].y());
                        w.I16(i + 1 == n ? 3 : 1);
                    }
                    at += size_t(n);
                }
                g.Element(4, 8, w);
            } else if (r.op == Op::Rectangle) {
                w.I32(r.a), w.I32(r.b), w.I32(r.c), w.I32(r.d);
                g.Element(4, 11, w);
            } else if (r.op == Op::RoundRect) {
                QPainterPath path;
                const QPoint corner = r.points.empty() ? QPoint() : r.points[0];
                path.addRoundedRect(QRectF(QPointF(r.a, r.b), QPointF(r.c, r.d)).normalized(),
                                    std::abs(corner.x()) / 2.0, std::abs(corner.y()) / 2.0);
                std::vector<QPoint> outline;
                for (const QPolygonF& poly : path.toSubpathPolygons())
                    for (const QPointF& q : poly)
                        outline.push_back(q.toPoint());
                points(w, outline);
                g.Element(4, 7, w);
            } else {
                const int cx = int((int64_t(r.a) + r.c) / 2), cy = int((int64_t(r.b) + r.d) / 2);
                w.I32(cx), w.I32(cy), w.I32(r.c), w.I32(cy), w.I32(cx), w.I32(r.b);
                if (r.op == Op::Ellipse) {
                    g.Element(4, 17, w);
                    break;
                }
                if (r.points.size() < 2)
                    break;
                // Radial points to vectors. The records' arcs run counter-clockwise on the page, and
                // the page's y grows downwards; with the conjugate diameters (right, up) the
                // direction of the ellipse is the same.
                w.I32(r.points[0].x() - cx), w.I32(r.points[0].y() - cy);
                w.I32(r.points[1].x() - cx), w.I32(r.points[1].y() - cy);
                w.I16(r.op == Op::Pie ? 0 : 1);
                g.Element(4, 19, w);
            }
            break;
        }
        case Op::Arc: {
            if (r.points.size() < 2 || s.pen.a == vMETAFILE::kPenNull)
                break;
            lineAttributes();
            const int cx = int((int64_t(r.a) + r.c) / 2), cy = int((int64_t(r.b) + r.d) / 2);
            w = params();
            w.I32(cx), w.I32(cy), w.I32(r.c), w.I32(cy), w.I32(cx), w.I32(r.b);
            w.I32(r.points[0].x() - cx), w.I32(r.points[0].y() - cy);
            w.I32(r.points[1].x() - cx), w.I32(r.points[1].y() - cy);
            g.Element(4, 18, w);
            break;
        }
        case Op::Text: {
            const std::string face = s.font.text.empty() ? std::string("Helvetica") : ToLatin1(s.font.text);
            const auto f = std::find(fonts.begin(), fonts.end(), face);
            w = params(), w.I16(int16_t(f == fonts.end() ? 1 : f - fonts.begin() + 1)), g.Element(5, 10, w);
            w = params(), g.Colour(w, s.textColour), g.Element(5, 14, w);
            // Character height is of capitals, some seven tenths of the em.
            const int em = std::abs(s.font.a);
            w = params(), w.I32(std::max(1, em * 7 / 10)), g.Element(5, 15, w);
            const double angle = s.font.d * M_PI / 1800;
            const int k = 1000;
            // Up and base vectors; with y growing downwards on the page, up is towards smaller y.
            w = params();
            w.I32(int(std::lround(-std::sin(angle) * k))), w.I32(int(std::lround(-std::cos(angle) * k)));
            w.I32(int(std::lround(std::cos(angle) * k))), w.I32(int(std::lround(-std::sin(angle) * k)));
            g.Element(5, 16, w);
            const int h = s.textAlign & 6, v = s.textAlign & 24;
            w = params();
            w.I16(h == 6 ? 2 : h == 2 ? 3 : 1);
            w.I16(v == 24 ? 4 : v == 8 ? 5 : 1);
            uint32_t zero = 0;
            w.U32(zero), w.U32(zero);
            g.Element(5, 18, w);
            w = params();
            w.I32(r.a), w.I32(r.b), w.I16(1);
            CgmWriter::String(w, ToLatin1(r.text));
            g.Element(4, 4, w);
            break;
        }
        case Op::Bitmap:
            if (r.dib && !r.dib->IsEmpty())
                WriteCellArrays(g, r);
            break;
        default:
            break; // window records, background and drawing modes have no counterpart here
        }
    }
    g.Element(0, 5); // end picture
    g.Element(0, 2); // end metafile
    return WriteAll(stream, g.out.Data());
}
