// quarnel: a vector drawing program. With a document it opens it in its window; with --export it
// writes the document as SVG or PNG without a window; with --new it writes an empty drawing (a
// template); with --screenshot it saves a picture of its window and ends. While its window is
// open it serves its application object to automation callers (the logo pilot, `kvt com`).
#include "platform/automation/local.h"
#include "platform/registry/registry.h"
#include "quarnel/model/application.h"
#include "quarnel/server/automation.h"
#include "quarnel/view/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "quarnel: %s\n", qPrintable(message));
    return 1;
}

// Started by hand, the program registers itself as the drawing application's server when no
// registration names a program that is there, as an installed program does on its first run, so
// that callers started later find it. A working registration (another copy's) is left alone.
void RegisterWhenMissing() {
    auto& registry = platform::Registry::Default();
    const auto current = platform::automation::ReadClass(registry, quarnel::kApplicationClsid);
    if (current && QFileInfo(QString::fromStdString(current->server)).isExecutable())
        return;
    if (!platform::automation::RegisterClass(
            registry,
            quarnel::ApplicationRegistration(QCoreApplication::applicationFilePath().toStdString())))
        std::fprintf(stderr, "quarnel: cannot write the class registration\n");
}

bool Wants(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], option) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Writing files needs fonts but no window system beyond the offscreen one.
    const bool headless = Wants(argc, argv, "--export") || Wants(argc, argv, "--new") ||
                          Wants(argc, argv, "--regserver") || Wants(argc, argv, "--unregserver");
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QGuiApplication> app(headless ? new QGuiApplication(argc, argv)
                                                  : new QApplication(argc, argv));
    QGuiApplication::setApplicationName("quarnel");

    QCommandLineParser parser;
    parser.setApplicationDescription("Quarnel, a vector drawing program.");
    parser.addHelpOption();
    parser.addPositionalArgument("document", "A drawing to open (.qrn, or a template .tem).");
    QCommandLineOption exportOption("export", "Write the document to FILE (.svg or .png) and end.", "FILE");
    QCommandLineOption widthOption("width", "Width of the exported picture in pixels.", "N", "0");
    QCommandLineOption heightOption("height", "Height of the exported picture in pixels.", "N", "0");
    QCommandLineOption newOption("new", "Write an empty drawing to FILE and end.", "FILE");
    QCommandLineOption pageOption("page", "Page size of --new in thousandths of an inch, WxH.", "WxH",
                                  "8268x11693");
    QCommandLineOption screenshotOption("screenshot", "Save a picture of the window to FILE and end.",
                                        "FILE");
    // The layer starts a server with its argument for embedding ("--embedding").
    QCommandLineOption embeddingOption(QString(platform::automation::kEmbeddingArgument).remove(0, 2),
                                       "Started by an automation caller: end with the last caller unless "
                                       "the drawing was handed to the user.");
    QCommandLineOption regOption("regserver", "Register this program as the drawing application's server.");
    QCommandLineOption unregOption("unregserver", "Remove that registration.");
    parser.addOptions({exportOption, widthOption, heightOption, newOption, pageOption, screenshotOption,
                       embeddingOption, regOption, unregOption});
    parser.process(*app);
    const QStringList documents = parser.positionalArguments();

    if (parser.isSet(regOption) || parser.isSet(unregOption)) {
        auto& registry = platform::Registry::Default();
        const bool ok =
            parser.isSet(regOption)
                ? platform::automation::RegisterClass(
                      registry,
                      quarnel::ApplicationRegistration(QCoreApplication::applicationFilePath().toStdString()))
                : platform::automation::UnregisterClass(registry, quarnel::kApplicationClsid);
        return ok ? 0 : Fail("cannot write the class registration");
    }

    quarnel::Application application;
    if (parser.isSet(newOption)) {
        const QStringList size = parser.value(pageOption).split('x');
        bool okW = false, okH = false;
        const double w = size.value(0).toDouble(&okW), h = size.value(1).toDouble(&okH);
        quarnel::Document* d = application.PictureNew("");
        if (size.size() != 2 || !okW || !okH || !d->SetPageSize(w, h))
            return Fail("the page size is WIDTHxHEIGHT in thousandths of an inch");
        if (!d->SaveAs(parser.value(newOption).toStdString()))
            return Fail("cannot write " + parser.value(newOption));
        return 0;
    }
    if (parser.isSet(exportOption)) {
        if (documents.size() != 1)
            return Fail("--export FILE takes one document to export");
        quarnel::Document* d = application.Open(documents.front().toStdString());
        if (!d)
            return Fail(documents.front() + ": " + QString::fromStdString(application.LastError()));
        if (!d->ExportTo(parser.value(exportOption).toStdString(), parser.value(widthOption).toInt(),
                         parser.value(heightOption).toInt()))
            return Fail(parser.value(exportOption) + ": " + QString::fromStdString(d->LastError()));
        return 0;
    }

    if (!parser.isSet(embeddingOption))
        RegisterWhenMissing();
    quarnel::MainWindow window(application);
    if (!documents.isEmpty() && !window.OpenFile(documents.front()))
        return 1;
    window.show();

    // The application object goes to every caller; a pilot attaches to this running instance.
    quarnel::ApplicationFactory factory(application);
    platform::automation::LocalServer server;
    std::string why;
    if (server.Listen(&why)) {
        server.RegisterClassObject(quarnel::kApplicationClsid, factory);
        server.RegisterActiveObject(quarnel::kApplicationClsid, factory.Object());
    } else {
        std::fprintf(stderr, "quarnel: automation is not available: %s\n", why.c_str());
    }
    if (parser.isSet(embeddingOption)) {
        // Started for a caller, the program ends with its last caller, unless the drawing was
        // handed over to the user (a cue card) or the user has been editing it.
        bool handedOver = false;
        QObject::connect(&application, &quarnel::Application::CueCardRequested, [&] { handedOver = true; });
        QObject::connect(window.GetCanvas(), &quarnel::Canvas::Edited, [&] { handedOver = true; });
        server.OnLastClientGone([&] {
            if (!handedOver)
                QCoreApplication::quit();
        });
    }
    if (parser.isSet(screenshotOption)) {
        const QString path = parser.value(screenshotOption);
        QTimer::singleShot(0, &window, [&] {
            window.GetCanvas()->WholePage();
            if (!window.grab().save(path))
                std::fprintf(stderr, "quarnel: cannot write %s\n", qPrintable(path));
            QCoreApplication::exit(0);
        });
    }
    return app->exec();
}
