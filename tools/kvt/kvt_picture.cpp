#include "commands.h"

#include "browse/pictures/pictureservices.h"
#include "platform/files.h"
#include "tvg/decodehint.h"
#include "tvg/device.h"
#include "tvg/filterlist.h"
#include "tvg/filters/wmf.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace kvt {
namespace {

const char* TypeName(int type) {
    switch (type) {
    case oFILTER_LINEART:
        return "line art";
    case oFILTER_BITMAP:
        return "bitmap";
    case oFILTER_EPS:
        return "EPS";
    }
    return "none";
}

// Text in metafiles needs fonts, and fonts need a GUI application; without a display it runs
// off screen.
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

bool ParseInt(const std::string& text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < -1 || v > 100000)
        return false;
    value = static_cast<int>(v);
    return true;
}

int Info(const Args& files) {
    if (files.empty()) {
        std::fprintf(stderr, "usage: kvt picture info FILE...\n");
        return 2;
    }
    CPictureServices services;
    int status = 0;
    for (const auto& path : files) {
        const std::string host = browse::LibraryPath(path);
        vFILE file(vSTRING(host), vFILE::kRead, 0);
        if (host.empty() || file.Status() != 0) {
            std::fprintf(stderr, "kvt picture: cannot open %s: %s\n", path.c_str(),
                         host.empty() ? "no such file" : platform::OpenFailureReason(file.Status()));
            status = 1;
            continue;
        }
        oFILTER* filter = nullptr;
        const int type = oFILTERLIST::GetFilter(&file, &filter);
        file.Close();
        if (!filter) {
            std::printf("%s: not a picture\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: %s (%s) %s\n", path.c_str(), filter->GetID(), TypeName(type),
                    filter->GetDescription());
        if (type == oFILTER_BITMAP) {
            auto* bm = static_cast<oBMFILTER*>(filter);
            const int count = bm->GetResolutionCount(vSTRING(host));
            for (int i = 0; i < count; ++i) {
                const vSIZE s = bm->GetResolution(i);
                std::printf("  resolution %d: %d x %d\n", i, s.cx, s.cy);
            }
        }
        oMEMDIB dib(0);
        vMETAFILE metafile;
        int kind = 0;
        const int result = services.LoadPicture(nullptr, path, dib, metafile, kind);
        if (result != CPictureServices::kConverted) {
            std::printf("  conversion %s\n", result == CPictureServices::kInterrupted
                                                 ? "interrupted"
                                                 : ("failed: " + services.LastFailure()).c_str());
            status = 1;
        } else if (kind == oFILTER_LINEART) {
            int32_t x0, x1, y0, y1, w, h;
            metafile.GetLogicalExtents(x0, x1, y0, y1);
            metafile.GetPhysicalExtents(w, h);
            std::printf("  size %.2f x %.2f mm, logical (%d, %d)-(%d, %d), %zu records\n", w / 100.0,
                        h / 100.0, x0, y0, x1, y1, metafile.Records().size());
        } else {
            std::printf("  size %d x %d, %d bits\n", dib.Width(), dib.Height(), dib.BitCount());
        }
    }
    return status;
}

int Render(const Args& args) {
    std::string in, out;
    int box = 256;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--box" && i + 1 < args.size()) {
            if (!ParseInt(args[++i], box) || box < 1 || box > 16384) {
                std::fprintf(stderr, "kvt picture: bad box size\n");
                return 2;
            }
        } else if (in.empty()) {
            in = args[i];
        } else if (out.empty()) {
            out = args[i];
        } else {
            in.clear();
            break;
        }
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: kvt picture render FILE OUT.png [--box N]\n");
        return 2;
    }
    auto app = MakeApplication();
    CPictureServices services;
    oMEMDIB dib(0);
    vMETAFILE metafile;
    int kind = 0;
    int result;
    {
        tvg::DecodeSizeHint hint(box, box);
        result = services.LoadPicture(nullptr, in, dib, metafile, kind);
    }
    if (result != CPictureServices::kConverted) {
        std::fprintf(stderr, "kvt picture: cannot read %s: %s\n", in.c_str(), services.LastFailure().c_str());
        return 1;
    }
    QImage target(box, box, QImage::Format_RGB32);
    QSize painted;
    services.RenderPicture(target, kind, dib, metafile, painted);
    if (!target.save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "kvt picture: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %d x %d painted in a %d x %d box\n", out.c_str(), painted.width(), painted.height(), box,
                box);
    return 0;
}

int Convert(const Args& args) {
    std::string in, out, id;
    int resolution = CPictureServices::kAutoResolution;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--id" && i + 1 < args.size()) {
            id = vSTRING(args[++i]).ConvertUpper().Str();
        } else if (args[i] == "--resolution" && i + 1 < args.size()) {
            if (!ParseInt(args[++i], resolution)) {
                std::fprintf(stderr, "kvt picture: bad resolution\n");
                return 2;
            }
        } else if (in.empty()) {
            in = args[i];
        } else if (out.empty()) {
            out = args[i];
        } else {
            in.clear();
            break;
        }
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: kvt picture convert IN OUT [--id ID] [--resolution N]\n");
        return 2;
    }
    if (id.empty())
        id = vSTRING(out).RemoveFromEnd('.').ConvertUpper().Str();
    if (id == "JPEG")
        id = "JPG";
    else if (id == "TIFF")
        id = "TIF";
    auto app = MakeApplication();
    CPictureServices services;
    oFILTER* target = services.FilterList().Find(id.c_str());
    if (!target || !target->DoesExport()) {
        std::fprintf(stderr, "kvt picture: no filter writes '%s'\n", id.c_str());
        return 2;
    }
    oMEMDIB dib(0);
    vMETAFILE metafile;
    int kind = 0;
    if (services.LoadPicture(nullptr, in, dib, metafile, kind, resolution) != CPictureServices::kConverted) {
        std::fprintf(stderr, "kvt picture: cannot read %s: %s\n", in.c_str(), services.LastFailure().c_str());
        return 1;
    }
    if (kind == oFILTER_LINEART && target->Type() == oFILTER_BITMAP) {
        // Line art becomes a bitmap at 96 dots per inch of its size on paper.
        int32_t w, h;
        metafile.GetPhysicalExtents(w, h);
        const int pw = std::clamp(int(std::lround(w * 96.0 / 2540)), 1, 8192),
                  ph = std::clamp(int(std::lround(h * 96.0 / 2540)), 1, 8192);
        QImage image(pw, ph, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            vDEVICE(&painter).DrawMetafile(metafile, vRECT{0, 0, pw, ph});
        }
        dib.FromImage(image);
    } else if (kind != oFILTER_LINEART && target->Type() == oFILTER_LINEART) {
        // A bitmap goes into a metafile as one picture the size of the bitmap.
        metafile.Clear();
        metafile.SetLogicalExtents(0, dib.Width(), 0, dib.Height());
        metafile.SetPhysicalExtents(dib.Width() * 2540 / 96, dib.Height() * 2540 / 96);
        metafile.DrawDIB(dib, vRECT{0, 0, dib.Width(), dib.Height()});
    }
    vFILE file(vSTRING(out), vFILE::kCreateExport, 0);
    if (file.Status() != 0) {
        std::fprintf(stderr, "kvt picture: cannot create %s\n", out.c_str());
        return 1;
    }
    oFILTER_STATUS status;
    if (target->Type() == oFILTER_LINEART) {
        if (auto* wmf = dynamic_cast<WMFFILTER*>(target))
            wmf->SetUseXORs(1);
        status = static_cast<oLAFILTER*>(target)->Convert(metafile, file);
    } else {
        status = static_cast<oBMFILTER*>(target)->Convert(dib, file);
    }
    file.Close();
    if (status != oFILTER_OK) {
        std::remove(out.c_str());
        std::fprintf(stderr, "kvt picture: writing %s failed (status %d)\n", out.c_str(), status);
        return 1;
    }
    return 0;
}

} // namespace

int RunPicture(const Args& args) {
    if (args.empty()) {
        std::fprintf(stderr,
                     "usage: kvt picture info FILE... | render FILE OUT.png [--box N] | convert IN "
                     "OUT [--id ID] [--resolution N] | export SRC DEST [--id ID] [--width W --height H] "
                     "[--resolution N]\n");
        return 2;
    }
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "info")
        return Info(rest);
    if (args[0] == "render")
        return Render(rest);
    if (args[0] == "convert")
        return Convert(rest);
    if (args[0] == "export")
        return RunPictureExport(rest);
    std::fprintf(stderr, "kvt picture: unknown sub-command '%s'\n", args[0].c_str());
    return 2;
}

} // namespace kvt
