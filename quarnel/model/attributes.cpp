#include "quarnel/model/attributes.h"

#include <QString>

namespace quarnel {

namespace {

struct DefaultEntry {
    const char* name;
    int r, g, b;
};

// A scheme of its own for documents that never load one: warm and cool pairs the logo styles can
// lean on, so that a logo drawn before any scheme is chosen still reads well.
constexpr DefaultEntry kDefaults[] = {
    {"1", 230, 159, 0},       {"2", 0, 84, 147},       {"3", 86, 180, 233},   {"4", 0, 158, 115},
    {"5", 0, 62, 116},        {"6", 200, 30, 45},      {"7", 240, 228, 66},   {"8", 204, 121, 167},
    {"9", 120, 94, 240},      {"10", 22, 96, 168},     {"11", 249, 200, 70},  {"12", 250, 236, 190},
    {"13", 150, 210, 240},    {"14", 110, 60, 30},     {"15", 255, 240, 200}, {"16", 250, 175, 40},
    {"17", 60, 170, 80},      {"18", 200, 230, 255},   {"19", 30, 120, 170},  {"20", 18, 52, 110},
    {"21", 90, 90, 90},       {"22", 213, 94, 0},      {"23", 0, 114, 178},   {"24", 170, 40, 100},
    {"25", 245, 130, 100},    {"26", 100, 40, 120},    {"27", 240, 190, 40},  {"28", 120, 200, 220},
    {"29", 140, 60, 170},     {"100", 220, 60, 40},    {"115", 25, 70, 130},  {"Black", 0, 0, 0},
    {"White", 255, 255, 255}, {"Grey", 128, 128, 128},
};

QColor Tinted(QColor c, int tint) {
    const double t = std::clamp(tint, 0, 100) / 100.0;
    auto mix = [t](int v) { return int(std::lround(255 + (v - 255) * t)); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

} // namespace

Palette::Palette() = default;

const Palette& Palette::Defaults() {
    static const Palette palette = [] {
        Palette p;
        for (const auto& e : kDefaults)
            p.Define(e.name, e.r, e.g, e.b);
        return p;
    }();
    return palette;
}

std::string Palette::Key(const std::string& name) {
    return QString::fromStdString(name).toUpper().toStdString();
}

QColor Palette::Lookup(const std::string& name) const {
    auto it = m_entries.find(Key(name));
    return it == m_entries.end() ? QColor(Qt::black) : it->second.colour;
}

bool Palette::Has(const std::string& name) const {
    return m_entries.count(Key(name)) != 0;
}

void Palette::Define(const std::string& name, int red, int green, int blue) {
    auto& entry = m_entries[Key(name)];
    if (entry.name.empty())
        entry.name = name;
    entry.colour = QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
}

QColor ColourRef::Resolve(const Palette& palette) const {
    auto one = [&](const std::string& n, QRgb fixed, int t) {
        return Tinted(n.empty() ? QColor::fromRgb(fixed) : palette.Lookup(n), t);
    };
    const QColor a = one(name, rgb, tint);
    if (mix <= 0)
        return a;
    const QColor b = one(name2, rgb2, tint2);
    auto lerp = [this](int x, int y) { return int(std::lround(x + (y - x) * mix)); };
    return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()));
}

ColourRef ColourRef::Between(const ColourRef& a, const ColourRef& b, double t, const Palette& palette) {
    if (a.mix <= 0 && b.mix <= 0) {
        ColourRef r = a;
        r.name2 = b.name;
        r.rgb2 = b.rgb;
        r.tint2 = b.tint;
        r.mix = t;
        return r;
    }
    // A mix of mixes is taken at today's palette; such steps no longer follow a new scheme.
    ColourRef simple_a = Fixed(a.Resolve(palette)), simple_b = Fixed(b.Resolve(palette));
    return Between(simple_a, simple_b, t, palette);
}

} // namespace quarnel
