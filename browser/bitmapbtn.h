#pragma once

#include <QToolButton>

#include <cstdint>
#include <memory>

namespace platform::automation {
class Dispatch;
}

// The bitmap button the dialog hosts: a flat tool button whose face is image N of the button
// bitmap resources (SMALL_BROWSE_BUTTONS for normal screens, LARGE_BROWSE_BUTTONS from 1.5 device
// pixels a pixel), optionally with a drop-down part at its right. A container drives it through
// its automation object:
//   member 17  Refresh()            reloads the face and sizes the drop-down part
//   property 1 DropDownOnly (bool)  true: the whole button opens the drop-down; false: the face
//                                   clicks and only the arrow part drops down
// and hears from it through two signals: Clicked (event 0) and DropDown (event 1, the screen
// point of the drop-down's corner packed as x in the low and y in the high 16 bits).
class CBitmapBtn : public QToolButton {
    Q_OBJECT
public:
    CBitmapBtn(int imageNumber, bool hasDropDown, QWidget* parent);

    std::shared_ptr<platform::automation::Dispatch> Automation() const { return m_automation; }

    void Refresh();
    bool DropDownOnly() const { return m_dropDownOnly; }
    void SetDropDownOnly(bool only);

    /// Packs a screen point as the drop-down event carries it.
    static int32_t PackPoint(QPoint global);
    static QPoint UnpackPoint(int32_t packed);

signals:
    void Clicked();
    void DropDown(int32_t packedScreenPoint);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool InDropDownPart(QPoint p) const;

    int m_imageNumber;
    bool m_hasDropDown;
    bool m_dropDownOnly = true;
    std::shared_ptr<platform::automation::Dispatch> m_automation;
};
