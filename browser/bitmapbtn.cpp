/*
 * Draws and drives a flat tool button with an optional drop-down part. A left press inside that
 * part emits DropDown at once and goes no further, while other presses take QToolButton's own road
 * and end in Clicked. One flag, set through SetDropDownOnly, widens that part to the whole face,
 * and both the hit test and the painting read it. An automation object forwards its members to the
 * button, so that a container can drive it by member number.
 */
#include "browser/bitmapbtn.h"

#include "platform/automation/dispatch.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QWindow>

namespace {

constexpr int kArrowWidth = 12;

// The automation face of a button; it lives no longer than the dialog that hosts the button.
class CBitmapBtnAutomation : public platform::automation::Object<CBitmapBtnAutomation> {
public:
    explicit CBitmapBtnAutomation(CBitmapBtn* button) : m_button(button) {}
    static const platform::automation::Class<CBitmapBtnAutomation>& Describe() {
        using C = CBitmapBtnAutomation;
        // Built once and shared by all buttons. Callers invoke by the numbers 1 and 17, as
        // CBrowserDlg::Initialise does, so these must not change.
        static const auto c = platform::automation::Class<C>("BitmapBtn", "a button with a bitmap face")
                                  .At(1)
                                  .Property("DropDownOnly", &C::GetDropDownOnly, "the whole face drops down")
                                  .PropertyPut(&C::SetDropDownOnly)
                                  .At(17)
                                  .Method("Refresh", &C::Refresh, {}, "reloads the face");
        return c;
    }
    bool GetDropDownOnly() const { return m_button->DropDownOnly(); }
    void SetDropDownOnly(bool only) { m_button->SetDropDownOnly(only); }
    void Refresh() { m_button->Refresh(); }

private:
    CBitmapBtn* m_button;
};

} // namespace

CBitmapBtn::CBitmapBtn(int imageNumber, bool hasDropDown, QWidget* parent)
    : QToolButton(parent), m_imageNumber(imageNumber), m_hasDropDown(hasDropDown),
      m_automation(std::make_shared<CBitmapBtnAutomation>(this)) {
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, &CBitmapBtn::Clicked);
    Refresh();
}

void CBitmapBtn::Refresh() {
    // During construction there is no native window yet, so the ratio then comes from the widget
    // itself. A later Refresh picks the set for the screen the window is on.
    const qreal ratio = windowHandle() ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
    const char* set = ratio >= 1.5 ? "LARGE_BROWSE_BUTTONS" : "SMALL_BROWSE_BUTTONS";
    setIcon(QIcon(QString(":/browser/%1/%2.svg").arg(set).arg(m_imageNumber)));
    setIconSize(QSize(16, 16));
    update();
}

void CBitmapBtn::SetDropDownOnly(bool only) {
    m_dropDownOnly = only;
    update();
}

// Keeps the low 16 bits of each coordinate, so -32768 to 32767 survive. (300, 200) gives 200 *
// 65536 + 300 = 13107500, and (-5, 10) gives 0x000AFFFB.
int32_t CBitmapBtn::PackPoint(QPoint global) {
    return int32_t(uint32_t(uint16_t(global.x())) | uint32_t(uint16_t(global.y())) << 16);
}

QPoint CBitmapBtn::UnpackPoint(int32_t packed) {
    // The int16_t casts bring the sign back: 0xFFFB becomes -5, as on a screen left of the main
    // one.
    return QPoint(int16_t(uint32_t(packed) & 0xFFFF), int16_t(uint32_t(packed) >> 16));
}

bool CBitmapBtn::InDropDownPart(QPoint p) const {
    // With a width of 40 the arrow part starts at x = 28.
    return m_hasDropDown && (m_dropDownOnly || p.x() >= width() - kArrowWidth);
}

void CBitmapBtn::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled() && InDropDownPart(e->position().toPoint())) {
        e->accept();
        emit DropDown(PackPoint(mapToGlobal(QPoint(0, height()))));
        // The base class does not see this press, so the button does not go down and no Clicked
        // follows on release.
        return;
    }
    QToolButton::mousePressEvent(e);
}

void CBitmapBtn::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (!m_hasDropDown) {
        p.drawComplexControl(QStyle::CC_ToolButton, option);
        return;
    }
    // The face sits left of the arrow part; a line parts them while the arrow clicks apart.
    option.rect.setWidth(width());
    option.features &= ~QStyleOptionToolButton::HasMenu;
    option.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, option);
    const QRect face(0, 0, width() - kArrowWidth, height());
    const QPixmap pixmap = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // QRect::center() rounds down, hence the extra pixel: a face 22 wide has its centre at 10, and
    // 10 - 8 + 1 = 3 leaves 3 pixels on both sides of a 16-pixel icon.
    p.drawPixmap(face.center() - QPoint(iconSize().width() / 2, iconSize().height() / 2) + QPoint(1, 1),
                 pixmap);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = QRect(width() - kArrowWidth, 0, kArrowWidth, height()).adjusted(2, 4, -2, -4);
    p.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
    if (!m_dropDownOnly && (underMouse() || isDown())) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(width() - kArrowWidth, 3, width() - kArrowWidth, height() - 4);
    }
}
