#pragma once

#include "tvg/status.h"
#include "tvg/stream.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct vSIZE {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const vSIZE&) const = default;
};

struct vRECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const vRECT&) const = default;
};

/// Laid out as a Windows bitmap info header (40 bytes, little-endian fields).
#pragma pack(push, 1)
struct vBITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // negative: rows run top-down
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(vBITMAPINFOHEADER) == 40);

struct vRGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const vRGBQUAD&) const = default;
};

/// A device-independent bitmap held in memory. Rows are stored top-down (the header's height is
/// negative), each padded to whole 32-bit words, in 1, 4, 8, 24 (BGR) or 32 (BGRX, X = 255) bits.
/// A 32-bit bitmap is byte for byte a QImage::Format_RGB32 image, so rendering needs no copy.
class oDIB {
public:
    /// The largest picture the library accepts, in pixels.
    static constexpr uint64_t kMaxPixels = 128ull * 1024 * 1024;

    oDIB() = default;
    virtual ~oDIB() = default;
    oDIB(const oDIB& other);
    oDIB& operator=(const oDIB& other);
    oDIB(oDIB&&) noexcept = default;
    oDIB& operator=(oDIB&&) noexcept = default;

    const vBITMAPINFOHEADER& GetHeader() const { return m_header; }
    int Width() const { return m_header.biWidth; }
    int Height() const { return m_header.biHeight < 0 ? -m_header.biHeight : m_header.biHeight; }
    int BitCount() const { return m_header.biBitCount; }
    bool IsEmpty() const { return m_size == 0; }
    size_t Stride() const { return m_stride; }

    /// The picture's own size. A reader that shrinks while decoding (for a preview box) sets it,
    /// so that the reduced bitmap is fitted like the whole picture would be; otherwise it is the
    /// bitmap's size.
    int FullWidth() const { return m_fullWidth > 0 ? m_fullWidth : Width(); }
    int FullHeight() const { return m_fullHeight > 0 ? m_fullHeight : Height(); }
    void SetFullSize(int width, int height) {
        m_fullWidth = width > 0 && height > 0 ? width : 0;
        m_fullHeight = width > 0 && height > 0 ? height : 0;
    }

    /// Allocates a bitmap, zeroed unless the caller is about to write every row itself; false
    /// (and left empty) when the size is zero or too large.
    bool Create(int width, int height, int bitCount, bool zeroed = true);
    void Clear();

    uint8_t* ScanLine(int y) { return m_bits.get() + static_cast<size_t>(y) * m_stride; }
    const uint8_t* ScanLine(int y) const { return m_bits.get() + static_cast<size_t>(y) * m_stride; }
    std::span<uint8_t> Bits() { return {m_bits.get(), m_size}; }
    std::span<const uint8_t> Bits() const { return {m_bits.get(), m_size}; }

    const std::vector<vRGBQUAD>& Palette() const { return m_palette; }
    void SetPalette(std::vector<vRGBQUAD> palette);
    /// A grey ramp of 2^bitCount entries.
    void SetGreyPalette();
    void SetResolution(int xPelsPerMeter, int yPelsPerMeter);

    /// The colour of a pixel as 0xAARRGGBB (alpha 255); for tests and the slow paths.
    uint32_t PixelAt(int x, int y) const;
    /// One row as R, G, B bytes (3 x width), whatever the depth; for writers.
    void ReadRowRGB(int y, uint8_t* rgb) const;
    /// One row of a bitmap of up to 8 bits as one palette index a byte (width bytes).
    void ReadRowIndices(int y, uint8_t* indices) const;
    /// True when every palette entry is grey (and the bitmap has a palette).
    bool IsGreyPalette() const;
    /// The picture as an RGB32 image. For a 32-bit bitmap the image shares the bits (valid while
    /// this bitmap lives and is not changed); other depths are converted.
    QImage ToImage() const;
    /// Copies an image in (converting to RGB32, or Indexed8 with its table when it has one).
    bool FromImage(const QImage& image);

    /// Reads a packed DIB (info header, colour table, bits) from the stream's current position.
    tvg::Status ReadPacked(std::span<const uint8_t> data);
    /// Writes this bitmap as a packed DIB (bottom-up, as Windows readers expect).
    bool WritePacked(vSTREAM& out) const;

private:
    vBITMAPINFOHEADER m_header;
    std::vector<vRGBQUAD> m_palette;
    std::unique_ptr<uint8_t[]> m_bits; // not a vector: large pictures skip the zero fill
    size_t m_size = 0;
    size_t m_stride = 0;
    int m_fullWidth = 0; // 0: the bitmap's own size
    int m_fullHeight = 0;
};

/// A bitmap that lives in memory: empty, or read from a packed DIB in a stream.
class oMEMDIB : public oDIB {
public:
    explicit oMEMDIB(int = 0) {}
    oMEMDIB(vSTREAM& stream, int);
};

/// The library's display list of line art. Every line-art reader fills one, every writer and the
/// renderer read it. Coordinates are logical units; the window records say how they map.
class vMETAFILE {
public:
    enum class Op : uint8_t {
        SetWindowOrg,
        SetWindowExt,
        SetViewportOrg,
        SetViewportExt,
        SaveDC,
        RestoreDC,
        Pen,
        Brush,
        Font,
        TextColor,
        BkColor,
        BkMode,
        Rop2,
        PolyFillMode,
        TextAlign,
        MoveTo,
        LineTo,
        Polyline,
        Polygon,
        PolyPolygon,
        Rectangle,
        RoundRect,
        Ellipse,
        Arc,
        Pie,
        Chord,
        Text,
        Bitmap,
        Clip,
    };
    enum PenStyle : uint8_t {
        kPenSolid = 0,
        kPenDash = 1,
        kPenDot = 2,
        kPenDashDot = 3,
        kPenDashDotDot = 4,
        kPenNull = 5
    };
    enum BrushStyle : uint8_t { kBrushSolid = 0, kBrushNull = 1, kBrushHatched = 2 };
    enum Rop : uint8_t { kRopCopy = 13, kRopXor = 7, kRopNot = 6 }; // the R2_ codes of the format
    static constexpr int kBkTransparent = 1, kBkOpaque = 2;
    static constexpr int kFillAlternate = 1, kFillWinding = 2;
    /// Clip: a says how the polygons (points split by counts) change the clipping area.
    static constexpr int kClipReset = 0, kClipReplace = 1, kClipIntersect = 2;

    /// One record. Which fields matter depends on the op; colours are 0x00BBGGRR like COLORREF.
    struct Record {
        Record(Op o = Op::SaveDC, int32_t a_ = 0, int32_t b_ = 0, int32_t c_ = 0, int32_t d_ = 0,
               uint32_t color_ = 0)
            : op(o), a(a_), b(b_), c(c_), d(d_), color(color_) {}
        Op op;
        int32_t a = 0, b = 0, c = 0, d = 0; // coordinates or sizes, or style/width/...
        uint32_t color = 0;
        std::vector<QPoint> points;      // also the arc/pie/chord radial points
        std::vector<int32_t> counts;     // PolyPolygon, Clip
        std::string text;                // Text (UTF-8), Font face name
        std::shared_ptr<const oDIB> dib; // Bitmap, drawn into rect a,b,c,d (x0,y0,x1,y1)
        uint32_t rop = 0;                // Bitmap raster operation
    };

    vMETAFILE() = default;

    /// x0, x1, y0, y1 in logical units: the part of the plane the picture covers.
    void SetLogicalExtents(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    void GetLogicalExtents(int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const;
    /// The size on paper, in hundredths of a millimetre.
    void SetPhysicalExtents(int32_t width, int32_t height);
    void GetPhysicalExtents(int32_t& width, int32_t& height) const;
    int32_t LogicalWidth() const { return m_x1 - m_x0; }
    int32_t LogicalHeight() const { return m_y1 - m_y0; }

    void Add(Record record) { m_records.push_back(std::move(record)); }
    void Add(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
        m_records.push_back({op, a, b, c, d});
    }
    /// Adds a bitmap scaled into the logical rectangle (x0, y0)-(x1, y1).
    void DrawDIB(const oDIB& dib, const vRECT& rect);
    const std::vector<Record>& Records() const { return m_records; }
    bool IsEmpty() const { return m_records.empty(); }
    void Clear();

private:
    std::vector<Record> m_records;
    int32_t m_x0 = 0, m_x1 = 0, m_y0 = 0, m_y1 = 0;
    int32_t m_width = 0, m_height = 0;
};

namespace tvg {
/// A colour with alpha composed on white, rounded as the outside tools do.
inline uint8_t OnWhite(unsigned c, unsigned a) {
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}
} // namespace tvg

/// The shared 256-colour screen palette.
class vSCREEN {
public:
    /// Entry 20 + 36r + 6g + b is (51r, 51g, 51b) for r, g, b in 0..5; the rest are the
    /// system's fixed colours and greys.
    static const std::array<vRGBQUAD, 256>& Palette();
    /// The index of the cube colour nearest to (r, g, b).
    static uint8_t NearestIndex(uint8_t r, uint8_t g, uint8_t b) {
        auto level = [](uint8_t v) { return (v + 25) / 51; };
        return static_cast<uint8_t>(20 + 36 * level(r) + 6 * level(g) + level(b));
    }
};
