/*
 * Shows a frameless window exactly as large as its picture. Create loads the image, places the
 * window and paints it before returning, without waiting for the main event loop; paintEvent
 * redraws the kept image whenever the window is exposed.
 */
#include "browser/splashwnd.h"

#include "browser/resources.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QScreen>

CSplashWnd::CSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setWindowTitle(QString::fromStdString(platform::ui::LoadString(106)));
    setWindowIcon(QIcon(":/browser/IDR_MAINFRAME.svg"));
    setAttribute(Qt::WA_DeleteOnClose, false);
}

bool CSplashWnd::Create(const std::string& fileName) {
    const std::string path =
        fileName.find('/') == std::string::npos ? BrowserResourcePath(fileName) : fileName;
    QFile file(QString::fromStdString(path));
    if (path.empty() || !file.open(QIODevice::ReadOnly))
        return false;
    if (!m_bitmap.load(&file, "BMP") || m_bitmap.isNull())
        return false;
    setFixedSize(m_bitmap.size());
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 1024, 768);
    // With a 400 by 300 picture on the 1024 by 768 fallback, 511,383 minus 199,149 puts the corner
    // at 312,234.
    move(screen.center() - rect().center());
    // Above other windows while it shows, without staying on top of them afterwards.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    repaint();
    // User input stays queued, so no click or key is dispatched from inside Create.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Changing a window flag hides the widget, so it must be shown again.
    show();
    return true;
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
}
