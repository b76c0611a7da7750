// Macintosh PICT, enhanced metafiles (GDI and EMF+) and CGM: files made by outside tools where
// there are any, and small files built here from the formats' descriptions, read and rendered.
#include "guienvironment.h"
#include "outsidetool.h"

#include "platform/bytes.h"
#include "tvg/device.h"
#include "tvg/filterlist.h"
#include "tvg/filters/cgm.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

namespace {

const auto* const kGui = ::testing::AddGlobalTestEnvironment(new tvgtest::GuiEnvironment);

using Op = vMETAFILE::Op;
using Bytes = std::vector<uint8_t>;

QImage Render(const vMETAFILE& mf, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    vDEVICE(&painter).DrawMetafile(mf, vRECT{0, 0, w, h});
    if (const char* keep = std::getenv("KVT_KEEP_RENDERS"))
        image.save(
            QString("%1/%2.png").arg(keep, ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    return image;
}

// Reads through the filter list, as the picture services do; the status, and the filter's ID.
oFILTER_STATUS Read(const Bytes& bytes, vMETAFILE& mf, std::string* id = nullptr) {
    vMEMSTREAM stream(bytes);
    oFILTER* filter = nullptr;
    if (oFILTERLIST::GetFilter(&stream, &filter) != oFILTER_LINEART || !filter)
        return -1;
    if (id)
        *id = filter->GetID();
    vARCHIVE archive(stream);
    return static_cast<oLAFILTER*>(filter)->Convert(archive, &mf);
}

vMETAFILE ReadOk(const Bytes& bytes, const char* expectedId) {
    vMETAFILE mf;
    std::string id;
    EXPECT_EQ(Read(bytes, mf, &id), oFILTER_OK);
    EXPECT_EQ(id, expectedId);
    return mf;
}

Bytes Load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    return Bytes(all.begin(), all.end());
}

void Save(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// Whether a pixel is near a colour given as 0xRRGGBB.
::testing::AssertionResult Near(const QImage& image, int x, int y, uint32_t rgb, int tolerance = 40) {
    const QRgb p = image.pixel(x, y);
    const int dr = std::abs(qRed(p) - int(rgb >> 16)), dg = std::abs(qGreen(p) - int((rgb >> 8) & 0xFF)),
              db = std::abs(qBlue(p) - int(rgb & 0xFF));
    if (dr <= tolerance && dg <= tolerance && db <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << std::hex << (p & 0xFFFFFF) << ", not " << rgb;
}

struct PixelCase {
    int x, y;
    uint32_t rgb;
};

void ExpectPixels(const QImage& image, std::initializer_list<PixelCase> cases) {
    for (const auto& c : cases)
        EXPECT_TRUE(Near(image, c.x, c.y, c.rgb));
}

// ---- PICT -------------------------------------------------------------------------------------

// A PICT built opcode by opcode: version 2 (word opcodes, even data) or version 1 (byte opcodes).
class PictBuilder {
public:
    explicit PictBuilder(int version, int width = 100, int height = 100) : m_version(version) {
        w.U16(0);
        w.I16(0), w.I16(0), w.I16(int16_t(height)), w.I16(int16_t(width));
        if (version == 1) {
            w.U8(0x11), w.U8(0x01);
        } else {
            w.U16(0x0011), w.U16(0x02FF);
            w.U16(0x0C00), w.I16(-2), w.U16(0), w.U32(72u << 16), w.U32(72u << 16);
            w.I16(0), w.I16(0), w.I16(int16_t(height)), w.I16(int16_t(width)), w.U32(0);
        }
    }
    PictBuilder& Op(uint16_t op, std::initializer_list<int> words = {}) {
        if (m_version == 2) {
            if (w.Size() & 1)
                w.U8(0);
            w.U16(op);
        } else {
            w.U8(uint8_t(op));
        }
        for (int v : words)
            w.I16(int16_t(v));
        return *this;
    }
    PictBuilder& Raw(std::initializer_list<int> bytes) {
        for (int b : bytes)
            w.U8(uint8_t(b));
        return *this;
    }
    PictBuilder& Fore(int r, int g, int b) { return Op(0x1A, {r * 257, g * 257, b * 257}); }
    Bytes Done(bool fileHeader = false) {
        Op(0x00FF);
        Bytes out(fileHeader ? 512 : 0, 0);
        out.insert(out.end(), w.Data().begin(), w.Data().end());
        return out;
    }
    platform::Writer w{true};

private:
    int m_version;
};

TEST(Pict, DrawsQuickDrawShapesWhereTheyBelong) {
    PictBuilder b(2);
    b.Fore(255, 0, 0).Op(0x31, {10, 10, 40, 40});                     // paint rect: top, left, bottom, right
    b.Op(0x0A).Raw({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}); // half-grey fill pattern
    b.Fore(0, 0, 255).Op(0x54, {10, 50, 40, 90});                     // fill oval with it
    b.Fore(0, 0, 0).Op(0x07, {4, 4}).Op(0x30, {50, 50, 90, 90});      // 4-pixel frame
    b.Fore(0, 160, 0).Op(0x71, {26, 55, 2, 95, 22, 95, 2, 95, 22, 55, 12, 95, 2}); // paint triangle
    b.Fore(200, 0, 200).Op(0x61, {56, 26, 96, 46, 0, 90}); // paint arc: 12 to 3 o'clock
    b.Fore(255, 128, 0).Op(0x81, {10, 2, 92, 8, 98});      // paint region: its bounds
    const vMETAFILE mf = ReadOk(b.Done(), "PCT");
    int32_t w, h;
    mf.GetPhysicalExtents(w, h);
    EXPECT_EQ(w, 100 * 2540 / 72);
    const QImage image = Render(mf, 100, 100);
    ExpectPixels(image, {
                            {25, 25, 0xFF0000},
                            {45, 25, 0xFFFFFF}, // the rectangle and beside it
                            {70, 25, 0x8080FF},
                            {52, 12, 0xFFFFFF}, // patterned oval: half blue; its corner empty
                            {51, 70, 0x000000},
                            {88, 70, 0x000000},
                            {70, 70, 0xFFFFFF}, // the frame lies inside the rectangle
                            {12, 85, 0x00A000},
                            {3, 60, 0xFFFFFF}, // triangle
                            {41, 70, 0xC800C8},
                            {30, 84, 0xFFFFFF},
                            {30, 68, 0xFFFFFF}, // only the top-right quarter of the arc
                            {95, 5, 0xFF8000},
                        });
}

// After an Origin opcode the coordinates are those of the moved system: with the origin at
// (-50, -20) a point at (10, -10) lands at (60, 10). Moves add up.
TEST(Pict, OriginMovesWhatFollows) {
    for (int version : {1, 2}) {
        PictBuilder b(version);
        b.Op(0x31, {10, 10, 30, 30});  // paint rect (top, left, bottom, right), where it says
        b.Op(0x0C, {-50, -20});        // origin: dh, dv
        b.Op(0x31, {-10, 10, 10, 30}); // lands at 10, 60 - 30, 80
        b.Op(0x20, {30, 10, 30, 30});  // line (v, h to v, h) at y 50 from x 60 to 80
        b.Op(0x0C, {50, 10});          // the origin now at (0, -10)
        b.Op(0x71, {26, 30, 10, 50, 30, 30, 10, 30, 30, 50, 20, 30, 10}); // triangle, base at y 40
        const vMETAFILE mf = ReadOk(b.Done(), "PCT");
        const QImage image = Render(mf, 100, 100);
        ExpectPixels(image, {{20, 20, 0x000000},
                             {70, 20, 0x000000},
                             {70, 35, 0xFFFFFF},
                             {20, 45, 0x000000},
                             {20, 65, 0xFFFFFF},
                             {5, 50, 0xFFFFFF}});
        EXPECT_LT(std::min(qGray(image.pixel(70, 50)), qGray(image.pixel(70, 51))), 200) << "the line";
    }
}

TEST(Pict, VersionOneAndTheFileHeaderReadAlike) {
    // Version 1: byte opcodes, the eight old colours; red (205) painted, a 1-bit bitmap copied.
    PictBuilder b(1, 40, 20);
    b.Op(0x0E).Raw({0, 0, 0, 205}).Op(0x31, {0, 0, 20, 20}).Op(0x0E).Raw({0, 0, 0, 33});
    // Bits rect: 2 bytes a row, bounds 8 x 2, source, destination, mode, then rows unpacked.
    b.Op(0x90, {2, 0, 0, 2, 8, 0, 0, 2, 8, 0, 20, 20, 40, 0}).Raw({0xF0, 0x00, 0x0F, 0x00});
    for (bool header : {false, true}) {
        const vMETAFILE mf = ReadOk(b.Done(header), "PCT");
        const QImage image = Render(mf, 40, 20);
        ExpectPixels(image, {{10, 10, 0xDD0806},
                             {21, 5, 0x000000},
                             {37, 5, 0xFFFFFF},
                             {21, 15, 0xFFFFFF},
                             {37, 15, 0x000000}});
    }
}

TEST(Pict, TextUsesTheFontColourAndSize) {
    PictBuilder b(2, 200, 60);
    b.Op(0x2C, {12, 21}).Raw({9, 'H', 'e', 'l', 'v', 'e', 't', 'i', 'c', 'a'});
    b.Op(0x03, {21}).Op(0x0D, {36}).Fore(0, 0, 200);
    b.Op(0x28, {45, 10}).Raw({4, 'W', 'W', 'W', 'W'});
    const QImage image = Render(ReadOk(b.Done(), "PCT"), 200, 60);
    int blue = 0, below = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qBlue(p) > 150 && qRed(p) < 80) {
                ++blue;
                below += y > 47;
            }
        }
    EXPECT_GT(blue, 300); // four 36-point capitals
    EXPECT_EQ(below, 0);  // standing on the baseline at 45
}

// ImageMagick writes pictures as PackBitsRect (palette) and DirectBitsRect (packed planes).
TEST(Pict, MatchesImageMagickOnItsOwnFiles) {
    if (!tvgtest::HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    const struct {
        const char* name;
        QStringList make;
    } cases[] = {
        {"direct", {"-size", "64x40", "gradient:#ff8000-#0040ff"}},
        {"palette", {"-size", "64x40", "plasma:fractal", "-seed", "3", "-colors", "40"}},
        {"bitmap", {"-size", "61x33", "pattern:checkerboard", "-monochrome"}},
        {"wide", {"-size", "300x12", "gradient:red-blue", "-colors", "200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString(c.name) + ".pict");
        ASSERT_TRUE(tvgtest::Run("convert", QStringList(c.make) << path));
        const Bytes file = Load(path);
        const QImage theirs = tvgtest::DecodeWith("convert", path);
        ASSERT_FALSE(theirs.isNull());
        // As written (with the 512-byte header) and without it.
        for (const Bytes& bytes : {file, Bytes(file.begin() + 512, file.end())}) {
            const QImage ours = Render(ReadOk(bytes, "PCT"), theirs.width(), theirs.height());
            EXPECT_LE(tvgtest::MaxDifference(ours, theirs), 2);
        }
    }
}

TEST(Pict, DamagedFilesFailCleanly) {
    PictBuilder b(2);
    b.Fore(255, 0, 0).Op(0x31, {10, 10, 40, 40});
    Bytes whole = b.Done();
    vMETAFILE mf;
    // Cut inside the first drawing opcode: nothing drawn, a failure.
    for (size_t cut : {size_t(8), size_t(45), size_t(50)}) {
        const Bytes part(whole.begin(), whole.begin() + long(cut));
        const oFILTER_STATUS s = Read(part, mf);
        EXPECT_NE(s, oFILTER_OK) << cut;
        EXPECT_NE(s, oFILTER_INTERRUPTED) << cut;
    }
    // A bitmap claiming more rows than the file holds.
    PictBuilder big(2);
    big.Op(0x98, {0x8000 | 200, 0, 0, 30000, 100}).Raw({0});
    EXPECT_NE(Read(big.Done(), mf), oFILTER_OK);
    // An opcode version 1 does not have.
    PictBuilder v1(1);
    v1.Op(0xA3);
    EXPECT_NE(Read(v1.Done(), mf), oFILTER_OK);
}

// ---- EMF --------------------------------------------------------------------------------------

// An enhanced metafile built record by record: a 100 x 100 pixel device of 1 mm pixels.
class EmfBuilder {
public:
    EmfBuilder() {
        w.U32(1), w.U32(88);
        for (int v : {0, 0, 99, 99, 0, 0, 9999, 9999})
            w.I32(v);
        w.U32(0x464D4520), w.U32(0x10000), w.U32(0), w.U32(0), w.U16(8), w.U16(0);
        w.U32(0), w.U32(0), w.U32(0), w.I32(100), w.I32(100), w.I32(100), w.I32(100);
    }
    EmfBuilder& Record(uint32_t type, std::initializer_list<int32_t> values) {
        w.U32(type), w.U32(uint32_t(8 + 4 * values.size()));
        for (int32_t v : values)
            w.I32(v);
        return *this;
    }
    EmfBuilder& Record(uint32_t type, const Bytes& body) {
        w.U32(type), w.U32(uint32_t(8 + (body.size() + 3) / 4 * 4));
        w.Bytes(body.data(), body.size());
        for (size_t i = body.size(); i % 4; ++i)
            w.U8(0);
        return *this;
    }
    static int32_t Float(float f) {
        int32_t i;
        std::memcpy(&i, &f, 4);
        return i;
    }
    EmfBuilder& Brush(int index, uint32_t colorRef) {
        return Record(39, {index, 0, int32_t(colorRef), 0}).Record(37, {index});
    }
    EmfBuilder& Rect(int l, int t, int r, int b) { return Record(43, {l, t, r, b}); }
    Bytes Done() {
        Record(14, {0, 16, 20});
        Bytes out = w.Data();
        const uint32_t size = uint32_t(out.size());
        std::memcpy(out.data() + 48, &size, 4);
        return out;
    }
    platform::Writer w;
};

// The body of a StretchDIBits record: a 2 x 2 bitmap, top row red, green, bottom row blue, white
// (stored bottom row first), stretched onto the square of the given corner and side.
Bytes QuarteredStretchDib(int x, int y, int side) {
    platform::Writer dib;
    dib.U32(40), dib.I32(2), dib.I32(2), dib.U16(1), dib.U16(24), dib.U32(0), dib.U32(16);
    dib.U32(0), dib.U32(0), dib.U32(0), dib.U32(0);
    for (int v : {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0})
        dib.U8(uint8_t(v));
    platform::Writer body;
    for (int v : {0, 0, 0, 0, x, y, 0, 0, 2, 2, 80, 40, 120, 16, 0, int(0x00CC0020), side, side})
        body.I32(v);
    body.Bytes(dib.Data().data(), dib.Size());
    return body.Data();
}

TEST(Emf, TransformsPathsClippingAndBitmaps) {
    EmfBuilder b;
    b.Record(37, {int32_t(0x80000008)}); // the stock null pen
    // Clipped to the left half inside a saved state; the state restored draws whole again.
    b.Brush(1, 0x0000FF).Record(33, {}).Record(30, {0, 0, 50, 100}).Rect(10, 10, 90, 30).Record(34, {-1});
    b.Rect(10, 35, 90, 40);
    // A square turned by 45 degrees about (70, 70).
    const float c = std::cos(float(M_PI / 4)), s = std::sin(float(M_PI / 4));
    b.Brush(2, 0xFF0000)
        .Record(35, {EmfBuilder::Float(c), EmfBuilder::Float(s), EmfBuilder::Float(-s), EmfBuilder::Float(c),
                     EmfBuilder::Float(70), EmfBuilder::Float(70)});
    b.Rect(-10, -10, 10, 10).Record(36, {0, 0, 0, 0, 0, 0, 1}); // back to identity
    // A path of a line and a Bézier, filled.
    b.Brush(3, 0x00A000).Record(59, {}).Record(27, {10, 50}).Record(54, {40, 50});
    b.Record(5, {0, 0, 0, 0, 3, 40, 95, 10, 95, 10, 50})
        .Record(61, {})
        .Record(60, {})
        .Record(62, {0, 0, 0, 0});
    b.Record(81, QuarteredStretchDib(80, 80, 20)); // onto (80..100, 80..100)
    const vMETAFILE mf = ReadOk(b.Done(), "EMF");
    int32_t w, h;
    mf.GetPhysicalExtents(w, h);
    EXPECT_EQ(w, 10000); // hundredths of a millimetre
    const QImage image = Render(mf, 100, 100);
    ExpectPixels(image, {
                            {30, 20, 0xFF0000},
                            {70, 20, 0xFFFFFF}, // clipped
                            {80, 37, 0xFF0000}, // after the restore
                            {70, 58, 0x0000FF},
                            {61, 61, 0xFFFFFF}, // the turned square: a diamond
                            {25, 60, 0x00A000},
                            {12, 88, 0xFFFFFF}, // the curved path
                            {83, 83, 0xFF0000},
                            {97, 83, 0x00FF00},
                            {83, 97, 0x0000FF},
                            {97, 97, 0xFFFFFF},
                        });
}

// A bitmap drawn under a world transform that turns it a quarter: resampled, not drawn upright
// into its box.
TEST(Emf, ABitmapTurnedByTheWorldTransformIsDrawnTurned) {
    EmfBuilder b;
    // x' = 70 - y, y' = 20 + x: a quarter turn clockwise on the page.
    b.Record(35, {EmfBuilder::Float(0), EmfBuilder::Float(1), EmfBuilder::Float(-1), EmfBuilder::Float(0),
                  EmfBuilder::Float(70), EmfBuilder::Float(20)});
    b.Record(81, QuarteredStretchDib(0, 0, 40)); // onto (0..40, 0..40)
    const QImage image = Render(ReadOk(b.Done(), "EMF"), 100, 100);
    // The image's top-left corner lands at (70, 20), its top edge runs down the page.
    ExpectPixels(image, {
                            {60, 30, 0xFF0000},
                            {60, 50, 0x00FF00},
                            {40, 30, 0x0000FF},
                            {40, 50, 0xFFFFFF},
                        });
}

TEST(Emf, DualFilesDrawTheirEmfPlusRecords) {
    // EMF+ records ride in comments: type, flags, size, data size, data.
    auto plus = [](std::initializer_list<std::tuple<uint16_t, uint16_t, std::vector<int32_t>>> records) {
        platform::Writer c;
        c.U32(0x2B464D45);
        for (const auto& [type, flags, data] : records) {
            c.U16(type), c.U16(flags), c.U32(uint32_t(12 + 4 * data.size())),
                c.U32(uint32_t(4 * data.size()));
            for (int32_t v : data)
                c.I32(v);
        }
        platform::Writer body;
        body.U32(uint32_t(c.Size()));
        body.Bytes(c.Data().data(), c.Size());
        return body.Data();
    };
    auto f = EmfBuilder::Float;
    EmfBuilder b;
    b.Record(70,
             plus({{0x4001, 1, {int32_t(0xDBC01002), 1, 96, 96}},                   // header, dual
                   {0x4008, 0x0100, {int32_t(0xDBC01002), 0, int32_t(0xFFFF0000)}}, // brush 0: red
                   {0x4030, 2, {f(1)}},                                             // page in pixels
                   {0x400A, 0, {0, 1, f(10), f(10), f(40), f(40)}},                 // fill rects with brush 0
                   {0x400C, 0x8000, {int32_t(0xFF0000FF), 3, f(80), f(10), f(95), f(10), f(95), f(60)}}}));
    b.Record(37, {int32_t(0x80000008)}).Brush(1, 0xFF0000).Rect(10, 10, 70, 70); // the GDI stand-in: blue
    b.Record(70, plus({{0x4004, 0, {}}}));                                       // GetDC: GDI draws now
    b.Brush(2, 0x00A000).Rect(0, 85, 100, 100);
    const QImage image = Render(ReadOk(b.Done(), "EMF"), 100, 100);
    ExpectPixels(
        image,
        {{40, 40, 0xFF0000}, {65, 65, 0xFFFFFF}, {93, 20, 0x0000FF}, {82, 50, 0xFFFFFF}, {50, 92, 0x00A000}});
}

// EMF+ records in one comment of an enhanced metafile, whose page unit is the pixel: a header,
// then what the test adds.
class EmfPlusBuilder {
public:
    static constexpr int32_t kVersion = int32_t(0xDBC01002);
    EmfPlusBuilder() {
        c.U32(0x2B464D45);
        Record(0x4001, 1, Words({kVersion, 1, 96, 96}));
        Record(0x4030, 2, Words({EmfBuilder::Float(1)}));
    }
    EmfPlusBuilder& Record(uint16_t type, uint16_t flags, const Bytes& data) {
        c.U16(type), c.U16(flags), c.U32(uint32_t(12 + (data.size() + 3) / 4 * 4)),
            c.U32(uint32_t(data.size()));
        c.Bytes(data.data(), data.size());
        for (size_t i = data.size(); i % 4; ++i)
            c.U8(0);
        return *this;
    }
    static Bytes Words(std::initializer_list<int32_t> values, const Bytes& tail = {}) {
        platform::Writer w;
        for (int32_t v : values)
            w.I32(v);
        w.Bytes(tail.data(), tail.size());
        return w.Data();
    }
    // Image object `id`: 4 x 4 pixels, 32-bit ARGB, rows from the top, in quarters of the four
    // colours (top left, top right, bottom left, bottom right).
    EmfPlusBuilder& Quarters(int id, std::array<uint32_t, 4> colours) {
        platform::Writer pixels;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                pixels.U32(colours[size_t((y / 2) * 2 + x / 2)]);
        return Record(0x4008, uint16_t(0x0500 | id),
                      Words({kVersion, 1, 4, 4, 16, 0x0026200A, 0}, pixels.Data()));
    }
    Bytes Done() {
        platform::Writer body;
        body.U32(uint32_t(c.Size()));
        body.Bytes(c.Data().data(), c.Size());
        EmfBuilder b;
        b.Record(70, body.Data());
        return b.Done();
    }

private:
    platform::Writer c;
};

// EMF+ images: pixels (with alpha, laid on white), a compressed file in parts (a PNG sent in
// two continued records) drawn mirrored, and a nested metafile.
TEST(Emf, EmfPlusImagesAreDrawn) {
    EmfPlusBuilder plus;
    auto record = [&](uint16_t type, uint16_t flags, const Bytes& data) { plus.Record(type, flags, data); };
    auto words = [](std::initializer_list<int32_t> values, const Bytes& tail = {}) {
        return EmfPlusBuilder::Words(values, tail);
    };
    auto f = EmfBuilder::Float;
    constexpr int32_t kVersion = EmfPlusBuilder::kVersion;
    plus.Quarters(1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80000000});
    record(0x401A, 1,
           words({0, 2, f(0), f(0), f(4), f(4), f(10), f(10), f(20), f(20)})); // x, y, width, height
    // Image 2: a PNG of yellow and cyan, its definition in two records.
    QImage two(2, 1, QImage::Format_RGB32);
    two.setPixel(0, 0, qRgb(255, 255, 0));
    two.setPixel(1, 0, qRgb(0, 255, 255));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && two.save(&buffer, "PNG"));
    const Bytes object = words({kVersion, 1, 2, 1, 0, 0x0022009, 1}, Bytes(png.begin(), png.end()));
    const size_t half = object.size() / 2;
    record(0x4008, 0x8502,
           words({int32_t(object.size())}, Bytes(object.begin(), object.begin() + std::ptrdiff_t(half))));
    record(0x4008, 0x0502, Bytes(object.begin() + std::ptrdiff_t(half), object.end()));
    // Drawn mirrored: its upper left corner on the right.
    record(0x401B, 2, words({0, 2, f(0), f(0), f(2), f(1), 3, f(90), f(60), f(60), f(60), f(90), f(80)}));
    // Image 3: a placeable WMF of one green square.
    vMETAFILE square;
    square.SetLogicalExtents(0, 100, 0, 100);
    square.SetPhysicalExtents(1000, 1000);
    square.Add(vMETAFILE::Record(Op::Pen, vMETAFILE::kPenNull));
    square.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x00A000));
    square.Add(Op::Rectangle, 0, 0, 100, 100);
    oFILTERLIST list;
    vMEMSTREAM wmf;
    ASSERT_EQ(static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(square, wmf), oFILTER_OK);
    const Bytes wmfBytes = wmf.TakeData();
    record(0x4008, 0x0503, words({kVersion, 2, 2, int32_t(wmfBytes.size())}, wmfBytes));
    record(0x401A, 0x4003, words({0, 2, f(0), f(0), f(40), f(40)}, {10, 0, 60, 0, 20, 0, 20, 0}));
    const QImage image = Render(ReadOk(plus.Done(), "EMF"), 100, 100);
    ExpectPixels(image, {{12, 12, 0xFF0000},
                         {27, 12, 0x00FF00},
                         {12, 27, 0x0000FF},
                         {27, 27, 0x7F7F7F},
                         {66, 70, 0x00FFFF},
                         {84, 70, 0xFFFF00},
                         {20, 70, 0x00A000},
                         {50, 50, 0xFFFFFF},
                         {35, 70, 0xFFFFFF}});
}

// An image drawn through the whole map its three points give (top-left, top-right and
// bottom-left corners), or the world transform gives: turned a quarter, sheared, and turned by
// the transform. Outside the parallelogram the page stays as it was.
TEST(Emf, EmfPlusImagesTurnedAndSheared) {
    auto f = EmfBuilder::Float;
    EmfPlusBuilder plus;
    plus.Quarters(1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00}); // red, green / blue, yellow
    auto points = [&](QPointF a, QPointF b, QPointF c) {
        plus.Record(
            0x401B, 1,
            EmfPlusBuilder::Words({0, 2, f(0), f(0), f(4), f(4), 3, f(float(a.x())), f(float(a.y())),
                                   f(float(b.x())), f(float(b.y())), f(float(c.x())), f(float(c.y()))}));
    };
    points({90, 10}, {90, 40}, {60, 10}); // a quarter turn clockwise into (60, 10)-(90, 40)
    points({10, 60}, {40, 60}, {25, 90}); // sheared: the bottom edge 15 to the right of the top
    // The world turned a quarter clockwise about (90, 60), an upright box drawn in it.
    plus.Record(0x402A, 0, EmfPlusBuilder::Words({f(0), f(1), f(-1), f(0), f(90), f(60)}));
    plus.Record(0x401A, 1, EmfPlusBuilder::Words({0, 2, f(0), f(0), f(4), f(4), f(0), f(0), f(30), f(30)}));
    const QImage image = Render(ReadOk(plus.Done(), "EMF"), 100, 100);
    for (int top : {10, 60}) {
        ExpectPixels(image, {{67, top + 7, 0x0000FF},
                             {83, top + 7, 0xFF0000},
                             {67, top + 23, 0xFFFF00},
                             {83, top + 23, 0x00FF00}});
    }
    ExpectPixels(image, {{20, 70, 0xFF0000},
                         {24, 80, 0x0000FF},
                         {38, 80, 0xFFFF00},
                         {36, 64, 0x00FF00},
                         {52, 87, 0xFFFF00},
                         {12, 87, 0xFFFFFF}, // left of the slanted edges
                         {45, 66, 0xFFFFFF},
                         {50, 50, 0xFFFFFF}});
}

TEST(Emf, AgreesWithGhostscriptOnAPstoeditDrawing) {
    if (!tvgtest::HaveTool("pstoedit") || !tvgtest::HaveTool("gs"))
        GTEST_SKIP() << "pstoedit or Ghostscript is not installed";
    QTemporaryDir dir;
    const std::string ps =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 200\n"
        "1 1 0.9 setrgbcolor 0 0 300 200 rectfill\n"
        "0 0 1 setrgbcolor 20 20 100 80 rectfill\n"
        "0 0.6 0 setrgbcolor 200 100 60 0 360 arc closepath fill\n"
        // A filled curve: pstoedit writes pen widths in points where the page is in twips.
        "1 0 0 setrgbcolor 20 150 moveto 80 200 140 100 200 150 curveto 200 130 lineto 20 130 lineto fill\n"
        "gsave 150 20 translate 30 rotate 0.9 0.5 0 setrgbcolor 0 0 60 30 rectfill grestore\nshowpage\n";
    Save(dir.filePath("in.eps"), Bytes(ps.begin(), ps.end()));
    ASSERT_TRUE(
        tvgtest::Run("pstoedit", {"-q", "-f", "emf", dir.filePath("in.eps"), dir.filePath("out.emf")}));
    ASSERT_TRUE(tvgtest::Run("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=ppmraw",
                                    "-r72", "-dGraphicsAlphaBits=4", "-sOutputFile=" + dir.filePath("gs.ppm"),
                                    dir.filePath("in.eps")}));
    QImage theirs(dir.filePath("gs.ppm"));
    ASSERT_FALSE(theirs.isNull());
    theirs = theirs.convertToFormat(QImage::Format_RGB32);
    const QImage ours = Render(ReadOk(Load(dir.filePath("out.emf")), "EMF"), theirs.width(), theirs.height());
    if (const char* keep = std::getenv("KVT_KEEP_RENDERS"))
        theirs.save(QString(keep) + "/emf-theirs.png");
    EXPECT_LT(tvgtest::ShareDifferent(ours, theirs, 60), 0.03); // edges only
}

// ---- CGM --------------------------------------------------------------------------------------

// A binary CGM built element by element (default precisions: 16-bit integers and coordinates).
class CgmBuilder {
public:
    CgmBuilder& El(int cls, int id, std::initializer_list<int> words = {}, const Bytes& extra = {}) {
        platform::Writer p(true);
        for (int v : words)
            p.I16(int16_t(v));
        p.Bytes(extra.data(), extra.size());
        const size_t n = p.Size();
        if (n < 31) {
            w.U16(uint16_t(cls << 12 | id << 5 | n));
        } else {
            w.U16(uint16_t(cls << 12 | id << 5 | 31));
            w.U16(uint16_t(n));
        }
        w.Bytes(p.Data().data(), n);
        if (n & 1)
            w.U8(0);
        return *this;
    }
    // An element whose parameters go in partitions of at most `part` bytes.
    CgmBuilder& Parts(int cls, int id, const Bytes& params, size_t part) {
        w.U16(uint16_t(cls << 12 | id << 5 | 31));
        for (size_t at = 0; at < params.size(); at += part) {
            const size_t n = std::min(part, params.size() - at);
            w.U16(uint16_t((at + n < params.size() ? 0x8000 : 0) | n));
            w.Bytes(params.data() + at, n);
            if (n & 1)
                w.U8(0);
        }
        return *this;
    }
    Bytes Done() {
        El(0, 5).El(0, 2);
        return w.Data();
    }
    platform::Writer w{true};
};

// The elements of a binary CGM: class, id, whether the length came in more than one partition,
// and the parameters.
struct CgmElement {
    int cls, id;
    bool parted;
    Bytes params;
};
std::vector<CgmElement> CgmElements(const Bytes& file) {
    std::vector<CgmElement> out;
    platform::Reader r(file, true);
    while (r.Remaining() >= 2) {
        const uint16_t head = r.U16();
        CgmElement e{head >> 12, (head >> 5) & 0x7F, false, {}};
        size_t n = head & 0x1F;
        for (bool more = n == 31; r.Ok();) {
            if (more) {
                const uint16_t word = r.U16();
                n = word & 0x7FFF;
                more = word & 0x8000;
                e.parted |= more;
            }
            const auto bytes = r.Bytes(n);
            e.params.insert(e.params.end(), bytes.begin(), bytes.end());
            r.Skip(n & 1);
            if (!more)
                break;
        }
        if (!r.Ok())
            break;
        out.push_back(std::move(e));
    }
    return out;
}

TEST(Cgm, BinaryPrimitivesAttributesAndCellArrays) {
    CgmBuilder b;
    b.El(0, 1, {}, {0}).El(1, 1, {1}).El(0, 3, {}, {0});
    b.El(2, 6, {0, 0, 100, 100}); // y grows upwards
    b.El(0, 4);
    b.El(5, 22, {1}).El(5, 23, {}, {2, 0});          // solid, colour index 2 (red)
    b.El(4, 11, {10, 60, 40, 90});                   // rectangle near the top left
    b.El(5, 23, {}, {4, 0}).El(4, 12, {70, 75, 15}); // blue circle
    b.El(5, 22, {0}).El(5, 30, {1}).El(5, 29, {}, {1, 0}).El(5, 27, {1}).El(5, 28, {30, 0}); // hollow, thick
                                                                                             // black edge
    b.El(4, 7, {55, 10, 95, 10, 75, 40}); // an outlined triangle
    // Elliptical arc closed as a pie: centre, diameters, start (0,1) and end (-1,0) vectors.
    b.El(5, 22, {1}).El(5, 30, {0}).El(5, 23, {}, {3, 0});
    b.El(4, 19, {25, 25, 40, 25, 25, 40, 0, 1, -1, 0, 0});
    // A 4 x 2 cell array, indexed, run-length: row of red(2) x3 + blue(4), then green(3) x4.
    b.El(4, 9, {50, 55, 90, 45, 90, 55, 4, 2, 8, 0}, {0, 3, 2, 0, 1, 4, 0, 4, 3, 0});
    const vMETAFILE mf = ReadOk(b.Done(), "CGM");
    const QImage image = Render(mf, 100, 100);
    ExpectPixels(image, {
                            {25, 25, 0xFF0000},
                            {50, 25, 0xFFFFFF}, // the rectangle, y flipped onto the page
                            {70, 25, 0x0000FF},
                            {70, 5, 0xFFFFFF}, // circle
                            {75, 70, 0xFFFFFF},
                            {56, 89, 0x000000}, // hollow triangle: an edge, no fill
                            {20, 70, 0x00FF00},
                            {30, 70, 0xFFFFFF},
                            {20, 82, 0xFFFFFF}, // the quarter from up to left
                            {52, 46, 0xFF0000},
                            {88, 46, 0x0000FF},
                            {70, 54, 0x00FF00}, // cell rows: the first at P
                        });
}

// Cell arrays of direct colour as writers give them: the long element in partitions (as we
// once wrote them), the precision left to the picture's, and 24 given for a cell of three 8-bit
// components (as some writers do for the readers that want it). Each is 150 x 80 cells, the left
// third red, the rest blue, with a green top row.
TEST(Cgm, DirectColourCellArraysInEveryForm) {
    auto cells = [](int precision) {
        platform::Writer p(true);
        for (int v : {0, 100, 100, 0, 100, 100, 150, 80, precision, 1})
            p.I16(int16_t(v));
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 150; ++x) {
                const uint32_t c = y == 0 ? 0x00FF00 : x < 50 ? 0xFF0000 : 0x0000FF;
                p.U8(uint8_t(c >> 16)), p.U8(uint8_t(c >> 8)), p.U8(uint8_t(c));
            }
        }
        return p.Data(); // 450 bytes a row: rows need no padding
    };
    const struct {
        const char* form;
        int precision;
        size_t part;
    } forms[] = {{"partitions", 8, 32766}, {"the picture's precision", 0, 32766}, {"24 a cell", 24, 20000}};
    for (const auto& f : forms) {
        CgmBuilder b;
        b.El(0, 1, {}, {0}).El(1, 1, {1}).El(0, 3, {}, {0}).El(2, 2, {1}).El(2, 6, {0, 0, 100, 100}).El(0, 4);
        b.Parts(4, 9, cells(f.precision), f.part);
        const QImage image = Render(ReadOk(b.Done(), "CGM"), 150, 100);
        for (const PixelCase& c : {PixelCase{20, 50, 0xFF0000}, PixelCase{100, 50, 0x0000FF},
                                   PixelCase{100, 0, 0x00FF00}, PixelCase{100, 99, 0x0000FF}})
            EXPECT_TRUE(Near(image, c.x, c.y, c.rgb)) << f.form;
    }
}

// Bitmaps of few colours are written with a colour table, those of many in direct colour; each
// element fits one partition, a bitmap too long for one going in tiles that read back whole.
TEST(Cgm, WrittenBitmapsGoInTilesOfOnePartition) {
    const struct {
        int width, height;
        bool manyColours;
        int tiles;
    } cases[] = {{300, 200, false, 2}, {300, 200, true, 6}, {12000, 3, true, 6}};
    for (const auto& c : cases) {
        oDIB dib;
        ASSERT_TRUE(dib.Create(c.width, c.height, 24));
        auto colour = [&](int x, int y) -> uint32_t {
            return c.manyColours
                       ? uint32_t(x * 255 / c.width) << 16 | uint32_t(y * 255 / c.height) << 8 | 0x40
                   : (x < c.width / 2) == (y < c.height / 2) ? 0xC03000
                                                             : 0x0030C0;
        };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint32_t rgb = colour(x, y);
                uint8_t* p = dib.ScanLine(y) + 3 * x;
                p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16);
            }
        vMETAFILE mf;
        mf.SetLogicalExtents(0, c.width, 0, c.height * 10);
        mf.DrawDIB(dib, vRECT{0, 0, c.width, c.height * 10});
        oFILTERLIST list;
        vMEMSTREAM out;
        ASSERT_EQ(static_cast<oLAFILTER*>(list.Find("CGM"))->Convert(mf, out), oFILTER_OK);
        const Bytes bytes = out.TakeData();
        int tiles = 0, selection = -1;
        for (const CgmElement& e : CgmElements(bytes)) {
            EXPECT_FALSE(e.parted) << e.cls << "/" << e.id;
            tiles += e.cls == 4 && e.id == 9;
            if (e.cls == 2 && e.id == 2)
                selection = e.params[1];
        }
        EXPECT_EQ(tiles, c.tiles) << c.width << " x " << c.height;
        EXPECT_EQ(selection, c.manyColours ? 1 : 0) << "direct or indexed";
        const QImage image = Render(ReadOk(bytes, "CGM"), c.width, c.height * 10);
        for (int y = 0; y < c.height; y += std::max(1, c.height / 7))
            for (int x = 0; x < c.width; x += std::max(1, c.width / 13))
                EXPECT_TRUE(Near(image, x, y * 10 + 5, colour(x, y), 8)) << c.width << " x " << c.height;
    }
}

// Each picture of a metafile reads on its own, from the metafile's defaults: what an earlier
// picture set (its extent, fill colour, colour table) is gone.
TEST(Cgm, EveryPictureOfAMetafileReads) {
    CgmBuilder b;
    b.El(0, 1, {}, {0}).El(1, 1, {1});
    b.El(0, 3, {}, {0}).El(2, 6, {0, 0, 100, 100}).El(0, 4);
    b.El(5, 22, {1}).El(5, 23, {}, {2, 0}).El(5, 34, {}, {1, 0, 0, 255, 0}); // red; index 1 now blue
    b.El(4, 11, {0, 0, 50, 100});
    b.El(0, 5);
    b.El(0, 3, {}, {0}).El(2, 6, {0, 0, 200, 100}).El(0, 4);
    b.El(5, 22, {1}).El(4, 11, {0, 0, 100, 100}); // the default fill: index 1, black
    b.El(0, 5);
    b.El(0, 3, {}, {0}).El(0, 4);
    b.El(5, 22, {1}).El(5, 23, {}, {3, 0}).El(4, 12, {16000, 16000, 8000}); // the default extent
    const Bytes bytes = b.Done();
    EXPECT_EQ(CGMFILTER::PictureCount(bytes), 3);

    oFILTERLIST list;
    auto* cgm = static_cast<CGMFILTER*>(list.Find("CGM"));
    auto read = [&](int picture, vMETAFILE& mf) {
        cgm->SetPicture(picture);
        vMEMSTREAM stream(bytes);
        vARCHIVE archive(stream);
        return cgm->Convert(archive, &mf);
    };
    vMETAFILE first, second, third, none;
    ASSERT_EQ(read(0, first), oFILTER_OK);
    ASSERT_EQ(read(1, second), oFILTER_OK);
    ASSERT_EQ(read(2, third), oFILTER_OK);
    EXPECT_NE(read(3, none), oFILTER_OK);
    cgm->SetPicture(0);
    int32_t w1, h1, w2, h2;
    first.GetPhysicalExtents(w1, h1);
    second.GetPhysicalExtents(w2, h2);
    EXPECT_EQ(w1, h1);
    EXPECT_EQ(w2, 2 * h2);
    ExpectPixels(Render(first, 100, 100), {{25, 50, 0xFF0000}, {75, 50, 0xFFFFFF}});
    ExpectPixels(Render(second, 200, 100), {{50, 50, 0x000000}, {150, 50, 0xFFFFFF}});
    ExpectPixels(Render(third, 100, 100), {{50, 50, 0x00FF00}, {10, 10, 0xFFFFFF}});
}

TEST(Cgm, ClearTextWithRealCoordinatesAndDirectColour) {
    const std::string text = R"(BEGMF 'sample'; MFVERSION 1; VDCTYPE real;
        MFELEMLIST 'DRAWINGPLUS'; COLRPREC 255; % a comment; with a semicolon %
        BEGPIC 'one'; COLRMODE direct; VDCEXT (0.0,0.0) (1.0,0.5); BACKCOLR 255 255 200;
        BEGPICBODY;
        INTSTYLE solid; FILLCOLR 0 0 255; EDGEVIS off;
        POLYGONSET (0.1,0.1) vis (0.4,0.1) vis (0.4,0.4) vis (0.1,0.4) closevis
                   (0.2,0.2) vis (0.3,0.2) vis (0.3,0.3) vis (0.2,0.3) closevis;
        FILLCOLR 255 0 0; ELLIPSE (0.7,0.25) (0.9,0.25) (0.7,0.35);
        LINECOLR 0 128 0; LINEWIDTH 20; LINE (0.5,0.45) (0.95,0.45);
        TEXTCOLR 0 0 0; CHARHEIGHT 0.08; TEXT 0.5,0.05 final 'It''s';
        ENDPIC; ENDMF;)";
    const vMETAFILE mf = ReadOk(Bytes(text.begin(), text.end()), "CGM");
    int32_t w, h;
    mf.GetPhysicalExtents(w, h);
    EXPECT_EQ(w, 2 * h);
    const QImage image = Render(mf, 200, 100);
    ExpectPixels(image, {
                            {30, 70, 0x0000FF},
                            {50, 50, 0xFFFFC8}, // the hole of the polygon set shows the background
                            {140, 50, 0xFF0000},
                            {140, 25, 0xFFFFC8},
                            {175, 50, 0xFF0000},
                            {150, 10, 0x008000},
                        });
    int dark = 0;
    for (int y = 60; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20); // the text
}

// A 2000 x 1000 page (5 by 2.5 cm) with a red rectangle and a green ellipse drawn with a black
// pen of that width.
vMETAFILE ShapesPage(int penWidth) {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 2000, 0, 1000);
    mf.SetPhysicalExtents(5080, 2540);
    mf.Add(vMETAFILE::Record(Op::Pen, vMETAFILE::kPenSolid, penWidth, 0, 0, 0x000000));
    mf.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0xFF0000));
    mf.Add(Op::Rectangle, 100, 100, 900, 500);
    mf.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x00C000));
    mf.Add(Op::Ellipse, 1000, 100, 1900, 900);
    return mf;
}

// A photograph's worth of colours (400 shades) in the page's top-right corner.
void AddPhoto(vMETAFILE& mf) {
    oDIB shades;
    ASSERT_TRUE(shades.Create(20, 20, 32));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            reinterpret_cast<uint32_t*>(shades.ScanLine(y))[x] =
                0xFF000000 | uint32_t(x * 12) << 16 | uint32_t(y * 12) << 8;
    mf.DrawDIB(shades, vRECT{1920, 10, 1990, 80});
}

// In both colour selections: with a table when the picture's colours fit one, in direct colour
// when a photograph in it has too many.
TEST(Cgm, WrittenFilesReadBackTheSame) {
    for (bool photo : {false, true}) {
        SCOPED_TRACE(photo ? "direct colour" : "indexed colour");
        vMETAFILE mf = ShapesPage(20);
        vMETAFILE::Record pie(Op::Pie, 100, 550, 500, 950);
        pie.points = {QPoint(500, 750), QPoint(300, 550)}; // from three o'clock to twelve, counter-clockwise
        mf.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x0000FF));
        mf.Add(pie);
        mf.Add(Op::SaveDC);
        mf.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushHatched, 4, 0, 0, 0x800080));
        mf.Add(Op::RestoreDC, -1);
        vMETAFILE::Record poly(Op::PolyPolygon);
        poly.points = {QPoint(600, 600), QPoint(900, 600), QPoint(900, 900), QPoint(600, 900),
                       QPoint(700, 700), QPoint(800, 700), QPoint(800, 800), QPoint(700, 800)};
        poly.counts = {4, 4};
        mf.Add(poly);
        oDIB dib;
        ASSERT_TRUE(dib.Create(2, 1, 32));
        reinterpret_cast<uint32_t*>(dib.ScanLine(0))[0] = 0xFF00FFFF;
        reinterpret_cast<uint32_t*>(dib.ScanLine(0))[1] = 0xFFFFFF00;
        mf.DrawDIB(dib, vRECT{1200, 920, 1600, 980});
        if (photo)
            AddPhoto(mf);
        mf.Add(vMETAFILE::Record(Op::Font, -80, 700));
        mf.Add(Op::TextAlign, 24);
        vMETAFILE::Record text(Op::Text, 1700, 980);
        text.text = "Ab";
        mf.Add(text);

        oFILTERLIST list;
        auto* cgm = static_cast<oLAFILTER*>(list.Find("CGM"));
        ASSERT_TRUE(cgm->DoesExport());
        vMEMSTREAM out;
        ASSERT_EQ(cgm->Convert(mf, out), oFILTER_OK);
        const Bytes bytes = out.TakeData();
        for (const CgmElement& e : CgmElements(bytes))
            if (e.cls == 2 && e.id == 2)
                EXPECT_EQ(e.params.at(1), photo ? 1 : 0) << "the colour selection mode";
        const vMETAFILE back = ReadOk(bytes, "CGM");
        int32_t w, h;
        back.GetPhysicalExtents(w, h);
        EXPECT_NEAR(w, 5080, 2);
        EXPECT_NEAR(h, 2540, 2);
        const QImage a = Render(mf, 200, 100), b = Render(back, 200, 100);
        EXPECT_LT(tvgtest::ShareDifferent(a, b, 64), 0.01);
        ExpectPixels(b, {{50, 30, 0x0000FF},
                         {145, 50, 0x00C000},
                         {40, 70, 0xFF0000},
                         {25, 70, 0xFFFFFF},
                         {65, 65, 0xFF0000},
                         {75, 75, 0xFFFFFF},
                         {125, 95, 0x00FFFF},
                         {155, 95, 0xFFFF00}});
    }
}

// What an outside reader (LibreOffice's CGM import) draws of the CGM we write of a picture: a
// page whose width the picture fills from its top-left corner, as 0xRRGGBB at picture
// coordinates. Empty, with the reason, when the conversion failed.
class OfficeDrawing {
public:
    static bool Missing() { return QStandardPaths::findExecutable("soffice").isEmpty(); }
    OfficeDrawing(const vMETAFILE& mf, int pictureWidth) : m_width(pictureWidth) {
        oFILTERLIST list;
        vMEMSTREAM out;
        if (static_cast<oLAFILTER*>(list.Find("CGM"))->Convert(mf, out) != oFILTER_OK) {
            m_error = "the CGM was not written";
            return;
        }
        QTemporaryDir dir;
        Save(dir.filePath("written.cgm"), out.TakeData());
        // A profile of its own, so that no setting of the user's is read or changed.
        QProcess convert;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", dir.filePath("home"));
        convert.setProcessEnvironment(environment);
        convert.start(QStandardPaths::findExecutable("soffice"),
                      {"--headless", "--norestore", "-env:UserInstallation=file://" + dir.filePath("profile"),
                       "--convert-to", "png", "--outdir", dir.path(), dir.filePath("written.cgm")});
        if (!convert.waitForFinished(180000))
            m_error = "soffice did not finish";
        m_page = QImage(dir.filePath("written.png")).convertToFormat(QImage::Format_RGB32);
        if (m_page.isNull())
            m_error += convert.readAllStandardError().toStdString();
        else if (const char* keep = std::getenv("KVT_KEEP_RENDERS"))
            m_page.save(QString("%1/%2-office.png")
                            .arg(keep, ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    bool Ok() const { return !m_page.isNull(); }
    const std::string& Error() const { return m_error; }
    ::testing::AssertionResult At(int x, int y, uint32_t rgb) const {
        const double scale = m_page.width() / double(m_width);
        return Near(m_page, int(x * scale), int(y * scale), rgb);
    }

private:
    int m_width;
    QImage m_page;
    std::string m_error;
};

// It draws each shape where and in the colour we do: filled shapes and a polygon set with a
// hole, on white; in indexed colour, and in direct colour when a photograph (which it does not
// draw) is on the page.
TEST(Cgm, AnOutsideReaderDrawsOurFiles) {
    if (OfficeDrawing::Missing())
        GTEST_SKIP()
            << "soffice (packages libreoffice-draw-nogui, libreoffice-impress-nogui) is not installed";
    for (bool photo : {false, true}) {
        SCOPED_TRACE(photo ? "direct colour" : "indexed colour");
        vMETAFILE mf = ShapesPage(10);
        mf.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x0000FF));
        vMETAFILE::Record frame(Op::PolyPolygon);
        frame.points = {QPoint(100, 550), QPoint(900, 550), QPoint(900, 950), QPoint(100, 950),
                        QPoint(400, 650), QPoint(600, 650), QPoint(600, 850), QPoint(400, 850)};
        frame.counts = {4, 4};
        mf.Add(frame);
        if (photo)
            AddPhoto(mf);
        const OfficeDrawing drawn(mf, 2000);
        ASSERT_TRUE(drawn.Ok()) << drawn.Error();
        const PixelCase cases[] = {{500, 300, 0x0000FF}, {1450, 250, 0x00C000}, {200, 750, 0xFF0000},
                                   {500, 750, 0xFFFFFF}, {950, 300, 0xFFFFFF},  {1450, 980, 0xFFFFFF}};
        for (const auto& c : cases)
            EXPECT_TRUE(drawn.At(c.x, c.y, c.rgb));
    }
}

// It draws our bitmaps too, the right way up and round, a tall one sent in strips as well as a
// small one, beside a shape, with colour tables of more than 128 entries.
TEST(Cgm, AnOutsideReaderDrawsOurBitmaps) {
    if (OfficeDrawing::Missing())
        GTEST_SKIP()
            << "soffice (packages libreoffice-draw-nogui, libreoffice-impress-nogui) is not installed";
    // Quarters of red, green, blue and yellow, the bottom row of the lower ones a dark band.
    auto quarters = [](int side) {
        oDIB dib;
        EXPECT_TRUE(dib.Create(side, side, 32));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                static constexpr uint32_t kQuarters[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
                reinterpret_cast<uint32_t*>(dib.ScanLine(y))[x] =
                    y == side - 1 ? 0xFF202020 : kQuarters[(y * 2 / side) * 2 + x * 2 / side];
            }
        return dib;
    };
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 2000, 0, 1000);
    mf.SetPhysicalExtents(5080, 2540);
    mf.DrawDIB(quarters(8), vRECT{100, 100, 900, 900});
    mf.DrawDIB(quarters(400), vRECT{1000, 100, 1800, 900}); // more than one element's worth
    // A ramp of 200 greys: more colours than a signed 8-bit index counts.
    oDIB ramp;
    ASSERT_TRUE(ramp.Create(200, 4, 32));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 200; ++x)
            reinterpret_cast<uint32_t*>(ramp.ScanLine(y))[x] =
                0xFF000000 | uint32_t(x * 255 / 199) * 0x010101;
    mf.DrawDIB(ramp, vRECT{100, 930, 1900, 990});
    mf.Add(vMETAFILE::Record(Op::Pen, vMETAFILE::kPenNull));
    mf.Add(vMETAFILE::Record(Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0xFF00FF));
    mf.Add(Op::Rectangle, 1850, 100, 1950, 900);
    const OfficeDrawing drawn(mf, 2000);
    ASSERT_TRUE(drawn.Ok()) << drawn.Error();
    for (int left : {100, 1000}) {
        const PixelCase cases[] = {{200, 300, 0xFF0000},
                                   {600, 300, 0x00FF00},
                                   {200, 700, 0x0000FF},
                                   {600, 700, 0xFFFF00},
                                   {400, 915, 0xFFFFFF}};
        for (const auto& c : cases)
            EXPECT_TRUE(drawn.At(left - 100 + c.x, c.y, c.rgb)) << "the bitmap at " << left;
    }
    EXPECT_TRUE(drawn.At(1900, 500, 0xFF00FF));
    EXPECT_TRUE(drawn.At(1900, 915, 0xFFFFFF));
    EXPECT_TRUE(drawn.At(550, 960, 0x404040));
    EXPECT_TRUE(drawn.At(1450, 960, 0xBFBFBF));
}

TEST(Cgm, DamagedFilesFailCleanly) {
    CgmBuilder b;
    b.El(0, 1, {}, {0}).El(0, 3, {}, {0}).El(2, 6, {0, 0, 100, 100}).El(0, 4).El(4, 11, {10, 10, 40, 40});
    const Bytes whole = b.Done();
    vMETAFILE mf;
    for (const Bytes& bad : {Bytes(whole.begin(), whole.begin() + 6),   // no picture
                             Bytes{0x00, 0x20, 0x04, 0x3F, 0xFF, 0xFF}, // a long element running past the end
                             [&] {
                                 Bytes c = whole;
                                 c.insert(c.end() - 4, {0x41, 0x3F, 0, 0});
                                 return c;
                             }()}) {
        const oFILTER_STATUS s = Read(bad, mf);
        EXPECT_NE(s, oFILTER_OK);
        EXPECT_NE(s, oFILTER_INTERRUPTED);
    }
}

} // namespace
