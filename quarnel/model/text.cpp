#include "quarnel/model/text.h"

#include "platform/fonts/fontmap.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace quarnel {

namespace {

// Outlines and advances are taken once per face and character at this em size, in page units,
// and scaled to each text's size. A font name goes through the platform's font map first (the
// names documents use stand for free fonts of like character), then fontconfig through Qt.
constexpr int kEm = 1000;
constexpr double kUnitsPerPoint = 1000.0 / 72.0;

struct Face {
    QFont font;
    double ascent = 0, descent = 0, pitch = 0;
    QHash<char32_t, QPainterPath> outlines;
    QHash<char32_t, double> advances;
};

Face& FaceFor(const CharStyle& style) {
    static std::map<std::pair<std::string, int>, Face> faces;
    auto [it, added] = faces.try_emplace({style.font, style.weight});
    Face& face = it->second;
    if (added) {
        face.font = QFont(QString::fromStdString(platform::fonts::ResolveFamily(style.font)));
        face.font.setPixelSize(kEm);
        face.font.setHintingPreference(QFont::PreferNoHinting);
        face.font.setKerning(false);
        static constexpr QFont::Weight kWeights[] = {QFont::Light, QFont::Normal, QFont::Bold, QFont::Black};
        face.font.setWeight(kWeights[std::clamp(style.weight, 0, 3)]);
        const QFontMetricsF metrics(face.font);
        face.ascent = metrics.ascent();
        face.descent = metrics.descent();
        face.pitch = metrics.lineSpacing();
    }
    return face;
}

double Advance(Face& face, char32_t code) {
    auto it = face.advances.find(code);
    if (it != face.advances.end())
        return *it;
    const QString s = QString::fromUcs4(&code, 1);
    const double a = QFontMetricsF(face.font).horizontalAdvance(s);
    face.advances.insert(code, a);
    return a;
}

const QPainterPath& Outline(Face& face, char32_t code) {
    auto it = face.outlines.find(code);
    if (it != face.outlines.end())
        return *it;
    QPainterPath path;
    path.addText(QPointF(0, 0), face.font, QString::fromUcs4(&code, 1));
    return *face.outlines.insert(code, path);
}

struct Char {
    char32_t code;
    int style;
};

// The text split into lines of characters, each with the index of its style.
std::vector<std::vector<Char>> Lines(const TextData& text) {
    std::vector<std::vector<Char>> lines(1);
    const QString& s = text.text;
    for (int i = 0; i < s.size(); ++i) {
        char32_t code = s[i].unicode();
        const int style = std::min<int>(i, int(text.styles.size()) - 1);
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        if (code == '\r')
            continue;
        if (code == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back().push_back({code, std::max(style, 0)});
    }
    return lines;
}

const CharStyle& StyleAt(const TextData& text, int index) {
    static const CharStyle fallback{"DejaVu Sans", 10, 1};
    if (text.styles.empty())
        return fallback;
    return text.styles[std::clamp<size_t>(index, 0, text.styles.size() - 1)];
}

struct LineMetrics {
    double length = 0, ascent = 0, descent = 0, pitch = 0;
    std::vector<double> advances;
};

LineMetrics Measure(const TextData& text, const std::vector<Char>& line, int fallbackStyle) {
    LineMetrics m;
    auto account = [&](const CharStyle& style) {
        Face& face = FaceFor(style);
        const double scale = style.size * kUnitsPerPoint / kEm;
        m.ascent = std::max(m.ascent, face.ascent * scale);
        m.descent = std::max(m.descent, face.descent * scale);
        const double spacing =
            line.empty() ? text.lineSpacing * text.paragraphSpacing / 100.0 : text.lineSpacing;
        m.pitch = std::max(m.pitch, face.pitch * scale * spacing / 100.0);
    };
    if (line.empty())
        account(StyleAt(text, fallbackStyle));
    for (size_t i = 0; i < line.size(); ++i) {
        const CharStyle& style = StyleAt(text, line[i].style);
        account(style);
        Face& face = FaceFor(style);
        const double scale = style.size * kUnitsPerPoint / kEm;
        double a = Advance(face, line[i].code) * scale;
        if (line[i].code == ' ')
            a *= text.wordSpacing / 100.0;
        if (i + 1 < line.size())
            a += text.letterSpacing / 100.0 * style.size * kUnitsPerPoint;
        m.advances.push_back(a);
        m.length += a;
    }
    return m;
}

// Where a distance along the path falls, and the direction there; past either end the path goes
// on straight along its end tangent.
void AlongPath(const QPainterPath& path, double length, double at, QPointF& point, double& angle) {
    if (length <= 0) {
        point = path.isEmpty() ? QPointF() : path.pointAtPercent(0);
        angle = 0;
        return;
    }
    const double clamped = std::clamp(at, 0.0, length);
    const double t = path.percentAtLength(clamped);
    point = path.pointAtPercent(t);
    angle = path.angleAtPercent(t);
    if (at != clamped) {
        const double rad = angle * M_PI / 180.0;
        point += QPointF(std::cos(rad), -std::sin(rad)) * (at - clamped);
    }
}

} // namespace

QString ResolvedFamily(const std::string& font) {
    QFont f(QString::fromStdString(font));
    return QFontInfo(f).family();
}

namespace {

// Round a closed path, text runs clockwise so that the letters stand outside it.
QPainterPath Runway(const QPainterPath& path) {
    const QPolygonF polygon = path.toFillPolygon();
    if (polygon.size() < 3 || path.elementCount() < 2)
        return path;
    const auto start = path.elementAt(0), end = path.elementAt(path.elementCount() - 1);
    if (QLineF(QPointF(start), QPointF(end)).length() > 1e-6 * std::max(1.0, path.length()))
        return path;
    double area = 0;
    for (int i = 0; i < polygon.size(); ++i) {
        const QPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    return area < 0 ? path.toReversed() : path;
}

} // namespace

TextLayout LayOut(const TextData& text) {
    TextLayout out;
    const auto lines = Lines(text);
    const QPainterPath runway = text.onPath ? Runway(text.baseline) : QPainterPath();
    const double pathLength = text.onPath ? runway.length() : 0;
    const double width = text.onPath ? pathLength : text.frameWidth;
    double baseline = text.origin.y();
    double pathOffset = 0; // on a path: how far below the path this line's baseline runs
    double left = text.origin.x(), right = text.origin.x(), bottom = baseline;
    int styleCursor = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto& line = lines[n];
        const LineMetrics m = Measure(text, line, styleCursor);
        if (!line.empty())
            styleCursor = line.back().style;
        const double shift = text.align == 1   ? (width - m.length) / 2
                             : text.align == 2 ? width - m.length
                                               : 0;
        if (n == 0) {
            baseline += m.ascent;
            pathOffset = text.baselineMode == 0   ? (m.ascent - m.descent) / 2
                         : text.baselineMode == 2 ? m.ascent
                                                  : 0;
            left = right = text.origin.x() + shift;
        } else {
            baseline += m.pitch;
            pathOffset += m.pitch;
        }
        double pen = shift;
        for (size_t i = 0; i < line.size(); ++i) {
            const CharStyle& style = StyleAt(text, line[i].style);
            const double scale = style.size * kUnitsPerPoint / kEm;
            PlacedGlyph g;
            g.code = line[i].code;
            g.styleIndex = line[i].style;
            if (text.onPath) {
                const double own = Advance(FaceFor(style), line[i].code) * scale;
                QPointF point;
                double angle;
                AlongPath(runway, pathLength, pen + own / 2, point, angle);
                QTransform t;
                t.translate(point.x(), point.y());
                t.rotate(-angle);
                t.translate(-own / 2, pathOffset);
                t.scale(scale, scale);
                g.place = t;
            } else {
                g.place = QTransform::fromScale(scale, scale) *
                          QTransform::fromTranslate(text.origin.x() + pen, baseline);
            }
            out.glyphs.push_back(g);
            pen += m.advances[i];
        }
        out.lineLengths.push_back(m.length);
        left = std::min(left, text.origin.x() + shift);
        right = std::max(right, text.origin.x() + shift + m.length);
        bottom = baseline + m.descent;
    }
    out.box = QRectF(QPointF(left, text.origin.y()), QPointF(right, bottom));
    return out;
}

QPainterPath TextOutline(const TextData& text) {
    QPainterPath all;
    for (const QPainterPath& p : TextGlyphOutlines(text))
        all.addPath(p);
    return all;
}

std::vector<QPainterPath> TextGlyphOutlines(const TextData& text) {
    std::vector<QPainterPath> out;
    const TextLayout layout = LayOut(text);
    for (const PlacedGlyph& g : layout.glyphs) {
        const QPainterPath& outline = Outline(FaceFor(StyleAt(text, g.styleIndex)), g.code);
        if (outline.isEmpty())
            continue;
        out.push_back((g.place * text.transform).map(outline));
    }
    return out;
}

QRectF TextBox(const TextData& text) {
    const TextLayout layout = LayOut(text);
    if (text.onPath) {
        // Along a path the box is that of the placed advance cells.
        QRectF box;
        for (const PlacedGlyph& g : layout.glyphs) {
            const CharStyle& style = StyleAt(text, g.styleIndex);
            Face& face = FaceFor(style);
            const QRectF cell(0, -face.ascent, Advance(face, g.code), face.ascent + face.descent);
            box = box.united((g.place * text.transform).mapRect(cell));
        }
        return box;
    }
    return text.transform.mapRect(layout.box);
}

} // namespace quarnel
