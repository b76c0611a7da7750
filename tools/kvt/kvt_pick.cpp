// kvt pick: a picture chooser for shell scripts. It publishes a window handle, starts the Picture
// Browser in hand-back mode on it and prints the path of the picture handed back.
#include "commands.h"

#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"
#include "platform/ui/windows.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace kvt {
namespace {

constexpr const char* kUsage =
    "usage: kvt pick [--title TEXT] [-nolineart] [-nobitmaps]\n"
    "  opens the Picture Browser as a picker; prints the chosen picture's path and exits 0, or exits 1\n"
    "  when it closed without a choice";
constexpr const char* kClipArtBrowserKey = "SOFTWARE\\KVT\\Utilities\\General\\CLBR";

int Fail(const std::string& message) {
    std::fprintf(stderr, "kvt pick: %s\n", message.c_str());
    return 1;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "kvt pick: %s\n%s\n", message.c_str(), kUsage);
    return 2;
}

// The program registered for pilots to start, else the one built or installed beside kvt.
std::string BrowserProgram() {
    std::string registered;
    if (platform::Registry::Default().GetString(platform::RegRoot::LocalMachine, kClipArtBrowserKey, "",
                                                registered, 260) &&
        !registered.empty()) {
        if (auto host = platform::shell::Namespace::Current().ToHostPath(registered)) {
            const QFileInfo info(QString::fromStdString(*host));
            if (info.isFile() && info.isExecutable())
                return *host;
        }
    }
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/browser", dir + "/../../browser/browser"}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath().toStdString();
    }
    return {};
}

// The window the picture is dropped on; the browser's closing message ends the wait.
class PickWindow : public QWidget {
public:
    std::string picked;
    bool closed = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() == platform::ui::DropFilesEvent::EventType()) {
            const auto paths = static_cast<platform::ui::DropFilesEvent*>(e)->Paths();
            if (!paths.empty())
                picked = paths.front();
            return true;
        }
        if (e->type() == platform::ui::RegisteredMessageEvent::EventType()) {
            if (static_cast<platform::ui::RegisteredMessageEvent*>(e)->Name() == "VMSourceWindowClosed") {
                closed = true;
                QCoreApplication::quit();
            }
            return true;
        }
        return QWidget::event(e);
    }
};

} // namespace

int RunPick(const Args& args) {
    std::string title = "kvt pick";
    std::vector<std::string> switches;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--title" && i + 1 < args.size())
            title = args[++i];
        else if (a == "-nolineart" || a == "-nobitmaps")
            switches.push_back(a);
        else if (a == "--help" || a == "-h") {
            std::printf("%s\n", kUsage);
            return 0;
        } else
            return UsageError("unexpected argument '" + a + "'");
    }
    if (title.find('"') != std::string::npos)
        return UsageError("the title cannot hold a double quote");
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "kvt";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const std::string program = BrowserProgram();
    if (program.empty())
        return Fail("the Picture Browser is not installed (HKEY_LOCAL_MACHINE\\" +
                    std::string(kClipArtBrowserKey) + " names no program)");
    PickWindow window;
    std::string why;
    const platform::ui::WindowHandle handle = platform::ui::PublishWindow(&window, &why);
    if (handle == 0)
        return Fail("cannot publish a window: " + why);

    // The browser reads the handle after the last double quote of its joined arguments.
    QStringList arguments;
    for (const std::string& s : switches)
        arguments << QString::fromStdString(s);
    arguments << QString::fromStdString("\"" + title + "\"") << QString::number(handle);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&browser, &QProcess::finished, &app, [&] {
        // A browser that ended without its closing message (it crashed) ends the wait too; a
        // message already on its way is taken first.
        QCoreApplication::processEvents();
        QCoreApplication::quit();
    });
    browser.start(QString::fromStdString(program), arguments);
    if (!browser.waitForStarted(10000))
        return Fail("cannot start " + program);
    app.exec();
    if (browser.state() != QProcess::NotRunning)
        browser.waitForFinished(5000);
    if (!window.closed)
        std::fprintf(stderr, "kvt pick: the Picture Browser ended without closing its dialog\n");
    if (window.picked.empty())
        return 1;
    std::printf("%s\n", window.picked.c_str());
    return 0;
}

} // namespace kvt
