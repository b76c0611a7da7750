#pragma once

// Tests that need a real X server (windows of two programs, their stacking, transient windows)
// start their own Xvfb on a free display.
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tvgtest {

/// Starts Xvfb and answers its display number once it is ready (-displayfd), or -1.
inline int StartXvfb(QProcess& xvfb) {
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

/// Starts Xvfb and points this process's Qt at it (DISPLAY, the xcb platform); false when it
/// did not start.
inline bool UseXvfb(QProcess& xvfb) {
    const int display = StartXvfb(xvfb);
    if (display < 0)
        return false;
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

} // namespace tvgtest
