// Taking pictures out. PrepareDrag: from the press on a picture row to the announced formats,
// for a small and a large JPEG, which must cost the same (nothing is converted). Export: a
// 3000 x 2000 JPEG written as PNG and as 24-bit BMP through the whole pipeline (bench/export.sh
// puts GraphicsMagick and ImageMagick beside it), and as CGM, with a flat 3000 x 2000 drawing of
// few colours (a PNG) that goes out with a colour table. KVT_BENCH_JPEG names the photo to export;
// without it the pictures are made here by our own writer.
#include "bench/benchphoto.h"
#include "browse/list/dragsource.h"
#include "browse/pictures/exportpicture.h"
#include "tvg/filterlist.h"
#include "tvg/filters/pngwriter.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The control as the drag source sees it: drag and drop on, double clicks launching (so the
// drag is armed and no drag loop runs).
class Site : public CBrowseControlSite {
public:
    Site() {
        m_settings.DragAndDropEnabled = true;
        m_settings.DoubleClickLaunch = true;
    }
    const CBrowseSettings& Settings() const override { return m_settings; }
    void Navigate(const CShellPath&, bool) override {}
    void ShowFolderOf(const CShellPath&) override {}
    void OkPressed() override {}
    void SetBusy(bool) override {}
    void FireFeedback(const std::string&) override {}
    platform::Registry& GetRegistry() override { std::abort(); }
    std::string SummaryKeyword() const override { return {}; }
    std::string GetDiskLocation(const std::string&) const override { return {}; }
    void SetDiskLocation(const std::string&, const std::string&) override {}
    void ListSelectionChanged(const CShellPath&, int) override {}
    void ListFilled() override {}
    void ListDoubleClicked() override {}
    void SetListStyle(int) override {}
    void SetListSortOrder(int) override {}
    void OpenEditListItem() override {}
    void PreviewListItem() override {}
    void OnListItemDropped() override {}

private:
    CBrowseSettings m_settings;
};

void PrepareDrag(benchmark::State& state, const std::string& path) {
    Site site;
    COleDragSource source(nullptr, &site);
    for (auto _ : state) {
        if (!source.PrepareDrag(path, QPoint(10, 10))) {
            state.SkipWithError("the picture did not open");
            return;
        }
        benchmark::DoNotOptimize(source.Formats().size());
        source.Disarm();
    }
}

void Export(benchmark::State& state, const std::string& source, const std::string& target, const char* id) {
    CPictureServices services;
    CPictureExport exporter(services);
    ExportRequest request;
    request.source = source;
    request.target = target;
    request.id = id;
    for (auto _ : state) {
        if (!exporter.ExportPicture(request)) {
            state.SkipWithError("the export failed");
            return;
        }
    }
}

// The PNG writers alone on the decoded photo: libpng's at zlib level 6 and ours at the levels
// around the one it uses, each with the size of what it wrote.
void WritePng(benchmark::State& state, const std::string& source, int level) {
    oMEMDIB dib(0);
    {
        vFILE file(vSTRING(source), vFILE::kRead, 0);
        oFILTERLIST list;
        if (file.Status() != 0 ||
            static_cast<oBMFILTER*>(list.Find("JPG"))->Convert(file, dib) != oFILTER_OK) {
            state.SkipWithError("the photo did not open");
            return;
        }
    }
    namespace png = tvg::png;
    png::Layout layout;
    layout.width = uint32_t(dib.Width());
    layout.height = uint32_t(dib.Height());
    const png::RowSource rows = [&dib](uint32_t y, uint8_t* row) {
        const uint8_t* s = dib.ScanLine(int(y));
        for (int x = 0; x < dib.Width(); ++x, s += 4, row += 3)
            row[0] = s[2], row[1] = s[1], row[2] = s[0];
    };
    std::vector<uint8_t> out;
    for (auto _ : state) {
        tvg::ProgressScope progress(nullptr, 1);
        const tvg::Status s = level == 0
                                  ? png::WriteLibpng(layout, rows, out, progress)
                                  : png::WriteFast(layout, rows, out, progress, png::kMaxFastBytes, level);
        if (s != tvg::Status::Ok) {
            state.SkipWithError("the PNG was not written");
            return;
        }
    }
    state.counters["bytes"] = double(out.size());
}

bool WritePhoto(const std::string& path, int w, int h) {
    const oMEMDIB dib = kvtbench::Photo(w, h);
    oFILTERLIST list;
    vFILE file(vSTRING(path), vFILE::kCreateExport, 0);
    return file.Status() == 0 && static_cast<oBMFILTER*>(list.Find("JPG"))->Convert(dib, file) == oFILTER_OK;
}

// A drawing of flat colours: sixteen bands crossing stripes.
bool WriteFlat(const std::string& path, int w, int h) {
    oMEMDIB dib(0);
    dib.Create(w, h, 32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dib.ScanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | uint32_t(x * 16 / w) * 0x0F0000u | ((y / 50) % 2 ? 0xC0u : 0x30u);
    }
    oFILTERLIST list;
    vFILE file(vSTRING(path), vFILE::kCreateExport, 0);
    return file.Status() == 0 && static_cast<oBMFILTER*>(list.Find("PNG"))->Convert(dib, file) == oFILTER_OK;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const std::string folder = temp.path().toStdString();
    std::string large = folder + "/photo.jpg";
    const std::string small = folder + "/small.jpg";
    if (const char* given = std::getenv("KVT_BENCH_JPEG"))
        large = given;
    else if (!WritePhoto(large, 3000, 2000))
        return 1;
    if (!WritePhoto(small, 300, 200))
        return 1;
    const std::string flat = folder + "/flat.png";
    if (!WriteFlat(flat, 3000, 2000))
        return 1;
    benchmark::RegisterBenchmark("PrepareDrag/300x200", PrepareDrag, small)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PrepareDrag/3000x2000", PrepareDrag, large)->Unit(benchmark::kMicrosecond);
    const struct {
        const char* name;
        std::string source, target;
        const char* id;
    } exports[] = {{"Export/3000x2000/PNG", large, folder + "/out.png", "PNG"},
                   {"Export/3000x2000/BMP", large, folder + "/out.bmp", "BMP"},
                   {"Export/3000x2000/CGM", large, folder + "/out.cgm", "CGM"},
                   {"Export/3000x2000/CGM/flat", flat, folder + "/flat.cgm", "CGM"}};
    for (const auto& e : exports)
        benchmark::RegisterBenchmark(e.name, Export, e.source, e.target, e.id)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PngWrite/3000x2000/libpng", WritePng, large, 0)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    for (int level : {3, 4, 5, 6})
        benchmark::RegisterBenchmark(("PngWrite/3000x2000/ours-level" + std::to_string(level)).c_str(),
                                     WritePng, large, level)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
