// Photo CD packs: those ImageMagick writes (the three plain levels), checked against its own
// samples of luma and chroma; packs built here with Huffman-coded 4Base and 16Base residuals,
// every orientation, the resolutions offered, the level read under the size hint, damage.
#include "outsidetool.h"

#include "tvg/decodehint.h"
#include "tvg/filterlist.h"
#include "tvg/filters/pcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

constexpr size_t kSector = 0x800;

std::vector<uint8_t> ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<PCDFILTER> Filter() {
    return std::unique_ptr<PCDFILTER>(static_cast<PCDFILTER*>(oFILTERLIST::CreateFilter(7).release()));
}

oFILTER_STATUS Read(PCDFILTER& filter, const std::vector<uint8_t>& bytes, oDIB& dib, int resolution = -1) {
    vMEMSTREAM stream(bytes);
    filter.SetResolution(resolution);
    return filter.Convert(stream, dib);
}

// The format's own conversion of one sample, rounded.
uint32_t YccToRgb(int y, int c1, int c2) {
    const double l = 1.3584 * y, b1 = 2.2179 * (c1 - 156), r2 = 1.8215 * (c2 - 137);
    auto clamp = [](double v) { return uint32_t(std::clamp<long>(std::lround(v), 0, 255)); };
    return 0xFF000000u | clamp(l + r2) << 16 | clamp(l - 0.194 * b1 - 0.509 * r2) << 8 | clamp(l + b1);
}

// Within one level of the format's conversion in every channel (fixed point against doubles).
::testing::AssertionResult Near(uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 1)
            return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
    return ::testing::AssertionSuccess();
}

// A pack of the three plain levels, each level's samples from the functions, and the
// attributes byte (rotation, highest level).
using Sample = std::function<uint8_t(int level, int x, int y)>;
std::vector<uint8_t> MakePack(uint8_t attributes, const Sample& luma, const Sample& c1, const Sample& c2) {
    std::vector<uint8_t> pack(384 * kSector, 0);
    std::fill_n(pack.begin(), 0x800, 0xFF);
    std::memcpy(pack.data() + 0x800, "PCD_IPI", 7);
    pack[0xE02] = attributes;
    const uint32_t sectors[3] = {4, 23, 96};
    for (int level = 0; level < 3; ++level) {
        const int w = 192 << level, h = 128 << level;
        uint8_t* p = pack.data() + sectors[level] * kSector;
        for (int y = 0; y < h; y += 2) {
            for (int row = 0; row < 2; ++row)
                for (int x = 0; x < w; ++x)
                    *p++ = luma(level, x, y + row);
            for (int x = 0; x < w / 2; ++x)
                *p++ = c1(level, x, y / 2);
            for (int x = 0; x < w / 2; ++x)
                *p++ = c2(level, x, y / 2);
        }
    }
    return pack;
}

// Residuals coded with one 8-bit code a value (the code is the byte itself), rows byte-aligned
// after a sync mark and their header. planes: 0 luma, 2 and 3 chroma. delta(plane, x, row).
struct Residuals {
    int width, height; // of the luma plane
    std::vector<int> planes;
    std::function<int(int plane, int x, int row)> delta;
};

void AppendTables(std::vector<uint8_t>& out, int count) {
    for (int t = 0; t < count; ++t) {
        out.push_back(255);
        for (int v = 0; v < 256; ++v) {
            const uint8_t entry[4] = {7, uint8_t(v), 0, uint8_t(v)};
            out.insert(out.end(), entry, entry + 4);
        }
    }
}

void AppendData(std::vector<uint8_t>& out, const Residuals& r) {
    auto header = [&](int plane, int row) {
        const uint16_t h = uint16_t(plane << 14 | row << 1);
        const uint8_t b[5] = {0xFF, 0xFF, 0xFE, uint8_t(h >> 8), uint8_t(h)};
        out.insert(out.end(), b, b + 5);
    };
    for (int row = 0; row < r.height; ++row)
        for (int plane : r.planes) {
            if (plane != 0 && row % 2)
                continue; // chroma rows are numbered in luma rows, every other one
            header(plane, row);
            const int n = plane == 0 ? r.width : r.width / 2;
            for (int x = 0; x < n; ++x)
                out.push_back(uint8_t(int8_t(r.delta(plane, x, row))));
        }
    header(0, r.height);
}

// Adds 4Base (luma residuals) and, when given, 16Base (all three planes) to a pack.
void AddHigherLevels(std::vector<uint8_t>& pack, const Residuals& four, const Residuals* sixteen) {
    pack.resize(388 * kSector, 0);
    AppendTables(pack, 1);
    pack.resize(389 * kSector, 0);
    AppendData(pack, four);
    if (!sixteen)
        return;
    const size_t tables = (pack.size() + kSector - 1) / kSector * kSector + 12 * kSector;
    pack.resize(tables, 0);
    AppendTables(pack, 3);
    pack.resize(tables + 2 * kSector, 0);
    AppendData(pack, *sixteen);
}

uint8_t Flat(int, int, int) {
    return 100;
}
uint8_t NeutralC1(int, int, int) {
    return 156;
}
uint8_t NeutralC2(int, int, int) {
    return 137;
}
// Deltas that never make the byte 0xFF, so no sync mark appears inside a row.
int Pattern(int, int x, int row) {
    return (x + row) % 5 * 2 - 4;
}

} // namespace

// ImageMagick's packs hold the three plain levels. Its samples (read without its conversion to
// RGB) go through the format's conversion here; our pixels must match them.
TEST(Pcd, MatchesTheSamplesOfOutsidePacks) {
    if (!tvgtest::HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* size;
        vSIZE base;
    } cases[] = {{"landscape.pcd", "300x200", {768, 512}}, {"portrait.pcd", "200x300", {512, 768}}};
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name), samples = dir.filePath(QString(c.name) + ".png");
        ASSERT_TRUE(tvgtest::Run("convert", {"-size", c.size, "gradient:#ff2000-#0040ff", "-fill", "yellow",
                                             "-draw", "circle 60,60 60,90", "-fill", "#208040", "-draw",
                                             "rectangle 100,20 180,70", path}));
        ASSERT_TRUE(
            tvgtest::Run("convert", {path, "-set", "colorspace", "sRGB", "-depth", "8", "png24:" + samples}));
        QImage ycc(samples);
        ASSERT_FALSE(ycc.isNull());

        auto filter = Filter();
        ASSERT_EQ(filter->GetResolutionCount(path.toStdString()), 3) << c.name;
        EXPECT_EQ(filter->GetResolution(2), c.base);
        EXPECT_EQ(filter->GetResolution(0), (vSIZE{c.base.cx / 4, c.base.cy / 4}));
        EXPECT_EQ(filter->GetResolution(3), vSIZE{});

        oMEMDIB dib(0);
        ASSERT_EQ(Read(*filter, ReadFile(path), dib, 2), oFILTER_OK) << c.name;
        ASSERT_EQ(dib.Width(), ycc.width());
        ASSERT_EQ(dib.Height(), ycc.height());
        QImage expected(ycc.size(), QImage::Format_RGB32);
        for (int y = 0; y < ycc.height(); ++y)
            for (int x = 0; x < ycc.width(); ++x) {
                const QRgb s = ycc.pixel(x, y);
                expected.setPixel(x, y, YccToRgb(qRed(s), qGreen(s), qBlue(s)));
            }
        // Chroma is interpolated differently near edges: a few levels apart there.
        EXPECT_LT(tvgtest::ShareDifferent(dib.ToImage(), expected, 6), 0.01) << c.name;
        EXPECT_LE(tvgtest::MaxDifference(dib.ToImage(), expected), 40) << c.name;
    }
}

// The levels above Base: luma residuals for 4Base, all three planes for 16Base, each over the
// doubled level below.
TEST(Pcd, HigherLevelsAddTheirResiduals) {
    auto pack = MakePack(2 << 2, Flat, NeutralC1, NeutralC2);
    const Residuals four{1536, 1024, {0}, Pattern};
    const Residuals sixteen{3072, 2048, {0, 2, 3}, [](int plane, int x, int row) {
                                return plane == 0 ? Pattern(0, x, row) : plane == 2 ? 20 : -10;
                            }};
    AddHigherLevels(pack, four, &sixteen);
    EXPECT_EQ(PCDFILTER::LevelCount(pack), 5);

    auto filter = Filter();
    oMEMDIB dib(0);
    ASSERT_EQ(Read(*filter, pack, dib, 3), oFILTER_OK);
    ASSERT_EQ(dib.Width(), 1536);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {700, 333}, {1535, 1023}})
        EXPECT_TRUE(Near(dib.PixelAt(x, y), YccToRgb(100 + Pattern(0, x, y), 156, 137))) << x << "," << y;

    ASSERT_EQ(Read(*filter, pack, dib, 4), oFILTER_OK);
    ASSERT_EQ(dib.Width(), 3072);
    ASSERT_EQ(dib.Height(), 2048);
    // 16Base luma: its own residual over 4Base doubled (between 4Base samples, their average).
    EXPECT_TRUE(Near(dib.PixelAt(0, 0), YccToRgb(100 + Pattern(0, 0, 0) + Pattern(0, 0, 0), 176, 127)));
    EXPECT_TRUE(Near(dib.PixelAt(2000, 1000),
                     YccToRgb(100 + Pattern(0, 1000, 500) + Pattern(0, 2000, 1000), 176, 127)));
    const int between = (Pattern(0, 1000, 500) + Pattern(0, 1001, 500) + 1 + 200) / 2 - 100;
    EXPECT_TRUE(Near(dib.PixelAt(2001, 1000), YccToRgb(100 + between + Pattern(0, 2001, 1000), 176, 127)));

    // A pack claiming 16Base whose residuals are cut short reads its lower levels only.
    pack.resize(pack.size() - 3 * kSector);
    ASSERT_EQ(Read(*filter, pack, dib, 3), oFILTER_OK);
    EXPECT_NE(Read(*filter, pack, dib, 4), oFILTER_OK);
    EXPECT_TRUE(dib.IsEmpty());
}

// The orientation turns the stored landscape picture: a bright corner at the stored top left
// lands where the flag says.
TEST(Pcd, OrientationTurnsThePicture) {
    const Sample corner = [](int level, int x, int y) {
        return uint8_t(x < (8 << level) && y < (8 << level) ? 180 : 30);
    };
    const struct {
        int rotation;
        vSIZE size;
        int cornerX, cornerY;
    } rows[] = {
        {0, {768, 512}, 0, 0}, {1, {512, 768}, 0, 767}, {2, {768, 512}, 767, 511}, {3, {512, 768}, 511, 0}};
    for (const auto& r : rows) {
        const auto pack = MakePack(uint8_t(r.rotation), corner, NeutralC1, NeutralC2);
        auto filter = Filter();
        oMEMDIB dib(0);
        ASSERT_EQ(Read(*filter, pack, dib, 2), oFILTER_OK);
        EXPECT_EQ((vSIZE{dib.Width(), dib.Height()}), r.size) << r.rotation;
        EXPECT_TRUE(Near(dib.PixelAt(r.cornerX, r.cornerY), YccToRgb(180, 156, 137))) << r.rotation;
        EXPECT_TRUE(
            Near(dib.PixelAt(r.size.cx - 1 - r.cornerX, r.size.cy - 1 - r.cornerY), YccToRgb(30, 156, 137)))
            << r.rotation;
    }
}

// Without a resolution Base is read; under the size hint the smallest level that covers the box,
// whatever resolution was asked for.
TEST(Pcd, SizeHintReadsTheSmallestCoveringLevel) {
    auto pack = MakePack(1 << 2, Flat, NeutralC1, NeutralC2);
    AddHigherLevels(pack, Residuals{1536, 1024, {0}, Pattern}, nullptr);
    const struct {
        int box; // 0: no hint
        int resolution;
        int width;
    } rows[] = {{0, -1, 768},   {0, 0, 192},   {0, 3, 1536},     {0, 9, 1536},
                {128, -1, 192}, {128, 3, 192}, {193, 0, 384},    {256, 0, 384},
                {300, 2, 384},  {385, 2, 768}, {1000, -1, 1536}, {5000, -1, 1536}};
    for (const auto& r : rows) {
        auto filter = Filter();
        oMEMDIB dib(0);
        std::unique_ptr<tvg::DecodeSizeHint> hint;
        if (r.box)
            hint = std::make_unique<tvg::DecodeSizeHint>(r.box, r.box);
        ASSERT_EQ(Read(*filter, pack, dib, r.resolution), oFILTER_OK);
        EXPECT_EQ(dib.Width(), r.width) << "box " << r.box << ", resolution " << r.resolution;
        EXPECT_EQ(dib.FullWidth(), 1536) << "box " << r.box << ", resolution " << r.resolution;
    }
}

TEST(Pcd, DamagedPacksFail) {
    const auto plain = MakePack(0, Flat, NeutralC1, NeutralC2);
    auto fourBase = MakePack(1 << 2, Flat, NeutralC1, NeutralC2);
    AddHigherLevels(fourBase, Residuals{1536, 1024, {0}, Pattern}, nullptr);
    auto overlapping = fourBase;
    overlapping[388 * kSector + 1 + 4 * 5] = 3; // a 4-bit code covering fifteen 8-bit ones
    auto badPlane = fourBase;
    badPlane[389 * kSector + 3] = 0x40; // plane 1 does not exist
    auto rowTooFar = fourBase;
    rowTooFar[389 * kSector + 3] = 0x1F; // row 3968 of 1024
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int resolution;
    } rows[] = {
        {"no header", std::vector<uint8_t>(plain.begin(), plain.begin() + 0x900), -1},
        {"cut in Base/16", std::vector<uint8_t>(plain.begin(), plain.begin() + 10 * kSector), 0},
        {"overlapping codes", overlapping, 3},
        {"unknown plane", badPlane, 3},
        {"row past the end", rowTooFar, 3},
        {"residuals cut", std::vector<uint8_t>(fourBase.begin(), fourBase.begin() + 400 * kSector), 3}};
    for (const auto& r : rows) {
        auto filter = Filter();
        oMEMDIB dib(0);
        const oFILTER_STATUS s = Read(*filter, r.bytes, dib, r.resolution);
        EXPECT_NE(s, oFILTER_OK) << r.what;
        EXPECT_NE(s, oFILTER_INTERRUPTED) << r.what;
        EXPECT_TRUE(dib.IsEmpty()) << r.what;
    }
    // A pack cut inside Base still offers (and reads) the two smaller levels.
    const std::vector<uint8_t> cut(plain.begin(), plain.begin() + 200 * kSector);
    EXPECT_EQ(PCDFILTER::LevelCount(cut), 2);
    auto filter = Filter();
    oMEMDIB dib(0);
    EXPECT_EQ(Read(*filter, cut, dib, -1), oFILTER_OK);
    EXPECT_EQ(dib.Width(), 384);
}
