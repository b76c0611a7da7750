// Under a real X server: while a pilot drives the drawing, a click on the drawing brings the
// pilot's window back in front of it, and so does bringing the drawing to the front.
#include "platform/ui/windows.h"
#include "quarnel/model/application.h"
#include "quarnel/view/mainwindow.h"
#include "tvg/tests/xvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

// The colour the screen shows at a point, as the X server composes it.
QColor OnScreen(QPoint at) {
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool Within(int ms, const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

TEST(PilotUnderX, TheDrawingKeepsItsPilotInFront) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QTemporaryDir dir;
    for (const char* sub : {"config", "run"})
        std::filesystem::create_directories(dir.filePath(sub).toStdString());
    std::filesystem::permissions(dir.filePath("run").toStdString(), std::filesystem::perms::owner_all);
    setenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", dir.filePath("run").toUtf8().constData(), 1);
    unsetenv("KVTTEMP");
    QProcess xvfb;
    ASSERT_TRUE(tvgtest::UseXvfb(xvfb)) << "Xvfb did not start";
    {
        static int argc = 1;
        static char name[] = "quarnel_pilot_x11_test";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");

        // The pilot: a red window over the left part of where the drawing will be.
        QWidget pilot;
        pilot.setWindowFlag(Qt::FramelessWindowHint);
        pilot.setAutoFillBackground(true);
        QPalette red = pilot.palette();
        red.setColor(QPalette::Window, Qt::red);
        pilot.setPalette(red);
        pilot.setGeometry(100, 100, 200, 200);
        pilot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pilot));
        const platform::ui::WindowHandle handle = platform::ui::PublishWindow(&pilot);
        ASSERT_NE(handle, 0u);

        quarnel::Application application;
        quarnel::MainWindow window(application);
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.setGeometry(0, 0, 600, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QPoint overlap(200, 200);
        ASSERT_TRUE(Within(3000, [&] { return OnScreen(overlap) != QColor(Qt::red); }))
            << "the drawing opened over the pilot";

        // Without a pilot a click stays with the drawing.
        const QPoint onCanvas = window.GetCanvas()->mapFrom(&window, overlap);
        QTest::mouseClick(window.GetCanvas(), Qt::LeftButton, {}, onCanvas);
        QTest::qWait(200);
        EXPECT_NE(OnScreen(overlap), QColor(Qt::red));

        application.SetPilotAware(handle);
        QTest::mouseClick(window.GetCanvas(), Qt::LeftButton, {}, onCanvas);
        EXPECT_TRUE(Within(3000, [&] { return OnScreen(overlap) == QColor(Qt::red); }))
            << "a click on the driven drawing brings the pilot in front";

        // The drawing raised by hand (as a window manager does when it is clicked or chosen)
        // puts the pilot back in front of it as it becomes active.
        window.raise();
        window.activateWindow();
        EXPECT_TRUE(Within(3000, [&] { return OnScreen(overlap) == QColor(Qt::red); }))
            << "the pilot stays in front of the active drawing";

        // Once the pilot lets go, the drawing comes to the front as any window.
        application.SetPilotAware(0);
        window.raise();
        EXPECT_TRUE(Within(3000, [&] { return OnScreen(overlap) != QColor(Qt::red); }));
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

} // namespace
