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

bool ParseNumber(const std::string& text, int& value) {
    return kvt::ParseNumber(text, 0, 0xFFFF, value);
}

int Browse(kvt::Command& cmd, const kvt::Args& args) {
    kvt::Parsed p;
    if (!cmd.Parse(args, {"--style", "--sort", "--filter", "--tree-width", "--size", "--screenshot"}, {}, 0,
                   1, p))
        return kvt::kUsageError;
    int style = -1, sort = -1, treeWidth = -1, width = 900, height = 560;
    if (p.Has("--style") && !ParseNumber(p.Value("--style"), style))
        return cmd.UsageError("--style takes a number");
    if (p.Has("--sort") && !ParseNumber(p.Value("--sort"), sort))
        return cmd.UsageError("--sort takes a number");
    if (p.Has("--tree-width") && !ParseNumber(p.Value("--tree-width"), treeWidth))
        return cmd.UsageError("--tree-width takes a number of pixels");
    if (p.Has("--size") && (std::sscanf(p.Value("--size").c_str(), "%dx%d", &width, &height) != 2 ||
                            width < 100 || height < 100))
        return cmd.UsageError("--size takes WIDTHxHEIGHT, each at least 100");
    std::string filter = p.Value("--filter");
    std::string path, screenshot;
    if (!p.words.empty()) {
        // A drive path goes to the control as it is; a host path is made absolute.
        const std::string& given = p.words[0];
        const bool drive = given.size() >= 2 && given[1] == ':';
        if (drive) {
            path = given;
        } else if (auto host = cmd.HostPath(given)) {
            path = *host;
        } else {
            return kvt::kFailure;
        }
    }
    if (p.Has("--screenshot")) {
        auto host = cmd.HostPath(p.Value("--screenshot"));
        if (!host)
            return kvt::kFailure;
        screenshot = *host;
    }
    // A window needs a display; a screenshot is taken off screen.
    if (screenshot.empty() && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return cmd.Fail("there is no display to show the window on (DISPLAY is not set); "
                        "--screenshot FILE saves a picture of it instead");
    kvt::EnsureApplication(kvt::AppKind::Widgets, screenshot.empty());
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());

    platform::Registry& registry = platform::Registry::Default();
    ServerModule module;
    if (LoadServerModule(KVT_BROWSE_MODULE, module) != S_OK || module.registerServer() != S_OK)
        return cmd.Fail("the browse control module cannot be loaded");
    DispatchPtr control;
    ErrorInfo error;
    if (CreateObject(registry, "BROWSE.BrowseCtrl.1", control, &error) != S_OK || !control)
        return cmd.Fail("the browse control cannot be created: " + error.description);

    QWidget window;
    window.setWindowTitle("Browse");
    window.resize(width, height);
    QWidget* child = control->CreateControlWindow(&window);
    if (!child)
        return cmd.Fail("the browse control has no window");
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
        return cmd.Fail("cannot write " + p.Value("--screenshot"));
    return 0;
}

} // namespace

const kvt::Group& kvt::BrowseGroup() {
    static const Group group{
        "browse",
        "shows the browse control in a window, as a container hosts it",
        {
            {"",
             "[PATH] [--style N] [--sort N] [--filter NAME] [--tree-width N] [--size WxH] [--screenshot "
             "FILE]",
             "shows the browse control on PATH (default: the current folder) in a window", Browse,
             "  --style and --sort set the list's style and sort order by the control's numbers,\n"
             "  --filter the picture filter by name, --tree-width the tree's width in pixels;\n"
             "  --screenshot FILE saves a PNG of the window after\n"
             "  the previews are made, without a display, instead of showing it."},
        },
        nullptr,
        true,
    };
    return group;
}
