#pragma once

#include "browse/pictures/pictureservices.h"

#include <QImage>
#include <QWidget>

#include <string>

namespace platform {
class Registry;
}

/// What the large preview needs of the control that owns it.
class CPreviewOwner {
public:
    virtual ~CPreviewOwner() = default;
    /// Nested hourglass.
    virtual void SetBusy(bool on) = 0;
    virtual bool OpenForEditing(const std::string& path) = 0;
    virtual platform::Registry& GetRegistry() = 0;
};

/// The large preview: a floating tool window owned by the control that shows one picture as big
/// as the window, keeps the picture's proportions while the user resizes it and remembers where
/// it was. The picture is rendered once per size into an off-screen bitmap that paints copy.
class CPreviewWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPrefsKey = "SOFTWARE\\KVT\\System\\Browser\\GeneralPrefs";
    static constexpr const char* kPosValue = "Preview Pos";
    static constexpr int kMinSide = 200;
    enum Edge { kLeft, kRight, kTop, kBottom, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

    CPreviewWnd(QWidget* ownerWindow, CPreviewOwner& owner, CPictureServices& services);
    ~CPreviewWnd() override;

    /// Loads and shows the picture; false (and the window closed) when it cannot be read.
    bool ShowPicture(const std::string& path);
    /// Closes the window as its close box does, remembering where it was.
    void CloseWindow();

    /// The window exists (between the first successful preview and its closing).
    bool WindowExists() const { return m_windowExists; }
    const std::string& PicturePath() const { return m_path; }
    int Side() const { return m_side; }
    const QImage& Bitmap() const { return m_bitmap; }
    QSize PaintedSize() const { return m_painted; }
    /// Frame width and height around the client area.
    QSize BorderSize() const;
    /// How many times the picture was rendered (once per size).
    int RenderCount() const { return m_renders; }

    /// The rectangle the user drags (frame coordinates) made to keep the picture's proportions.
    QRect KeepProportions(const QRect& dragged, Edge edge) const;
    /// The largest frame size (the picture's proportions fitted to the screen) and the smallest
    /// (the longer side 200).
    QSize MaximumFrameSize() const;
    QSize MinimumFrameSize() const;
    /// Maximises to the picture's proportions fitted to the screen (the caption's double click).
    void MaximizeToPicture();

    /// The screen's work area in tests; an empty size restores the real one.
    static void SetScreenForTesting(const QSize& size);
    static QSize ScreenSize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void DestroyWindow();
    void SavePosition();
    bool LoadPosition(QRect& rect);
    void ApplyLimits();

    CPreviewOwner& m_owner;
    CPictureServices& m_services;
    std::string m_path;
    oMEMDIB m_dib;
    vMETAFILE m_metafile;
    int m_kind = 0;
    QImage m_bitmap;
    int m_side = 0;
    QSize m_painted;
    bool m_rerender = false;
    bool m_windowExists = false;
    bool m_adjusting = false;
    QRect m_lastFrame;
    int m_renders = 0;
};
