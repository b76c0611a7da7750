// kvt pick: a picture chooser for shell scripts. It publishes a window handle, starts the Picture
// Browser in hand-back mode on it and prints the path of the picture handed back.
#include "commands.h"

#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"
#include "platform/ui/windows.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace kvt {
namespace {

constexpr const char* kClipArtBrowserKey = "SOFTWARE\\KVT\\Utilities\\General\\CLBR";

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

int Pick(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {"--title"}, {"-nolineart", "-nobitmaps"}, 0, 0, p))
        return kUsageError;
    const std::string title = p.Value("--title", "kvt pick");
    if (title.find('"') != std::string::npos)
        return cmd.UsageError("the title cannot hold a double quote");
    std::vector<std::string> switches;
    for (const char* s : {"-nolineart", "-nobitmaps"})
        if (p.Has(s))
            switches.push_back(s);
    // The window only receives the drop; where there is a display the browser is kept in front
    // of it, and where there is none both run off screen.
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    EnsureApplication(AppKind::Widgets, display);
    auto& app = *QCoreApplication::instance();

    const std::string program = BrowserProgram();
    if (program.empty())
        return cmd.Fail("the Picture Browser is not installed (HKEY_LOCAL_MACHINE\\" +
                        std::string(kClipArtBrowserKey) + " names no program)");
    PickWindow window;
    std::string why;
    const platform::ui::WindowHandle handle = platform::ui::PublishWindow(&window, &why);
    if (handle == 0)
        return cmd.Fail("cannot publish a window: " + why);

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
        return cmd.Fail("cannot start " + program);
    app.exec();
    if (browser.state() != QProcess::NotRunning)
        browser.waitForFinished(5000);
    if (!window.closed)
        cmd.Warn("the Picture Browser ended without closing its dialog");
    if (window.picked.empty())
        return 1;
    std::printf("%s\n", window.picked.c_str());
    return 0;
}

} // namespace

const Group& PickGroup() {
    static const Group group{
        "pick",
        "a picture chooser for scripts: the Picture Browser as a picker",
        {
            {"", "[--title TEXT] [-nolineart] [-nobitmaps]",
             "opens the Picture Browser as a picker; prints the chosen picture's path and exits 0, or exits "
             "1 "
             "when it closed without a choice",
             Pick},
        },
        nullptr,
        true,
    };
    return group;
}

} // namespace kvt
