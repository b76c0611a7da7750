#include "quarnel/server/automation.h"

namespace quarnel {

const automation::Guid kApplicationClsid = *automation::Guid::Parse("{5C1E9A40-7D21-4B8E-9F36-2A0C4E71B350}");

using Done = DocumentObject::Done;

// Every member checks that its document still exists (a caller may hold it past its window) and
// turns the document's failure into an automation error with the reason.
Done DocumentObject::Check(bool ok) const {
    if (!m_document)
        return Done::Fail("the document is closed");
    if (!ok)
        return Done::Fail(m_document->LastError().empty() ? "the call failed" : m_document->LastError());
    return {};
}

template <class R> DocumentObject::Result<R> DocumentObject::Value(R value) const {
    if (!m_document)
        return Result<R>::Fail("the document is closed");
    if (!m_document->LastError().empty())
        return Result<R>::Fail(m_document->LastError());
    return value;
}

#define QRN_DONE(call) return m_document ? Check(m_document->call) : Check(false)
#define QRN_VALUE(type, call) return m_document ? Value<type>(m_document->call) : Value<type>(type{})

Done DocumentObject::ViewWholePage() {
    QRN_DONE(ViewWholePage());
}
Done DocumentObject::ViewScrollTo(double x, double y) {
    QRN_DONE(ViewScrollTo(x, y));
}
Done DocumentObject::ViewColours(bool on) {
    QRN_DONE(ViewColours(on));
}
Done DocumentObject::ViewPreView(bool on) {
    QRN_DONE(ViewPreView(on));
}
Done DocumentObject::UpdateTime(int32_t ms) {
    QRN_DONE(UpdateTime(ms));
}
Done DocumentObject::EnableUpdate(bool on) {
    QRN_DONE(EnableUpdate(on));
}
Done DocumentObject::PageUnits(int32_t units) {
    QRN_DONE(PageUnits(units));
}
DocumentObject::Result<double> DocumentObject::Pagewidth() const {
    QRN_VALUE(double, Pagewidth());
}
DocumentObject::Result<double> DocumentObject::PageHeight() const {
    QRN_VALUE(double, PageHeight());
}

Done DocumentObject::ObjSelectAll() {
    QRN_DONE(ObjSelectAll());
}
Done DocumentObject::ObjDeselectAll() {
    QRN_DONE(ObjDeselectAll());
}
Done DocumentObject::SelectObject(int32_t id) {
    QRN_DONE(SelectObject(ObjectId(id)));
}
Done DocumentObject::DeselectObject(int32_t id) {
    QRN_DONE(DeselectObject(ObjectId(id)));
}
Done DocumentObject::ObjSelect(int32_t position) {
    QRN_DONE(ObjSelect(position));
}
Done DocumentObject::ObjDeSelect(int32_t position) {
    QRN_DONE(ObjDeSelect(position));
}
DocumentObject::Result<int32_t> DocumentObject::GetSelectedItem(int32_t n) {
    QRN_VALUE(int32_t, GetSelectedItem(n));
}
DocumentObject::Result<int32_t> DocumentObject::NumSelected() const {
    QRN_VALUE(int32_t, NumSelected());
}
DocumentObject::Result<double> DocumentObject::ExtLeft() const {
    QRN_VALUE(double, ExtLeft());
}
DocumentObject::Result<double> DocumentObject::ExtTop() const {
    QRN_VALUE(double, ExtTop());
}
DocumentObject::Result<double> DocumentObject::ExtWidth() const {
    QRN_VALUE(double, ExtWidth());
}
DocumentObject::Result<double> DocumentObject::ExtHeight() const {
    QRN_VALUE(double, ExtHeight());
}

Done DocumentObject::ObjGroup() {
    QRN_DONE(ObjGroup());
}
Done DocumentObject::ObjUngroup() {
    QRN_DONE(ObjUngroup());
}
Done DocumentObject::ObjCombine() {
    QRN_DONE(ObjCombine());
}
Done DocumentObject::ObjJoin() {
    QRN_DONE(ObjJoin());
}
Done DocumentObject::ObjDelete() {
    QRN_DONE(ObjDelete());
}
Done DocumentObject::ObjLock() {
    QRN_DONE(ObjLock());
}
Done DocumentObject::ObjUnlock() {
    QRN_DONE(ObjUnlock());
}
Done DocumentObject::ObjToFront() {
    QRN_DONE(ObjToFront());
}
Done DocumentObject::ObjToBack() {
    QRN_DONE(ObjToBack());
}
Done DocumentObject::ObjAlign(int32_t h, int32_t v, bool toPage) {
    QRN_DONE(ObjAlign(h, v, toPage));
}
Done DocumentObject::ObjBlend(int32_t steps, double from, double to) {
    QRN_DONE(ObjBlend(steps, from, to));
}
Done DocumentObject::TransformMove(double dx, double dy, bool copy) {
    QRN_DONE(TransformMove(dx, dy, copy));
}
Done DocumentObject::TransformScale(double cx, double cy, double sx, double sy, bool copy) {
    QRN_DONE(TransformScale(cx, cy, sx, sy, copy));
}
Done DocumentObject::TransformRotate(double cx, double cy, double degrees, bool copy) {
    QRN_DONE(TransformRotate(cx, cy, degrees, copy));
}
Done DocumentObject::TransformSkew(double cx, double cy, double a, double b, bool copy) {
    QRN_DONE(TransformSkew(cx, cy, a, b, copy));
}

DocumentObject::Result<int32_t> DocumentObject::ShapeDraw(double x1, double y1, double x2, double y2,
                                                          int32_t kind, double p, double q) {
    QRN_VALUE(int32_t, ShapeDraw(x1, y1, x2, y2, kind, p, q));
}
DocumentObject::Result<int32_t> DocumentObject::PathAddCorner(double x, double y) {
    QRN_VALUE(int32_t, PathAddCorner(x, y));
}
DocumentObject::Result<int32_t> DocumentObject::PathAddPoint(int32_t type, double x, double y, double a,
                                                             double b, double c, double d) {
    QRN_VALUE(int32_t, PathAddPoint(type, x, y, a, b, c, d));
}
DocumentObject::Result<int32_t> DocumentObject::ImportFrom(const std::string& path) {
    QRN_VALUE(int32_t, ImportFrom(path));
}
Done DocumentObject::PathClose(int32_t id, bool close) {
    QRN_DONE(PathClose(ObjectId(id), close));
}
Done DocumentObject::PathSelectPoints(int32_t id, bool select, int32_t first, int32_t last) {
    QRN_DONE(PathSelectPoints(ObjectId(id), select, first, last));
}
Done DocumentObject::PathAutoCurve(int32_t id) {
    QRN_DONE(PathAutoCurve(ObjectId(id)));
}
DocumentObject::Result<double> DocumentObject::PathLength(int32_t id) {
    QRN_VALUE(double, PathLength(ObjectId(id)));
}

DocumentObject::Result<int32_t> DocumentObject::TextDraw(double x, double y, double w, double h,
                                                         const std::string& font, double size, int32_t a,
                                                         int32_t b, const std::string& text) {
    QRN_VALUE(int32_t, TextDraw(x, y, w, h, font, size, a, b, text));
}
DocumentObject::Result<int32_t> DocumentObject::NumTextLines(int32_t id) {
    QRN_VALUE(int32_t, NumTextLines(ObjectId(id)));
}
DocumentObject::Result<double> DocumentObject::TextLineLength(int32_t id, int32_t line) {
    QRN_VALUE(double, TextLineLength(ObjectId(id), line));
}
DocumentObject::Result<double> DocumentObject::textextents(int32_t id, int32_t k) {
    QRN_VALUE(double, textextents(ObjectId(id), k));
}
Done DocumentObject::TextSpacing(int32_t id, double line, double paragraph, double word, double letter,
                                 double letterMax) {
    QRN_DONE(TextSpacing(ObjectId(id), line, paragraph, word, letter, letterMax));
}
Done DocumentObject::TextOnPathBaseLine(int32_t id, int32_t mode) {
    QRN_DONE(TextOnPathBaseLine(ObjectId(id), mode));
}
Done DocumentObject::TextStartEdit(int32_t id) {
    QRN_DONE(TextStartEdit(ObjectId(id)));
}
Done DocumentObject::TextSelectRange(int32_t first, int32_t count) {
    QRN_DONE(TextSelectRange(first, count));
}
Done DocumentObject::TextFont(const std::string& font, int32_t weight, double size) {
    QRN_DONE(TextFont(font, weight, size));
}

Done DocumentObject::FillStyle(int32_t style) {
    QRN_DONE(FillStyle(style));
}
Done DocumentObject::FIllStartColour(const std::string& name, int32_t tint) {
    QRN_DONE(FIllStartColour(name, tint));
}
Done DocumentObject::FillEndColour(const std::string& name, int32_t tint) {
    QRN_DONE(FillEndColour(name, tint));
}
Done DocumentObject::FillAngle(double degrees) {
    QRN_DONE(FillAngle(degrees));
}

namespace {
// A pattern comes as a number or as text; empty text applies the settings.
bool AsText(const automation::Variant& v, std::string& out) {
    return v.Type() == automation::VarType::Empty ? (out.clear(), true) : v.ToString(out);
}
} // namespace

Done DocumentObject::FillApply(const automation::Variant& what) {
    std::string text;
    if (!AsText(what, text))
        return Done::Fail("FillApply takes \"\" or a pattern number", automation::DISP_E_TYPEMISMATCH);
    QRN_DONE(FillApply(text));
}
Done DocumentObject::LineStyle(int32_t style) {
    QRN_DONE(LineStyle(style));
}
Done DocumentObject::LineWidth(double width) {
    QRN_DONE(LineWidth(width));
}
Done DocumentObject::LineColour(const std::string& name, int32_t tint) {
    QRN_DONE(LineColour(name, tint));
}
Done DocumentObject::LineApply(const automation::Variant& what) {
    std::string text;
    if (!AsText(what, text))
        return Done::Fail("LineApply takes \"\" or a line style", automation::DISP_E_TYPEMISMATCH);
    QRN_DONE(LineApply(text));
}
Done DocumentObject::colour(const std::string& name, double c1, double c2, double c3) {
    QRN_DONE(colour(name, int(std::lround(c1)), int(std::lround(c2)), int(std::lround(c3))));
}

Done DocumentObject::SaveAs(const std::string& path) {
    QRN_DONE(SaveAs(path));
}
Done DocumentObject::ExportTo(const std::string& path, int32_t width, int32_t height) {
    QRN_DONE(ExportTo(path, width, height));
}

#undef QRN_DONE
#undef QRN_VALUE

const automation::Class<DocumentObject>& DocumentObject::Describe() {
    using D = DocumentObject;
    static const auto c =
        automation::Class<D>("LogoDocument", "a drawing: page, objects, selection and palette")
            .Method("ViewWholePage", &D::ViewWholePage, {}, "shows the whole page")
            .Method("ViewScrollTo", &D::ViewScrollTo, {"x", "y"},
                    "scrolls a page point to the view's top-left corner")
            .Method("ViewColours", &D::ViewColours, {"on"}, "shows or hides the colour bar")
            .Method("ViewPreView", &D::ViewPreView, {"on"}, "the page alone, without handles")
            .Method("UpdateTime", &D::UpdateTime, {"milliseconds"}, "delay before a repaint after a change")
            .Method("EnableUpdate", &D::EnableUpdate, {"on"}, "off stops repainting; on repaints at once")
            .Method("PageUnits", &D::PageUnits, {"units"}, "units the window shows: 0 inch, 1 mm, 2 point")
            .Property("Pagewidth", &D::Pagewidth, "page width, thousandths of an inch")
            .Property("PageHeight", &D::PageHeight, "page height, thousandths of an inch")
            .Method("ObjSelectAll", &D::ObjSelectAll)
            .Method("ObjDeselectAll", &D::ObjDeselectAll)
            .Method("SelectObject", &D::SelectObject, {"id"}, "adds an object; stale ids are ignored")
            .Method("DeselectObject", &D::DeselectObject, {"id"})
            .Method("ObjSelect", &D::ObjSelect, {"position"},
                    "adds the object at a z-order position, 0 the back")
            .Method("ObjDeSelect", &D::ObjDeSelect, {"position"})
            .Method("GetSelectedItem", &D::GetSelectedItem, {"n"},
                    "id of the n-th selected, from 0; 0 for none")
            .Property("NumSelected", &D::NumSelected)
            .Property("ExtLeft", &D::ExtLeft, "selection box")
            .Property("ExtTop", &D::ExtTop)
            .Property("ExtWidth", &D::ExtWidth)
            .Property("ExtHeight", &D::ExtHeight)
            .Method("ObjGroup", &D::ObjGroup)
            .Method("ObjUngroup", &D::ObjUngroup, {}, "groups to members, texts to letters")
            .Method("ObjCombine", &D::ObjCombine, {}, "one path, holes where outlines overlap")
            .Method("ObjJoin", &D::ObjJoin, {}, "sets the selected text on the selected path")
            .Method("ObjDelete", &D::ObjDelete)
            .Method("ObjLock", &D::ObjLock)
            .Method("ObjUnlock", &D::ObjUnlock)
            .Method("ObjToFront", &D::ObjToFront)
            .Method("ObjToBack", &D::ObjToBack)
            .Method("ObjAlign", &D::ObjAlign, {"h", "v", "toPage"},
                    "h 1 left 2 centre 3 right; v 1 bottom 2 centre 3 top; 0 leaves")
            .Method("ObjBlend", &D::ObjBlend, {"steps", "from", "to"},
                    "steps between the two front-most, placed from..to per cent of the way")
            .Method("TransformMove", &D::TransformMove, {"dx", "dy", "copy"})
            .Method("TransformScale", &D::TransformScale, {"cx", "cy", "sx", "sy", "copy"}, "per cent")
            .Method("TransformRotate", &D::TransformRotate, {"cx", "cy", "degrees", "copy"},
                    "counter-clockwise")
            .Method("TransformSkew", &D::TransformSkew, {"cx", "cy", "a", "b", "copy"},
                    "slant in per cent: a the top to the right, b the right side up")
            .Method("ShapeDraw", &D::ShapeDraw, {"x1", "y1", "x2", "y2", "kind", "p", "q"},
                    "1 rectangle, 3 ellipse, 5 rounded (p 1 bevels, q corner), 7 pie (p, q angles)")
            .Method("PathAddCorner", &D::PathAddCorner, {"x", "y"})
            .Method("PathAddPoint", &D::PathAddPoint, {"type", "x", "y", "inX", "inY", "outX", "outY"},
                    "type 4 curve point, 1 corner; handle offsets, 0 for automatic")
            .Method("ImportFrom", &D::ImportFrom, {"path"}, "a picture through the filters")
            .Method("PathClose", &D::PathClose, {"id", "close"})
            .Method("PathSelectPoints", &D::PathSelectPoints, {"id", "select", "first", "last"})
            .Method("PathAutoCurve", &D::PathAutoCurve, {"id"})
            .Method("PathLength", &D::PathLength, {"id"})
            .Method("TextDraw", &D::TextDraw, {"x", "y", "w", "h", "font", "size", "bold", "align", "text"},
                    "bold 0 regular 1 bold; align 0 left 1 centre 2 right")
            .Method("NumTextLines", &D::NumTextLines, {"id"})
            .Method("TextLineLength", &D::TextLineLength, {"id", "line"}, "lines from 1")
            .Method("textextents", &D::textextents, {"id", "k"}, "0 left, 1 top, 2 right, 3 bottom")
            .Method("TextSpacing", &D::TextSpacing,
                    {"id", "line", "paragraph", "word", "letter", "letterMax"},
                    "per cent: line pitch, empty lines, spaces; letters in per cent of the size")
            .Method("TextOnPathBaseLine", &D::TextOnPathBaseLine, {"id", "mode"}, "0 centred, 1 on, 2 below")
            .Method("TextStartEdit", &D::TextStartEdit, {"id"})
            .Method("TextSelectRange", &D::TextSelectRange, {"first", "count"})
            .Method("TextFont", &D::TextFont, {"font", "weight", "size"}, "restyles the range; 0 keeps")
            .Method("FillStyle", &D::FillStyle, {"style"},
                    "0 none, 1 flat, 2 linear, 4 radial, 5 ball, 7 band")
            .Method("FIllStartColour", &D::FIllStartColour, {"colour", "tint"})
            .Method("FillEndColour", &D::FillEndColour, {"colour", "tint"})
            .Method("FillAngle", &D::FillAngle, {"degrees"})
            .Method("FillApply", &D::FillApply, {"what"}, "\"\" applies the settings, 0 to 8 a pattern")
            .Method("LineStyle", &D::LineStyle, {"style"}, "0 none, 1 solid, 2 dash, 3 dot, 4 dash-dot")
            .Method("LineWidth", &D::LineWidth, {"width"}, "thousandths of an inch")
            .Method("LineColour", &D::LineColour, {"colour", "tint"})
            .Method("LineApply", &D::LineApply, {"what"})
            .Method("colour", &D::colour, {"name", "red", "green", "blue"},
                    "defines a palette entry, 0 to 255")
            .At(200)
            .Method("SaveAs", &D::SaveAs, {"path"}, "our own document format")
            .Method("ExportTo", &D::ExportTo, {"path", "width", "height"},
                    ".svg or .png; 0 follows the page");
    return c;
}

// The application ----------------------------------------------------------------------------------

automation::Result<std::shared_ptr<DocumentObject>> ApplicationObject::PictureNew(const std::string& path) {
    Document* d = m_application.PictureNew(path);
    if (!d)
        return automation::Result<std::shared_ptr<DocumentObject>>::Fail(m_application.LastError());
    return std::make_shared<DocumentObject>(d);
}

automation::Result<std::shared_ptr<DocumentObject>> ApplicationObject::ActiveDocument() {
    Document* d = m_application.ActiveDocument();
    if (!d)
        return automation::Result<std::shared_ptr<DocumentObject>>::Fail("no document is open");
    return std::make_shared<DocumentObject>(d);
}

automation::Result<void> ApplicationObject::AppMaximise() {
    m_application.AppMaximise();
    return {};
}

automation::Result<void> ApplicationObject::SetPilotAware(int32_t window) {
    if (!m_application.SetPilotAware(window))
        return automation::Result<void>::Fail(m_application.LastError());
    return {};
}

automation::Result<void> ApplicationObject::StartCueCard(int32_t number) {
    if (!m_application.StartCueCard(number))
        return automation::Result<void>::Fail(m_application.LastError());
    return {};
}

const automation::Class<ApplicationObject>& ApplicationObject::Describe() {
    using A = ApplicationObject;
    static const auto c = automation::Class<A>("Application", "the drawing application")
                              .Method("PictureNew", &A::PictureNew, {"template"},
                                      "a new document from a template (\"\" a blank page)")
                              .Method("AppMaximise", &A::AppMaximise)
                              .Method("SetPilotAware", &A::SetPilotAware, {"hwnd"},
                                      "a pilot drives the application; 0 releases it")
                              .Method("StartCueCard", &A::StartCueCard, {"n"})
                              .At(100)
                              .Method("ActiveDocument", &A::ActiveDocument);
    return c;
}

automation::ClassRegistration ApplicationRegistration(const std::string& program) {
    automation::ClassRegistration r;
    r.clsid = kApplicationClsid;
    r.progId = kApplicationProgId;
    r.typeName = "Quarnel drawing application";
    r.kind = automation::ServerKind::Local;
    r.server = program;
    r.version = "1.0";
    return r;
}

} // namespace quarnel
