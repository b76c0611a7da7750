#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include <string>
#include <vector>

// The small controls the wizard window is made of: picture-clip strips, picture ribbons in
// exclusive groups and round picture buttons with three faces. Places and sizes are in twips.
namespace emblemo {

/// Twips to pixels at the screen's logical dots per inch (1440 twips to the inch).
int Twips(int twips);
QRect TwipsRect(int x, int y, int w, int h);

/// A picture cut into cells by index: square cells of the strip's height, left to right, or a
/// given grid.
class ClipStrip {
public:
    ClipStrip() = default;
    /// Square cells side by side.
    bool Load(const std::string& hostPath);
    /// A grid of cells of the given size, read row by row.
    bool Load(const std::string& hostPath, int cellWidth, int cellHeight);
    int Count() const;
    /// An empty picture for a cell the strip does not have.
    QPixmap Cell(int index) const;

private:
    QPixmap m_picture;
    int m_cellWidth = 0, m_cellHeight = 0;
};

/// A two-state button showing a picture. In a group at most one is pressed and the pressed one
/// is released by a second click; every click reports the button's index and its new state.
class CPictureRibbon : public QAbstractButton {
    Q_OBJECT
public:
    CPictureRibbon(int index, QWidget* parent);
    int Index() const { return m_index; }
    void SetPicture(const QPixmap& picture);
    bool Value() const { return m_value; }
    /// Sets the state as a click would: a change reports Clicked (and releases the others of the
    /// group first); setting the state it has does nothing.
    void SetValue(bool pressed);
    /// Releases the button without reporting (another of its group was pressed).
    void Release() { SetQuietly(false); }
    /// Shows the state without reporting it.
    void SetQuietly(bool pressed);
    /// The buttons that release each other.
    void SetGroup(std::vector<CPictureRibbon*>* group) { m_group = group; }
    QSize sizeHint() const override { return size(); }

signals:
    void Clicked(int index, bool pressed);

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override;

private:
    int m_index;
    bool m_value = false;
    QPixmap m_picture;
    std::vector<CPictureRibbon*>* m_group = nullptr;
};

/// Makes a group of n ribbons on a parent; the vector owns no widget.
std::vector<CPictureRibbon*> MakeRibbons(int n, QWidget* parent);

/// A round picture button: a normal, a pressed and (unless it is never disabled) a disabled face
/// from the button strip. Pressing shows the pressed face; leaving the image with the button held
/// shows the normal face again; releasing inside acts. A disabled button neither shows its
/// pressed face nor acts.
class CRoundButton : public QWidget {
    Q_OBJECT
public:
    CRoundButton(const ClipStrip& faces, int normal, int pressed, int disabled, QWidget* parent);
    void SetActive(bool active);
    bool Active() const { return m_active; }
    bool Pressed() const { return m_pressed; }
    /// The face shown: a cell of the strip.
    int Face() const { return m_face; }
    /// The hint shown in the popup (the image's tag).
    std::string tag;

signals:
    void PressedDown();
    void Hover(QPoint position);
    void Action();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void ShowFace(int face);
    bool Inside(QPoint p) const;

    const ClipStrip& m_faces;
    int m_normal, m_pressedFace, m_disabled;
    int m_face;
    bool m_active = true;
    bool m_pressed = false;
};

} // namespace emblemo
