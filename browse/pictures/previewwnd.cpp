/*
 * Shows one picture in a tool window that keeps the picture's proportions while it is resized.
 * ShowPicture loads the file, renders it once to learn its painted size, then sizes, places and
 * shows the window; later resizes only mark the image stale, and paintEvent renders it again. The
 * painted size drives the size limits and the correction of dragged borders. m_adjusting marks
 * moves and resizes made by the code itself, so that resizeEvent does not correct them. Closing
 * hides the window and saves its frame in the registry, from where the next first showing takes
 * its place.
 */
#include "browse/pictures/previewwnd.h"

#include "platform/registry/registry.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdio>

namespace {

// Invalid by default, which makes ScreenSize ask the real screen until a test sets a size.
QSize s_screenForTesting;

// Halves round away from zero: 5 / 2 gives 3 and -5 / 2 gives -3. A negative b is not handled; the
// callers return early unless both picture sides are above 0.
int64_t DivRound(int64_t a, int64_t b) {
    return b == 0 ? 0 : (a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b));
}

} // namespace

CPreviewWnd::CPreviewWnd(QWidget* ownerWindow, CPreviewOwner& owner, CPictureServices& services)
    : QWidget(ownerWindow, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      m_owner(owner), m_services(services) {
    setObjectName("CPreviewWnd");
    // paintEvent fills the whole widget itself, so an erased background would be wasted work and
    // could flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    m_side = ScreenSize().width() / 2;
}

// Saving goes through the owner's registry, so the owner must still be alive here. After
// DestroyWindow the position is already stored and nothing is written.
CPreviewWnd::~CPreviewWnd() {
    if (m_windowExists)
        SavePosition();
}

void CPreviewWnd::SetScreenForTesting(const QSize& size) {
    s_screenForTesting = size;
}

QSize CPreviewWnd::ScreenSize() {
    if (s_screenForTesting.isValid() && !s_screenForTesting.isEmpty())
        return s_screenForTesting;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

QSize CPreviewWnd::BorderSize() const {
    return frameGeometry().size() - size();
}

bool CPreviewWnd::ShowPicture(const std::string& path) {
    m_owner.SetBusy(true);
    m_bitmap = QImage();
    m_dib.Clear();
    m_metafile.Clear();
    if (m_services.LoadPicture(nullptr, path, m_dib, m_metafile, m_kind, 4) != CPictureServices::kConverted) {
        if (m_windowExists)
            DestroyWindow();
        m_owner.SetBusy(false);
        return false;
    }
    m_path = path;
    const QSize screen = ScreenSize();
    // A bitmap sets the side from its own size, cut to the screen and no less than kMinSide: 800 x
    // 600 on a larger screen gives 800, provided kMinSide is no greater. Other kinds use m_side as
    // it stands.
    if (m_kind == CPictureServices::kKindBitmap)
        m_side = std::max(
            {std::min(m_dib.Width(), screen.width()), std::min(m_dib.Height(), screen.height()), kMinSide});
    m_bitmap = QImage(m_side, m_side, QImage::Format_RGB32);
    m_services.RenderPicture(m_bitmap, m_kind, m_dib, m_metafile, m_painted);
    ++m_renders;
    m_owner.SetBusy(false);

    // The native window is made first: its frame is known only then.
    create();
    const QSize border = BorderSize();
    const QSize windowSize = m_painted + border;
    QRect current = frameGeometry();
    if (!m_windowExists) {
        if (!LoadPosition(current))
            current = QRect(QPoint(100, 100), windowSize);
    }
    setWindowTitle(QString::fromStdString(path));

    // Centred where the window was, kept on the screen.
    const QPoint centre(current.x() + current.width() / 2, current.y() + current.height() / 2);
    // A 400 x 300 frame at (100, 100) has its centre at (300, 250), so a new 600 x 200 frame goes
    // to (0, 150). The clamps to 0 come last so that a window larger than the screen still shows
    // its top-left corner.
    int left = centre.x() - windowSize.width() / 2, top = centre.y() - windowSize.height() / 2;
    if (left + windowSize.width() > screen.width())
        left = screen.width() - windowSize.width();
    if (top + windowSize.height() > screen.height())
        top = screen.height() - windowSize.height();
    left = std::max(left, 0);
    top = std::max(top, 0);

    m_adjusting = true;
    // The limits of the previous picture would clamp the new size, so they are replaced before the
    // resize.
    ApplyLimits();
    move(left, top);
    resize(m_painted.expandedTo(QSize(1, 1)));
    m_adjusting = false;
    m_rerender = true;
    update();
    show();
    m_windowExists = true;
    m_lastFrame = QRect(QPoint(left, top), windowSize);
    return true;
}

// Qt's minimum and maximum sizes leave out the window frame, so the border is taken off the frame
// sizes. With nothing painted the limits are opened fully, as there are no proportions to hold.
void CPreviewWnd::ApplyLimits() {
    const QSize border = BorderSize();
    if (m_painted.width() <= 0 || m_painted.height() <= 0) {
        setMinimumSize(1, 1);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    setMinimumSize(MinimumFrameSize() - border);
    setMaximumSize(MaximumFrameSize() - border);
}

// The picture area is fitted to the screen and the border is added on top. For a square picture on
// 1920 x 1080 the height decides, giving 1080 x 1080 plus the border.
QSize CPreviewWnd::MaximumFrameSize() const {
    const int64_t pw = m_painted.width(), ph = m_painted.height();
    const QSize screen = ScreenSize();
    if (pw <= 0 || ph <= 0)
        return screen;
    QSize fitted;
    if (int64_t(screen.width()) * ph <= int64_t(screen.height()) * pw)
        fitted = QSize(screen.width(), int(DivRound(int64_t(screen.width()) * ph, pw)));
    else
        fitted = QSize(int(DivRound(int64_t(screen.height()) * pw, ph)), screen.height());
    return fitted + BorderSize();
}

QSize CPreviewWnd::MinimumFrameSize() const {
    const int64_t pw = m_painted.width(), ph = m_painted.height();
    if (pw <= 0 || ph <= 0)
        return QSize(kMinSide, kMinSide) + BorderSize();
    // The longer side gets kMinSide and the shorter follows, so a 400 x 200 picture may shrink to
    // kMinSide by half of it.
    const QSize fitted = ph < pw ? QSize(kMinSide, int(DivRound(kMinSide * ph, pw)))
                                 : QSize(int(DivRound(kMinSide * pw, ph)), kMinSide);
    return fitted + BorderSize();
}

// Works on the area inside the border. With a 400 x 200 picture, a 10 x 30 border and the right
// edge dragged to a 310 x 400 frame, w is 300, h becomes 150 and the frame 310 x 180.
QRect CPreviewWnd::KeepProportions(const QRect& dragged, Edge edge) const {
    const int64_t pw = m_painted.width(), ph = m_painted.height();
    if (pw <= 0 || ph <= 0)
        return dragged;
    const QSize border = BorderSize();
    // Edges as the window system gives them: right and bottom just outside the rectangle.
    int left = dragged.left(), top = dragged.top();
    int right = left + dragged.width(), bottom = top + dragged.height();
    int64_t w = dragged.width() - border.width(), h = dragged.height() - border.height();
    const int bw = border.width(), bh = border.height();
    switch (edge) {
    case kLeft:
    case kRight:
        h = DivRound(w * ph, pw);
        bottom = top + int(h) + bh;
        break;
    case kTop:
    case kBottom:
        w = DivRound(h * pw, ph);
        right = left + int(w) + bw;
        break;
    default:
        // At a corner the side that is larger in proportion decides, so the other one grows to
        // match it. An inner area of 300 x 100 for a 400 x 200 picture becomes 300 x 150.
        if (w * ph >= h * pw)
            h = DivRound(w * ph, pw);
        else
            w = DivRound(h * pw, ph);
        // The corner opposite the dragged one stays put, so the height correction moves the top
        // for the upper corners and the bottom for the lower ones; the width below works likewise.
        if (edge == kTopLeft || edge == kTopRight)
            top = bottom - int(h) - bh;
        else
            bottom = top + int(h) + bh;
        if (edge == kTopLeft || edge == kBottomLeft)
            left = right - int(w) - bw;
        else
            right = left + int(w) + bw;
        break;
    }
    return QRect(left, top, right - left, bottom - top);
}

void CPreviewWnd::MaximizeToPicture() {
    const QSize frame = MaximumFrameSize();
    m_adjusting = true;
    move(0, 0);
    resize(frame - BorderSize());
    m_adjusting = false;
}

void CPreviewWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_rerender) {
        m_rerender = false;
        // The image is a square of the longer side, into which the picture is fitted: a 400 x 200
        // client area gets a 400 x 400 image with 400 x 200 of it painted.
        const int side = std::max(width(), height());
        m_bitmap = QImage(side, side, QImage::Format_RGB32);
        if (!m_bitmap.isNull()) {
            m_owner.SetBusy(true);
            m_services.RenderPicture(m_bitmap, m_kind, m_dib, m_metafile, m_painted);
            ++m_renders;
            m_owner.SetBusy(false);
        }
    }
    if (!m_bitmap.isNull())
        painter.drawImage(QPoint(0, 0), m_bitmap, QRect(QPoint(0, 0), m_painted));
}

void CPreviewWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_bitmap.isNull())
        m_rerender = true;
    // Resizes that do not come from the window system only record the frame, which is the
    // reference for the next drag.
    if (m_adjusting || !m_windowExists || !event->spontaneous()) {
        m_lastFrame = QRect(frameGeometry().topLeft(), size() + BorderSize());
        return;
    }
    // The user dragged a border: the edges that moved say which one, and the other follows to
    // keep the proportions.
    const QRect now(frameGeometry().topLeft(), size() + BorderSize());
    const bool leftMoved = now.left() != m_lastFrame.left();
    const bool topMoved = now.top() != m_lastFrame.top();
    const bool widthChanged = now.width() != m_lastFrame.width();
    const bool heightChanged = now.height() != m_lastFrame.height();
    Edge edge;
    // A change of size along an axis picks the edge, a moved origin its side. From (100, 100) 300
    // x 200 to (80, 100) 320 x 200, only the width changed and the left moved, so it is kLeft.
    if (widthChanged && heightChanged)
        edge = topMoved ? (leftMoved ? kTopLeft : kTopRight) : (leftMoved ? kBottomLeft : kBottomRight);
    else if (widthChanged)
        edge = leftMoved ? kLeft : kRight;
    else
        edge = topMoved ? kTop : kBottom;
    const QRect kept = KeepProportions(now, edge);
    m_lastFrame = kept;
    if (kept != now) {
        // The correction raises another resize event; without the flag it could be taken for a new
        // drag and corrected again.
        m_adjusting = true;
        move(kept.topLeft());
        resize(kept.size() - BorderSize());
        m_adjusting = false;
    }
}

void CPreviewWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // A copy, so the path handed over stays the same even if the owner shows another picture in
    // this window during the call.
    const std::string path = m_path;
    DestroyWindow();
    m_owner.OpenForEditing(path);
}

void CPreviewWnd::closeEvent(QCloseEvent* event) {
    m_bitmap = QImage();
    DestroyWindow();
    event->accept();
}

void CPreviewWnd::CloseWindow() {
    m_bitmap = QImage();
    DestroyWindow();
}

// Hides the widget but keeps the object, so ShowPicture can bring it back. The frame is saved
// before hiding, and a second call does nothing.
void CPreviewWnd::DestroyWindow() {
    if (!m_windowExists)
        return;
    SavePosition();
    m_windowExists = false;
    hide();
}

void CPreviewWnd::SavePosition() {
    const QRect frame(frameGeometry().topLeft(), size() + BorderSize());
    char text[64];
    // Right and bottom are stored just outside the frame, unlike QRect::right(), which is one
    // less. A 400 x 300 frame at (100, 100) is written as "100,100,500,400" and read back with the
    // same size.
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", frame.left(), frame.top(), frame.left() + frame.width(),
                  frame.top() + frame.height());
    platform::Registry& registry = m_owner.GetRegistry();
    registry.CreateKey(platform::RegRoot::CurrentUser, kPrefsKey);
    registry.SetString(platform::RegRoot::CurrentUser, kPrefsKey, kPosValue, text);
}

bool CPreviewWnd::LoadPosition(QRect& rect) {
    std::string text;
    if (!m_owner.GetRegistry().GetString(platform::RegRoot::CurrentUser, kPrefsKey, kPosValue, text, 260))
        return false;
    int l, t, r, b;
    char tail;
    // The extra %c catches text after the fourth number: it would raise the count to 5. On failure
    // rect stays unchanged and ShowPicture uses its default place.
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &l, &t, &r, &b, &tail) != 4)
        return false;
    rect = QRect(l, t, r - l, b - t);
    return true;
}
