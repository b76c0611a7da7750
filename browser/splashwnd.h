#pragma once

#include <QImage>
#include <QWidget>

#include <string>

// The splash window: the picture "quadrimg.bmp" beside the program, centred on the screen while
// the dialog is built. Without the picture there is no splash.
class CSplashWnd : public QWidget {
public:
    CSplashWnd();

    /// Loads the picture (a name without a folder is looked up beside the program) and shows the
    /// window; false, and nothing shown, when the picture cannot be read.
    bool Create(const std::string& fileName = "quadrimg.bmp");

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_bitmap;
};
