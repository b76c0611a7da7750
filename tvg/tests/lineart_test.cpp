// Line art: WMF and GEM metafiles written and read back, WMF checked against an outside
// renderer, the renderer itself, EPS through Ghostscript and its previews, the screen palette.
#include "guienvironment.h"
#include "outsidetool.h"

#include "platform/bytes.h"
#include "tvg/decodehint.h"
#include "tvg/device.h"
#include "tvg/filterlist.h"
#include "tvg/filters/eps.h"
#include "tvg/filters/gem.h"
#include "tvg/filters/wmf.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const auto* const kGui = ::testing::AddGlobalTestEnvironment(new tvgtest::GuiEnvironment);

using Op = vMETAFILE::Op;

vMETAFILE::Record Colour(Op op, int a, int b, uint32_t colour) {
    return vMETAFILE::Record(op, a, b, 0, 0, colour);
}

// A drawing of the usual clip-art shapes on 2 x 1 inches (1440 units an inch).
vMETAFILE Shapes(bool withText) {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 2880, 0, 1440);
    mf.SetPhysicalExtents(5080, 2540);
    // A white ground over the whole picture, so that renderers that crop to what is drawn
    // (as the outside one does) keep the same frame.
    mf.Add(Colour(Op::Pen, vMETAFILE::kPenNull, 0, 0));
    mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, 0xFFFFFF));
    mf.Add(Op::Rectangle, 0, 0, 2880, 1440);
    mf.Add(Colour(Op::Pen, vMETAFILE::kPenSolid, 30, 0x000000));
    mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, 0xFF0000)); // blue
    mf.Add(Op::Rectangle, 100, 100, 1300, 700);
    mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, 0x00C000));
    mf.Add(Op::Ellipse, 1500, 100, 2700, 1300);
    vMETAFILE::Record poly(Op::Polygon);
    poly.points = {QPoint(200, 1300), QPoint(700, 800), QPoint(1200, 1300)};
    mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, 0x0000FF));
    mf.Add(poly);
    vMETAFILE::Record line(Op::Polyline);
    line.points = {QPoint(100, 750), QPoint(1400, 750), QPoint(1400, 1400)};
    mf.Add(Colour(Op::Pen, vMETAFILE::kPenSolid, 40, 0x0080FF));
    mf.Add(line);
    if (withText) {
        mf.Add(vMETAFILE::Record(Op::Font, -200, 700));
        mf.Add(Colour(Op::TextColor, 0, 0, 0x800000));
        mf.Add(Op::BkMode, vMETAFILE::kBkTransparent);
        vMETAFILE::Record text(Op::Text, 1600, 1000);
        text.text = "Clip";
        mf.Add(text);
        vMETAFILE::Record arc(Op::Arc, 1600, 200, 2600, 1200);
        arc.points = {QPoint(2600, 700), QPoint(1600, 700)};
        mf.Add(arc);
    }
    return mf;
}

QImage Render(const vMETAFILE& mf, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    vDEVICE(&painter).DrawMetafile(mf, vRECT{0, 0, w, h});
    return image;
}

std::vector<uint8_t> Write(oLAFILTER& filter, const vMETAFILE& mf) {
    vMEMSTREAM out;
    EXPECT_EQ(filter.Convert(mf, out), oFILTER_OK);
    return out.TakeData();
}

vMETAFILE Read(const std::vector<uint8_t>& bytes, const char* expectedId) {
    vMEMSTREAM stream(bytes);
    oFILTER* filter = nullptr;
    EXPECT_EQ(oFILTERLIST::GetFilter(&stream, &filter), oFILTER_LINEART);
    vMETAFILE mf;
    if (!filter)
        return mf;
    EXPECT_STREQ(filter->GetID(), expectedId);
    vARCHIVE archive(stream);
    EXPECT_EQ(static_cast<oLAFILTER*>(filter)->Convert(archive, &mf), oFILTER_OK);
    return mf;
}

TEST(Wmf, WritesPlaceableFilesThatReadBackTheSame) {
    oFILTERLIST list;
    auto* wmf = static_cast<WMFFILTER*>(list.Find("WMF"));
    const vMETAFILE original = Shapes(true);
    const auto bytes = Write(*wmf, original);
    ASSERT_GT(bytes.size(), WMFFILTER::kPlaceableHeaderSize + 18);
    // The placeable header: key, then a checksum over its first ten words.
    EXPECT_EQ(bytes[0], 0xD7);
    EXPECT_EQ(bytes[3], 0x9A);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum ^= uint16_t(bytes[i] | (bytes[i + 1] << 8));
    EXPECT_EQ(sum, uint16_t(bytes[20] | (bytes[21] << 8)));
    // The standard header follows at 22: disk metafile, 9 words.
    EXPECT_EQ(bytes[22], 1);
    EXPECT_EQ(bytes[24], 9);

    const vMETAFILE back = Read(bytes, "WMF");
    int32_t x0, x1, y0, y1, w, h;
    back.GetLogicalExtents(x0, x1, y0, y1);
    back.GetPhysicalExtents(w, h);
    EXPECT_EQ(std::vector<int32_t>({x0, x1, y0, y1}), std::vector<int32_t>({0, 2880, 0, 1440}));
    EXPECT_EQ(w, 5080);
    EXPECT_EQ(h, 2540);
    EXPECT_EQ(tvgtest::MaxDifference(Render(back, 288, 144), Render(original, 288, 144)), 0);
}

TEST(Wmf, ExclusiveOrIsWrittenOnlyWhenAllowed) {
    vMETAFILE mf = Shapes(false);
    mf.Add(Op::Rop2, vMETAFILE::kRopXor);
    mf.Add(Op::Rectangle, 0, 0, 500, 500);
    oFILTERLIST list;
    auto* wmf = static_cast<WMFFILTER*>(list.Find("WMF"));
    for (int use : {0, 1}) {
        wmf->SetUseXORs(use);
        const vMETAFILE back = Read(Write(*wmf, mf), "WMF");
        int rop = -1;
        for (const auto& r : back.Records())
            if (r.op == Op::Rop2)
                rop = r.a;
        EXPECT_EQ(rop, use ? vMETAFILE::kRopXor : vMETAFILE::kRopCopy);
    }
    wmf->SetUseXORs(0);
}

TEST(Wmf, AnOutsideRendererDrawsOurFilesAsWeDo) {
    if (!tvgtest::HaveTool("gm"))
        GTEST_SKIP() << "GraphicsMagick is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("shapes.wmf");
    oFILTERLIST list;
    const auto bytes = Write(*static_cast<oLAFILTER*>(list.Find("WMF")), Shapes(false));
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // At 72 dpi the 2 x 1 inch picture is 144 x 72 pixels.
    const QImage theirs = tvgtest::DecodeWith("gm", path);
    ASSERT_FALSE(theirs.isNull());
    ASSERT_EQ(theirs.size(), QSize(144, 72));
    // Edges are smoothed differently; the areas must agree.
    const QImage ours = Render(Shapes(false), 144, 72);
    if (const char* keep = std::getenv("KVT_KEEP_RENDERS")) {
        ours.save(QString(keep) + "/wmf-ours.png");
        theirs.save(QString(keep) + "/wmf-theirs.png");
    }
    EXPECT_LT(tvgtest::ShareDifferent(ours, theirs, 80), 0.10); // edge pixels only
}

TEST(Wmf, ReadsPlainMetafilesAndRejectsBrokenOnes) {
    // A plain (not placeable) metafile sizes itself from its window.
    platform::Writer w;
    w.U16(1), w.U16(9), w.U16(0x0300), w.U32(0), w.U16(1), w.U32(0), w.U16(0);
    auto record = [&](uint16_t function, std::initializer_list<int16_t> params) {
        w.U32(uint32_t(3 + params.size())), w.U16(function);
        for (int16_t p : params)
            w.I16(p);
    };
    record(0x020B, {0, 0});      // window origin
    record(0x020C, {500, 1000}); // window extent (y, x)
    record(0x041B, {400, 900, 100, 100});
    record(0x0000, {});
    const vMETAFILE mf = Read(w.Data(), "WMF");
    int32_t x0, x1, y0, y1;
    mf.GetLogicalExtents(x0, x1, y0, y1);
    EXPECT_EQ(x1 - x0, 1000);
    EXPECT_EQ(y1 - y0, 500);

    // A record claiming more words than the file holds.
    auto broken = w.Data();
    broken[18 + 0] = 0xFF;
    broken[18 + 1] = 0xFF;
    vMEMSTREAM stream(broken);
    oFILTERLIST list;
    vARCHIVE archive(stream);
    vMETAFILE out;
    const oFILTER_STATUS s = static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(archive, &out);
    EXPECT_NE(s, oFILTER_OK);
    EXPECT_NE(s, oFILTER_INTERRUPTED);
}

TEST(Wmf, AnEmptyFrameGivesWayToTheRecordsOwnExtents) {
    struct Case {
        const char* what;
        std::vector<int16_t> frame;  // placeable box left, top, right, bottom; none when empty
        std::vector<int16_t> window; // origin x, y, extent x, y; none when empty
        std::vector<int16_t> rect;   // left, top, right, bottom of the one rectangle drawn
        int32_t x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"zero-size frame, a window", {0, 0, 0, 0}, {0, 0, 1000, 500}, {100, 100, 900, 400}, 0, 0, 1000, 500},
        {"frame of no width", {10, 10, 10, 300}, {0, 0, 1000, 500}, {100, 100, 900, 400}, 0, 0, 1000, 500},
        {"zero-size frame, no window", {5, 5, 5, 5}, {}, {100, 120, 900, 400}, 100, 120, 900, 400},
        {"empty window", {}, {0, 0, 0, 0}, {100, 120, 900, 400}, 100, 120, 900, 400},
        {"window beyond 16 bits",
         {},
         {30000, 30000, 30000, 20000},
         {30000, 30000, 32000, 32000},
         30000,
         30000,
         60000,
         50000},
        {"drawing across the whole range",
         {},
         {},
         {-32000, -32000, 32000, 32000},
         -32000,
         -32000,
         32000,
         32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Writer w;
        if (!c.frame.empty()) {
            w.U32(0x9AC6CDD7), w.U16(0);
            for (int16_t v : c.frame)
                w.I16(v);
            w.U16(1440), w.U32(0), w.U16(0);
        }
        w.U16(1), w.U16(9), w.U16(0x0300), w.U32(0), w.U16(1), w.U32(0), w.U16(0);
        auto record = [&](uint16_t function, std::initializer_list<int16_t> params) {
            w.U32(uint32_t(3 + params.size())), w.U16(function);
            for (int16_t p : params)
                w.I16(p);
        };
        if (!c.window.empty()) {
            record(0x020B, {c.window[1], c.window[0]});
            record(0x020C, {c.window[3], c.window[2]});
        }
        record(0x041B, {c.rect[3], c.rect[2], c.rect[1], c.rect[0]});
        record(0x0000, {});
        const vMETAFILE mf = Read(w.Data(), "WMF");
        int32_t x0, x1, y0, y1, wHm, hHm;
        mf.GetLogicalExtents(x0, x1, y0, y1);
        EXPECT_EQ(x0, c.x0);
        EXPECT_EQ(y0, c.y0);
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(y1, c.y1);
        mf.GetPhysicalExtents(wHm, hHm);
        EXPECT_EQ(wHm, (c.x1 - c.x0) * 2540 / 1440);
        EXPECT_EQ(hHm, (c.y1 - c.y0) * 2540 / 1440);
    }
}

TEST(Gem, RoundTripKeepsThePicture) {
    oFILTERLIST list;
    const vMETAFILE original = Shapes(false);
    const auto bytes = Write(*static_cast<oLAFILTER*>(list.Find("GEM")), original);
    const vMETAFILE back = Read(bytes, "GEM");
    int32_t w, h;
    back.GetPhysicalExtents(w, h);
    EXPECT_EQ(w, 5080);
    EXPECT_EQ(h, 2540);
    EXPECT_LT(tvgtest::ShareDifferent(Render(back, 288, 144), Render(original, 288, 144), 64), 0.02);
}

TEST(Renderer, MapsTheWindowOntoTheRectangle) {
    vMETAFILE mf;
    // y grows upwards: the window starts at the top edge.
    mf.SetLogicalExtents(0, 100, 100, 0);
    mf.SetPhysicalExtents(1000, 1000);
    mf.Add(Colour(Op::Pen, vMETAFILE::kPenNull, 0, 0));
    mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, 0x0000FF));
    mf.Add(Op::Rectangle, 0, 0, 50, 50); // the bottom-left quarter
    const QImage image = Render(mf, 100, 100);
    EXPECT_EQ(image.pixel(10, 90), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(90, 90), qRgb(255, 255, 255));
}

// Shapes reaching millions of pixels past the picture (fuzz finds: seconds in the antialiasing
// rasterizer) are cut before they are drawn; what shows is what the painter draws uncut.
TEST(Renderer, ShapesReachingFarPastThePictureShowAsUncut) {
    constexpr int kFar = 100000000;
    const std::vector<QPoint> sliver{{100, 100}, {900, 150}, {600, kFar}, {400, kFar}};
    const std::vector<QPoint> bent{{-kFar, 500}, {500, 520}, {520, -kFar}};
    const std::vector<QPoint> corner{{300, 300}, {kFar, 350}, {kFar, kFar}, {350, kFar}};
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 1000, 0, 1000);
    mf.SetPhysicalExtents(1000, 1000);
    mf.Add(vMETAFILE::Record(Op::Pen, vMETAFILE::kPenSolid, 40, 0, 0, 0xFF0000));
    mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, 0x0000FF));
    for (const auto* points : {&sliver, &corner}) {
        vMETAFILE::Record polygon(Op::Polygon);
        polygon.points = *points;
        mf.Add(std::move(polygon));
    }
    vMETAFILE::Record polyline(Op::Polyline);
    polyline.points = bent;
    mf.Add(std::move(polyline));
    const QImage drawn = Render(mf, 100, 100);

    QImage expected(100, 100, QImage::Format_RGB32);
    expected.fill(Qt::white);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen(QColor(0, 0, 255), 4);
    auto path = [](const std::vector<QPoint>& points, bool closed) {
        QPainterPath p(QPointF(points[0]) / 10);
        for (size_t i = 1; i < points.size(); ++i)
            p.lineTo(QPointF(points[i]) / 10);
        if (closed)
            p.closeSubpath();
        p.setFillRule(Qt::OddEvenFill);
        return p;
    };
    for (const auto* points : {&sliver, &corner}) {
        painter.fillPath(path(*points, true), QColor(255, 0, 0));
        painter.strokePath(path(*points, true), pen);
    }
    painter.strokePath(path(bent, false), pen);
    painter.end();
    EXPECT_LE(tvgtest::MaxDifference(drawn, expected), 2);
    EXPECT_EQ(drawn.pixel(20, 80), qRgb(255, 0, 0));    // inside the sliver
    EXPECT_EQ(drawn.pixel(80, 80), qRgb(255, 0, 0));    // inside the corner
    EXPECT_EQ(drawn.pixel(5, 52), qRgb(0, 0, 255));     // on the bent line
    EXPECT_EQ(drawn.pixel(5, 95), qRgb(255, 255, 255)); // left of the sliver

    // Cut pieces: a fill keeps its area inside the bounds, a stroke its lines, open at the cuts.
    const QRectF bounds(-10, -10, 120, 120);
    const QPainterPath cutFill = tvg::BoundedPath(path(sliver, true), bounds, false);
    const QPainterPath cutStroke = tvg::BoundedPath(path(bent, false), bounds, true);
    EXPECT_TRUE(bounds.contains(cutFill.boundingRect()));
    EXPECT_TRUE(bounds.contains(cutStroke.boundingRect()));
    EXPECT_TRUE(cutFill.contains(QPointF(50, 90)));
    EXPECT_FALSE(cutFill.contains(QPointF(5, 90)));
    EXPECT_EQ(cutStroke.elementCount(), 3); // one piece: in at the left, the bend, out at the top
    EXPECT_DOUBLE_EQ(cutStroke.elementAt(0).x, -10);
    EXPECT_NEAR(cutStroke.elementAt(0).y, 52, 0.01);
    EXPECT_NEAR(cutStroke.elementAt(2).x, 50, 0.01);
    EXPECT_DOUBLE_EQ(cutStroke.elementAt(2).y, -10);
}

// A picture drawn in the 216 colours of the screen palette's cube and written on that palette
// (as the GIF writer puts deeper pictures) reads back with every colour exact, each on an entry
// of its own.
TEST(Palette, CubeColoursSurviveTheScreenPalette) {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 36, 0, 6);
    mf.SetPhysicalExtents(1000, 1000);
    mf.Add(Colour(Op::Pen, vMETAFILE::kPenNull, 0, 0));
    std::vector<uint32_t> drawn; // 0x00BBGGRR, cell by cell
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                const int cell = int(drawn.size());
                drawn.push_back(uint32_t(51 * r) | uint32_t(51 * g) << 8 | uint32_t(51 * b) << 16);
                mf.Add(Colour(Op::Brush, vMETAFILE::kBrushSolid, 0, drawn.back()));
                mf.Add(Op::Rectangle, cell % 36, cell / 36, cell % 36 + 1, cell / 36 + 1);
            }
    oDIB picture;
    ASSERT_TRUE(picture.FromImage(Render(mf, 36 * 8, 6 * 8)));
    oFILTERLIST list;
    vMEMSTREAM gif;
    ASSERT_EQ(static_cast<oBMFILTER*>(list.Find("GIF"))->Convert(picture, gif), oFILTER_OK);
    vMEMSTREAM stream(gif.Data());
    oFILTER* filter = nullptr;
    ASSERT_EQ(oFILTERLIST::GetFilter(&stream, &filter), oFILTER_BITMAP);
    oDIB again;
    ASSERT_EQ(static_cast<oBMFILTER*>(filter)->Convert(stream, again), oFILTER_OK);
    ASSERT_EQ(again.BitCount(), 8);
    std::vector<uint8_t> row(size_t(again.Width()));
    std::set<uint8_t> entries;
    for (size_t cell = 0; cell < drawn.size(); ++cell) {
        const int x = int(cell % 36) * 8 + 4, y = int(cell / 36) * 8 + 4;
        const uint32_t c = drawn[cell];
        EXPECT_EQ(again.PixelAt(x, y), qRgb(c & 0xFF, (c >> 8) & 0xFF, c >> 16)) << cell;
        again.ReadRowIndices(y, row.data());
        entries.insert(row[size_t(x)]);
    }
    EXPECT_EQ(entries.size(), drawn.size());
}

// EPS through Ghostscript, its previews, and the limits put on the interpreter.
class Eps : public ::testing::Test {
protected:
    void TearDown() override {
        EPSFILTER::SetGhostscript("gs");
        EPSFILTER::SetTimeLimit(30000);
    }
    static oFILTER_STATUS Convert(const std::string& text, oDIB& dib) {
        return Convert(std::vector<uint8_t>(text.begin(), text.end()), dib);
    }
    static oFILTER_STATUS Convert(const std::vector<uint8_t>& bytes, oDIB& dib) {
        vMEMSTREAM stream(bytes);
        oFILTER* filter = nullptr;
        EXPECT_EQ(oFILTERLIST::GetFilter(&stream, &filter), oFILTER_EPS);
        if (!filter)
            return -1;
        return static_cast<EPSFILTER*>(filter)->Convert(stream, dib);
    }
    static const std::string kHalves;
};

const std::string Eps::kHalves =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 70\n%%EndComments\n"
    "1 0 0 setrgbcolor 10 20 50 50 rectfill 0 0 1 setrgbcolor 60 20 50 50 rectfill showpage\n";

TEST_F(Eps, GhostscriptRendersCroppedAtTheHintedResolution) {
    if (!tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript is not installed";
    oMEMDIB dib(0);
    ASSERT_EQ(Convert(kHalves, dib), oFILTER_OK);
    EXPECT_EQ(dib.Width(), 100); // 72 dpi: one pixel a point
    EXPECT_EQ(dib.Height(), 50);
    EXPECT_EQ(dib.PixelAt(20, 25), 0xFFFF0000u);
    EXPECT_EQ(dib.PixelAt(80, 25), 0xFF0000FFu);
    {
        tvg::DecodeSizeHint hint(256, 256);
        ASSERT_EQ(Convert(kHalves, dib), oFILTER_OK);
    }
    EXPECT_EQ(dib.Width(), 256);
    EXPECT_EQ(dib.Height(), 128);
}

TEST_F(Eps, GhostscriptRunsSafeAndTimed) {
    if (!tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript is not installed";
    // Ghostscript may write in the temporary folder for itself; a file elsewhere is out of reach.
    QTemporaryDir dir(QDir::currentPath() + "/eps-victim-XXXXXX");
    const QString victim = dir.filePath("keep.txt");
    QFile(victim).open(QIODevice::WriteOnly);
    oMEMDIB dib(0);
    // SAFER forbids deleting files; the picture still renders.
    Convert("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ (" + victim.toStdString() +
                ") deletefile } stopped pop\nshowpage\n",
            dib);
    EXPECT_TRUE(QFile::exists(victim));
    // A program that never ends is stopped at the time limit and fails.
    EPSFILTER::SetTimeLimit(500);
    const oFILTER_STATUS s = Convert("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ } loop\n", dib);
    EXPECT_NE(s, oFILTER_OK);
    EXPECT_NE(s, oFILTER_INTERRUPTED);
}

TEST_F(Eps, GhostscriptReachesNoFileOfOurs) {
    if (!tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript is not installed";
    // Each attempt paints the picture black when it succeeds; the files around must stay as they
    // were, in the temporary folder and in the working folder alike.
    // A temporary folder of this test's own, so that other tests running meanwhile leave nothing in it.
    QTemporaryDir temp(QDir::currentPath() + "/eps-temp-XXXXXX");
    QTemporaryDir work(QDir::currentPath() + "/eps-work-XXXXXX");
    const QString cwd = QDir::currentPath();
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    struct Restore {
        QString cwd;
        QByteArray tmpdir;
        ~Restore() {
            QDir::setCurrent(cwd);
            qputenv("TMPDIR", tmpdir);
        }
    } restore{cwd, tmpdir};
    for (const QString& folder : {QDir::tempPath(), work.path()}) {
        const std::string f = folder.toStdString();
        std::ofstream(f + "/secret.txt") << "secret";
        std::ofstream(f + "/victim.txt") << "victim";
        struct Case {
            std::string name, attempt, mustNotExist;
        };
        const Case cases[] = {
            {"read", "(" + f + "/secret.txt) (r) file 6 string readstring pop pop", ""},
            {"read relative", "(secret.txt) (r) file 6 string readstring pop pop", ""},
            {"write", "(" + f + "/made.txt) (w) file dup (x) writestring closefile", f + "/made.txt"},
            {"delete", "(" + f + "/victim.txt) deletefile", ""},
            {"rename", "(" + f + "/victim.txt) (" + f + "/moved.txt) renamefile", f + "/moved.txt"},
            {"pipe", "(%pipe%touch " + f + "/piped.txt) (r) file closefile", f + "/piped.txt"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(f + ": " + c.name);
            oMEMDIB dib(0);
            ASSERT_EQ(Convert("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n1 setgray { " + c.attempt +
                                  " 0 setgray } stopped pop 0 0 10 10 rectfill showpage\n",
                              dib),
                      oFILTER_OK);
            EXPECT_EQ(dib.PixelAt(5, 5), 0xFFFFFFFFu);
            EXPECT_TRUE(QFile::exists(folder + "/victim.txt"));
            if (!c.mustNotExist.empty())
                EXPECT_FALSE(QFile::exists(QString::fromStdString(c.mustNotExist)));
        }
        QFile::remove(folder + "/secret.txt");
        QFile::remove(folder + "/victim.txt");
    }
    // Nothing of Ghostscript's is left in the temporary folder.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({"kvt-gs-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(Eps, GhostscriptStopsAtTheFirstPage) {
    if (!tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript is not installed";
    // Pages without end: the first is the picture, and the rest is neither waited for nor kept.
    EPSFILTER::SetTimeLimit(20000);
    oMEMDIB dib(0);
    ASSERT_EQ(Convert("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 400 300\n"
                      "1 0 0 setrgbcolor 0 0 400 300 rectfill showpage { showpage } loop\n",
                      dib),
              oFILTER_OK);
    EXPECT_EQ(dib.Width(), 400);
    EXPECT_EQ(dib.PixelAt(200, 150), 0xFFFF0000u);
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t candidate = entry.toInt(&number);
        QFile stat("/proc/" + entry + "/stat");
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read after its last ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == pid)
            children.push_back(candidate);
    }
    return children;
}

bool Alive(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

TEST_F(Eps, GhostscriptDiesWithUsAndHasAProcessorLimit) {
    if (!tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript is not installed";
    EPSFILTER::SetTimeLimit(60000);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        oMEMDIB dib(0);
        Convert("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ } loop\n", dib);
        _exit(0);
    }
    // The child once it runs Ghostscript: between the fork and the exec it is still a copy of
    // the reader, and its limits may not be set yet.
    auto runsGhostscript = [](pid_t pid) {
        QFile comm(QString("/proc/%1/comm").arg(pid));
        return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "gs";
    };
    pid_t gs = 0;
    for (int i = 0; i < 400 && !gs; ++i) {
        for (pid_t child : ChildrenOf(reader))
            if (runsGhostscript(child))
                gs = child;
        if (!gs)
            usleep(50000);
    }
    ASSERT_NE(gs, 0);
    QFile limits(QString("/proc/%1/limits").arg(gs));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString cpu = QString::fromLatin1(limits.readAll()).split('\n').filter("Max cpu time").value(0);
    EXPECT_EQ(cpu.split(' ', Qt::SkipEmptyParts).value(3), "61") << cpu.toStdString();

    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !Alive(gs);
        if (!gone)
            usleep(50000);
    }
    EXPECT_TRUE(gone) << "Ghostscript outlived the process that started it";
    if (!gone)
        kill(gs, SIGKILL);
}

TEST_F(Eps, WithoutGhostscriptThePreviewsServe) {
    EPSFILTER::SetGhostscript("");
    oMEMDIB dib(0);
    // No preview: a clean failure.
    const oFILTER_STATUS none = Convert(kHalves, dib);
    EXPECT_NE(none, oFILTER_OK);
    EXPECT_NE(none, oFILTER_INTERRUPTED);
    EXPECT_TRUE(dib.IsEmpty());

    // EPSI: 0 is white, 1 black, rows from the top.
    const std::string epsi = "%!PS-Adobe-3.0 EPSI-3.0\n%%BoundingBox: 0 0 8 2\n%%EndComments\n"
                             "%%BeginPreview: 8 2 1 2\n% F0\n% 0F\n%%EndPreview\nshowpage\n";
    ASSERT_EQ(Convert("%!PS-Adobe-3.0 EPSF-3.0" + epsi.substr(23), dib), oFILTER_OK);
    EXPECT_EQ(dib.PixelAt(0, 0), 0xFF000000u);
    EXPECT_EQ(dib.PixelAt(7, 0), 0xFFFFFFFFu);
    EXPECT_EQ(dib.PixelAt(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(dib.PixelAt(7, 1), 0xFF000000u);

    // A DOS-binary EPS with a metafile preview three metres wide (fuzz find: seconds and 345 MB
    // to draw it at 72 dpi): drawn at most 2048 pixels wide, knowing its own size.
    {
        vMETAFILE wide;
        wide.SetLogicalExtents(0, 300, 0, 200);
        wide.SetPhysicalExtents(300000, 200000);
        wide.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x0000FF));
        wide.Add(Op::Rectangle, 0, 0, 300, 200);
        oFILTERLIST list;
        vMEMSTREAM wmf;
        ASSERT_EQ(static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(wide, wmf), oFILTER_OK);
        const std::vector<uint8_t> preview = wmf.TakeData();
        const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8504 5669\nshowpage\n";
        platform::Writer file;
        file.U32(0xC6D3D0C5), file.U32(30), file.U32(uint32_t(ps.size()));
        file.U32(uint32_t(30 + ps.size())), file.U32(uint32_t(preview.size())), file.U32(0), file.U32(0);
        file.U16(0xFFFF);
        file.Bytes(ps.data(), ps.size());
        file.Bytes(preview.data(), preview.size());
        ASSERT_EQ(Convert(file.Data(), dib), oFILTER_OK);
        // The picture's own size is the preview's frame at 72 dpi.
        vMETAFILE back;
        vMEMSTREAM again(preview);
        vARCHIVE archive(again);
        ASSERT_EQ(static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(archive, &back), oFILTER_OK);
        int32_t w = 0, h = 0;
        back.GetPhysicalExtents(w, h);
        ASSERT_GT(w * 72 / 2540, 4096);
        EXPECT_EQ(dib.Width(), 2048);
        EXPECT_NEAR(dib.FullWidth(), w * 72.0 / 2540, 1);
        EXPECT_NEAR(dib.FullHeight(), h * 72.0 / 2540, 1);
        EXPECT_EQ(dib.PixelAt(1000, 700), 0xFFFF0000u);
    }

    // A DOS-binary EPS with a TIFF preview, as the outside tool writes it.
    if (tvgtest::HaveTool("convert")) {
        QTemporaryDir dir;
        const QString path = dir.filePath("preview.eps");
        if (tvgtest::Run("convert", {"-size", "40x30", "xc:#3366cc", "ept:" + path})) {
            std::ifstream in(path.toStdString(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            ASSERT_EQ(Convert(bytes, dib), oFILTER_OK);
            EXPECT_GT(dib.Width(), 0);
            const uint32_t c = dib.PixelAt(dib.Width() / 2, dib.Height() / 2);
            EXPECT_NEAR(int((c >> 16) & 0xFF), 0x33, 8);
            EXPECT_NEAR(int(c & 0xFF), 0xCC, 8);
        }
    }
}

} // namespace
