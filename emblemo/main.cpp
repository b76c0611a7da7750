// emblemo: the logo pilot. Without options it runs the wizard beside the drawing application.
// With --export it makes the choices given on the command line without a window, rebuilds the
// logo in the drawing application as a choice on a page would, and writes the drawing
// application's export of it. With --screenshot it renders the wizard at a page, beside the logo.
#include "emblemo/firstrun.h"
#include "emblemo/logo/logo.h"
#include "emblemo/logo/text.h"
#include "emblemo/wizard/wizard.h"
#include "platform/automation/local.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace automation = platform::automation;

int Fail(const std::string& message) {
    std::fprintf(stderr, "emblemo: %s\n", message.c_str());
    return 1;
}

// The choices a person would make on the pages, taken from the command line.
class ExportHost : public emblemo::LogoHost {
public:
    ExportHost(const emblemo::StringTable& strings, std::string typed, std::string font, std::string font2)
        : m_strings(strings), m_typed(std::move(typed)), m_font(std::move(font)), m_font2(std::move(font2)) {}

    std::string TypedText() const override { return m_typed; }
    // The style's first suggested fonts (the first and the third letter of its code).
    void SuggestFonts(int index, emblemo::Choices& c) override {
        const std::string code = m_strings.Get(950 + index);
        auto font = [&](size_t k) {
            return k < code.size() ? m_strings.Get(1100 + (code[k] - 'a')) : std::string();
        };
        c.MainFont = m_font.empty() ? font(0) : m_font;
        c.SecondFont = m_font2.empty() ? font(2) : m_font2;
        if (c.SecondFont.empty())
            c.SecondFont = c.MainFont;
    }
    void ImportFailed(const std::string& message, const std::string& title) override {
        std::fprintf(stderr, "emblemo: %s: %s\n", title.c_str(), message.c_str());
        failed = true;
    }
    std::string HostPath(const std::string& path) const override {
        return platform::shell::Namespace::Current().ToHostPath(path).value_or(path);
    }
    bool failed = false;

private:
    const emblemo::StringTable& m_strings;
    std::string m_typed, m_font, m_font2;
};

// The thumbnails show one part of a choice alone: the background a style draws, a graphic, a
// colour scheme's main colours (fitted to the page as the rebuild fits a logo) or a pattern.
bool DrawPart(const QString& part, emblemo::Logo& logo, emblemo::Drawing& d) {
    emblemo::Choices& c = logo.Record();
    logo.ClearPage();
    if (part == "background") {
        logo.DrawBackground();
    } else if (part == "graphic") {
        c.GraphicEnabled = c.GraphicWanted = true;
        logo.ImportGraphic();
    } else if (part == "colours") {
        d("LineStyle", {0});
        const char* const colours[] = {"20", "6", "11", "10"};
        for (int i = 0; i < 4; ++i) {
            d("ObjDeselectAll");
            d("FillStyle", {1});
            d("FIllStartColour", {colours[i], 100});
            d("FillApply", {""});
            d("ShapeDraw", {1000.0 * (i % 2), 1000.0 * (i / 2), 1000.0 * (i % 2) + 900,
                            1000.0 * (i / 2) + 900, 5, 0, 3000});
        }
    } else if (part == "pattern") {
        // Drawn at the size of a button and not fitted: the hatching keeps its own spacing, so
        // a sample the size of the page would show it too fine to see.
        d("LineStyle", {1});
        d("LineColour", {"Black", 100});
        d("FillStyle", {1});
        d("FIllStartColour", {"20", 100});
        d("FillEndColour", {"White", 100});
        d("ShapeDraw", {3134.0, 4846.0, 5134.0, 6846.0, 5, 0, 2000});
        d("FillApply", {c.PatternFill});
        return true;
    } else {
        return false;
    }
    d("ObjSelectAll");
    d("ObjGroup");
    logo.FitToPage();
    d("ObjDeselectAll");
    return true;
}

// The wizard at a page, beside the drawing application's page as the logo stands at that step.
bool SaveScreenshot(emblemo::Wiz& wiz, const QString& file) {
    wiz.DoEvents();
    const QImage wizard = wiz.grab().toImage();
    QImage page;
    if (emblemo::Logo* logo = wiz.GetLogo(); logo && logo->GetDrawing().HasDocument()) {
        QTemporaryDir scratch;
        const std::string out = scratch.filePath("page.png").toStdString();
        if (automation::CallByName(*logo->GetDrawing().Document(), "ExportTo", {out, 0, wizard.height()}) ==
            automation::S_OK)
            page.load(QString::fromStdString(out));
    }
    const int gap = page.isNull() ? 0 : 12;
    QImage shot(page.width() + gap + wizard.width(), std::max(page.height(), wizard.height()),
                QImage::Format_RGB32);
    shot.fill(QColor(96, 96, 96));
    QPainter p(&shot);
    if (!page.isNull())
        p.drawImage(0, 0, page);
    p.drawImage(page.width() + gap, 0, wizard);
    p.end();
    return shot.save(file);
}

int RunWizard(const QStringList& arguments, const QString& screenshot, int page, const QString& text,
              int style) {
    const emblemo::StringTable& strings = emblemo::StringTable::Shipped();
    auto& ns = platform::shell::Namespace::Current();
    platform::profile::SetPathResolver(
        [&ns](std::string_view path) { return ns.ToHostPath(std::string(path)).value_or(std::string()); });
    platform::Registry registry(platform::Registry::DefaultPath());

    emblemo::PilotEnvironment env;
    env.programFolder = QCoreApplication::applicationDirPath().toStdString();
    env.programFolderDrive = ns.ToDriveForm(env.programFolder).value_or(env.programFolder);
    env.programName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
    for (const QString& a : arguments.mid(1))
        env.arguments.push_back(a.toStdString());
    env.registry = &registry;
    WriteEmblemoFirstRunDefaults(registry, emblemo::StringTable::Shipped().Get(2002));
    env.connect = [&registry](const std::string& progId) {
        automation::DispatchPtr application;
        if (automation::GetOrCreateObject(registry, progId, application) != automation::S_OK)
            application.reset();
        return application;
    };
    // A folder given in this machine's form ("/tmp/kvt") is taken in its drive form, so that the
    // file name the pilot appends after a backslash names a file in it.
    env.getenv = [&ns](const std::string& name) {
        const std::string value = qEnvironmentVariable(name.c_str()).toStdString();
        return value.starts_with('/') ? ns.ToDriveForm(value).value_or(value) : value;
    };
    env.hostPath = [&ns](const std::string& path) { return ns.ToHostPath(path).value_or(path); };

    emblemo::Wiz wiz(strings, env);
    QObject::connect(
        &wiz, &emblemo::Wiz::PilotEnded, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    if (!wiz.InitPilot())
        return 1;
    if (screenshot.isEmpty())
        return QApplication::exec();

    if (!text.isNull())
        wiz.Company->setPlainText(text);
    if (page >= emblemo::kStyle) {
        wiz.GoToPage(emblemo::kStyle);
        if (style >= 0 && style < 6)
            wiz.P2_Opt[size_t(style)]->SetValue(true);
    }
    wiz.GoToPage(page);
    if (!SaveScreenshot(wiz, screenshot))
        return Fail("cannot write " + screenshot.toStdString());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        headless = headless || a == "--export" || a == "--screenshot";
    }
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The arguments are taken before the application object sees them.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::vector<char*> forQt;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--style" || a == "-style")
            ++i;
        else if (!a.starts_with("--style=") && !a.starts_with("-style="))
            forQt.push_back(argv[i]);
    }
    // Arguments we keep from Qt, as it would take our --style as the name of a widget style.
    int qtArgc = int(forQt.size());
    forQt.push_back(nullptr);
    QApplication app(qtArgc, forQt.data());
    QApplication::setApplicationName("emblemo");

    QCommandLineParser parser;
    parser.setApplicationDescription("Emblemo, the logo pilot.");
    parser.addHelpOption();
    const QCommandLineOption exportOption("export", "Build the logo and write it to FILE (.svg or .png).",
                                          "FILE");
    const QCommandLineOption textOption("text", "The company's name.", "TEXT", "Société");
    const QCommandLineOption styleOption("style", "Style 0 to 5 of the bank the name's word count picks.",
                                         "N", "0");
    const QCommandLineOption backgroundOption("background", "Background 0 to 3.", "N");
    const QCommandLineOption graphicOption("graphic", "Built-in graphic 0 to 11.", "N");
    const QCommandLineOption noGraphicOption("no-graphic", "No graphic (\"Pas de graphique\").");
    const QCommandLineOption fileOption("graphic-file", "A picture file in place of the built-in graphic.",
                                        "FILE");
    const QCommandLineOption schemeOption("scheme", "Colour scheme 1 to 4.", "N");
    const QCommandLineOption patternOption("pattern", "Pattern 0 (none) to 6.", "N");
    const QCommandLineOption fontOption("font", "The main font.", "NAME");
    const QCommandLineOption font2Option("font2", "The second font.", "NAME");
    const QCommandLineOption widthOption("width", "Width of a PNG in pixels (0 follows the page).", "N", "0");
    const QCommandLineOption heightOption("height", "Height of a PNG in pixels.", "N", "0");
    const QCommandLineOption onlyOption(
        "only", "Draw one part alone: background, graphic, colours or pattern.", "PART");
    const QCommandLineOption screenshotOption("screenshot",
                                              "Render the wizard beside the logo to FILE (PNG).", "FILE");
    const QCommandLineOption pageOption("page", "The wizard's page 0 to 8 for --screenshot.", "N", "0");
    parser.addOptions({screenshotOption, pageOption});
    parser.addOptions({exportOption, textOption, styleOption, backgroundOption, graphicOption,
                       noGraphicOption, fileOption, schemeOption, patternOption, fontOption, font2Option,
                       widthOption, heightOption, onlyOption});
    // The pilot's own switches ("/DEBUG", "/NOREFRESH") are not options of ours.
    QStringList known;
    for (const QString& a : arguments) {
        if (a.toUpper() != "/DEBUG" && a != "/NOREFRESH")
            known << a;
    }
    parser.process(known);
    if (!parser.isSet(exportOption))
        return RunWizard(arguments, parser.value(screenshotOption), parser.value(pageOption).toInt(),
                         parser.isSet(textOption) ? parser.value(textOption) : QString(),
                         parser.isSet(styleOption) ? parser.value(styleOption).toInt() : -1);

    const emblemo::StringTable& strings = emblemo::StringTable::Shipped();
    const std::string programDir = QCoreApplication::applicationDirPath().toStdString();
    auto& ns = platform::shell::Namespace::Current();
    const std::string dataFolder = ns.ToDriveForm(programDir).value_or(programDir) + "\\";

    platform::Registry registry(platform::Registry::DefaultPath());
    WriteEmblemoFirstRunDefaults(registry, strings.Get(2002));
    automation::DispatchPtr application;
    automation::ErrorInfo error;
    if (automation::GetOrCreateObject(registry, strings.Get(2002), application, &error) != automation::S_OK)
        return Fail(strings.Get(2001) + " (" + strings.Get(2002) + "): " + error.description);
    automation::Variant document;
    if (automation::CallByName(*application, "PictureNew", {programDir + "/" + strings.Get(29)}, &document,
                               &error) != automation::S_OK ||
        !document.Object())
        return Fail(strings.Get(2001) + ": " + error.description);

    const std::string typed = parser.value(textOption).toStdString();
    ExportHost host(strings, typed, parser.value(fontOption).toStdString(),
                    parser.value(font2Option).toStdString());
    emblemo::Drawing drawing(application, document.Object());
    emblemo::Logo logo(drawing, host, strings, dataFolder);
    emblemo::Choices& c = logo.Record();
    c.CompanyText = emblemo::Trim(typed).empty() ? " " : emblemo::Trim(typed);
    logo.SetUpWizard();
    logo.ApplyStyleDefaults(parser.value(styleOption).toInt());
    if (parser.isSet(backgroundOption))
        c.BackgroundIndex = parser.value(backgroundOption).toInt();
    if (parser.isSet(graphicOption))
        c.GraphicIndex = parser.value(graphicOption).toInt();
    if (parser.isSet(noGraphicOption))
        c.GraphicWanted = false;
    if (parser.isSet(fileOption))
        c.GraphicFile = QDir::current().absoluteFilePath(parser.value(fileOption)).toStdString();
    if (parser.isSet(patternOption))
        c.PatternFill = std::to_string(parser.value(patternOption).toInt());
    if (parser.isSet(schemeOption)) {
        logo.LoadColourScheme(parser.value(schemeOption).toInt());
        c.ColourScheme = parser.value(schemeOption).toInt() - 1;
    }
    if (parser.isSet(onlyOption)) {
        if (!DrawPart(parser.value(onlyOption), logo, drawing))
            return Fail("--only takes background, graphic, colours or pattern");
    } else {
        c.PreviewSuspended = false;
        logo.RebuildPreview();
    }
    if (host.failed)
        return 1;

    const std::string out = QDir::current().absoluteFilePath(parser.value(exportOption)).toStdString();
    if (automation::CallByName(*document.Object(), "ExportTo",
                               {out, parser.value(widthOption).toInt(), parser.value(heightOption).toInt()},
                               nullptr, &error) != automation::S_OK)
        return Fail(out + ": " + error.description);
    return 0;
}
