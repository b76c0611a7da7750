#pragma once

#include <QColor>

#include <algorithm>
#include <map>
#include <string>

namespace quarnel {

/// The document's named colours. Objects refer to entries by name, so redefining an entry
/// recolours every object that uses it without touching the objects.
class Palette {
public:
    Palette();

    /// The entry's colour, or black for a name the palette does not hold. Names match without
    /// regard to case.
    QColor Lookup(const std::string& name) const;
    bool Has(const std::string& name) const;
    /// Defines or redefines an entry from red, green and blue, each 0 to 255 (clamped).
    void Define(const std::string& name, int red, int green, int blue);
    struct Entry {
        std::string name; // as first defined
        QColor colour;
    };
    /// Keyed by the name in upper case.
    const std::map<std::string, Entry>& Entries() const { return m_entries; }

    /// The entries every new document starts with: "1" to "29", "100", "115", "Black", "White", "Grey".
    static const Palette& Defaults();

private:
    static std::string Key(const std::string& name);
    std::map<std::string, Entry> m_entries;
};

/// A colour as objects hold it: a palette entry with a tint (100 the entry itself, 0 white), or a
/// fixed colour (imported pictures), or a mix of two such colours (the steps of a blend keep
/// following the palette).
struct ColourRef {
    std::string name; // empty: the fixed colour rgb
    QRgb rgb = 0xFF000000;
    int tint = 100;
    // A mix: this colour taken (1 - mix) and the second one mix.
    std::string name2;
    QRgb rgb2 = 0xFF000000;
    int tint2 = 100;
    double mix = 0.0;

    static ColourRef Named(const std::string& name, int tint) {
        ColourRef c;
        c.name = name;
        c.tint = std::clamp(tint, 0, 100);
        return c;
    }
    static ColourRef Fixed(QColor colour) {
        ColourRef c;
        c.rgb = colour.rgb();
        return c;
    }
    QColor Resolve(const Palette& palette) const;
    /// The colour a fraction t of the way from a to b; two simple colours stay a live mix.
    static ColourRef Between(const ColourRef& a, const ColourRef& b, double t, const Palette& palette);
    bool operator==(const ColourRef&) const = default;
};

enum FillStyle : int {
    kFillNone = 0,
    kFillFlat = 1,
    kFillLinear = 2,  // start colour to end colour along the fill angle
    kFillConical = 4, // round the centre: the start colour along the angle, the end colour opposite
    kFillSphere = 5,  // radial from a highlight up and to the left, like a lit ball
    kFillBand = 7,    // start colour at both edges, end colour across the middle, along the angle
};

/// Fill settings. A pattern (1 to 8) lays hatching in the start colour over the end colour.
struct Fill {
    int style = kFillFlat;
    ColourRef start = ColourRef::Named("Black", 100);
    ColourRef end = ColourRef::Named("White", 100);
    double angle = 0; // degrees, counter-clockwise from pointing right
    int pattern = 0;
    bool operator==(const Fill&) const = default;
};

enum LineStyle : int { kLineNone = 0, kLineSolid = 1, kLineDash = 2, kLineDot = 3, kLineDashDot = 4 };

/// Outline settings; the width is in page units (thousandths of an inch), 0 or 1 a hairline.
struct Line {
    int style = kLineSolid;
    double width = 1;
    ColourRef colour = ColourRef::Named("Black", 100);
    bool operator==(const Line&) const = default;
};

/// The number of patterns FillApply accepts.
inline constexpr int kPatternCount = 8;

} // namespace quarnel
