// Hand-back mode under a real X server: the picker is transient for its caller's X11 window, and
// its timer brings it back in front when the caller is activated. Xvfb runs on a free display.
#include "browser/browserdlg.h"
#include "browser/resources.h"
#include "platform/ui/windows.h"
#include "tvg/tests/xvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

TEST(HandBackUnderX, ThePickerIsTransientForTheCallerAndComesBackInFrontOfIt) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QTemporaryDir dir;
    for (const char* sub : {"home", "config", "cache", "run"})
        std::filesystem::create_directories(dir.filePath(sub).toStdString());
    std::filesystem::permissions(dir.filePath("run").toStdString(), std::filesystem::perms::owner_all);
    setenv("HOME", dir.filePath("home").toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", dir.filePath("run").toUtf8().constData(), 1);
    QProcess xvfb;
    ASSERT_TRUE(tvgtest::UseXvfb(xvfb)) << "Xvfb did not start";
    {
        static int argc = 1;
        static char name[] = "handback_x11_test";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        AddBrowserStrings();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");

        QWidget caller;
        caller.setWindowTitle("Caller");
        caller.resize(300, 200);
        caller.show();
        QApplication::processEvents();
        CBrowserCommandLine line;
        line.callingWindow = platform::ui::PublishWindow(&caller);
        ASSERT_NE(line.callingWindow, 0u);
        EXPECT_EQ(platform::ui::NativeWindowId(line.callingWindow), uint64_t(caller.winId()));

        CBrowserDlg::Services services; // no control: the window mechanics alone
        services.modifiers = [] { return Qt::KeyboardModifiers(); };
        CBrowserDlg dlg(line, services);
        dlg.Initialise();
        dlg.show();
        QApplication::processEvents();
        ASSERT_TRUE(dlg.windowHandle());
        ASSERT_TRUE(dlg.windowHandle()->transientParent());
        EXPECT_EQ(uint64_t(dlg.windowHandle()->transientParent()->winId()), uint64_t(caller.winId()));
        EXPECT_FALSE(caller.isEnabled());

        // The user brings the caller to the front; the next round of the timer brings the
        // picker back before it.
        auto waitFor = [](const std::function<bool()>& done) {
            QElapsedTimer clock;
            clock.start();
            while (!done() && clock.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        };
        dlg.activateWindow();
        ASSERT_TRUE(waitFor([&] { return dlg.isActiveWindow(); }));
        dlg.FrontTimer().Step();
        caller.setEnabled(true); // a disabled window takes no focus from the user either
        caller.activateWindow();
        ASSERT_TRUE(waitFor([&] { return caller.isActiveWindow(); }));
        EXPECT_EQ(platform::ui::ForegroundNativeWindow(), uint64_t(caller.winId()));
        dlg.FrontTimer().Step();
        EXPECT_TRUE(waitFor([&] { return dlg.isActiveWindow(); }));
        EXPECT_EQ(dlg.FrontTimer().Period(), 100);
        caller.setEnabled(false);
        dlg.reject();
        QApplication::processEvents();
        EXPECT_TRUE(caller.isEnabled());
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

} // namespace
