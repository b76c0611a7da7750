// The export pipeline and the choices the export dialog offers: the type and resolution lists,
// the name rules, rasterising with its dithering, wrapping bitmaps in metafiles, the copy, and
// the targets a failed export must leave alone. Written files are read back by outside tools.
#include "browse/pictures/exportchoices.h"
#include "browse/pictures/exportpicture.h"
#include "browse/pictures/tests/testfolder.h"

#include "tvg/tests/outsidetool.h"

#include "browse/pictures/tests/widgetsenvironment.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new picturestest::WidgetsEnvironment);

std::vector<uint8_t> Encode(const char* id, const oDIB& dib) {
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oBMFILTER*>(list.Find(id))->Convert(dib, out), oFILTER_OK);
    return out.TakeData();
}

// A w x h picture: left half red, right half blue, at the resolution given.
oMEMDIB TwoColours(int w, int h, int pelsPerMetre = 2835) {
    oMEMDIB dib(0);
    EXPECT_TRUE(dib.Create(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(dib.ScanLine(y))[x] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    dib.SetResolution(pelsPerMetre, pelsPerMetre);
    return dib;
}

// A metafile of physical size w x h (hundredths of a millimetre): a red ellipse on a grey
// rectangle over its whole area.
std::vector<uint8_t> Drawing(int w, int h) {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, w / 10, 0, h / 10);
    mf.SetPhysicalExtents(w, h);
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Pen, vMETAFILE::kPenNull));
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x808080));
    mf.Add(vMETAFILE::Op::Rectangle, 0, 0, w / 10, h / 10);
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x0000FF));
    mf.Add(vMETAFILE::Op::Ellipse, w / 40, h / 40, w / 10 - w / 40, h / 10 - h / 40);
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(mf, out), oFILTER_OK);
    return out.TakeData();
}

const char kEps[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 20\n"
                    "1 0 0 setrgbcolor 0 0 40 20 rectfill showpage\n";

std::string Identify(const std::string& path, const char* format) {
    QByteArray out;
    if (!tvgtest::Run("identify", {"-format", format, QString::fromStdString(path) + "[0]"}, &out))
        return "(unreadable)";
    return out.trimmed().toStdString();
}

class Export : public ::testing::Test, protected picturestest::TestFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Write("photo.jpg", Encode("JPG", TwoColours(64, 32)));
        Write("photo.bmp", Encode("BMP", TwoColours(64, 32)));
        Write("drawing.wmf", Drawing(2000, 1000));
        Write("art.eps", std::vector<uint8_t>(kEps, kEps + sizeof kEps - 1));
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder, to see that nothing temporary stays behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path().toStdString()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Run(const std::string& source, const std::string& target, const char* id, int w = 0, int h = 0) {
        ExportRequest request;
        request.source = Path(source);
        request.target = Path(target);
        request.id = id;
        request.width = w;
        request.height = h;
        return CPictureExport(m_services).ExportPicture(request);
    }

    CPictureServices m_services;
};

TEST_F(Export, OffersTypesAndResolutionsByTheSourcesKind) {
    CExportChoices wmf(m_services, Path("drawing.wmf"));
    EXPECT_EQ(wmf.Ids(), (std::vector<std::string>{"BMP", "JPG", "PCX", "TGA", "PNG", "TIF", "GIF", "PSD",
                                                   "CGM", "GEM", "WMF"}));
    EXPECT_EQ(wmf.SelectedType(), 11);
    ASSERT_TRUE(wmf.ShowsResolution());
    ASSERT_EQ(wmf.Resolutions().size(), 3u);
    EXPECT_EQ(wmf.Resolutions()[wmf.InitialResolution()], (vSIZE{1024, 768}));
    EXPECT_TRUE(wmf.ResolutionEnabledFor("PNG"));
    EXPECT_FALSE(wmf.ResolutionEnabledFor("CGM"));
    EXPECT_FALSE(wmf.ResolutionEnabledFor("WMF"));

    CExportChoices jpg(m_services, Path("photo.jpg"));
    EXPECT_EQ(jpg.Ids(),
              (std::vector<std::string>{"BMP", "JPG", "PCX", "TGA", "PNG", "TIF", "GIF", "PSD", "WMF"}));
    EXPECT_EQ(jpg.SelectedType(), 2);
    EXPECT_FALSE(jpg.ShowsResolution());
    EXPECT_FALSE(jpg.ResolutionEnabledFor("PNG"));
    const std::string text = jpg.FilterText();
    EXPECT_EQ(text.substr(0, 22), std::string("Windows Bitmap\0*.BMP\0", 21) + "J");
    EXPECT_EQ(text.substr(text.size() - 2), std::string("\0\0", 2));

    // Formats the filters only read are offered to their own pictures, never to others.
    CExportChoices eps(m_services, Path("art.eps"));
    EXPECT_EQ(eps.TypeIndex("EPS"), eps.SelectedType() - 1);
    EXPECT_EQ(jpg.TypeIndex("EPS"), -1);
    EXPECT_EQ(wmf.TypeIndex("PCT"), -1);
}

TEST_F(Export, ReplacesAndAppendsTheExtension) {
    const struct {
        const char* name;
        const char* id;
        const char* replaced;
        const char* final;
    } rows[] = {
        {"photo.jpg", "PNG", "photo.PNG", "photo.jpg.PNG"},
        {"photo", "PNG", "photo", "photo.PNG"},
        {"photo.png", "PNG", "photo.PNG", "photo.png"},
        {"C:\\a.b\\photo", "GIF", "C:\\a.b\\photo", "C:\\a.b\\photo.GIF"},
        {"/home/a.b/photo", "GIF", "/home/a.b/photo", "/home/a.b/photo.GIF"},
        {"photo.", "BMP", "photo.BMP", "photo..BMP"},
        {"x.tiff", "TIF", "x.TIF", "x.tiff.TIF"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CExportChoices::ReplaceExtension(r.name, r.id), r.replaced) << r.name;
        EXPECT_EQ(CExportChoices::FinalPath(r.name, r.id), r.final) << r.name;
    }
}

TEST_F(Export, FitsTheRasterAndSizesTheWrappedBitmap) {
    int w = 1024, h = 768;
    CPictureExport::FitRaster(2000, 1000, w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    w = 1024, h = 768;
    CPictureExport::FitRaster(1000, 2000, w, h);
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 768);

    vMETAFILE mf;
    CPictureExport::BitmapAsMetafile(TwoColours(100, 50), mf);
    int32_t x0, x1, y0, y1, pw, ph;
    mf.GetLogicalExtents(x0, x1, y0, y1);
    mf.GetPhysicalExtents(pw, ph);
    EXPECT_EQ((std::vector<int>{x0, x1, y0, y1, pw, ph}), (std::vector<int>{0, 99, 0, 49, 7000, 3500}));
    // A bitmap with no resolution of its own still gets a size on paper.
    CPictureExport::BitmapAsMetafile(TwoColours(100, 50, 0), mf);
    mf.GetPhysicalExtents(pw, ph);
    EXPECT_GT(pw, 0);
    EXPECT_EQ(pw, 2 * ph);
}

TEST_F(Export, ReducesByAveragingAndDithersOntoTheCube) {
    // 24 bits: each channel the mean of its 2 x 2 block; rows bottom-up.
    QImage pattern(4, 2, QImage::Format_RGB32);
    pattern.setPixel(0, 0, qRgb(0, 0, 0));
    pattern.setPixel(1, 0, qRgb(255, 255, 255));
    pattern.setPixel(0, 1, qRgb(100, 100, 100));
    pattern.setPixel(1, 1, qRgb(101, 101, 101));
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            pattern.setPixel(x, y, qRgb(10, 20, 30));
    uint8_t rows[8] = {};
    int depth = 24;
    ReduceSupersampled(pattern, rows, depth);
    EXPECT_EQ((std::vector<int>(rows, rows + 6)), (std::vector<int>{114, 114, 114, 30, 20, 10}));

    // 8 bits: grey 40 is level 0 with 40 left over; its shares carry the neighbours to level 1.
    QImage grey(4, 4, QImage::Format_RGB32);
    grey.fill(qRgb(40, 40, 40));
    uint8_t indices[8] = {};
    depth = 16;
    ReduceSupersampled(grey, indices, depth);
    EXPECT_EQ(depth, 8);
    const int black = 20, level1 = 20 + 36 + 6 + 1;
    EXPECT_EQ((std::vector<int>{indices[0], indices[1], indices[4], indices[5]}),
              (std::vector<int>{black, level1, level1, black}));

    // Over a large area the dithered levels average out to the grey asked for.
    QImage wide(256, 256, QImage::Format_RGB32);
    wide.fill(qRgb(128, 128, 128));
    std::vector<uint8_t> out(128 * 128);
    depth = 8;
    ReduceSupersampled(wide, out.data(), depth);
    double sum = 0;
    for (uint8_t index : out) {
        ASSERT_GE(index, 20);
        ASSERT_LT(index, 20 + 216);
        sum += (index - 20) / 36 * 51;
    }
    EXPECT_NEAR(sum / double(out.size()), 128.0, 2.0);
}

TEST_F(Export, WritesFilesOutsideToolsRead) {
    if (!tvgtest::HaveTool("identify") || !tvgtest::HaveTool("gm"))
        GTEST_SKIP() << "ImageMagick and GraphicsMagick are needed to read the files back";
    const struct {
        const char* source;
        const char* target;
        const char* id;
        const char* expected; // identify: width height type
    } rows[] = {
        {"photo.jpg", "photo.png", "PNG", "64 32"},        {"photo.jpg", "photo24.bmp", "BMP", "64 32"},
        {"photo.jpg", "photo.tif", "TIF", "64 32"},        {"drawing.wmf", "drawing.png", "PNG", "1024 512"},
        {"drawing.wmf", "drawing.tif", "TIF", "1024 512"}, {"drawing.wmf", "drawing.gif", "GIF", "1024 512"},
        {"drawing.wmf", "drawing.bmp", "BMP", "1024 512"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(Run(r.source, r.target, r.id, 1024, 768)) << r.target;
        EXPECT_EQ(Identify(Path(r.target), "%w %h"), r.expected) << r.target;
        QByteArray gm;
        EXPECT_TRUE(tvgtest::Run("gm", {"identify", QString::fromStdString(Path(r.target))}, &gm))
            << r.target;
    }
    // Line art as GIF is dithered on the 6 x 6 x 6 cube; as TIFF and BMP it keeps 24 bits.
    const QImage gif = tvgtest::DecodeWith("convert", QString::fromStdString(Path("drawing.gif")));
    ASSERT_FALSE(gif.isNull());
    for (int y = 0; y < gif.height(); y += 7)
        for (int x = 0; x < gif.width(); x += 7) {
            const QRgb p = gif.pixel(x, y);
            ASSERT_TRUE(qRed(p) % 51 == 0 && qGreen(p) % 51 == 0 && qBlue(p) % 51 == 0) << x << "," << y;
        }
    const std::string bmp = Read("drawing.bmp");
    ASSERT_GT(bmp.size(), 30u);
    EXPECT_EQ(uint8_t(bmp[28]), 24);
    EXPECT_EQ(Identify(Path("drawing.tif"), "%[tiff:photometric] %z"), "RGB 8");
    // The ellipse's red reaches the middle, the grey the corners.
    const QImage png = tvgtest::DecodeWith("convert", QString::fromStdString(Path("drawing.png")));
    ASSERT_FALSE(png.isNull());
    EXPECT_GT(qRed(png.pixel(512, 256)), 200);
    EXPECT_LT(qGreen(png.pixel(512, 256)), 60);
    EXPECT_NEAR(qGreen(png.pixel(3, 3)), 128, 8);

    // A bitmap becomes a metafile that holds it, at its size on paper (as near as the file's
    // units keep it).
    ASSERT_TRUE(Run("photo.bmp", "photo.wmf", "WMF"));
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = 0;
    ASSERT_EQ(m_services.LoadPicture(nullptr, Path("photo.wmf"), dib, mf, kind),
              CPictureServices::kConverted);
    int32_t pw, ph;
    mf.GetPhysicalExtents(pw, ph);
    EXPECT_NEAR(pw, 70 * 64, 70 * 64 / 30);
    EXPECT_NEAR(ph, 70 * 32, 70 * 32 / 30);
    EXPECT_TRUE(std::any_of(mf.Records().begin(), mf.Records().end(),
                            [](const vMETAFILE::Record& r) { return r.op == vMETAFILE::Op::Bitmap; }));
}

TEST_F(Export, CopiesASourceAlreadyInTheFormat) {
    ASSERT_TRUE(Run("photo.jpg", "copy.jpg", "JPG"));
    EXPECT_EQ(Read("copy.jpg"), Read("photo.jpg"));
    // The source's own extension decides: a .JPG named target of a .jpg source is a copy too.
    ASSERT_TRUE(Run("photo.jpg", "COPY2.JPG", "JPG"));
    EXPECT_EQ(Read("COPY2.JPG"), Read("photo.jpg"));
    EXPECT_FALSE(Run("missing.jpg", "copy3.jpg", "JPG"));
}

TEST_F(Export, AFailedExportLeavesTheTargetAsItWas) {
    const std::vector<std::string> before = [&] {
        Write("keep.png", {'o', 'l', 'd'});
        Write("keep.gif", {'o', 'l', 'd'});
        Write("broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'});
        return Names();
    }();
    EXPECT_FALSE(Run("broken.jpg", "keep.png", "PNG"));        // unreadable source
    EXPECT_FALSE(Run("photo.jpg", "keep.png", "XYZ"));         // an ID no filter has
    EXPECT_FALSE(Run("photo.jpg", "keep.gif", "PCD"));         // a filter that only reads
    EXPECT_FALSE(Run("drawing.wmf", "keep.png", "PNG", 0, 0)); // no raster size
    EXPECT_FALSE(Run("photo.jpg", "no/such/folder/x.png", "PNG"));
    EXPECT_EQ(Read("keep.png"), "old");
    EXPECT_EQ(Read("keep.gif"), "old");
    EXPECT_EQ(Names(), before);

    // A successful export replaces the file whole, keeping its permissions.
    std::filesystem::permissions(Path("keep.png"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read);
    ASSERT_TRUE(Run("photo.jpg", "keep.png", "PNG"));
    EXPECT_EQ(Read("keep.png").substr(1, 3), "PNG");
    EXPECT_EQ(std::filesystem::status(Path("keep.png")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(Names(), before);
}

TEST_F(Export, ExportsAnEpsPictureFromItsBitmap) {
    if (!tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript reads EPS";
    ASSERT_TRUE(Run("art.eps", "art.png", "PNG", 1024, 768));
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = 0;
    ASSERT_EQ(m_services.LoadPicture(nullptr, Path("art.png"), dib, mf, kind), CPictureServices::kConverted);
    ASSERT_FALSE(dib.IsEmpty());
    EXPECT_EQ(dib.PixelAt(dib.Width() / 2, dib.Height() / 2) & 0xFFFFFF, 0xFF0000u);

    ASSERT_TRUE(Run("art.eps", "art.wmf", "WMF"));
    ASSERT_EQ(m_services.LoadPicture(nullptr, Path("art.wmf"), dib, mf, kind), CPictureServices::kConverted);
    EXPECT_TRUE(std::any_of(mf.Records().begin(), mf.Records().end(),
                            [](const vMETAFILE::Record& r) { return r.op == vMETAFILE::Op::Bitmap; }));
}

} // namespace
