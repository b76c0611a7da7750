// picturewindows: the pictures' windows of the browse control on their own, for trying them and
// for their screenshots. "export SRC" shows the export dialog for a picture (and exports it when
// OK is pressed), "preview SRC" the large preview window.
#include "browse/pictures/exportdlg.h"
#include "browse/pictures/exportpicture.h"
#include "browse/pictures/previewwnd.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Owner : CPreviewOwner {
    void SetBusy(bool on) override { on ? platform::ui::BeginWaitCursor() : platform::ui::EndWaitCursor(); }
    bool OpenForEditing(const std::string& path) override {
        return platform::ui::ShellOpen(browse::LibraryPath(path), std::string());
    }
    platform::Registry& GetRegistry() override { return platform::Registry::Default(); }
};

int Usage() {
    std::fprintf(stderr, "usage: picturewindows export|preview PICTURE [--type ID] [--screenshot FILE]\n"
                         "  --type chooses the export dialog's file type first\n");
    return 2;
}

// Saves the window once it has been laid out and painted, then ends the program.
void ShootLater(QApplication& app, QWidget& window, const std::string& file) {
    QTimer::singleShot(300, &window, [&app, &window, file] {
        const bool ok = window.grab().save(QString::fromStdString(file));
        if (!ok)
            std::fprintf(stderr, "picturewindows: cannot write %s\n", file.c_str());
        app.exit(ok ? 0 : 1);
    });
}

} // namespace

int main(int argc, char** argv) {
    std::string mode, picture, screenshot, type;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            screenshot = argv[++i];
        else if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc)
            type = argv[++i];
        else if (mode.empty())
            mode = argv[i];
        else if (picture.empty())
            picture = argv[i];
        else
            return Usage();
    }
    if ((mode != "export" && mode != "preview") || picture.empty())
        return Usage();
    if (!screenshot.empty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CPictureServices services;

    if (mode == "preview") {
        Owner owner;
        CPreviewWnd preview(nullptr, owner, services);
        if (!preview.ShowPicture(picture)) {
            std::fprintf(stderr, "picturewindows: cannot read %s\n", picture.c_str());
            return 1;
        }
        if (!screenshot.empty())
            ShootLater(app, preview, screenshot);
        return app.exec();
    }

    CExportDlg dialog(nullptr, services, picture, std::string(), -1);
    if (!type.empty()) {
        const int index = dialog.Choices().TypeIndex(type);
        if (index < 0) {
            std::fprintf(stderr, "picturewindows: %s is not offered for %s\n", type.c_str(), picture.c_str());
            return 2;
        }
        dialog.SelectType(index);
    }
    if (!screenshot.empty()) {
        dialog.resize(860, 480);
        dialog.show();
        ShootLater(app, dialog, screenshot);
        return app.exec();
    }
    if (dialog.DoModal() != platform::ui::kIdOk)
        return 0;
    ExportRequest request;
    request.source = picture;
    request.target = dialog.TargetPath;
    request.id = dialog.ChosenId;
    request.width = dialog.Width;
    request.height = dialog.Height;
    request.resolution = dialog.ChosenResolution;
    CPictureExport exporter(services);
    if (!exporter.ExportPicture(request)) {
        std::fprintf(stderr, "picturewindows: exporting failed: %s\n", exporter.LastFailure().c_str());
        return 1;
    }
    std::printf("%s\n", request.target.c_str());
    return 0;
}
