// The members that make objects (shapes, paths, texts) and set and apply their looks.
#include "quarnel/model/document.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace quarnel {

namespace {

bool Finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(),
                       [](double v) { return std::isfinite(v) && std::abs(v) < 1e7; });
}

template <class F> void ForEachLeaf(Object& o, const F& f) {
    if (o.kind == Object::kGroup) {
        for (Object& child : o.children)
            ForEachLeaf(child, f);
    } else {
        f(o);
    }
}

// A text object itself, or the text of a text joined to a path.
Object* TextIn(Object* o) {
    if (!o)
        return nullptr;
    if (o->kind == Object::kText)
        return o;
    if (o->kind == Object::kGroup)
        for (Object& child : o->children)
            if (child.kind == Object::kText)
                return &child;
    return nullptr;
}

} // namespace

ObjectId Document::ShapeDraw(double x1, double y1, double x2, double y2, int kind, double p, double q) {
    Begin();
    if (kind != 1 && kind != 3 && kind != 5 && kind != 7)
        return Fail("shape kinds are 1, 3, 5 and 7"), 0;
    if (!Finite({x1, y1, x2, y2, p, q}) || x1 == x2 || y1 == y2)
        return Fail("the shape has no area"), 0;
    Object o;
    o.kind = Object::kPath;
    o.shapeKind = kind;
    o.fill = m_fill;
    o.fill.pattern = 0;
    o.line = m_line;
    o.path = ShapePath(x1, y1, x2, y2, kind, p, q);
    return Add(std::move(o));
}

Object* Document::OpenPath() {
    if (m_selection.size() != 1 || m_selection.front() != m_openPath)
        return nullptr;
    Object* o = FindTop(m_openPath);
    return o && o->open ? o : nullptr;
}

ObjectId Document::AddPathNode(double x, double y, bool curve) {
    if (!Finite({x, y}))
        return Fail("point out of range"), 0;
    if (Object* o = OpenPath()) {
        o->nodes.push_back({QPointF(x, y), curve, false, {}, {}});
        RebuildFromNodes(*o, false);
        Touch();
        return o->id;
    }
    Object o;
    o.kind = Object::kPath;
    o.fill = m_fill;
    o.fill.pattern = 0;
    o.line = m_line;
    o.open = true;
    o.nodes.push_back({QPointF(x, y), curve, false, {}, {}});
    RebuildFromNodes(o, false);
    m_openPath = Add(std::move(o));
    return m_openPath;
}

ObjectId Document::PathAddCorner(double x, double y) {
    Begin();
    return AddPathNode(x, y, false);
}

ObjectId Document::PathAddPoint(int type, double x, double y, double inX, double inY, double outX,
                                double outY) {
    Begin();
    if (type != 1 && type != 4)
        return Fail("point types are 1 (corner) and 4 (curve)"), 0;
    if (!Finite({inX, inY, outX, outY}))
        return Fail("handle out of range"), 0;
    const ObjectId id = AddPathNode(x, y, type == 4);
    if (Object* o = FindTop(id); o && !o->nodes.empty()) {
        o->nodes.back().in = QPointF(inX, inY);
        o->nodes.back().out = QPointF(outX, outY);
        RebuildFromNodes(*o, false);
    }
    return id;
}

bool Document::PathClose(ObjectId id, bool close) {
    Begin();
    Object* o = FindTop(id);
    if (!o || o->kind != Object::kPath)
        return Fail("not a path");
    if (o->nodes.empty())
        return Fail("the path was not drawn point by point");
    o->open = false;
    o->closed = close;
    RebuildFromNodes(*o, close);
    if (m_openPath == id)
        m_openPath = 0;
    Touch();
    return true;
}

bool Document::PathSelectPoints(ObjectId id, bool select, int first, int last) {
    Begin();
    Object* o = FindTop(id);
    if (!o || o->kind != Object::kPath)
        return Fail("not a path");
    const int count = NodeCount(*o);
    if (!select) {
        o->nodeFirst = o->nodeLast = -1;
        return true;
    }
    if (count == 0 || first < 0 || last < first)
        return Fail("no such points");
    // Round a closed outline the points go on from the start again.
    o->nodeFirst = first % count;
    o->nodeLast = std::min(o->nodeFirst + (last - first), count - 1);
    return true;
}

bool Document::PathAutoCurve(ObjectId id) {
    Begin();
    Object* o = FindTop(id);
    if (!o || o->kind != Object::kPath)
        return Fail("not a path");
    if (o->nodes.empty()) {
        // A shape or a combined path: its first run becomes points that can be curved.
        const std::vector<QPointF> anchors = Anchors(o->path);
        if (anchors.size() < 2)
            return Fail("the path has too few points");
        const bool closed = anchors.size() > 2 && anchors.front() == anchors.back();
        for (size_t i = 0; i + (closed ? 1 : 0) < anchors.size(); ++i)
            o->nodes.push_back({anchors[i], true, false, {}, {}});
        o->closed = closed;
    }
    const int count = int(o->nodes.size());
    const int first = o->nodeFirst >= 0 ? o->nodeFirst : 0;
    const int last = o->nodeFirst >= 0 ? std::min(o->nodeLast, count - 1) : count - 1;
    // Corners stay sharp; the curve points between them are smoothed.
    for (int i = first; i <= last; ++i)
        o->nodes[i].smooth = o->nodes[i].curve;
    RebuildFromNodes(*o, o->closed);
    Touch();
    return true;
}

double Document::PathLength(ObjectId id) {
    Begin();
    const Object* o = Find(id);
    if (!o || o->kind != Object::kPath)
        return Fail("not a path"), 0.0;
    return o->path.length();
}

// Text ------------------------------------------------------------------------------------------

ObjectId Document::TextDraw(double x, double y, double w, double h, const std::string& font, double size,
                            int bold, int align, const std::string& text) {
    Begin();
    if (!Finite({x, y, w, h, size}))
        return Fail("frame out of range"), 0;
    if (!(size > 0 && size <= 20000))
        return Fail("text size out of range"), 0;
    Object o;
    o.kind = Object::kText;
    // A new text starts black and without an outline, whatever the last shapes were given: texts
    // have their own default style.
    o.fill = Fill{};
    o.fill.style = kFillFlat;
    o.fill.start = ColourRef::Named("Black", 100);
    o.line = Line{};
    o.line.style = kLineNone;
    o.text.text = QString::fromStdString(text);
    o.text.styles.assign(std::max<qsizetype>(1, o.text.text.size()),
                         CharStyle{font.empty() ? std::string("DejaVu Sans") : font, size, bold ? 2 : 1});
    o.text.origin = QPointF(x, y);
    o.text.frameWidth = w;
    o.text.align = std::clamp(align, 0, 2);
    return Add(std::move(o));
}

int Document::NumTextLines(ObjectId id) {
    Begin();
    const Object* o = TextIn(FindAny(id));
    if (!o)
        return Fail("not a text"), 0;
    return int(LayOut(o->text).lineLengths.size());
}

double Document::TextLineLength(ObjectId id, int line) {
    Begin();
    const Object* o = TextIn(FindAny(id));
    if (!o)
        return Fail("not a text"), 0.0;
    const TextLayout layout = LayOut(o->text);
    if (line < 1 || line > int(layout.lineLengths.size()))
        return Fail("no such line"), 0.0;
    // Measured along the text as it stands on the page: a stretched text has longer lines.
    const QTransform& t = o->text.transform;
    return layout.lineLengths[line - 1] * std::hypot(t.m11(), t.m12());
}

double Document::textextents(ObjectId id, int k) {
    Begin();
    const Object* o = TextIn(FindAny(id));
    if (!o)
        return Fail("not a text"), 0.0;
    const QRectF box = TextBox(o->text);
    switch (k) {
    case 0:
        return box.left();
    case 1:
        return box.top();
    case 2:
        return box.right();
    case 3:
        return box.bottom();
    default:
        return Fail("extents are 0 left, 1 top, 2 right, 3 bottom"), 0.0;
    }
}

bool Document::TextSpacing(ObjectId id, double line, double paragraph, double word, double letter,
                           double letterMax) {
    Begin();
    Object* o = TextIn(FindAny(id));
    if (!o)
        return Fail("not a text");
    if (!Finite({line, paragraph, word, letter, letterMax}) || line <= 0 || paragraph < 0 || word < 0)
        return Fail("spacing out of range");
    o->text.lineSpacing = line;
    o->text.paragraphSpacing = paragraph;
    o->text.wordSpacing = word;
    // The most letter spacing allowed bounds the letter spacing asked for.
    o->text.letterSpacing = std::min(letter, letterMax);
    Touch();
    return true;
}

bool Document::TextOnPathBaseLine(ObjectId id, int mode) {
    Begin();
    Object* o = TextIn(FindAny(id));
    if (!o || !o->text.onPath)
        return Fail("not a text on a path");
    if (mode < 0 || mode > 2)
        return Fail("baseline modes are 0, 1 and 2");
    o->text.baselineMode = mode;
    Touch();
    return true;
}

Object* Document::EditedText() {
    return TextIn(FindAny(m_editText));
}

bool Document::TextStartEdit(ObjectId id) {
    Begin();
    Object* o = TextIn(FindAny(id));
    if (!o)
        return Fail("not a text");
    m_editText = o->id;
    o->text.editFirst = 0;
    o->text.editCount = 0;
    return true;
}

bool Document::TextSelectRange(int first, int count) {
    Begin();
    Object* o = EditedText();
    if (!o)
        return Fail("no text is being edited");
    if (first < 0 || count < 0 || first > o->text.text.size())
        return Fail("range out of the text");
    o->text.editFirst = first;
    o->text.editCount = count;
    return true;
}

bool Document::TextFont(const std::string& font, int weight, double size) {
    Begin();
    Object* o = EditedText();
    if (!o)
        return Fail("no text is being edited");
    if (!std::isfinite(size) || size > 20000)
        return Fail("text size out of range");
    auto& styles = o->text.styles;
    const int end = std::min<int>(o->text.editFirst + o->text.editCount, int(styles.size()));
    for (int i = o->text.editFirst; i < end; ++i) {
        if (!font.empty())
            styles[i].font = font;
        if (weight > 0)
            styles[i].weight = std::min(weight, 3);
        if (size > 0)
            styles[i].size = size;
    }
    Touch();
    return true;
}

// Attributes ------------------------------------------------------------------------------------

bool Document::FillStyle(int style) {
    Begin();
    if (style != kFillNone && style != kFillFlat && style != kFillLinear && style != kFillConical &&
        style != kFillSphere && style != kFillBand)
        return Fail("fill styles are 0, 1, 2, 4, 5 and 7");
    m_fill.style = style;
    return true;
}

bool Document::FIllStartColour(const std::string& name, int tint) {
    Begin();
    if (!m_palette.Has(name))
        return Fail("no such colour");
    m_fill.start = ColourRef::Named(name, tint);
    return true;
}

bool Document::FillEndColour(const std::string& name, int tint) {
    Begin();
    if (!m_palette.Has(name))
        return Fail("no such colour");
    m_fill.end = ColourRef::Named(name, tint);
    return true;
}

bool Document::FillAngle(double degrees) {
    Begin();
    if (!std::isfinite(degrees))
        return Fail("bad angle");
    m_fill.angle = std::fmod(degrees, 360.0);
    return true;
}

bool Document::FillApply(const std::string& what) {
    Begin();
    int pattern = -1;
    if (!what.empty()) {
        bool ok = false;
        pattern = QString::fromStdString(what).trimmed().toInt(&ok);
        if (!ok || pattern < 0 || pattern > kPatternCount)
            return Fail("patterns run from 0 to 8");
    }
    for (int at : SelectedPositions())
        ForEachLeaf(m_objects[at], [&](Object& leaf) {
            if (leaf.kind == Object::kImage)
                return;
            if (pattern < 0) {
                leaf.fill = m_fill;
                leaf.fill.pattern = 0;
            } else {
                leaf.fill.pattern = pattern;
            }
        });
    Touch();
    return true;
}

bool Document::LineStyle(int style) {
    Begin();
    if (style < kLineNone || style > kLineDashDot)
        return Fail("line styles run from 0 to 4");
    m_line.style = style;
    return true;
}

bool Document::LineWidth(double width) {
    Begin();
    if (!std::isfinite(width) || width < 0 || width > 10000)
        return Fail("line width out of range");
    m_line.width = width;
    return true;
}

bool Document::LineColour(const std::string& name, int tint) {
    Begin();
    if (!m_palette.Has(name))
        return Fail("no such colour");
    m_line.colour = ColourRef::Named(name, tint);
    return true;
}

bool Document::LineApply(const std::string& what) {
    Begin();
    Line line = m_line;
    if (!what.empty()) {
        bool ok = false;
        const int style = QString::fromStdString(what).trimmed().toInt(&ok);
        if (!ok || style < kLineNone || style > kLineDashDot)
            return Fail("line styles run from 0 to 4");
        line.style = style;
    }
    for (int at : SelectedPositions())
        ForEachLeaf(m_objects[at], [&](Object& leaf) {
            if (leaf.kind != Object::kImage)
                leaf.line = line;
        });
    Touch();
    return true;
}

bool Document::colour(const std::string& name, int c1, int c2, int c3) {
    Begin();
    if (name.empty() || name.size() > 64)
        return Fail("bad colour name");
    m_palette.Define(name, c1, c2, c3);
    Touch();
    return true;
}

} // namespace quarnel
