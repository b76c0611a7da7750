#pragma once

#include "tvg/picture.h"
#include "tvg/recordreader.h"

#include <QPainterPath>
#include <QSizeF>
#include <QTransform>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvg {

/// Plays the EMF+ records that an enhanced metafile carries in its comments into a vMETAFILE, in
/// the same hundredths of a millimetre as the GDI records. Shapes are drawn as their outlines
/// under the world and page transforms; images (bitmaps of pixels, compressed files in the
/// bitmap formats we read, and nested metafiles) are drawn through the map their destination
/// points and the transforms give, mirrored, turned or sheared; curves of regions are left out.
class EmfPlusReader {
public:
    EmfPlusReader(vMETAFILE& out, DrawnBounds& box, QSizeF pixel) : m_out(out), m_box(box), m_pixel(pixel) {}

    /// The records of one comment.
    void Play(std::span<const uint8_t> records);
    /// True once the records have begun to draw.
    bool Drawing() const { return m_drawing; }
    /// True after a GetDC record: the GDI records that follow draw for themselves.
    bool GdiWanted() const { return m_gdi; }

private:
    struct Brush {
        bool none = false;
        uint32_t colour = 0; // COLORREF
    };
    struct Pen {
        Brush brush;
        double width = 1;
        int style = 0;
    };
    struct Font {
        double size = 12;
        int unit = 3;
        int style = 0;
        std::string family;
    };
    struct Object {
        int kind = 0; // 1 brush, 2 pen, 3 path, 5 image, 6 font
        Brush brush;
        Pen pen;
        QPainterPath path;
        Font font;
        std::shared_ptr<const oDIB> image;
    };
    // An object whose definition spans several records.
    struct Pending {
        uint32_t id = 0;
        int kind = 0;
        size_t total = 0;
        std::vector<uint8_t> bytes;
    };
    struct Saved {
        uint32_t id;
        QTransform world;
        int unit;
        double scale;
    };

    void Record(uint16_t type, uint16_t flags, std::span<const uint8_t> data);
    void ReadObject(uint16_t flags, std::span<const uint8_t> data);
    void DrawImage(uint32_t id, QRectF source, const QPointF corners[3]);
    void DrawImageTurned(const oDIB& image, const QRect& part, QPointF a, QPointF b, QPointF c);
    void AddBitmap(std::shared_ptr<oDIB> dib, const QRectF& box);
    QTransform ToOut() const;
    Brush BrushOf(uint16_t flags, uint32_t id) const;
    void Fill(const QPainterPath& path, const Brush& brush);
    void Stroke(const QPainterPath& path, const Pen& pen);
    double UnitToPixels(int unit) const;

    vMETAFILE& m_out;
    DrawnBounds& m_box;
    QSizeF m_pixel;
    QSizeF m_dpi{96, 96};
    bool m_drawing = false;
    bool m_gdi = false;
    QTransform m_world;
    int m_pageUnit = 2;
    double m_pageScale = 1;
    std::array<Object, 64> m_objects{};
    std::optional<Pending> m_pending;
    std::vector<Saved> m_saved;
    double m_turnedSamplesLeft = double(1 << 26); // pixels resampled for turned images, all told
};

} // namespace tvg
