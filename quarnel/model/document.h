#pragma once

#include "quarnel/model/attributes.h"
#include "quarnel/model/object.h"

#include <QObject>
#include <QString>

#include <string>
#include <vector>

namespace quarnel {

/// What the window shows of a document; the automation members set it and the view follows.
struct ViewSettings {
    bool colourBar = true; // the strip of the document's named colours under the page
    bool preview = false;  // true: the page alone, without handles
    int updateTime = 0;    // ms to wait after a change before repainting
    int pageUnits = 0;     // units the window reports positions in: 0 inch, 1 mm, 2 point
    QPointF scrollTo;      // page point at the view's top-left corner after ViewScrollTo
    int wholePageRequests = 0;
    int scrollRequests = 0;
};

/// A drawing: a page, objects in z-order (back first), the selection, the named palette, and the
/// fill and line settings that new shapes take (new texts start black, unoutlined) and the apply members lay
/// on the selection.
///
/// The public members named as the drawing application's automation members take their
/// arguments in the same order. Lengths are page units, thousandths of an inch, with y growing
/// down the page. A member that fails returns false (or 0) and leaves the reason in LastError().
class Document : public QObject {
    Q_OBJECT
public:
    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    // Page and view.
    double Pagewidth() const { return m_pageWidth; }
    double PageHeight() const { return m_pageHeight; }
    bool SetPageSize(double width, double height);
    bool ViewWholePage();
    bool ViewScrollTo(double x, double y);
    bool ViewColours(bool on);
    bool ViewPreView(bool on);
    bool UpdateTime(int milliseconds);
    /// Off stops repainting; switching it on repaints once, at once.
    bool EnableUpdate(bool on);
    bool PageUnits(int units);
    bool UpdatesEnabled() const { return m_updatesEnabled; }
    const ViewSettings& View() const { return m_view; }

    // Selection.
    bool ObjSelectAll();
    bool ObjDeselectAll();
    bool SelectObject(ObjectId id); // stale ids are ignored
    bool DeselectObject(ObjectId id);
    bool ObjSelect(int position); // z-order position, 0 the back
    bool ObjDeSelect(int position);
    ObjectId GetSelectedItem(int n); // 0 when there is no n-th
    int NumSelected() const { return int(m_selection.size()); }
    double ExtLeft() const { return SelectionBox().left(); }
    double ExtTop() const { return SelectionBox().top(); }
    double ExtWidth() const { return SelectionBox().width(); }
    double ExtHeight() const { return SelectionBox().height(); }

    // On the selection.
    bool ObjGroup();
    bool ObjUngroup();
    bool ObjCombine();
    bool ObjJoin();
    bool ObjDelete();
    bool ObjLock();
    bool ObjUnlock();
    bool ObjToFront();
    bool ObjToBack();
    /// h: 0 unchanged, 1 left, 2 centre, 3 right; v: 0 unchanged, 1 bottom, 2 centre, 3 top. Each
    /// object is aligned to the page, or to the selection (to its locked objects when it has any).
    bool ObjAlign(int h, int v, bool toPage);
    /// Blends the two front-most selected objects in `steps` steps placed from `from` to `to`
    /// per cent of the way between them; the steps go between the two in z-order.
    bool ObjBlend(int steps, double from, double to);
    bool TransformMove(double dx, double dy, bool copy);
    bool TransformScale(double cx, double cy, double sx, double sy, bool copy); // per cent
    bool TransformRotate(double cx, double cy, double degrees, bool copy);      // counter-clockwise
    /// a slants horizontally (per cent of the height, the top to the right), b vertically (per cent
    /// of the width, the right side up).
    bool TransformSkew(double cx, double cy, double a, double b, bool copy);

    // New objects; each becomes the selection.
    ObjectId ShapeDraw(double x1, double y1, double x2, double y2, int kind, double p, double q);
    ObjectId PathAddCorner(double x, double y);
    ObjectId PathAddPoint(int type, double x, double y, double, double, double, double);
    ObjectId ImportFrom(const std::string& path);
    bool PathClose(ObjectId id, bool close);
    bool PathSelectPoints(ObjectId id, bool select, int first, int last);
    bool PathAutoCurve(ObjectId id);
    double PathLength(ObjectId id);

    // Text.
    /// A new text in the frame (x, y, w, h): regular or bold (bold non-zero), its lines aligned
    /// left, centred or right in the frame's width (align 0, 1, 2).
    ObjectId TextDraw(double x, double y, double w, double h, const std::string& font, double size, int bold,
                      int align, const std::string& text);
    int NumTextLines(ObjectId id);
    double TextLineLength(ObjectId id, int line);
    double textextents(ObjectId id, int k);
    bool TextSpacing(ObjectId id, double line, double paragraph, double word, double letter,
                     double letterMax);
    bool TextOnPathBaseLine(ObjectId id, int mode);
    bool TextStartEdit(ObjectId id);
    bool TextSelectRange(int first, int count);
    bool TextFont(const std::string& font, int weight, double size);

    // Attributes.
    bool FillStyle(int style);
    bool FIllStartColour(const std::string& name, int tint);
    bool FillEndColour(const std::string& name, int tint);
    bool FillAngle(double degrees);
    /// "" lays the fill settings on the selection; a number lays that pattern (0 none).
    bool FillApply(const std::string& what);
    bool LineStyle(int style);
    bool LineWidth(double width);
    bool LineColour(const std::string& name, int tint);
    bool LineApply(const std::string& what);
    bool colour(const std::string& name, int c1, int c2, int c3);

    // Files.
    bool SaveAs(const std::string& path);
    bool ExportTo(const std::string& path, int width, int height);
    /// Replaces the whole document by the one in the file; unchanged on failure.
    bool Load(const std::string& path);

    // For the window, the file format and the tests.
    const std::vector<Object>& Objects() const { return m_objects; }
    const std::vector<ObjectId>& Selection() const { return m_selection; }
    const Palette& Colours() const { return m_palette; }
    const Object* Find(ObjectId id) const;
    const std::string& LastError() const { return m_error; }
    QRectF SelectionBox() const;
    /// The top object at a page point, 0 for none.
    ObjectId HitTest(QPointF point, double tolerance) const;
    /// Keeps the state for one Undo (the window's edits).
    void PushUndo();
    bool Undo();
    bool CanUndo() const { return !m_undo.empty(); }
    /// Replaces the content (page, palette, objects) as a document file gives it.
    void Replace(double width, double height, Palette palette, std::vector<Object> objects, ObjectId nextId);
    ObjectId NextId() const { return m_nextId; }

signals:
    /// The content changed; a view repaints when updates are on.
    void Changed();
    /// EnableUpdate switched on: repaint now.
    void RepaintNow();
    void ViewChanged();

private:
    bool Fail(const char* reason);
    void Begin() { m_error.clear(); }
    void Touch();
    ObjectId NewId() { return m_nextId++; }
    void Renumber(Object& object);
    int PositionOf(ObjectId id) const;
    Object* FindTop(ObjectId id);
    Object* FindAny(ObjectId id);
    std::vector<int> SelectedPositions() const; // z-order positions, ascending
    ObjectId Add(Object object);
    bool TransformSelection(const QTransform& t, bool copy);
    Object* OpenPath();
    Object* EditedText();
    ObjectId AddPathNode(double x, double y, bool curve);

    double m_pageWidth = 8268;
    double m_pageHeight = 11693;
    std::vector<Object> m_objects;
    std::vector<ObjectId> m_selection;
    Palette m_palette;
    Fill m_fill;
    Line m_line;
    ObjectId m_nextId = 1;
    ObjectId m_openPath = 0;
    ObjectId m_editText = 0;
    bool m_updatesEnabled = true;
    ViewSettings m_view;
    std::string m_error;
    struct Snapshot {
        std::vector<Object> objects;
        std::vector<ObjectId> selection;
    };
    std::vector<Snapshot> m_undo;
};

} // namespace quarnel
