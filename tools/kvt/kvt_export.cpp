// kvt picture export: the control's export pipeline without its dialog.
#include "commands.h"

#include "browse/pictures/exportchoices.h"
#include "browse/pictures/exportpicture.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace kvt {
namespace {

const char kUsage[] = "usage: kvt picture export SRC DEST [--id ID] [--width W --height H] [--resolution N]\n"
                      "  DEST '-' writes the picture to standard output (then --id is needed)\n";

int Usage(const char* problem = nullptr) {
    if (problem)
        std::fprintf(stderr, "kvt picture export: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseCount(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < low || v > high)
        return false;
    value = static_cast<int>(v);
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Line art is drawn with fonts, and fonts need a GUI application; without a display it runs off
// screen.
std::unique_ptr<QGuiApplication> MakeApplication() {
    if (QGuiApplication::instance())
        return nullptr;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kvt";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace

int RunPictureExport(const Args& args) {
    std::string source, target, id;
    int width = -1, height = -1, resolution = -2;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--id" || a == "--width" || a == "--height" || a == "--resolution") {
            if (!hasValue)
                return Usage((a + " needs a value").c_str());
            const std::string& v = args[++i];
            if (a == "--id")
                id = Upper(v);
            else if (a == "--width" && !ParseCount(v, 1, 16384, width))
                return Usage("the width is a number from 1 to 16384");
            else if (a == "--height" && !ParseCount(v, 1, 16384, height))
                return Usage("the height is a number from 1 to 16384");
            else if (a == "--resolution" && !ParseCount(v, 0, 99, resolution))
                return Usage("the resolution is an index from 0");
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (source.empty()) {
            source = a;
        } else if (target.empty()) {
            target = a;
        } else {
            return Usage("too many arguments");
        }
    }
    if (source.empty() || target.empty())
        return Usage();
    if ((width < 0) != (height < 0))
        return Usage("--width and --height go together");
    const bool toStdout = target == "-";
    if (id.empty()) {
        const size_t dot = target.rfind('.'), slash = target.rfind('/');
        if (toStdout || dot == std::string::npos || (slash != std::string::npos && dot < slash))
            return Usage("the target has no extension: give --id");
        id = Upper(target.substr(dot + 1));
    }

    CPictureServices services;
    // The choices the dialog would offer decide what may be written and the defaults.
    CExportChoices choices(services, source);
    // Only line art is drawn, and only drawing needs the application.
    auto app = choices.SourceIsLineArt() ? MakeApplication() : nullptr;
    if (choices.TypeIndex(id) < 0) {
        std::fprintf(stderr, "kvt picture export: %s cannot be exported as %s (offered:", source.c_str(),
                     id.c_str());
        for (const auto& offered : choices.Ids())
            std::fprintf(stderr, " %s", offered.c_str());
        std::fprintf(stderr, ")\n");
        return 2;
    }
    ExportRequest request;
    request.source = source;
    request.id = id;
    request.resolution = resolution == -2 ? choices.InitialResolution() : resolution;
    if (width > 0) {
        request.width = width;
        request.height = height;
    } else if (choices.ResolutionEnabledFor(id) && choices.SourceIsLineArt()) {
        const vSIZE size = choices.Resolutions()[choices.InitialResolution()];
        request.width = size.cx;
        request.height = size.cy;
    }

    std::string scratch;
    if (toStdout) {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = tmp && *tmp ? tmp : "/tmp";
        std::string path = folder + "/kvt-export-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
            std::fprintf(stderr, "kvt picture export: cannot make a temporary file in %s\n", folder.c_str());
            return 1;
        }
        ::close(fd);
        scratch = path;
        request.target = scratch;
    } else {
        request.target = target;
    }

    CPictureExport exporter(services);
    const bool done = exporter.ExportPicture(request);
    int status = 0;
    if (!done) {
        std::fprintf(stderr, "kvt picture export: exporting %s to %s failed: %s\n", source.c_str(),
                     target.c_str(), exporter.LastFailure().c_str());
        status = 1;
    } else if (toStdout) {
        std::ifstream in(scratch, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "kvt picture export: cannot write to standard output\n");
            status = 1;
        }
    }
    if (!scratch.empty())
        std::remove(scratch.c_str());
    return status;
}

} // namespace kvt
