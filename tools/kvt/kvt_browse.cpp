// kvt browse: hosts the browse control in a plain window, as any container would: the control is
// created by its ProgID from the in-process server and driven through its dispatch interface.
#include "commands.h"

#include "platform/automation/automation.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

using namespace platform::automation;

namespace {

constexpr qint64 kSettleMs = 4000;

int Fail(const std::string& text) {
    std::fprintf(stderr, "kvt browse: %s\n", text.c_str());
    return 1;
}

int Usage() {
    std::fprintf(stderr, "usage: kvt browse [PATH] [--style N] [--sort N] [--filter NAME] [--tree-width N] "
                         "[--size WxH] [--screenshot FILE]\n");
    return 2;
}

} // namespace

int kvt::RunBrowse(const Args& args) {
    std::string path, screenshot, filter;
    int style = -1, sort = -1, treeWidth = -1, width = 900, height = 560;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == "--style" && more)
            style = std::atoi(args[++i].c_str());
        else if (a == "--sort" && more)
            sort = std::atoi(args[++i].c_str());
        else if (a == "--tree-width" && more)
            treeWidth = std::atoi(args[++i].c_str());
        else if (a == "--filter" && more)
            filter = args[++i];
        else if (a == "--screenshot" && more)
            screenshot = args[++i];
        else if (a == "--size" && more) {
            if (std::sscanf(args[++i].c_str(), "%dx%d", &width, &height) != 2 || width < 100 || height < 100)
                return Usage();
        } else if (!a.empty() && a[0] == '-')
            return Usage();
        else
            path = QFileInfo(QString::fromStdString(a)).absoluteFilePath().toStdString();
    }
    if (!screenshot.empty() && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "kvt";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    platform::Registry& registry = platform::Registry::Default();
    ServerModule module;
    if (LoadServerModule(KVT_BROWSE_MODULE, module) != S_OK || module.registerServer() != S_OK)
        return Fail("the browse control module cannot be loaded");
    DispatchPtr control;
    ErrorInfo error;
    if (CreateObject(registry, "BROWSE.BrowseCtrl.1", control, &error) != S_OK || !control)
        return Fail("the browse control cannot be created: " + error.description);

    QWidget window;
    window.setWindowTitle("Browse");
    window.resize(width, height);
    QWidget* child = control->CreateControlWindow(&window);
    if (!child)
        return Fail("the browse control has no window");
    child->setGeometry(0, 0, width, height);
    if (style >= 0)
        CallByName(*control, "SetPreviewListStyle", {Variant(int32_t(style | 0x10))});
    if (sort >= 0)
        CallByName(*control, "SetPreviewListSortOrder", {Variant(int32_t(sort))});
    if (!filter.empty())
        CallByName(*control, "SetFilter", {Variant::Ref(filter)});
    if (treeWidth >= 0)
        CallByName(*control, "SetTreeControlWidth", {Variant(int32_t(treeWidth))});
    if (path.empty())
        path = QDir::currentPath().toStdString();
    std::string text = path;
    CallByName(*control, "SetPath", {Variant::Ref(text)});
    window.show();

    if (screenshot.empty()) {
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        return app.exec();
    }
    // The control's own 50 ms timer fills the list and converts one preview per tick; let it run
    // long enough for a screen of previews before taking the picture.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kSettleMs)
        app.processEvents(QEventLoop::AllEvents, 50);
    child->repaint();
    app.processEvents();
    if (!window.grab().save(QString::fromStdString(screenshot)))
        return Fail("cannot write " + screenshot);
    return 0;
}
