// FlashPix files made by our test writer in every storage the format has (plain, single-colour and
// JPEG tiles with shared or own tables, Photo YCC, RGB and monochrome, opacity), the resolution
// hierarchy and the level read under the size hint, damage.
#include "fpxwriter.h"
#include "outsidetool.h"

#include "tvg/decodehint.h"
#include "tvg/filterlist.h"
#include "tvg/filters/fpx.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using fpxtest::Options;

// A picture with flat areas (single-colour tiles), gradients and an odd size (partial tiles).
QImage Picture(bool translucent = false) {
    QImage image(203, 141, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgba(x * 255 / 202, y * 255 / 140, 128, translucent ? 55 + y * 200 / 140 : 255));
    QPainter p(&image);
    p.fillRect(0, 0, 128, 64, QColor(30, 90, 200, translucent ? 150 : 255));
    p.setBrush(Qt::yellow);
    p.drawEllipse(QPoint(150, 90), 30, 30);
    return image;
}

std::unique_ptr<FPXFILTER> Filter() {
    return std::unique_ptr<FPXFILTER>(static_cast<FPXFILTER*>(oFILTERLIST::CreateFilter(8).release()));
}

oFILTER_STATUS Read(const std::vector<uint8_t>& bytes, oDIB& dib, int resolution = -1) {
    vMEMSTREAM stream(bytes);
    oFILTER* found = nullptr;
    if (oFILTERLIST::GetFilter(&stream, &found) != oFILTER_BITMAP || std::string(found->GetID()) != "FPX")
        return -1;
    auto filter = Filter();
    filter->SetResolution(resolution);
    return filter->Convert(stream, dib);
}

QImage Grey(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const int g = qGray(out.pixel(x, y));
            out.setPixel(x, y, qRgb(g, g, g));
        }
    return out;
}

class Fpx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tvg_fpx_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
};

TEST_F(Fpx, EveryStorageReadsBack) {
    auto with = [](auto change) {
        Options o;
        change(o);
        return o;
    };
    const struct {
        const char* what;
        Options options;
        int limit;    // per channel
        double share; // of pixels allowed beyond it
    } rows[] = {
        {"rgb plain", with([](Options&) {}), 0, 0},
        {"rgb plain, no flat tiles", with([](Options& o) { o.singleColour = false; }), 0, 0},
        {"ycc plain", with([](Options& o) { o.space = fpxtest::kYcc; }), 3, 0},
        {"mono plain", with([](Options& o) { o.space = fpxtest::kMono; }), 0, 0},
        {"rgb with opacity", with([](Options& o) { o.opacity = true; }), 2, 0},
        {"ycc with opacity", with([](Options& o) { o.space = fpxtest::kYcc, o.opacity = true; }), 4, 0},
        {"rgb jpeg, shared tables", with([](Options& o) { o.jpeg = true; }), 12, 0.01},
        {"rgb jpeg, own tables", with([](Options& o) { o.jpeg = true, o.sharedTables = false; }), 12, 0.01},
        {"rgb jpeg stored as rgb", with([](Options& o) { o.jpeg = true, o.internalConversion = false; }), 12,
         0.01},
        {"ycc jpeg",
         with([](Options& o) { o.jpeg = true, o.space = fpxtest::kYcc, o.internalConversion = false; }), 16,
         0.01},
        {"mono jpeg", with([](Options& o) { o.jpeg = true, o.space = fpxtest::kMono; }), 10, 0.01},
        {"rgb jpeg with opacity", with([](Options& o) { o.jpeg = true, o.opacity = true; }), 16, 0.02},
    };
    for (const auto& r : rows) {
        const QImage source = Picture(r.options.opacity);
        const auto bytes = fpxtest::Write(source, r.options);
        oMEMDIB dib(0);
        ASSERT_EQ(Read(bytes, dib), oFILTER_OK) << r.what;
        ASSERT_EQ(dib.Width(), 203) << r.what;
        ASSERT_EQ(dib.Height(), 141) << r.what;
        QImage expected = fpxtest::OnWhite(source);
        if (r.options.space == fpxtest::kMono)
            expected = r.options.opacity ? Grey(expected) : Grey(source);
        EXPECT_LE(tvgtest::ShareDifferent(dib.ToImage(), expected, r.limit), r.share) << r.what;
        EXPECT_LE(tvgtest::MaxDifference(dib.ToImage(), expected), r.share ? 80 : r.limit) << r.what;
    }
}

// The levels are offered smallest first; without a resolution the largest is read, under the
// size hint the smallest that covers the box.
TEST_F(Fpx, ResolutionHierarchy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.fpx");
    const auto bytes = fpxtest::Write(Picture(), Options{});
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto filter = Filter();
    ASSERT_EQ(filter->GetResolutionCount(path.toStdString()), 3);
    EXPECT_EQ(filter->GetResolution(0), (vSIZE{51, 36}));
    EXPECT_EQ(filter->GetResolution(1), (vSIZE{102, 71}));
    EXPECT_EQ(filter->GetResolution(2), (vSIZE{203, 141}));
    EXPECT_EQ(filter->GetResolution(3), vSIZE{});
    EXPECT_EQ(filter->GetResolutionCount("/no/such/file.fpx"), 0);

    const struct {
        int box; // 0: no hint
        int resolution;
        int width;
    } rows[] = {{0, -1, 203}, {0, 0, 51},     {0, 1, 102},   {0, 7, 203},   {40, -1, 51},
                {52, 2, 102}, {100, -1, 102}, {103, 0, 203}, {999, -1, 203}};
    for (const auto& r : rows) {
        std::unique_ptr<tvg::DecodeSizeHint> hint;
        if (r.box)
            hint = std::make_unique<tvg::DecodeSizeHint>(r.box, r.box);
        oMEMDIB dib(0);
        ASSERT_EQ(Read(bytes, dib, r.resolution), oFILTER_OK);
        EXPECT_EQ(dib.Width(), r.width) << "box " << r.box << ", resolution " << r.resolution;
        EXPECT_EQ(dib.FullWidth(), 203) << "box " << r.box << ", resolution " << r.resolution;
        EXPECT_EQ(dib.FullHeight(), 141) << "box " << r.box << ", resolution " << r.resolution;
    }
    // The picture services close a FlashPix file before converting it: the filter reads the
    // file by its path.
    {
        vFILE file(path.toStdString(), vFILE::kRead);
        ASSERT_EQ(file.Status(), 0);
        file.Close();
        oMEMDIB dib(0);
        filter->SetResolution(-1);
        EXPECT_EQ(filter->Convert(file, dib), oFILTER_OK);
        EXPECT_EQ(dib.Width(), 203);
    }
    // A smaller level is the picture halved.
    oMEMDIB small(0);
    ASSERT_EQ(Read(bytes, small, 1), oFILTER_OK);
    const QImage half = Picture().scaled(102, 71, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(tvgtest::MaxDifference(small.ToImage(), fpxtest::OnWhite(half)), 0);
}

TEST_F(Fpx, DamagedFilesFail) {
    const auto good = fpxtest::Write(Picture(), Options{.jpeg = true});
    oMEMDIB dib(0);
    ASSERT_EQ(Read(good, dib), oFILTER_OK);
    auto corrupt = [&](const std::string& needle, size_t offset, uint8_t value) {
        // Finds a run of bytes of a stream in the file and changes one near it.
        auto bytes = good;
        const auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
        EXPECT_NE(it, bytes.end()) << needle;
        if (it != bytes.end())
            *(it + std::ptrdiff_t(offset)) = value;
        return bytes;
    };
    auto scansBroken = good; // every tile's scan header claims a length past its data
    for (size_t i = 0; i + 2 < scansBroken.size(); ++i)
        if (scansBroken[i] == 0xFF && scansBroken[i + 1] == 0xDA)
            scansBroken[i + 2] = 0xFF;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {{"cut to a third",
                 std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 3))},
                {"scan headers broken", scansBroken},
                {"no image object", corrupt(std::string("D\0a\0t\0a\0 \0O\0b\0j", 16), 0, 'X')},
                {"no image contents", corrupt(std::string("I\0m\0a\0g\0e\0 \0C\0o\0n", 18), 0, 'X')}};
    for (const auto& r : rows) {
        const oFILTER_STATUS s = Read(r.bytes, dib);
        EXPECT_NE(s, oFILTER_OK) << r.what;
        EXPECT_NE(s, oFILTER_INTERRUPTED) << r.what;
        EXPECT_TRUE(dib.IsEmpty()) << r.what;
    }
}

} // namespace
