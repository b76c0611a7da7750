/*
 * Runs the program from its arguments to the end of the dialog. Screenshot options are taken out
 * first, and the rest is joined again and parsed as the caller's command line. Then the registry
 * defaults are written, the splash window goes up, and the browse control is created and given to
 * the dialog through its services. A screenshot run lets events run for a fixed time, saves what
 * it grabbed and ends without the modal loop; any other run stays in the dialog until it closes.
 */
#include "browser/browserapp.h"

#include "browser/browserdlg.h"
#include "browser/commandline.h"
#include "browser/resources.h"
#include "browser/splashwnd.h"
#include "browser/timing.h"
#include "platform/automation/automation.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace platform::automation;

namespace {

// Where the control's module is: beside the build tree's program, or installed.
std::vector<std::string> ControlModuleCandidates() {
    // applicationDirPath needs the QApplication to exist, so this and SamplesFolder may only be
    // called after Run has made it.
    const QString dir = QCoreApplication::applicationDirPath();
    std::vector<std::string> list;
#ifdef KVT_BROWSE_MODULE
    list.push_back(KVT_BROWSE_MODULE);
#endif
    // Order matters: CreateControl stops at the first module that registers and yields a control,
    // so a path set at build time wins over an installed one.
    list.push_back((dir + "/../lib/kvt/libbrowse.so").toStdString());
    list.push_back((dir + "/libbrowse.so").toStdString());
    return list;
}

std::string SamplesFolder() {
    const QString installed = QCoreApplication::applicationDirPath() + "/../share/kvt/samples";
    // canonicalFilePath takes the ".." out of the result. With no samples folder at all the result
    // is empty, and that goes into the first-run options as it is.
    if (QFileInfo(installed).isDir())
        return QFileInfo(installed).canonicalFilePath().toStdString();
#ifdef KVT_SAMPLES_DIR
    if (QFileInfo(KVT_SAMPLES_DIR).isDir())
        return KVT_SAMPLES_DIR;
#endif
    return {};
}

// The control is registered for each user the first time a program needs it.
DispatchPtr CreateControl(platform::Registry& registry, std::string* why) {
    DispatchPtr control;
    ErrorInfo error;
    // An existing registration is enough; modules are loaded only when this fails. S_OK alone does
    // not count, the pointer must be set too.
    if (CreateObject(registry, "BROWSE.BrowseCtrl.1", control, &error) == S_OK && control)
        return control;
    for (const std::string& path : ControlModuleCandidates()) {
        ServerModule module;
        // The tests run from left to right: registerServer is looked at only after the module has
        // loaded, and called only if it is there. A candidate that fails any of them is passed
        // over for the next.
        if (!QFileInfo::exists(QString::fromStdString(path)) || LoadServerModule(path, module) != S_OK ||
            !module.registerServer || module.registerServer() != S_OK)
            continue;
        if (CreateObject(registry, "BROWSE.BrowseCtrl.1", control, &error) == S_OK && control)
            return control;
    }
    *why = error.description.empty() ? "the browse control is not installed" : error.description;
    return nullptr;
}

// Keeps timers, painting and the control's work going for about ms milliseconds without entering a
// modal loop. Each pass handles events for at most 20 ms, so the clock is looked at often.
void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Scripted input for tests of the hand-back road: the text is typed into the name box and
// confirmed; once the control has selected the picture, OK is pressed. "cancel" closes.
void StartScriptedInput(CBrowserDlg& dialog, const std::string& input) {
    // Run calls this before exec, so the timer fires inside the dialog's own loop. The text is
    // captured by value because the lambda outlives this call. With the dialog as context object,
    // the timer is dropped if the dialog goes first.
    QTimer::singleShot(300, &dialog, [&dialog, input] {
        if (input == "cancel") {
            dialog.reject();
            return;
        }
        static_cast<QComboBox*>(dialog.Item(CBrowserDlg::IDC_NAME))
            ->setEditText(QString::fromStdString(input));
        // Does what the Return key does, including OkPressed in hand-back mode, and also stops the
        // name timer that setEditText has just started.
        dialog.OnReturn();
        auto* poll = new QTimer(&dialog);
        auto tries = std::make_shared<int>(0);
        // Looks every 100 ms whether OK has become enabled. The 101st look in vain gives up, after
        // about 10 seconds, so a picture that cannot be selected does not hang the script. The
        // count is shared because the lambda holds its captures as constants.
        QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, poll, tries] {
            dialog.UpdateButtons();
            auto* ok = static_cast<QPushButton*>(dialog.Item(CBrowserDlg::IDOK));
            if (ok->isEnabled()) {
                poll->stop();
                ok->click();
            } else if (++*tries > 100) {
                poll->stop();
                dialog.reject();
            }
        });
        poll->start(100);
    });
}

} // namespace

int CBrowserApp::Run(int argc, char** argv) {
    browsertiming::MainStarted();
    std::vector<std::string> arguments;
    std::string screenshot, menuShot, splashShot;
    bool handBackShot = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option at the very end has no value, so it is not taken as an option and goes to the
        // command line parser with the rest.
        const bool more = i + 1 < argc;
        if (a == "--screenshot" && more)
            screenshot = argv[++i];
        else if (a == "--screenshot-menu" && more)
            menuShot = argv[++i];
        else if (a == "--screenshot-splash" && more)
            splashShot = argv[++i];
        else if (a == "--screenshot-handback" && more) {
            screenshot = argv[++i];
            handBackShot = true;
        } else
            arguments.push_back(a);
    }
    const bool shooting = !screenshot.empty() || !menuShot.empty() || !splashShot.empty();
    // Must come before QApplication, which picks its platform plug-in as it is constructed. The
    // final 0 keeps a value the user has already set.
    if (shooting && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName("browser");
    AddBrowserStrings();

    // A picture of hand-back mode needs a caller: a window of this process stands in for it.
    QWidget standInCaller;
    if (handBackShot) {
        // The caller's title goes in quotes and its window number after it. A title already among
        // the arguments is kept and only the number is added.
        if (JoinArguments(arguments).find('"') == std::string::npos)
            arguments.push_back("\"Picture Browser\"");
        arguments.push_back(std::to_string(platform::ui::PublishWindow(&standInCaller)));
    }
    const CBrowserCommandLine commandLine = ParseBrowserCommandLine(JoinArguments(arguments));

    // What an installer would have written: the home folder, the program for pilots to start.
    platform::Registry& registry = platform::Registry::Default();
    // Checked before the first write; without a registry neither the home folder nor the control's
    // registration could be found.
    if (!registry.IsOpen()) {
        std::fprintf(stderr, "browser: cannot open the registry %s\n", registry.Path().c_str());
        return 1;
    }
    platform::shell::FirstRunOptions options;
    options.homeFolder = SamplesFolder();
    options.browserProgram = QCoreApplication::applicationFilePath().toStdString();
    platform::shell::WriteFirstRunDefaults(registry, platform::shell::Namespace::Current(), options);

    CSplashWnd splash;
    bool splashUp = false;
    // If the splash picture cannot be shown, a normal run goes on without it; only a splash
    // screenshot treats that as an error.
    if (commandLine.splash || !splashShot.empty())
        splashUp = splash.Create();
    if (!splashShot.empty()) {
        if (!splashUp) {
            std::fprintf(stderr, "browser: the splash picture quadrimg.bmp cannot be read\n");
            return 1;
        }
        Settle(100);
        return splash.grab().save(QString::fromStdString(splashShot)) ? 0 : 1;
    }

    std::string why;
    // No control is not fatal: the dialog then shows a label in its place, and the reason goes to
    // stderr.
    DispatchPtr control = CreateControl(registry, &why);
    if (!control)
        std::fprintf(stderr, "browser: %s\n", why.c_str());
    browsertiming::ControlCreated();

    CBrowserDlg::Services services;
    services.registry = &registry;
    services.control = control;
    // A path that has no place on the host becomes an empty string, which the dialog takes as "no
    // file".
    services.hostPath = [](const std::string& path) {
        return platform::shell::Namespace::Current().ToHostPath(path).value_or(std::string());
    };
    CBrowserDlg dialog(commandLine, services);
    // Before showing, because Initialise sets the window flags, and in Qt that hides a window that
    // is already visible.
    dialog.Initialise();
    if (dialog.StartMaximised())
        dialog.showMaximized();
    else
        dialog.show();
    // Closed only now, so that the dialog is up before the splash window goes.
    if (splashUp)
        splash.close();
    browsertiming::WatchFirstPaint(dialog.Item(CBrowserDlg::IDC_BROWSE));

    if (!screenshot.empty() || !menuShot.empty()) {
        // The control fills its list and converts one preview a tick; give it a screenful.
        Settle(4000);
        // The control may have changed its selection while events ran, so buttons and resolutions
        // are brought up to date for the picture.
        dialog.UpdateControls();
        if (!menuShot.empty()) {
            QMenu* menu = dialog.ViewMenu();
            QWidget* view = dialog.Item(CBrowserDlg::IDC_VIEW);
            menu->popup(view->mapToGlobal(QPoint(0, view->height())));
            Settle(200);
            // Offscreen there is no desktop to compose the pop-up on, so it is drawn into the
            // dialog's picture where it would open.
            QPixmap shot = dialog.grab();
            QPainter p(&shot);
            const QPixmap popup = menu->grab();
            QPoint at = view->mapTo(&dialog, QPoint(0, view->height()));
            // Keeps the menu inside the picture, 4 pixels from the edge: in a dialog 900 wide a
            // menu 200 wide starts at 696 at most.
            at.setX(std::min(at.x(), dialog.width() - popup.width() - 4));
            p.drawPixmap(at, popup);
            p.end();
            menu->close();
            if (!shot.save(QString::fromStdString(menuShot)))
                return 1;
        }
        if (!screenshot.empty() && !dialog.grab().save(QString::fromStdString(screenshot)))
            return 1;
        dialog.reject();
        return 0;
    }
    if (const char* input = std::getenv("KVT_BROWSER_TEST_INPUT"))
        StartScriptedInput(dialog, input);
    // The exit status does not tell how the dialog ended; OK and cancel both give 0.
    dialog.exec();
    return 0;
}
