/*
 * Turns twips into pixels, cuts pictures into cells and implements two buttons that paint
 * themselves. A CRoundButton keeps a reference to a ClipStrip and draws the cell whose number is
 * its current face, while a CPictureRibbon is handed its picture from outside. A click on a ribbon
 * arrives through nextCheckState and SetValue, which quietly releases the rest of its group before
 * it reports. A round button follows the mouse itself and emits Action when the left button is
 * released inside.
 */
#include "emblemo/wizard/controls.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace emblemo {

// Rounds to the nearest pixel and assumes 96 dots per inch when there is no screen. At 96 dpi,
// 1140 twips give 76 pixels and 495 give 33.
int Twips(int twips) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return int(std::lround(twips * dpi / 1440.0));
}

// Each value is rounded on its own, so the right edge can differ by a pixel from Twips(x + w).
QRect TwipsRect(int x, int y, int w, int h) {
    return QRect(Twips(x), Twips(y), Twips(w), Twips(h));
}

bool ClipStrip::Load(const std::string& hostPath) {
    if (!m_picture.load(QString::fromStdString(hostPath)))
        return false;
    m_cellWidth = m_cellHeight = m_picture.height();
    return true;
}

bool ClipStrip::Load(const std::string& hostPath, int cellWidth, int cellHeight) {
    // The sizes are tested before the load, so a bad size leaves the strip as it was.
    if (cellWidth <= 0 || cellHeight <= 0 || !m_picture.load(QString::fromStdString(hostPath)))
        return false;
    m_cellWidth = cellWidth;
    m_cellHeight = cellHeight;
    return true;
}

int ClipStrip::Count() const {
    if (m_cellWidth <= 0 || m_cellHeight <= 0)
        return 0;
    // Whole cells count and a remainder is dropped: a 100 by 32 picture with 32-pixel cells has 3.
    return (m_picture.width() / m_cellWidth) * (m_picture.height() / m_cellHeight);
}

QPixmap ClipStrip::Cell(int index) const {
    // Count is 0 for an unloaded strip, so this test also keeps the division below from dividing
    // by zero.
    if (index < 0 || index >= Count())
        return {};
    const int columns = m_picture.width() / m_cellWidth;
    // With 3 columns, index 7 is column 1 of row 2, both counted from 0.
    return m_picture.copy((index % columns) * m_cellWidth, (index / columns) * m_cellHeight, m_cellWidth,
                          m_cellHeight);
}

CPictureRibbon::CPictureRibbon(int index, QWidget* parent) : QAbstractButton(parent), m_index(index) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(Twips(1140), Twips(1140));
}

void CPictureRibbon::SetPicture(const QPixmap& picture) {
    m_picture = picture;
    update();
}

void CPictureRibbon::SetQuietly(bool pressed) {
    m_value = pressed;
    setChecked(pressed);
    update();
}

// The others of the group are released and the own state is stored before Clicked goes out, so a
// handler finds the group already settled.
void CPictureRibbon::SetValue(bool pressed) {
    if (pressed == m_value)
        return;
    if (pressed && m_group) {
        for (CPictureRibbon* other : *m_group) {
            if (other != this && other->m_value)
                other->Release();
        }
    }
    m_value = pressed;
    setChecked(pressed);
    update();
    emit Clicked(m_index, pressed);
}

void CPictureRibbon::nextCheckState() {
    SetValue(!m_value);
}

void CPictureRibbon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, QColor(192, 192, 192));
    // Raised when up, sunk when pressed: light and dark edges swap.
    const QColor light = m_value ? QColor(64, 64, 64) : Qt::white;
    const QColor dark = m_value ? Qt::white : QColor(64, 64, 64);
    const int inset = m_value ? 4 : 3;
    // Up, the face lies 3 pixels in on every side; pressed, its left and top move to 4 while right
    // and bottom stay at 3.
    const QRect face = r.adjusted(inset, inset, -inset + (m_value ? 1 : 0), -inset + (m_value ? 1 : 0));
    if (!m_picture.isNull())
        p.drawPixmap(face, m_picture);
    if (m_value)
        p.fillRect(face, QColor(0, 0, 128, 40));
    p.setPen(QPen(light, 2));
    p.drawLine(r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1));
    p.drawLine(r.topLeft() + QPoint(1, 1), r.bottomLeft() + QPoint(1, -1));
    p.setPen(QPen(dark, 2));
    p.drawLine(r.bottomLeft() + QPoint(1, 0), r.bottomRight());
    p.drawLine(r.topRight() + QPoint(0, 1), r.bottomRight());
}

std::vector<CPictureRibbon*> MakeRibbons(int n, QWidget* parent) {
    std::vector<CPictureRibbon*> ribbons;
    for (int i = 0; i < n; ++i)
        ribbons.push_back(new CPictureRibbon(i, parent));
    return ribbons;
}

// The strip is held by reference and must outlive the button. A negative disabled face means the
// button cannot be disabled.
CRoundButton::CRoundButton(const ClipStrip& faces, int normal, int pressed, int disabled, QWidget* parent)
    : QWidget(parent), m_faces(faces), m_normal(normal), m_pressedFace(pressed), m_disabled(disabled),
      m_face(normal) {
    setGeometry(0, 0, Twips(495), Twips(495));
    setMouseTracking(true);
}

void CRoundButton::SetActive(bool active) {
    m_active = active || m_disabled < 0;
    m_pressed = false;
    ShowFace(m_active ? m_normal : m_disabled);
}

void CRoundButton::ShowFace(int face) {
    if (face != m_face) {
        m_face = face;
        update();
    }
}

bool CRoundButton::Inside(QPoint p) const {
    return p.x() >= 0 && p.y() >= 0 && p.x() <= width() && p.y() <= height();
}

void CRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), m_faces.Cell(m_face));
}

void CRoundButton::mousePressEvent(QMouseEvent* e) {
    // Reported before the checks, so a disabled button or another mouse button sends it too.
    emit PressedDown();
    if (!m_active || e->button() != Qt::LeftButton)
        return;
    ShowFace(m_pressedFace);
    m_pressed = true;
}

void CRoundButton::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() == Qt::NoButton) {
        emit Hover(e->position().toPoint());
        return;
    }
    if (!m_active)
        return;
    const bool inside = Inside(e->position().toPoint());
    if (m_pressed && !inside) {
        ShowFace(m_normal);
        m_pressed = false;
    } else if (!m_pressed && inside) {
        ShowFace(m_pressedFace);
        m_pressed = true;
    }
}

void CRoundButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_active || e->button() != Qt::LeftButton)
        return;
    // The normal face is set before Action, so a face that a handler chooses through SetActive is
    // not overwritten.
    ShowFace(m_normal);
    const bool act = Inside(e->position().toPoint());
    m_pressed = false;
    if (act)
        emit Action();
}

} // namespace emblemo
