// Hand-back mode under a real X server: the picker is transient for its caller's X11 window, and
// its timer brings it back in front when the caller is activated. Xvfb runs on a free display.
#include "browser/browserdlg.h"
#include "browser/resources.h"
#include "platform/ui/windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

// Starts Xvfb and answers its display number once it is ready (-displayfd), or -1.
int StartXvfb(QProcess& xvfb) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    xvfb.setProgram("Xvfb");
    xvfb.setArguments(
        {"-displayfd", QString::number(pipeFds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    xvfb.setChildProcessModifier([fd = pipeFds[1]] { fcntl(fd, F_SETFD, 0); });
    xvfb.start();
    close(pipeFds[1]);
    if (!xvfb.waitForStarted(5000)) {
        close(pipeFds[0]);
        return -1;
    }
    char text[16] = {};
    ssize_t n = 0, got = 0;
    while (got < ssize_t(sizeof text) - 1 && (n = read(pipeFds[0], text + got, sizeof text - 1 - got)) > 0) {
        got += n;
        if (text[got - 1] == '\n')
            break;
    }
    close(pipeFds[0]);
    return got > 0 ? std::atoi(text) : -1;
}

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
    const int display = StartXvfb(xvfb);
    ASSERT_GE(display, 0) << "Xvfb did not start";
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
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
