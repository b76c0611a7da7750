// Every reader against pictures made by an outside tool, with pixels checked against that
// tool's own decoding; every writer read back by us and by the tool; malformed input.
#include "outsidetool.h"

#include "platform/bytes.h"
#include "tvg/decodehint.h"
#include "tvg/filterlist.h"

#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads through the list as the picture services do: recognise, then convert.
oFILTER_STATUS ReadBitmap(std::span<const uint8_t> bytes, oDIB& dib, std::string* id = nullptr,
                          oPROGRESS* progress = nullptr) {
    vMEMSTREAM stream(bytes);
    oFILTER* filter = nullptr;
    const oFILTER_TYPE type = oFILTERLIST::GetFilter(&stream, &filter);
    if (id)
        *id = filter ? filter->GetID() : "";
    if (type != oFILTER_BITMAP)
        return -1;
    filter->SetProgress(progress);
    const oFILTER_STATUS s = static_cast<oBMFILTER*>(filter)->Convert(stream, dib);
    filter->SetProgress(nullptr);
    return s;
}

class OutsideTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tvgtest::HaveTool("convert"))
            GTEST_SKIP() << "ImageMagick's convert is not installed";
        ASSERT_TRUE(m_dir.isValid());
        m_base = m_dir.filePath("base.png");
        // Odd sizes exercise row padding; the shapes give edges and flat areas.
        ASSERT_TRUE(tvgtest::Run("convert", {"-size", "97x61", "gradient:#ff2000-#0040ff", "-fill", "yellow",
                                             "-draw", "circle 40,30 40,50", "-fill", "#208040", "-draw",
                                             "rectangle 60,5 90,25", "-depth", "8", m_base}));
    }
    // Makes a picture from the base one with the tool ("convert" or "gm").
    QString Make(const QString& name, const QStringList& args, const QString& prefix = {},
                 const QString& tool = "convert", const QString& source = {}) {
        const QString path = m_dir.filePath(name);
        QStringList all;
        if (tool == "gm")
            all << "convert";
        all << (source.isEmpty() ? m_base : source) << args
            << (prefix.isEmpty() ? path : prefix + ":" + path);
        return tvgtest::Run(tool, all) ? path : QString();
    }
    // ImageMagick 6 writes and reads Targa files upside down (it ignores the origin bit), so
    // Targa is made and checked with GraphicsMagick.
    static QString ToolFor(const QString& name) {
        return name.endsWith(".tga") || name.endsWith(".TGA") ? "gm" : "convert";
    }
    QTemporaryDir m_dir;
    QString m_base;
};

struct ReadCase {
    const char* name;   // file name made
    const char* args;   // convert options, space separated
    const char* prefix; // output format prefix, or ""
    const char* id;     // the filter expected to recognise it
    int tolerance;      // per channel against the tool's decoding
    int bitCount;       // the depth our reader gives
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name << " (" << c.id << ", " << c.bitCount << " bits)";
}

class ReadsOutsidePictures : public OutsideTool, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadsOutsidePictures, PixelsMatchTheToolsDecoding) {
    const ReadCase& c = GetParam();
    const QString args = QString::fromLatin1(c.args);
    const QString tool = ToolFor(c.name) == "gm" || QString(c.name).startsWith("gm-") ? "gm" : "convert";
    if (tool == "gm" && !tvgtest::HaveTool("gm"))
        GTEST_SKIP() << "GraphicsMagick is not installed";
    QString source;
    if (QString(c.name).contains("alpha")) {
        source = m_dir.filePath("alpha-source.png");
        ASSERT_TRUE(tvgtest::Run("convert", {m_base, "-alpha", "set", "-channel", "a", "-fx", "0.3+0.7*(j/h)",
                                             "+channel", "png32:" + source}));
    }
    const QString path =
        Make(c.name, args.isEmpty() ? QStringList{} : args.split(' '), c.prefix, tool, source);
    ASSERT_FALSE(path.isEmpty()) << tool.toStdString() << " could not make " << c.name;
    QImage expected = tvgtest::DecodeWith(tool, path);
    if (expected.isNull() && path.endsWith(".psd")) {
        // ImageMagick 6 cannot read back the indexed Photoshop files it writes; the same
        // quantisation written as PNG gives the expected pixels.
        const QString twin = Make(QString(c.name) + ".png", args.split(' '), "png24");
        expected = tvgtest::DecodeWith("convert", twin);
    }
    ASSERT_FALSE(expected.isNull());

    const auto bytes = ReadFile(path);
    oMEMDIB dib(0);
    std::string id;
    ASSERT_EQ(ReadBitmap(bytes, dib, &id), oFILTER_OK) << c.name;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(dib.BitCount(), c.bitCount);
    EXPECT_LT(dib.GetHeader().biHeight, 0);
    const int diff = tvgtest::MaxDifference(dib.ToImage(), expected);
    EXPECT_GE(diff, 0) << "size differs: " << dib.Width() << "x" << dib.Height();
    EXPECT_LE(diff, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadsOutsidePictures,
    ::testing::Values(
        ReadCase{"rgb24.bmp", "-type truecolor", "bmp3", "BMP", 0, 24},
        ReadCase{"pal8.bmp", "-colors 200 -type palette", "bmp3", "BMP", 0, 8},
        ReadCase{"pal4.bmp", "-colors 16 -type palette", "bmp3", "BMP", 0, 4},
        ReadCase{"mono.bmp", "-monochrome", "bmp3", "BMP", 0, 1},
        ReadCase{"rle8.bmp", "-colors 200 -type palette -compress rle", "bmp3", "BMP", 0, 8},
        ReadCase{"rgb565.bmp", "-type truecolor -define bmp:subtype=RGB565", "bmp", "BMP", 4, 32},
        ReadCase{"argb32.bmp", "-alpha on -channel a -evaluate set 100% +channel -type truecoloralpha", "bmp",
                 "BMP", 0, 32},
        ReadCase{"os2.bmp", "-type truecolor", "bmp2", "BMP", 0, 24},
        ReadCase{"baseline.jpg", "-quality 90", "", "JPG", 1, 32},
        ReadCase{"progressive.jpg", "-quality 85 -interlace plane", "", "JPG", 1, 32},
        ReadCase{"grey.jpg", "-colorspace gray", "", "JPG", 1, 8},
        ReadCase{"cmyk.jpg", "-colorspace cmyk", "", "JPG", 3, 32},
        ReadCase{"rgb.png", "", "png24", "PNG", 0, 32},
        ReadCase{"pal.png", "-colors 50", "png8", "PNG", 0, 32},
        ReadCase{"deep.png", "-depth 16", "png48", "PNG", 1, 32},
        ReadCase{"grey2.png", "-colorspace gray -depth 2", "", "PNG", 0, 32},
        ReadCase{"alpha.png", "", "png32", "PNG", 1, 32},
        ReadCase{"interlaced.png", "-interlace png", "png24", "PNG", 0, 32},
        ReadCase{"plain.gif", "", "", "GIF", 0, 8},
        ReadCase{"interlaced.gif", "-interlace gif", "", "GIF", 0, 8},
        ReadCase{"transparent.gif", "-transparent yellow", "", "GIF", 0, 8},
        ReadCase{"lzw.tif", "-compress lzw", "", "TIF", 0, 32},
        ReadCase{"tiles.tif", "-compress zip -define tiff:tile-geometry=32x32", "", "TIF", 0, 32},
        ReadCase{"grey.tif", "-colorspace gray -compress rle", "", "TIF", 0, 32},
        ReadCase{"palette.tif", "-colors 40 -type palette", "", "TIF", 1, 32},
        ReadCase{"jpeg.tif", "-compress jpeg", "", "TIF", 2, 32},
        ReadCase{"deep.tif", "-depth 16 -compress lzw", "", "TIF", 1, 32},
        ReadCase{"predictor.tif", "-compress lzw -define tiff:predictor=2", "", "TIF", 0, 32},
        ReadCase{"grey16.tif", "-colorspace gray -depth 16 -compress zip", "", "TIF", 1, 32},
        ReadCase{"group4.tif", "-monochrome -compress group4", "", "TIF", 0, 32},
        ReadCase{"alpha.tif", "-alpha set -channel A -evaluate set 40% +channel", "", "TIF", 1, 32},
        ReadCase{"rgb.pcx", "-type truecolor", "", "PCX", 0, 32},
        ReadCase{"pal.pcx", "-colors 100 -type palette", "", "PCX", 0, 8},
        ReadCase{"gm-mono.pcx", "-monochrome", "", "PCX", 0, 1},
        ReadCase{"rgb.tga", "-type TrueColor -compress None", "", "TGA", 0, 32},
        ReadCase{"rle.tga", "-type TrueColor -compress RLE", "", "TGA", 0, 32},
        ReadCase{"pal.tga", "-colors 60 -type Palette -compress None", "", "TGA", 0, 8},
        ReadCase{"grey.tga", "-colorspace GRAY -type Grayscale", "", "TGA", 0, 8},
        ReadCase{"alpha.tga", "", "", "TGA", 1, 32}, ReadCase{"rgb.psd", "-type truecolor", "", "PSD", 0, 32},
        ReadCase{"grey.psd", "-colorspace gray", "", "PSD", 0, 8},
        ReadCase{"pal.psd", "-colors 30 -type palette", "", "PSD", 1, 8},
        ReadCase{"rle.psd", "-type truecolor -compress rle", "", "PSD", 0, 32}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// The writers: 32-bit and 8-bit pictures written by every exporting bitmap filter come back the
// same through our reader and through the outside tool (close for JPEG).
struct WriteCase {
    const char* id;
    int bitCount;
    int tolerance;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.id << " from " << c.bitCount << " bits";
}

class WritesOutsidePictures : public OutsideTool, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WritesOutsidePictures, ReadBackBySelfAndTool) {
    const WriteCase& c = GetParam();
    oMEMDIB source(0);
    {
        const auto bytes = ReadFile(c.bitCount == 8 ? Make("src.gif", {"-colors", "64"}) : m_base);
        ASSERT_EQ(ReadBitmap(bytes, source), oFILTER_OK);
    }
    ASSERT_EQ(source.BitCount(), c.bitCount);
    // A resolution goes along where the format keeps one.
    source.SetResolution(3780, 3780);
    oFILTERLIST list;
    auto* filter = static_cast<oBMFILTER*>(list.Find(c.id));
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(filter->DoesExport());
    vMEMSTREAM out;
    ASSERT_EQ(filter->Convert(source, out), oFILTER_OK);
    const auto written = out.TakeData();

    oMEMDIB again(0);
    std::string id;
    ASSERT_EQ(ReadBitmap(written, again, &id), oFILTER_OK);
    EXPECT_EQ(id, c.id);
    // Lossless formats give the same pixels; JPEG nearly all of them close (edges ring).
    auto same = [&](const QImage& image) {
        if (c.tolerance == 0)
            return tvgtest::MaxDifference(image, source.ToImage()) == 0;
        return tvgtest::ShareDifferent(image, source.ToImage(), c.tolerance) < 0.03;
    };
    EXPECT_TRUE(same(again.ToImage()));

    const QString path = m_dir.filePath(QString("written.") + QString(c.id).toLower());
    WriteFile(path, written);
    const QString tool = ToolFor(path);
    if ((tool == "gm" && !tvgtest::HaveTool("gm")) || (std::string(c.id) == "PSD" && c.bitCount == 8))
        return; // ImageMagick 6 reads no indexed Photoshop file, not even its own
    EXPECT_TRUE(same(tvgtest::DecodeWith(tool, path)));
}

INSTANTIATE_TEST_SUITE_P(Formats, WritesOutsidePictures,
                         ::testing::Values(WriteCase{"BMP", 32, 0}, WriteCase{"BMP", 8, 0},
                                           WriteCase{"JPG", 32, 40}, WriteCase{"PCX", 32, 0},
                                           WriteCase{"PCX", 8, 0}, WriteCase{"TGA", 32, 0},
                                           WriteCase{"TGA", 8, 0}, WriteCase{"PNG", 32, 0},
                                           WriteCase{"PNG", 8, 0}, WriteCase{"TIF", 32, 0},
                                           WriteCase{"TIF", 8, 0}, WriteCase{"GIF", 8, 0},
                                           WriteCase{"PSD", 32, 0}, WriteCase{"PSD", 8, 0}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.id) + std::to_string(info.param.bitCount);
                         });

// ToImage shares the picture's pixels; reading such an image back into the same picture must
// not free them before they are read.
TEST(PictureImage, FromAnImageOverItsOwnPixelsKeepsThem) {
    oMEMDIB dib(0);
    ASSERT_TRUE(dib.Create(5, 3, 32));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            reinterpret_cast<uint32_t*>(dib.ScanLine(y))[x] = 0xFF000000u | uint32_t(y * 40 << 8 | x * 50);
    QImage shared = dib.ToImage();
    ASSERT_TRUE(dib.FromImage(shared));
    ASSERT_EQ(dib.Width(), 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(reinterpret_cast<const uint32_t*>(dib.ScanLine(y))[x] & 0xFFFFFFu,
                      uint32_t(y * 40 << 8 | x * 50));
}

TEST_F(OutsideTool, GifWriterPutsDeepPicturesOfManyColoursOnTheScreenPalette) {
    // The base picture with its top rows in 4096 colours.
    oMEMDIB source(0);
    ASSERT_EQ(ReadBitmap(ReadFile(m_base), source), oFILTER_OK);
    QImage many = source.ToImage().convertToFormat(QImage::Format_RGB32);
    for (int i = 0; i < 4096; ++i)
        many.setPixel(i % many.width(), i / many.width(),
                      qRgb((i & 15) * 17, ((i >> 4) & 15) * 17, (i >> 8) * 17));
    ASSERT_TRUE(source.FromImage(many));
    oFILTERLIST list;
    vMEMSTREAM out;
    ASSERT_EQ(static_cast<oBMFILTER*>(list.Find("GIF"))->Convert(source, out), oFILTER_OK);
    oMEMDIB again(0);
    ASSERT_EQ(ReadBitmap(out.Data(), again), oFILTER_OK);
    for (int y = 0; y < again.Height(); y += 7)
        for (int x = 0; x < again.Width(); x += 5) {
            const uint32_t c = again.PixelAt(x, y), s = source.PixelAt(x, y);
            for (int shift : {0, 8, 16}) {
                EXPECT_EQ(((c >> shift) & 0xFF) % 51, 0u);
                EXPECT_LE(std::abs(int((c >> shift) & 0xFF) - int((s >> shift) & 0xFF)), 26);
            }
        }
}

TEST_F(OutsideTool, GifWriterKeepsTheColoursOfADeepPictureThatHasFewEnough) {
    // A palette PNG arrives as 32 bits: nine colours, among them a grey diagonal the screen
    // palette does not have; and a picture of exactly 256 colours.
    QImage nine(9, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            nine.setPixel(x, y, x == y ? qRgb(100 + x, 100 + x, 100 + x) : qRgb(7, 200, 33));
    QImage all(16, 16, QImage::Format_RGB32);
    for (int i = 0; i < 256; ++i)
        all.setPixel(i % 16, i / 16, qRgb(i, 255 - i, (i * 7) & 0xFF));
    for (const auto& [name, image] : {std::pair{"nine", nine}, std::pair{"all", all}}) {
        SCOPED_TRACE(name);
        const QString png = m_dir.filePath(QString(name) + ".png");
        ASSERT_TRUE(image.save(png, "PNG"));
        oMEMDIB source(0);
        ASSERT_EQ(ReadBitmap(ReadFile(png), source), oFILTER_OK);
        ASSERT_EQ(source.BitCount(), 32);
        oFILTERLIST list;
        vMEMSTREAM out;
        ASSERT_EQ(static_cast<oBMFILTER*>(list.Find("GIF"))->Convert(source, out), oFILTER_OK);
        const auto written = out.TakeData();
        oMEMDIB again(0);
        ASSERT_EQ(ReadBitmap(written, again), oFILTER_OK);
        EXPECT_EQ(tvgtest::MaxDifference(again.ToImage(), image), 0);
        const QString gif = m_dir.filePath(QString(name) + ".gif");
        WriteFile(gif, written);
        // compare says how many pixels differ on its error output.
        QProcess compare;
        compare.setProcessChannelMode(QProcess::MergedChannels);
        compare.start("compare", {"-metric", "AE", png, gif, "null:"});
        ASSERT_TRUE(compare.waitForFinished(60000));
        EXPECT_EQ(compare.readAll().trimmed(), "0");
    }
}

TEST_F(OutsideTool, JpegDecodesAtTheSmallestScaleCoveringTheHint) {
    const QString path = m_dir.filePath("big.jpg");
    ASSERT_TRUE(tvgtest::Run("convert", {"-size", "800x600", "plasma:", "-quality", "80", path}));
    const auto bytes = ReadFile(path);
    struct {
        int box, width, height;
    } cases[] = {{0, 800, 600},   {100, 100, 75},  {128, 200, 150},
                 {256, 400, 300}, {500, 800, 600}, {75, 100, 75}};
    for (const auto& c : cases) {
        oMEMDIB dib(0);
        if (c.box) {
            tvg::DecodeSizeHint hint(c.box, c.box);
            ASSERT_EQ(ReadBitmap(bytes, dib), oFILTER_OK);
        } else {
            ASSERT_EQ(ReadBitmap(bytes, dib), oFILTER_OK);
        }
        EXPECT_EQ(dib.Width(), c.width) << "box " << c.box;
        EXPECT_EQ(dib.Height(), c.height) << "box " << c.box;
        // Whatever the scale, the bitmap knows the picture's own size.
        EXPECT_EQ(dib.FullWidth(), 800) << "box " << c.box;
        EXPECT_EQ(dib.FullHeight(), 600) << "box " << c.box;
    }
    // The hint ends with its scope.
    { tvg::DecodeSizeHint hint(64, 64); }
    int w = 0, h = 0;
    EXPECT_FALSE(tvg::DecodeSizeHint::Current(w, h));
}

TEST_F(OutsideTool, JpegCutShortOrTooLargeFailsAtEveryScale) {
    const QString path = m_dir.filePath("whole.jpg");
    ASSERT_TRUE(tvgtest::Run("convert", {"-size", "640x480", "plasma:", "-quality", "85", path}));
    const auto whole = ReadFile(path);
    // Cut in half and closed with an end-of-image marker.
    std::vector<uint8_t> half(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    half.insert(half.end(), {0xFF, 0xD9});
    // The frame header declares 65500 x 65500.
    std::vector<uint8_t> huge = whole;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = 0xFF, huge[i + 6] = 0xDC, huge[i + 7] = 0xFF, huge[i + 8] = 0xDC;
            break;
        }
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        oFILTER_STATUS status;
    };
    for (const Case& c : {Case{"cut in half", half, 2}, Case{"65500 x 65500", huge, 6}}) {
        for (int box : {0, 64, 200, 400}) {
            SCOPED_TRACE(std::string(c.what) + ", box " + std::to_string(box));
            oMEMDIB dib(0);
            std::optional<tvg::DecodeSizeHint> hint;
            if (box)
                hint.emplace(box, box);
            EXPECT_EQ(ReadBitmap(c.bytes, dib), c.status);
            EXPECT_TRUE(dib.IsEmpty());
        }
    }
}

// Row-by-row readers shrink a picture bound for a small box by averaging square blocks while
// they read: the result is the full decoding averaged block by block, rounded to nearest.
QImage BlockAverage(const QImage& full, int factor) {
    QImage out((full.width() + factor - 1) / factor, (full.height() + factor - 1) / factor,
               QImage::Format_RGB32);
    for (int oy = 0; oy < out.height(); ++oy)
        for (int ox = 0; ox < out.width(); ++ox) {
            int sum[3] = {}, n = 0;
            for (int y = oy * factor; y < std::min(full.height(), (oy + 1) * factor); ++y)
                for (int x = ox * factor; x < std::min(full.width(), (ox + 1) * factor); ++x, ++n) {
                    const QRgb c = full.pixel(x, y);
                    sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c);
                }
            out.setPixel(ox, oy, qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n));
        }
    return out;
}

TEST_F(OutsideTool, RowReadersShrinkByWholeBlocksUnderTheHint) {
    const QString source = m_dir.filePath("big.png");
    ASSERT_TRUE(
        tvgtest::Run("convert", {"-size", "803x517", "plasma:", "-seed", "3", "-depth", "8", source}));
    struct {
        const char* name;
        QStringList args;
        bool shrinks;
    } cases[] = {
        {"strips.tif", {"-compress", "lzw"}, true},
        {"deep.tif", {"-depth", "16"}, true},
        {"tiles.tif", {"-define", "tiff:tile-geometry=64x64"}, true},
        {"alpha.tif", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"}, true},
        {"rgb.png", {}, true},
        {"alpha.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"}, true},
        {"interlaced.png", {"-interlace", "png"}, false},
    };
    for (const auto& c : cases) {
        const auto bytes = ReadFile(Make(c.name, c.args, {}, "convert", source));
        oMEMDIB full(0), small(0);
        ASSERT_EQ(ReadBitmap(bytes, full), oFILTER_OK) << c.name;
        ASSERT_EQ(full.Width(), 803);
        uint32_t factor = 0;
        {
            tvg::DecodeSizeHint hint(100, 100);
            factor = tvg::DecodeSizeHint::ReductionFor(803, 517);
            ASSERT_EQ(ReadBitmap(bytes, small), oFILTER_OK) << c.name;
        }
        ASSERT_EQ(factor, 8u); // 101 x 65 still covers the fitted 100 x 65
        EXPECT_EQ(small.FullWidth(), 803) << c.name;
        EXPECT_EQ(small.FullHeight(), 517) << c.name;
        const QImage expected = c.shrinks ? BlockAverage(full.ToImage(), int(factor)) : full.ToImage();
        EXPECT_EQ(tvgtest::MaxDifference(small.ToImage(), expected), 0) << c.name;
    }
}

// PNG files that are not interlaced are inflated whole and unfiltered by us; interlaced ones go
// through libpng. Both must give the same pixels for every layout and filter type.
TEST_F(OutsideTool, PngWholePictureReadingMatchesLibpng) {
    const QString source = m_dir.filePath("alpha-source.png");
    ASSERT_TRUE(tvgtest::Run(
        "convert", {m_base, "-alpha", "set", "-fill", "#80ff0000", "-draw", "rectangle 5,5 40,30", source}));
    const struct {
        const char* name;
        QStringList args;
        const char* prefix;
    } cases[] = {
        {"rgb8", {"-quality", "95"}, "png24"},
        {"rgb16", {"-depth", "16", "-quality", "94"}, "png48"},
        {"rgba8", {"-quality", "91"}, "png32"},
        {"rgba16", {"-depth", "16", "-quality", "93"}, "png64"},
        {"grey8",
         {"-colorspace", "gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8", "-quality",
          "92"},
         "png"},
        {"grey16", {"-colorspace", "gray", "-depth", "16", "-quality", "90"}, "png"},
        {"greyalpha", {"-colorspace", "gray", "-define", "png:color-type=4", "-quality", "94"}, "png"},
        {"greyalpha16", {"-colorspace", "gray", "-depth", "16", "-define", "png:color-type=4"}, "png"},
        {"palette4", {"-colors", "12", "-define", "png:bit-depth=4", "-define", "png:color-type=3"}, "png"},
        {"palette8", {"-colors", "200", "-quality", "95"}, "png8"},
    };
    for (const auto& c : cases) {
        oMEMDIB whole(0), streamed(0);
        QStringList plain = c.args, interlaced = c.args;
        interlaced << "-interlace"
                   << "png";
        const auto a = ReadFile(Make(QString(c.name) + ".png", plain, c.prefix, "convert", source));
        const auto b = ReadFile(Make(QString(c.name) + "-i.png", interlaced, c.prefix, "convert", source));
        ASSERT_EQ(ReadBitmap(a, whole), oFILTER_OK) << c.name;
        ASSERT_EQ(ReadBitmap(b, streamed), oFILTER_OK) << c.name;
        EXPECT_EQ(tvgtest::MaxDifference(whole.ToImage(), streamed.ToImage()), 0) << c.name;
        // Cut short, the picture fails as libpng fails it.
        const std::vector<uint8_t> cut(a.begin(), a.begin() + std::ptrdiff_t(a.size() * 2 / 3));
        oMEMDIB partial(0);
        EXPECT_NE(ReadBitmap(cut, partial), oFILTER_OK) << c.name;
    }
}

// A first image smaller than the logical screen sits at its offset on the background colour;
// a few bytes that claim a huge screen fail as cut short (fuzz find: 122 MB filled first).
TEST(Gif, ImagesSitOnTheirScreenAndCutShortOnesFail) {
    oMEMDIB source(0);
    ASSERT_TRUE(source.Create(4, 3, 32));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(source.ScanLine(y))[x] = x == 0 && y == 0 ? 0xFFFF0000 : 0xFF0000FF;
    oFILTERLIST list;
    vMEMSTREAM out;
    ASSERT_EQ(static_cast<oBMFILTER*>(list.Find("GIF"))->Convert(source, out), oFILTER_OK);
    std::vector<uint8_t> bytes = out.TakeData();
    auto put16 = [&](size_t at, int v) { bytes[at] = uint8_t(v), bytes[at + 1] = uint8_t(v >> 8); };
    const size_t image = size_t(std::find(bytes.begin() + 13 + 3 * 256, bytes.end(), 0x2C) - bytes.begin());
    ASSERT_LT(image + 9, bytes.size());
    put16(6, 8), put16(8, 6);                 // an 8 x 6 screen
    put16(image + 1, 3), put16(image + 3, 2); // the image at (3, 2)
    oMEMDIB dib(0);
    ASSERT_EQ(ReadBitmap(bytes, dib), oFILTER_OK);
    ASSERT_EQ(dib.Width(), 8);
    ASSERT_EQ(dib.Height(), 6);
    EXPECT_EQ(dib.PixelAt(3, 2), 0xFFFF0000u); // the image's first pixel
    EXPECT_EQ(dib.PixelAt(6, 4), 0xFF0000FFu); // its last
    EXPECT_EQ(dib.PixelAt(7, 5), 0xFFFF0000u); // the screen: background colour 0
    EXPECT_EQ(dib.PixelAt(2, 2), 0xFFFF0000u);

    // The same image claiming a screen of 4000 x 30000 and rows it does not hold.
    put16(6, 4000), put16(8, 30000), put16(image + 7, 30000);
    EXPECT_EQ(ReadBitmap(bytes, dib), tvg::ToFilterStatus(tvg::Status::Truncated));
    EXPECT_TRUE(dib.IsEmpty());
}

TEST(DecodeSizeHint, ReductionKeepsTheFittedBoxCovered) {
    struct {
        int box;
        uint64_t width, height;
        uint32_t factor;
    } cases[] = {
        {256, 1600, 1067, 6}, {256, 3000, 2000, 11}, {256, 256, 256, 1}, {256, 100, 40, 1},
        {256, 10, 5000, 19},  {256, 5000, 10, 19},   {256, 511, 511, 2}, {256, 510, 510, 1},
        {256, 512, 512, 2},   {256, 513, 513, 2},    {0, 4000, 4000, 1},
    };
    for (const auto& c : cases) {
        tvg::DecodeSizeHint hint(c.box, c.box);
        const uint32_t k = tvg::DecodeSizeHint::ReductionFor(c.width, c.height);
        EXPECT_EQ(k, c.factor) << c.width << "x" << c.height;
        if (c.box == 0)
            continue;
        // The largest such factor: one more would leave part of the fitted box uncovered.
        const double fit = std::min({1.0, double(c.box) / c.width, double(c.box) / c.height});
        const auto covers = [&](uint64_t f) {
            return (c.width + f - 1) / f >= std::ceil(c.width * fit - 1e-9) &&
                   (c.height + f - 1) / f >= std::ceil(c.height * fit - 1e-9);
        };
        EXPECT_TRUE(covers(k)) << c.width << "x" << c.height;
        if (fit < 1) {
            EXPECT_FALSE(covers(k + 1)) << c.width << "x" << c.height;
        }
    }
    EXPECT_EQ(tvg::DecodeSizeHint::ReductionFor(4000, 4000), 1u); // no hint
}

// A progress that asks to stop at once: every reader answers 8 and leaves the bitmap empty.
class StopAtOnce : public oPROGRESS {
public:
    bool oCheckInterrupt() override { return true; }
    void oStart() override { ++starts; }
    void oEnd() override { ++ends; }
    int starts = 0, ends = 0;
};

TEST_F(OutsideTool, EveryReaderStopsWhenInterrupted) {
    for (const char* name : {"i.bmp", "i.jpg", "i.png", "i.gif", "i.tif", "i.pcx", "i.tga", "i.psd"}) {
        const QString path = Make(name, {});
        ASSERT_FALSE(path.isEmpty());
        StopAtOnce progress;
        oMEMDIB dib(0);
        EXPECT_EQ(ReadBitmap(ReadFile(path), dib, nullptr, &progress), oFILTER_INTERRUPTED) << name;
        EXPECT_TRUE(dib.IsEmpty()) << name;
        EXPECT_EQ(progress.starts, progress.ends) << name;
    }
}

// Bitmaps made here, for variants the outside tool does not write.
TEST(DibFilter, ReadsTopDownAndRle4) {
    // 3 x 2, 8 bits, top-down: the first row in the file is the top row.
    std::vector<uint8_t> topDown = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 8, 4, 0, 0};
    const uint8_t info[40] = {40, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 8, 0, 0, 0, 0, 0,
                              0,  0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    2, 0, 0, 0, 0, 0, 0, 0};
    topDown.insert(topDown.end(), info, info + 40);
    const uint8_t palette[8] = {0, 0, 255, 0, 255, 0, 0, 0}; // red, blue
    topDown.insert(topDown.end(), palette, palette + 8);
    const uint8_t pixels[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    topDown.insert(topDown.end(), pixels, pixels + 8);
    oMEMDIB dib(0);
    ASSERT_EQ(ReadBitmap(topDown, dib), oFILTER_OK);
    EXPECT_EQ(dib.PixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(dib.PixelAt(1, 0), 0xFF0000FFu);
    EXPECT_EQ(dib.PixelAt(0, 1), 0xFF0000FFu);

    // 4 x 2 RLE4, bottom-up: a run of two colours, an absolute run, end of line, end of bitmap.
    std::vector<uint8_t> rle = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 64, 0, 0, 0};
    uint8_t info4[40] = {40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0};
    rle.insert(rle.end(), info4, info4 + 40);
    for (int i = 0; i < 16; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 16);
        const uint8_t e[4] = {v, v, v, 0};
        rle.insert(rle.end(), e, e + 4);
    }
    const uint8_t data[] = {4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1};
    rle.insert(rle.end(), data, data + sizeof data);
    ASSERT_EQ(ReadBitmap(rle, dib), oFILTER_OK);
    EXPECT_EQ(dib.PixelAt(0, 1) & 0xFF, 0x10u); // bottom row: 1 2 1 2
    EXPECT_EQ(dib.PixelAt(1, 1) & 0xFF, 0x20u);
    EXPECT_EQ(dib.PixelAt(0, 0) & 0xFF, 0x30u); // top row: 3 4 5 6
    EXPECT_EQ(dib.PixelAt(3, 0) & 0xFF, 0x60u);
}

TEST(DibFilter, RleDataThatEndsBeforeTheLastRowIsTruncated) {
    // 4 x 3 RLE8 on a grey palette; each case is the data after the header and palette.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int width, height;
        oFILTER_STATUS status;
    };
    const Case cases[] = {
        {"every row, end mark", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 1}, 4, 3, oFILTER_OK},
        {"every row, no end mark", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0}, 4, 3, oFILTER_OK},
        {"last row without its end of line", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3}, 4, 3, oFILTER_OK},
        {"end mark early: the rest is background", {4, 1, 0, 0, 0, 1}, 4, 3, oFILTER_OK},
        {"one row of three", {4, 1, 0, 0}, 4, 3, 2},
        {"last row half there", {4, 1, 0, 0, 4, 2, 0, 0, 2, 3}, 4, 3, 2},
        {"nothing", {}, 4, 3, 2},
        {"a huge picture in a few bytes", {255, 1, 255, 1, 0, 0}, 11000, 11000, 2},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const uint32_t bits = 14 + 40 + 256 * 4;
        platform::le::Put32(file, 10, bits);
        file.resize(14 + 40);
        platform::le::Put32(file, 14, 40);
        platform::le::Put32(file, 18, uint32_t(c.width));
        platform::le::Put32(file, 22, uint32_t(c.height));
        platform::le::Put16(file, 26, 1);
        platform::le::Put16(file, 28, 8);
        platform::le::Put32(file, 30, 1); // RLE8
        for (int i = 0; i < 256; ++i)
            file.insert(file.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
        file.insert(file.end(), c.data.begin(), c.data.end());
        oMEMDIB dib(0);
        EXPECT_EQ(ReadBitmap(file, dib), c.status) << c.what;
        EXPECT_EQ(dib.IsEmpty(), c.status != oFILTER_OK) << c.what;
    }
}

// Malformed input of every reader: cut short, emptied or lying about its size gives a failure
// status (never 0, never 8) and an empty bitmap.
TEST_F(OutsideTool, MalformedInputFailsCleanly) {
    for (const char* name : {"m.bmp", "m.jpg", "m.png", "m.gif", "m.tif", "m.pcx", "m.tga", "m.psd"}) {
        const QString path = Make(name, {"-compress", "none"});
        ASSERT_FALSE(path.isEmpty());
        const auto bytes = ReadFile(path);
        for (size_t keep : {size_t(0), size_t(8), size_t(30), bytes.size() / 3, bytes.size() * 2 / 3}) {
            std::vector<uint8_t> cut(bytes.begin(),
                                     bytes.begin() + std::ptrdiff_t(std::min(keep, bytes.size())));
            oMEMDIB dib(0);
            const oFILTER_STATUS s = ReadBitmap(cut, dib);
            EXPECT_NE(s, oFILTER_OK) << name << " cut to " << keep;
            EXPECT_NE(s, oFILTER_INTERRUPTED);
            EXPECT_TRUE(dib.IsEmpty()) << name << " cut to " << keep;
        }
    }
}

TEST(Malformed, HugeDimensionsAndImpossibleHeadersFail) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> bmp = {'B', 'M', 0, 0,    0,    0,    0,    0,    0,    0,    54,   0, 0, 0,  40,
                                0,   0,   0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 24, 0};
    bmp.resize(80, 0);
    std::vector<uint8_t> pcx = {0x0A, 5, 1, 8, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    pcx.resize(128, 0);
    pcx[65] = 3;
    pcx[66] = 0xFF;
    pcx[67] = 0xFF;
    pcx.resize(400, 0xC1);
    std::vector<uint8_t> tga = {0,    0,    10,   0,    0,  0, 0,    0, 0, 0, 0, 0,
                                0xFF, 0xFF, 0xFF, 0xFF, 32, 0, 0xFF, 1, 2, 3, 4};
    std::vector<uint8_t> psd = {'8', 'B', 'P',  'S',  0,    1, 0,    0,    0,    0, 0, 0, 0,
                                3,   0,   0x04, 0x93, 0xE0, 0, 0x04, 0x93, 0xE0, 0, 8, 0, 3};
    psd.resize(60, 0);
    // Found by the fuzzer: bitmap mode claiming 8 bits a sample overran the 1-bit rows.
    std::vector<uint8_t> psdBitmap8 = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0,
                                       0,   16,  0,   8,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    psdBitmap8.resize(psdBitmap8.size() + 32, 0x55);
    const Row rows[] = {{"bmp", bmp}, {"pcx", pcx}, {"tga", tga}, {"psd", psd}, {"psd bitmap 8", psdBitmap8}};
    for (const auto& r : rows) {
        oMEMDIB dib(0);
        const oFILTER_STATUS s = ReadBitmap(r.bytes, dib);
        EXPECT_NE(s, oFILTER_OK) << r.what;
        EXPECT_NE(s, oFILTER_INTERRUPTED) << r.what;
    }
}

// Formats recognised by content that are not read yet: recognised with their kind, and a
// conversion that fails (not 0, not 8).
TEST(FilterList, OrderIdsAndUnbuiltFormats) {
    const char* ids[] = {"BMP", "JPG", "PCX", "TGA", "PNG", "TIF", "GIF", "PCD", "FPX",
                         "PSD", "CGM", "GEM", "WMF", "PCT", "SLD", "EMF", "EMF", "EPS"};
    const bool exports[] = {true, true, true, true, true,  true,  true,  false, false,
                            true, true, true, true, false, false, false, false, false};
    oFILTERLIST list;
    ASSERT_EQ(list.GetNoItems(), 18);
    for (int i = 0; i < 18; ++i) {
        EXPECT_STREQ(list[i]->GetID(), ids[i]);
        EXPECT_EQ(list[i]->DoesExport(), exports[i]) << ids[i];
        EXPECT_EQ(list[i]->Type(), i < 10 ? oFILTER_BITMAP : i < 17 ? oFILTER_LINEART : oFILTER_EPS);
        EXPECT_NE(list[i]->GetDescription()[0], '\0');
    }
    EXPECT_EQ(list[18], nullptr);

    std::vector<uint8_t> pcd(0x900, 0);
    std::memcpy(pcd.data() + 0x800, "PCD_IPI", 7);
    std::vector<uint8_t> slide = {'A', 'u', 't', 'o', 'C',  'A',  'D',  ' ', 'S',
                                  'l', 'i', 'd', 'e', '\r', '\n', 0x1A, 0,   0};
    std::vector<uint8_t> cgm = {' ', '\n', 'B', 'E', 'G', 'M', 'F', ' ', '\'', 'x', '\'', ';'};
    std::vector<uint8_t> pict(600, 0);
    pict[522] = 0x00, pict[523] = 0x11, pict[524] = 0x02, pict[525] = 0xFF;
    std::vector<uint8_t> emf(200, 0);
    emf[0] = 1, emf[4] = 108, emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
    std::vector<uint8_t> emfPlus = emf;
    emfPlus[108] = 70, emfPlus[120] = 'E', emfPlus[121] = 'M', emfPlus[122] = 'F', emfPlus[123] = '+';
    std::vector<uint8_t> fpx(2048, 0);
    const uint8_t ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(fpx.data(), ole, 8);
    fpx[0x1E] = 9; // 512-byte sectors, directory in sector 0 (offset 512)
    const uint8_t clsid[16] = {0x00, 0x67, 0x61, 0x56, 0x54, 0xC1, 0xCE, 0x11,
                               0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};
    std::memcpy(fpx.data() + 512 + 0x50, clsid, 16);
    const struct {
        const char* id;
        const char* description;
        std::vector<uint8_t> bytes;
    } rows[] = {{"PCD", "Kodak Photo CD", pcd},
                {"SLD", "AutoCAD Slide", slide},
                {"CGM", "Computer Graphics Metafile", cgm},
                {"PCT", "Macintosh PICT", pict},
                {"EMF", "Enhanced Metafile", emf},
                {"EMF", "Enhanced Metafile with EMF+", emfPlus},
                {"FPX", "FlashPix", fpx}};
    for (const auto& r : rows) {
        vMEMSTREAM stream(r.bytes);
        oFILTER* filter = nullptr;
        const oFILTER_TYPE type = oFILTERLIST::GetFilter(&stream, &filter);
        ASSERT_NE(filter, nullptr) << r.description;
        EXPECT_STREQ(filter->GetID(), r.id);
        EXPECT_STREQ(filter->GetDescription(), r.description);
        oFILTER_STATUS s;
        if (type == oFILTER_BITMAP) {
            oMEMDIB dib(0);
            s = static_cast<oBMFILTER*>(filter)->Convert(stream, dib);
        } else {
            vMETAFILE mf;
            vARCHIVE archive(stream);
            s = static_cast<oLAFILTER*>(filter)->Convert(archive, &mf);
        }
        EXPECT_NE(s, oFILTER_OK) << r.description;
        EXPECT_NE(s, oFILTER_INTERRUPTED) << r.description;
    }
    // Nothing recognisable: no filter.
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    vMEMSTREAM stream(text);
    oFILTER* filter = reinterpret_cast<oFILTER*>(1);
    EXPECT_EQ(oFILTERLIST::GetFilter(&stream, &filter), oFILTER_NONE);
    EXPECT_EQ(filter, nullptr);
}

} // namespace
