// The picture services: classification by extension and by content, loading with its results
// and resolution choice, rendering and fitting, the progress reporter and a real pending click.
#include "browse/pictures/pictureservices.h"
#include "browse/pictures/tests/testfolder.h"

#include "browse/pictures/tests/widgetsenvironment.h"
#include "platform/ui/ui.h"
#include "tvg/decodehint.h"
#include "tvg/filters/dib.h"
#include "tvg/tests/fpxwriter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new picturestest::WidgetsEnvironment);

// A 24-bit bitmap file of the given size, every pixel the colour.
std::vector<uint8_t> BitmapFile(int w, int h, uint32_t colour = 0x336699) {
    oMEMDIB dib(0);
    EXPECT_TRUE(dib.Create(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(dib.ScanLine(y))[x] = 0xFF000000u | colour;
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oBMFILTER*>(list.Find("BMP"))->Convert(dib, out), oFILTER_OK);
    return out.TakeData();
}

// A placeable metafile of one filled rectangle over the whole of a w x h picture.
std::vector<uint8_t> MetafileFile(int w, int h) {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, w, 0, h);
    mf.SetPhysicalExtents(w * 10, h * 10);
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Pen, vMETAFILE::kPenNull));
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x0000FF));
    mf.Add(vMETAFILE::Op::Rectangle, 0, 0, w, h);
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(mf, out), oFILTER_OK);
    return out.TakeData();
}

const char kEps[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 20\n%%BeginPreview: 8 4 1 4\n% FF\n% 00\n% FF\n% 00\n"
    "%%EndPreview\n0 setgray 0 0 40 20 rectfill showpage\n";

class PictureServices : public ::testing::Test, protected picturestest::TestFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Write("photo.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
        Write("picture.bmp", BitmapFile(40, 20));
        Write("bitmap-named.txt", BitmapFile(4, 4));
        Write("drawing.wmf", MetafileFile(400, 200));
        Write("art.eps", std::vector<uint8_t>(kEps, kEps + sizeof kEps - 1));
        Write("notes.txt", {'h', 'i', '\n'});
    }
    void TearDown() override { platform::ui::SetLeftButtonPressPendingForTesting(false); }

    CPictureServices m_services;
};

TEST_F(PictureServices, ClassifiesByExtension) {
    const struct {
        const char* name;
        const char* code;
        bool expected;
    } rows[] = {
        {"photo.jpg", "PCF", true},  {"PHOTO.JPG", "PCF", true},    {"photo.jpg", "BMF", true},
        {"photo.jpg", "LAF", false}, {"photo.jpg", "JPG", true},    {"photo.jpg", "jpg", false},
        {"photo.jpg", "GIF", false}, {"clip.wmf", "LAF", true},     {"clip.wmf", "BMF", false},
        {"art.eps", "PCF", true},    {"art.eps", "EPS", true},      {"art.eps", "BMF", false},
        {"art.eps", "LAF", false},   {"GIF", "GIF", true},          {"a.b.gif", "BMF", true},
        {"notes.txt", "PCF", false}, {"noextension", "PCF", false}, {"x.fpx", "FPX", true},
        {"x.pcd", "PCD", true},      {"x.emf", "LAF", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(m_services.IsPictureOfClass(r.name, r.code, false), r.expected) << r.name << " " << r.code;
    // The last match is remembered and answers the next name of the same format first.
    EXPECT_TRUE(m_services.IsPictureOfClass("one.png", "PCF", false));
    ASSERT_NE(m_services.CachedExtensionFilter(), nullptr);
    EXPECT_STREQ(m_services.CachedExtensionFilter()->GetID(), "PNG");
    EXPECT_TRUE(m_services.IsPictureOfClass("two.PNG", "BMF", false));
    EXPECT_STREQ(m_services.CachedExtensionFilter()->GetID(), "PNG");
}

TEST_F(PictureServices, ClassifiesByContent) {
    EXPECT_TRUE(m_services.IsPictureOfClass(Path("bitmap-named.txt"), "PCF", true));
    EXPECT_TRUE(m_services.IsPictureOfClass(Path("bitmap-named.txt"), "BMP", true));
    EXPECT_TRUE(m_services.IsPictureOfClass(Path("drawing.wmf"), "LAF", true));
    EXPECT_TRUE(m_services.IsPictureOfClass(Path("art.eps"), "EPS", true));
    EXPECT_FALSE(m_services.IsPictureOfClass(Path("art.eps"), "BMF", true));
    EXPECT_FALSE(m_services.IsPictureOfClass(Path("art.eps"), "LAF", true));
    EXPECT_FALSE(m_services.IsPictureOfClass(Path("notes.txt"), "PCF", true));
    EXPECT_FALSE(m_services.IsPictureOfClass(Path("missing.bmp"), "PCF", true));
    EXPECT_FALSE(m_services.IsPictureOfClass(m_dir.path().toStdString(), "PCF", true)); // a folder
}

TEST_F(PictureServices, LoadsWithTheDesignedResults) {
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = -1;
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("picture.bmp"), dib, mf, kind),
              CPictureServices::kConverted);
    EXPECT_EQ(kind, CPictureServices::kKindBitmap);
    EXPECT_EQ(dib.Width(), 40);

    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("drawing.wmf"), dib, mf, kind),
              CPictureServices::kConverted);
    EXPECT_EQ(kind, CPictureServices::kKindLineArt);
    EXPECT_FALSE(mf.IsEmpty());

    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("missing.bmp"), dib, mf, kind), CPictureServices::kFailed);
    EXPECT_EQ(kind, CPictureServices::kKindNone);
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("notes.txt"), dib, mf, kind), CPictureServices::kFailed);
    EXPECT_EQ(kind, CPictureServices::kKindNone);
    // Recognised, but cut short: the filter fails.
    auto cut = BitmapFile(40, 20);
    cut.resize(200);
    Write("cut.bmp", cut);
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("cut.bmp"), dib, mf, kind), CPictureServices::kFailed);
    EXPECT_EQ(kind, CPictureServices::kKindBitmap);
    // A path longer than the library's buffer fails rather than naming another file.
    EXPECT_EQ(m_services.LoadPicture(nullptr, std::string(1100, 'a') + ".bmp", dib, mf, kind),
              CPictureServices::kFailed);
    // A zero-sized picture cannot be made, so it fails cleanly.
    Write("empty.bmp", BitmapFile(1, 1));
    auto zero = BitmapFile(1, 1);
    zero[18] = 0; // width 0
    Write("zero.bmp", zero);
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("zero.bmp"), dib, mf, kind), CPictureServices::kFailed);
}

TEST_F(PictureServices, EpsIsItsOwnKind) {
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = 0;
    // With or without Ghostscript the EPS gives a bitmap (from the preview at worst).
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("art.eps"), dib, mf, kind), CPictureServices::kConverted);
    EXPECT_EQ(kind, CPictureServices::kKindEps);
    EXPECT_FALSE(dib.IsEmpty());
}

TEST_F(PictureServices, FlashPixFilesAreClosedBeforeTheConversion) {
    // The same bitmap bytes named .fpx: the file is closed before the conversion starts, so a
    // filter that reads the stream sees nothing and fails; named .bmp it converts.
    Write("same.FpX", BitmapFile(8, 8));
    Write("same.bmp", BitmapFile(8, 8));
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = 0;
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("same.FpX"), dib, mf, kind), CPictureServices::kFailed);
    EXPECT_EQ(kind, CPictureServices::kKindBitmap);
    EXPECT_EQ(m_services.LoadPicture(nullptr, Path("same.bmp"), dib, mf, kind), CPictureServices::kConverted);
}

// A reader that shrinks while decoding rounds its reduced size its own way (JPEG at 1/8 of
// 2000 x 1333 is 250 x 167, a FlashPix level 250 x 167, Ghostscript at 4.6 dpi 128 x 86); the
// fitted size must still be that of the whole picture, as for every other format.
TEST_F(PictureServices, ReducedDecodesAreFittedFromThePicturesOwnSize) {
    constexpr int kW = 2000, kH = 1333;
    QImage source(kW, kH, QImage::Format_RGB32);
    source.fill(QColor(0x33, 0x66, 0x99));
    oMEMDIB whole(0);
    ASSERT_TRUE(whole.FromImage(source));
    oFILTERLIST list;
    for (const char* id : {"JPG", "PNG", "TIF"}) {
        vMEMSTREAM out;
        ASSERT_EQ(static_cast<oBMFILTER*>(list.Find(id))->Convert(whole, out), oFILTER_OK) << id;
        Write((std::string("photo2000.") + id).c_str(), out.TakeData());
    }
    fpxtest::Options plain;
    plain.tile = 64;
    Write("photo2000.fpx", fpxtest::Write(source, plain));
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2000 1333\n"
                            "0.2 0.4 0.6 setrgbcolor 0 0 2000 1333 rectfill showpage\n";
    Write("photo2000.eps", std::vector<uint8_t>(eps.begin(), eps.end()));

    const vRECT expected = CPictureServices::FitToBox(kW, kH, 128, 128);
    ASSERT_EQ(expected.Height(), 85);
    for (const char* name :
         {"photo2000.JPG", "photo2000.PNG", "photo2000.TIF", "photo2000.fpx", "photo2000.eps"}) {
        oMEMDIB dib(0);
        vMETAFILE mf;
        int kind = 0;
        {
            tvg::DecodeSizeHint hint(128, 128);
            ASSERT_EQ(m_services.LoadPicture(nullptr, Path(name), dib, mf, kind),
                      CPictureServices::kConverted)
                << name << ": " << m_services.LastFailure();
        }
        EXPECT_LT(dib.Width(), kW) << name << " was decoded whole";
        EXPECT_EQ(dib.FullWidth(), kW) << name;
        EXPECT_EQ(dib.FullHeight(), kH) << name;
        QImage target(128, 128, QImage::Format_RGB32);
        QSize painted;
        m_services.RenderPicture(target, kind, dib, mf, painted);
        EXPECT_EQ(painted, QSize(expected.Width(), expected.Height())) << name;
        // The last painted row is the picture's, the next one the white below it.
        EXPECT_NE(target.pixel(64, 84), qRgb(255, 255, 255)) << name;
        EXPECT_EQ(target.pixel(64, 85), qRgb(255, 255, 255)) << name;
    }
    // A copy keeps the picture's own size; a new bitmap forgets it.
    oMEMDIB reduced(0);
    vMETAFILE mf;
    int kind = 0;
    {
        tvg::DecodeSizeHint hint(128, 128);
        ASSERT_EQ(m_services.LoadPicture(nullptr, Path("photo2000.JPG"), reduced, mf, kind),
                  CPictureServices::kConverted);
    }
    const oMEMDIB copy = reduced;
    EXPECT_EQ(copy.FullHeight(), kH);
    reduced.Create(10, 10, 32);
    EXPECT_EQ(reduced.FullWidth(), 10);
}

// Records the notices of a conversion.
class Recorder : public CProgressTarget {
public:
    void OnProgressBegin() override { log.push_back(-1); }
    void OnProgressPercent(unsigned percent) override { log.push_back(int(percent)); }
    void OnProgressEnd() override { log.push_back(-2); }
    std::vector<int> log;
};

TEST_F(PictureServices, APendingClickInterrupts) {
    platform::ui::SetLeftButtonPressPendingForTesting(true);
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = 0;
    Recorder target;
    for (const char* name : {"picture.bmp", "drawing.wmf"}) {
        target.log.clear();
        EXPECT_EQ(m_services.LoadPicture(&target, Path(name), dib, mf, kind), CPictureServices::kInterrupted)
            << name;
        EXPECT_EQ(m_services.ProgressTarget(), nullptr);
        ASSERT_FALSE(target.log.empty());
        EXPECT_EQ(target.log.front(), -1);
        EXPECT_EQ(target.log.back(), -2);
    }
    platform::ui::SetLeftButtonPressPendingForTesting(false);
    EXPECT_EQ(m_services.LoadPicture(&target, Path("picture.bmp"), dib, mf, kind),
              CPictureServices::kConverted);
}

uint64_t s_now = 0;
uint64_t FakeClock() {
    return s_now;
}

TEST(Progress, ReportsBeginPercentAtMostEvery250MsAndEnd) {
    CProgress::SetClockForTesting(FakeClock);
    Recorder target;
    CProgress progress(&target);
    s_now = 1000;
    progress.oFullScale(400);
    progress.oStart();
    progress.oUpdate(100); // 0 ms later: nothing
    s_now += 250;
    progress.oUpdate(150); // exactly 250 ms: still nothing
    s_now += 1;
    progress.oUpdate(200); // 50 %
    s_now += 100;
    progress.oUpdate(300);
    s_now += 300;
    progress.oUpdate(399); // 99 %, rounded down
    progress.oEnd();
    EXPECT_EQ(target.log, (std::vector<int>{-1, 50, 99, -2}));
    EXPECT_FALSE(progress.oQuery());
    CProgress::SetClockForTesting(nullptr);
}

TEST(Progress, ARealPressIsSeenAndStaysQueuedForItsWindow) {
    // A press queued for a window, as the window system would deliver it.
    class Target : public QWidget {
    public:
        int presses = 0;

    protected:
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } widget;
    widget.resize(50, 50);
    widget.show();
    QCoreApplication::processEvents();
    QCoreApplication::postEvent(&widget,
                                new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    EXPECT_TRUE(platform::ui::IsLeftButtonPressPending());
    EXPECT_EQ(widget.presses, 0);
    // Asking again finds it again: it was not consumed.
    EXPECT_TRUE(platform::ui::IsLeftButtonPressPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.presses, 1);
    EXPECT_FALSE(platform::ui::IsLeftButtonPressPending());
    // A right press does not interrupt, and is handed on as well.
    QCoreApplication::postEvent(&widget,
                                new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                Qt::RightButton, Qt::RightButton, Qt::NoModifier));
    EXPECT_FALSE(platform::ui::IsLeftButtonPressPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.presses, 2);
}

// A filter offering fixed resolutions, for the automatic choice.
class Resolutions : public oBMFILTER {
public:
    explicit Resolutions(std::vector<vSIZE> sizes)
        : oBMFILTER(*oFILTERLIST::InfoFor("PCD")), m_sizes(std::move(sizes)) {}
    int GetResolutionCount(const vSTRING&) override { return int(m_sizes.size()); }
    vSIZE GetResolution(int i) override { return m_sizes[size_t(i)]; }

protected:
    tvg::Status Read(std::span<const uint8_t>, oDIB&) override { return tvg::Status::Unsupported; }

private:
    std::vector<vSIZE> m_sizes;
};

TEST(ResolutionChoice, TakesTheSmallestAbove128) {
    const struct {
        std::vector<vSIZE> sizes;
        int expected;
    } rows[] = {
        {{{192, 128}, {384, 256}, {768, 512}, {1536, 1024}, {3072, 2048}}, 0}, // Photo CD
        {{{3072, 2048}, {768, 512}, {192, 128}}, 2},
        {{{64, 64}, {128, 128}}, -1},  // all small: the filter keeps its own
        {{{100, 300}, {200, 100}}, 1}, // narrower first, then the width decides
        {{}, -1},
    };
    for (const auto& r : rows) {
        Resolutions filter(r.sizes);
        EXPECT_EQ(CPictureServices::ChooseResolution(filter, "x.pcd"), r.expected);
    }
    // A Photo CD pack of the three plain levels (768 x 512 at most) gives Base/16; a path that
    // is no pack offers nothing, and the filter keeps its own.
    QTemporaryDir dir;
    const std::string pack = dir.filePath("x.pcd").toStdString();
    {
        std::vector<char> bytes(384 * 2048, 0);
        std::memcpy(bytes.data() + 0x800, "PCD_IPI", 7);
        std::ofstream(pack, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    oFILTERLIST list;
    auto* pcd = static_cast<oBMFILTER*>(list.Find("PCD"));
    EXPECT_EQ(CPictureServices::ChooseResolution(*pcd, pack), 0);
    EXPECT_EQ(pcd->GetResolution(2), (vSIZE{768, 512}));
    EXPECT_EQ(CPictureServices::ChooseResolution(*pcd, dir.filePath("missing.pcd").toStdString()), -1);
}

TEST(FitToBox, FitsAndRoundsHalvesAwayFromZero) {
    const struct {
        int64_t w, h, bw, bh;
        int32_t right, bottom;
    } rows[] = {
        {200, 100, 100, 100, 100, 50}, // wide: full width
        {100, 200, 100, 100, 50, 100}, // tall: full height
        {100, 100, 100, 100, 100, 100},
        {1, 2, 3, 3, 2, 3},                              // 1.5 rounds up
        {3, 1, 5, 5, 5, 2},                              // 1.666...
        {2, 3, 5, 5, 3, 5},                              // 3.333...
        {0, 10, 64, 64, 0, 64},                          // zero width
        {10, 0, 64, 64, 64, 0},                          // zero height
        {3000000000LL, 2000000000LL, 128, 128, 128, 85}, // products beyond 32 bits
    };
    for (const auto& r : rows) {
        const vRECT rect = CPictureServices::FitToBox(r.w, r.h, r.bw, r.bh);
        EXPECT_EQ(rect.left, 0);
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.right, r.right) << r.w << "x" << r.h;
        EXPECT_EQ(rect.bottom, r.bottom) << r.w << "x" << r.h;
    }
}

TEST_F(PictureServices, RendersFittedAtTheTopLeftOnWhite) {
    oMEMDIB dib(0);
    vMETAFILE mf;
    int kind = 0;
    QImage target(64, 64, QImage::Format_RGB32);
    QSize painted;
    // Wide bitmap: the box's width, white below.
    ASSERT_EQ(m_services.LoadPicture(nullptr, Path("picture.bmp"), dib, mf, kind),
              CPictureServices::kConverted);
    m_services.RenderPicture(target, kind, dib, mf, painted);
    EXPECT_EQ(painted, QSize(64, 32));
    EXPECT_EQ(target.pixel(10, 10), qRgb(0x33, 0x66, 0x99));
    EXPECT_EQ(target.pixel(10, 50), qRgb(255, 255, 255));
    // Tall bitmap: the box's height, white on the right.
    Write("tall.bmp", BitmapFile(10, 40, 0xCC0000));
    ASSERT_EQ(m_services.LoadPicture(nullptr, Path("tall.bmp"), dib, mf, kind), CPictureServices::kConverted);
    m_services.RenderPicture(target, kind, dib, mf, painted);
    EXPECT_EQ(painted, QSize(16, 64));
    EXPECT_EQ(target.pixel(5, 60), qRgb(0xCC, 0, 0));
    EXPECT_EQ(target.pixel(40, 10), qRgb(255, 255, 255));
    // Line art into the box.
    ASSERT_EQ(m_services.LoadPicture(nullptr, Path("drawing.wmf"), dib, mf, kind),
              CPictureServices::kConverted);
    m_services.RenderPicture(target, kind, dib, mf, painted);
    EXPECT_EQ(painted, QSize(64, 32));
    EXPECT_EQ(target.pixel(30, 15), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(30, 50), qRgb(255, 255, 255));
    // A line-art picture of zero height: nothing drawn, the fitted size reported.
    vMETAFILE flat;
    flat.SetLogicalExtents(0, 100, 0, 0);
    flat.SetPhysicalExtents(1000, 0);
    flat.Add(vMETAFILE::Op::Rectangle, 0, 0, 100, 0);
    m_services.RenderPicture(target, CPictureServices::kKindLineArt, dib, flat, painted);
    EXPECT_EQ(painted, QSize(64, 0));
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 255, 255));
    // An unknown kind leaves it white with nothing painted.
    m_services.RenderPicture(target, 0, dib, mf, painted);
    EXPECT_EQ(painted, QSize(0, 0));
    EXPECT_EQ(target.pixel(30, 15), qRgb(255, 255, 255));
}

TEST_F(PictureServices, LoadsBitmapFiles) {
    QImage image;
    EXPECT_TRUE(m_services.LoadBitmapFile(Path("picture.bmp"), image));
    EXPECT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(image.pixel(3, 3), qRgb(0x33, 0x66, 0x99));
    EXPECT_FALSE(m_services.LoadBitmapFile(Path("missing.bmp"), image));
    EXPECT_FALSE(m_services.LoadBitmapFile(Path("notes.txt"), image));
    // A bare name is looked for beside the program.
    const QString beside = QCoreApplication::applicationDirPath() + "/pictureservices-test-splash.bmp";
    QFile::remove(beside);
    ASSERT_TRUE(QFile::copy(m_dir.filePath("picture.bmp"), beside));
    EXPECT_TRUE(m_services.LoadBitmapFile("pictureservices-test-splash.bmp", image));
    QFile::remove(beside);
    EXPECT_FALSE(m_services.LoadBitmapFile("pictureservices-test-splash.bmp", image));
}

} // namespace
