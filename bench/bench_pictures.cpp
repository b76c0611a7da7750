// The hot path of the product: load a picture and render it into the 256 x 256 preview box, as
// the preview maker does. With KVT_BENCH_PICTURES=<folder> every file there is a benchmark of its
// own (bench/pictures.sh runs it over the files it also gives the peer tools); without it the
// pictures are made here by our own writers.
#include "bench/benchphoto.h"
#include "browse/pictures/pictureservices.h"
#include "tvg/decodehint.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The preview box; KVT_BENCH_BOX changes it (the small previews of the preview window use 128).
int g_box = 256;
constexpr int kSmallBox = 128; // the preview size the Photo CD comparison uses

void LoadAndRender(benchmark::State& state, const std::string& path, int box) {
    CPictureServices services;
    QImage target(box, box, QImage::Format_RGB32);
    for (auto _ : state) {
        oMEMDIB dib(0);
        vMETAFILE metafile;
        int kind = 0;
        int result;
        {
            tvg::DecodeSizeHint hint(box, box);
            result = services.LoadPicture(nullptr, path, dib, metafile, kind);
        }
        if (result != CPictureServices::kConverted) {
            state.SkipWithError("conversion failed");
            return;
        }
        QSize painted;
        services.RenderPicture(target, kind, dib, metafile, painted);
        benchmark::DoNotOptimize(target.constBits());
    }
}

using kvtbench::Photo;

oMEMDIB Indexed(int w, int h) {
    oMEMDIB dib(0);
    dib.Create(w, h, 8);
    std::vector<vRGBQUAD> pal(256);
    for (int i = 0; i < 256; ++i)
        pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    dib.SetPalette(pal);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dib.ScanLine(y)[x] = uint8_t((x / 8 + y / 8) * 3);
    return dib;
}

std::vector<std::pair<std::string, std::string>> MakePictures(const QString& folder) {
    struct Corpus {
        const char* name;
        const char* id;
        int w, h;
        bool indexed;
    };
    const Corpus corpus[] = {
        {"photo.jpg", "JPG", 3000, 2000, false},   {"picture.bmp", "BMP", 1024, 768, false},
        {"picture.pcx", "PCX", 1024, 768, false},  {"picture.tga", "TGA", 1024, 768, false},
        {"picture.png", "PNG", 1600, 1200, false}, {"picture.gif", "GIF", 800, 600, true},
        {"picture.tif", "TIF", 2000, 1500, false}};
    oFILTERLIST list;
    std::vector<std::pair<std::string, std::string>> made;
    for (const auto& s : corpus) {
        const oMEMDIB dib = s.indexed ? Indexed(s.w, s.h) : Photo(s.w, s.h);
        const std::string path = (folder + "/" + s.name).toStdString();
        vFILE file(vSTRING(path), vFILE::kCreateExport, 0);
        if (file.Status() == 0 && static_cast<oBMFILTER*>(list.Find(s.id))->Convert(dib, file) == oFILTER_OK)
            made.emplace_back(s.name, path);
    }
    return made;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    std::unique_ptr<QTemporaryDir> temp;
    std::vector<std::pair<std::string, std::string>> pictures;
    if (const char* folder = std::getenv("KVT_BENCH_PICTURES")) {
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            pictures.emplace_back(info.fileName().toStdString(), info.absoluteFilePath().toStdString());
    } else {
        temp = std::make_unique<QTemporaryDir>();
        pictures = MakePictures(temp->path());
    }
    if (const char* box = std::getenv("KVT_BENCH_BOX"))
        g_box = std::clamp(std::atoi(box), 16, 4096);
    for (const auto& [name, path] : pictures) {
        benchmark::RegisterBenchmark(("LoadAndRender" + std::to_string(g_box) + "/" + name).c_str(),
                                     LoadAndRender, path, g_box)
            ->MeasureProcessCPUTime() // the scaling threads count too, as /usr/bin/time counts the peers'
            ->Unit(benchmark::kMillisecond);
        if (QString::fromStdString(name).endsWith(".pcd", Qt::CaseInsensitive))
            benchmark::RegisterBenchmark(("PcdPreview128/" + name).c_str(), LoadAndRender, path, kSmallBox)
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
