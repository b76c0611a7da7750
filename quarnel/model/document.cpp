#include "quarnel/model/document.h"

#include <QPainterPathStroker>

#include <algorithm>

namespace quarnel {

Document::Document(QObject* parent) : QObject(parent), m_palette(Palette::Defaults()) {}

Document::~Document() = default;

bool Document::Fail(const char* reason) {
    m_error = reason;
    return false;
}

void Document::Touch() {
    if (m_updatesEnabled)
        emit Changed();
}

bool Document::SetPageSize(double width, double height) {
    Begin();
    if (!(width > 0 && height > 0 && width < 1e6 && height < 1e6))
        return Fail("page size out of range");
    m_pageWidth = width;
    m_pageHeight = height;
    Touch();
    return true;
}

bool Document::ViewWholePage() {
    Begin();
    ++m_view.wholePageRequests;
    emit ViewChanged();
    return true;
}

bool Document::ViewScrollTo(double x, double y) {
    Begin();
    m_view.scrollTo = QPointF(x, y);
    ++m_view.scrollRequests;
    emit ViewChanged();
    return true;
}

bool Document::ViewColours(bool on) {
    Begin();
    m_view.colourBar = on;
    emit ViewChanged();
    return true;
}

bool Document::ViewPreView(bool on) {
    Begin();
    m_view.preview = on;
    emit ViewChanged();
    return true;
}

bool Document::UpdateTime(int milliseconds) {
    Begin();
    if (milliseconds < 0)
        return Fail("negative update time");
    m_view.updateTime = milliseconds;
    emit ViewChanged();
    return true;
}

bool Document::EnableUpdate(bool on) {
    Begin();
    const bool was = m_updatesEnabled;
    m_updatesEnabled = on;
    if (on && !was)
        emit RepaintNow();
    return true;
}

bool Document::PageUnits(int units) {
    Begin();
    if (units < 0 || units > 2)
        return Fail("unknown page units");
    m_view.pageUnits = units;
    emit ViewChanged();
    return true;
}

// Selection ------------------------------------------------------------------------------------

int Document::PositionOf(ObjectId id) const {
    for (size_t i = 0; i < m_objects.size(); ++i)
        if (m_objects[i].id == id)
            return int(i);
    return -1;
}

Object* Document::FindTop(ObjectId id) {
    const int at = PositionOf(id);
    return at < 0 ? nullptr : &m_objects[at];
}

namespace {
const Object* FindIn(const std::vector<Object>& objects, ObjectId id) {
    for (const Object& o : objects) {
        if (o.id == id)
            return &o;
        if (const Object* inner = FindIn(o.children, id))
            return inner;
    }
    return nullptr;
}
} // namespace

const Object* Document::Find(ObjectId id) const {
    return id ? FindIn(m_objects, id) : nullptr;
}

Object* Document::FindAny(ObjectId id) {
    return const_cast<Object*>(Find(id));
}

std::vector<int> Document::SelectedPositions() const {
    std::vector<int> out;
    for (ObjectId id : m_selection) {
        const int at = PositionOf(id);
        if (at >= 0)
            out.push_back(at);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool Document::ObjSelectAll() {
    Begin();
    m_selection.clear();
    for (const Object& o : m_objects)
        m_selection.push_back(o.id);
    Touch();
    return true;
}

bool Document::ObjDeselectAll() {
    Begin();
    m_selection.clear();
    Touch();
    return true;
}

bool Document::SelectObject(ObjectId id) {
    Begin();
    if (PositionOf(id) >= 0 && std::find(m_selection.begin(), m_selection.end(), id) == m_selection.end()) {
        m_selection.push_back(id);
        Touch();
    }
    return true;
}

bool Document::DeselectObject(ObjectId id) {
    Begin();
    const auto it = std::find(m_selection.begin(), m_selection.end(), id);
    if (it != m_selection.end()) {
        m_selection.erase(it);
        Touch();
    }
    return true;
}

bool Document::ObjSelect(int position) {
    Begin();
    if (position < 0 || position >= int(m_objects.size()))
        return Fail("no object at that position");
    return SelectObject(m_objects[position].id);
}

bool Document::ObjDeSelect(int position) {
    Begin();
    if (position < 0 || position >= int(m_objects.size()))
        return Fail("no object at that position");
    return DeselectObject(m_objects[position].id);
}

ObjectId Document::GetSelectedItem(int n) {
    Begin();
    if (n < 0 || n >= int(m_selection.size()))
        return 0;
    return m_selection[n];
}

QRectF Document::SelectionBox() const {
    QRectF box;
    for (ObjectId id : m_selection) {
        const int at = PositionOf(id);
        if (at < 0)
            continue;
        const QRectF b = BoundsOf(m_objects[at]);
        box = box.isNull() ? b : b.isNull() ? box : box.united(b);
    }
    return box;
}

namespace {
bool Hits(const Object& o, QPointF point, double tolerance) {
    if (o.kind == Object::kGroup) {
        for (const Object& child : o.children)
            if (Hits(child, point, tolerance))
                return true;
        return false;
    }
    if (!BoundsOf(o).adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(point))
        return false;
    const QPainterPath outline = OutlineOf(o);
    if (o.kind == Object::kText || o.kind == Object::kImage)
        return true; // anywhere in the box: letters are hard to hit
    if (o.fill.style != kFillNone && !o.open && outline.contains(point))
        return true;
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(2 * tolerance, o.line.width));
    return stroker.createStroke(outline).contains(point);
}
} // namespace

ObjectId Document::HitTest(QPointF point, double tolerance) const {
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        if (Hits(*it, point, tolerance))
            return it->id;
    return 0;
}

void Document::PushUndo() {
    m_undo.push_back({m_objects, m_selection});
    if (m_undo.size() > 100)
        m_undo.erase(m_undo.begin());
}

bool Document::Undo() {
    Begin();
    if (m_undo.empty())
        return Fail("nothing to undo");
    m_objects = std::move(m_undo.back().objects);
    m_selection = std::move(m_undo.back().selection);
    m_undo.pop_back();
    Touch();
    return true;
}

void Document::Replace(double width, double height, Palette palette, std::vector<Object> objects,
                       ObjectId nextId) {
    m_pageWidth = width;
    m_pageHeight = height;
    m_palette = std::move(palette);
    m_objects = std::move(objects);
    m_selection.clear();
    m_undo.clear();
    m_openPath = m_editText = 0;
    m_nextId = nextId;
    Touch();
}

void Document::Renumber(Object& object) {
    object.id = NewId();
    for (Object& child : object.children)
        Renumber(child);
}

ObjectId Document::Add(Object object) {
    object.id = NewId();
    for (Object& child : object.children)
        Renumber(child);
    m_objects.push_back(std::move(object));
    m_selection = {m_objects.back().id};
    Touch();
    return m_objects.back().id;
}

} // namespace quarnel
