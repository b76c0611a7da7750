// Our own PNG writer against libpng's: the same chunks and the same filtered rows, and pixels
// that come back the same through our reader, Qt and outside checkers.
#include "outsidetool.h"

#include "tvg/filterlist.h"
#include "tvg/filters/pngwriter.h"

#include <QImage>

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace png = tvg::png;

struct Chunk {
    std::string type;
    std::vector<uint8_t> bytes; // length, type, data and checksum as in the file
};

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The chunks of a file; an empty list when the signature or a length is wrong.
std::vector<Chunk> ChunksOf(const std::vector<uint8_t>& file) {
    std::vector<Chunk> chunks;
    if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG\r\n\x1A\n", 8) != 0)
        return {};
    for (size_t at = 8; at < file.size();) {
        if (file.size() - at < 12)
            return {};
        const size_t length = Get32(file.data() + at);
        if (file.size() - at - 12 < length)
            return {};
        chunks.push_back(
            {std::string(reinterpret_cast<const char*>(file.data() + at + 4), 4),
             {file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 12 + length)}});
        at += 12 + length;
    }
    return chunks;
}

// The picture data inflated: each row's filter type followed by its filtered bytes.
std::vector<uint8_t> Inflated(const std::vector<Chunk>& chunks, size_t size) {
    std::vector<uint8_t> packed;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            packed.insert(packed.end(), c.bytes.begin() + 8, c.bytes.end() - 4);
    std::vector<uint8_t> raw(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    const auto result = libdeflate_zlib_decompress(d, packed.data(), packed.size(), raw.data(), size, &got);
    libdeflate_free_decompressor(d);
    return result == LIBDEFLATE_SUCCESS && got == size ? raw : std::vector<uint8_t>{};
}

// Deterministic content of a few kinds, so that rows choose every filter type.
enum class Content { Photo, Flat, Noise };

uint8_t SampleAt(Content content, uint32_t x, uint32_t y, uint32_t c) {
    uint32_t hash = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
    hash ^= hash >> 13;
    hash *= 0x5bd1e995u;
    hash ^= hash >> 15;
    switch (content) {
    case Content::Photo: // smooth gradients with a little grain
        return uint8_t((x * (3 + c) + y * (5 - c) + (x * y) / 37 + (hash & 7)) & 0xFF);
    case Content::Flat: // blocks of one colour with sharp edges
        return uint8_t((((x / 9) * 31 + (y / 7) * 57) * (c + 1)) & 0xFF);
    case Content::Noise:
        break;
    }
    return uint8_t(hash >> 8);
}

struct Case {
    const char* name;
    png::ColourType type;
    uint32_t width, height;
    Content content;
    size_t paletteSize; // Palette: entries; the samples are indices below it
    size_t transparent; // Palette: tRNS entries
    uint32_t resolution;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

size_t Channels(png::ColourType type) {
    return type == png::ColourType::Rgb ? 3 : type == png::ColourType::Rgba ? 4 : 1;
}

png::Layout LayoutOf(const Case& c) {
    png::Layout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.colourType = c.type;
    for (size_t i = 0; i < c.paletteSize; ++i)
        layout.palette.push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 29 + 3), 0});
    for (size_t i = 0; i < c.transparent; ++i)
        layout.transparency.push_back(uint8_t(i * 255 / (c.transparent > 1 ? c.transparent - 1 : 1)));
    layout.xPelsPerMeter = c.resolution;
    layout.yPelsPerMeter = c.resolution ? c.resolution + 1 : 0;
    return layout;
}

png::RowSource RowsOf(const Case& c) {
    return [c](uint32_t y, uint8_t* row) {
        const size_t n = Channels(c.type);
        for (uint32_t x = 0; x < c.width; ++x)
            for (size_t k = 0; k < n; ++k) {
                const uint8_t v = SampleAt(c.content, x, y, uint32_t(k));
                row[x * n + k] = c.type == png::ColourType::Palette ? uint8_t(v % c.paletteSize) : v;
            }
    };
}

// The pixel the file holds, as 0xAARRGGBB.
uint32_t Expected(const Case& c, const png::Layout& layout, uint32_t x, uint32_t y) {
    std::vector<uint8_t> row(c.width * Channels(c.type));
    RowsOf(c)(y, row.data());
    const uint8_t* p = row.data() + x * Channels(c.type);
    switch (c.type) {
    case png::ColourType::Grey:
        return 0xFF000000u | uint32_t(p[0]) * 0x010101u;
    case png::ColourType::Rgb:
        return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    case png::ColourType::Rgba:
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    case png::ColourType::Palette:
        break;
    }
    const vRGBQUAD& q = layout.palette[p[0]];
    const uint32_t alpha = p[0] < layout.transparency.size() ? layout.transparency[p[0]] : 255;
    return alpha << 24 | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

uint32_t OnWhite(uint32_t argb) {
    const unsigned a = argb >> 24;
    return 0xFF000000u | uint32_t(tvg::OnWhite((argb >> 16) & 0xFF, a)) << 16 |
           uint32_t(tvg::OnWhite((argb >> 8) & 0xFF, a)) << 8 | tvg::OnWhite(argb & 0xFF, a);
}

std::vector<uint8_t> WriteWith(bool fast, const png::Layout& layout, const png::RowSource& rows) {
    std::vector<uint8_t> out;
    tvg::ProgressScope progress(nullptr, 1);
    const tvg::Status s =
        fast ? png::WriteFast(layout, rows, out, progress) : png::WriteLibpng(layout, rows, out, progress);
    EXPECT_EQ(s, tvg::Status::Ok);
    return out;
}

oFILTER_STATUS ReadBack(const std::vector<uint8_t>& bytes, oDIB& dib) {
    vMEMSTREAM stream(bytes);
    oFILTER* filter = nullptr;
    if (oFILTERLIST::GetFilter(&stream, &filter) != oFILTER_BITMAP || filter->GetID() != std::string("PNG"))
        return -1;
    return static_cast<oBMFILTER*>(filter)->Convert(stream, dib);
}

class LayoutRoundTrip : public ::testing::TestWithParam<Case> {};

// Everything but the compressed bytes is libpng's: every other chunk byte for byte, and the
// picture data, once inflated, row for row (so the same filter type on every row).
TEST_P(LayoutRoundTrip, SameChunksAndFilteredRowsAsLibpng) {
    const Case& c = GetParam();
    const png::Layout layout = LayoutOf(c);
    const auto ours = WriteWith(true, layout, RowsOf(c));
    const auto theirs = WriteWith(false, layout, RowsOf(c));
    const auto a = ChunksOf(ours), b = ChunksOf(theirs);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto others = [](const std::vector<Chunk>& chunks) {
        std::vector<std::string> kept;
        for (const Chunk& k : chunks)
            if (k.type != "IDAT")
                kept.push_back(k.type + ": " + std::string(k.bytes.begin(), k.bytes.end()));
        return kept;
    };
    EXPECT_EQ(others(a), others(b));
    EXPECT_EQ(a.front().type, "IHDR");
    EXPECT_EQ(a.back().type, "IEND");
    for (const Chunk& k : a) { // each checksum, over type and data
        EXPECT_EQ(Get32(&k.bytes[k.bytes.size() - 4]),
                  libdeflate_crc32(0, k.bytes.data() + 4, k.bytes.size() - 8))
            << k.type;
    }

    const size_t size = (size_t(c.width) * Channels(c.type) + 1) * c.height;
    const auto rowsA = Inflated(a, size), rowsB = Inflated(b, size);
    ASSERT_EQ(rowsA.size(), size);
    ASSERT_EQ(rowsB.size(), size);
    for (uint32_t y = 0; y < c.height; ++y) {
        const size_t at = y * (size / c.height);
        ASSERT_EQ(rowsA[at], rowsB[at]) << "filter type of row " << y;
    }
    EXPECT_EQ(rowsA, rowsB);
}

// Our reader gives the pixels composed on white, with the resolution; Qt (over libpng) gives
// every sample, alpha included.
TEST_P(LayoutRoundTrip, ReadBackPixelForPixel) {
    const Case& c = GetParam();
    const png::Layout layout = LayoutOf(c);
    const auto ours = WriteWith(true, layout, RowsOf(c));
    oMEMDIB dib(0);
    ASSERT_EQ(ReadBack(ours, dib), oFILTER_OK);
    ASSERT_EQ(dib.Width(), int(c.width));
    ASSERT_EQ(dib.Height(), int(c.height));
    EXPECT_EQ(dib.GetHeader().biXPelsPerMeter, int32_t(layout.xPelsPerMeter));
    EXPECT_EQ(dib.GetHeader().biYPelsPerMeter, int32_t(layout.yPelsPerMeter));
    QImage image;
    ASSERT_TRUE(image.loadFromData(ours.data(), int(ours.size()), "PNG"));
    image = image.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(int(c.width), int(c.height)));
    int wrong = 0;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
            const uint32_t want = Expected(c, layout, x, y);
            wrong += dib.PixelAt(int(x), int(y)) != OnWhite(want);
            wrong += image.pixel(int(x), int(y)) != want;
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutRoundTrip,
    ::testing::Values(
        Case{"grey_odd", png::ColourType::Grey, 97, 61, Content::Photo, 0, 0, 0},
        Case{"grey_noise", png::ColourType::Grey, 256, 80, Content::Noise, 0, 0, 2835},
        Case{"rgb_photo", png::ColourType::Rgb, 301, 203, Content::Photo, 0, 0, 3780},
        Case{"rgb_flat", png::ColourType::Rgb, 199, 101, Content::Flat, 0, 0, 0},
        Case{"rgb_noise", png::ColourType::Rgb, 64, 64, Content::Noise, 0, 0, 0},
        Case{"rgb_one_row", png::ColourType::Rgb, 333, 1, Content::Photo, 0, 0, 0},
        Case{"rgb_one_column", png::ColourType::Rgb, 1, 257, Content::Photo, 0, 0, 0},
        Case{"rgb_one_pixel", png::ColourType::Rgb, 1, 1, Content::Noise, 0, 0, 72},
        Case{"rgba_photo", png::ColourType::Rgba, 151, 97, Content::Photo, 0, 0, 0},
        Case{"rgba_flat", png::ColourType::Rgba, 77, 3, Content::Flat, 0, 0, 3780},
        Case{"palette_small", png::ColourType::Palette, 45, 33, Content::Flat, 16, 0, 0},
        Case{"palette_full", png::ColourType::Palette, 211, 150, Content::Photo, 256, 0, 3780},
        Case{"palette_transparent", png::ColourType::Palette, 67, 41, Content::Noise, 40, 12, 0},
        Case{"palette_all_transparent", png::ColourType::Palette, 1, 9, Content::Flat, 2, 2, 100}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A picture over the memory bound, or one our writer does not take, is written by libpng with
// the same result; one neither can write fails cleanly.
TEST(PngWriter, WhatTheFastPathLeavesGoesThroughLibpng) {
    const Case c{"over", png::ColourType::Rgb, 120, 90, Content::Photo, 0, 0, 3780};
    const png::Layout layout = LayoutOf(c);
    tvg::ProgressScope progress(nullptr, 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(png::WriteFast(layout, RowsOf(c), out, progress, 1000), tvg::Status::Unsupported);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(png::Write(layout, RowsOf(c), out, progress, 1000), tvg::Status::Ok);
    EXPECT_EQ(out, WriteWith(false, layout, RowsOf(c)));

    png::Layout empty = layout;
    empty.colourType = png::ColourType::Palette; // and no palette
    EXPECT_EQ(png::Write(
                  empty, [](uint32_t, uint8_t* row) { row[0] = 0; }, out, progress),
              tvg::Status::Io);
    empty = layout;
    empty.width = 0;
    EXPECT_EQ(png::Write(empty, RowsOf(c), out, progress), tvg::Status::Io);
    empty.width = 1000001; // past libpng's limit, so past ours
    empty.height = 1;
    EXPECT_EQ(png::WriteFast(empty, RowsOf(c), out, progress), tvg::Status::Unsupported);
    EXPECT_EQ(png::Write(empty, RowsOf(c), out, progress), tvg::Status::TooLarge);
}

class Stopper : public oPROGRESS {
public:
    bool oCheckInterrupt() override { return true; }
};

TEST(PngWriter, AnInterruptedWriteLeavesNothing) {
    const Case c{"stopped", png::ColourType::Rgb, 50, 40, Content::Photo, 0, 0, 0};
    Stopper stopper;
    for (bool fast : {true, false}) {
        tvg::ProgressScope progress(&stopper, 40);
        std::vector<uint8_t> out = {1, 2, 3};
        const png::Layout layout = LayoutOf(c);
        const tvg::Status s = fast ? png::WriteFast(layout, RowsOf(c), out, progress)
                                   : png::WriteLibpng(layout, RowsOf(c), out, progress);
        EXPECT_EQ(s, tvg::Status::Interrupted);
        EXPECT_TRUE(out.empty()) << fast;
    }
}

// The filter from our bitmaps: every depth comes back with its pixels and resolution, indexed
// depths as a palette picture and the deep ones as RGB, as before.
TEST(PngWriter, BitmapsOfEveryDepthComeBack) {
    oFILTERLIST list;
    auto* filter = static_cast<oBMFILTER*>(list.Find("PNG"));
    ASSERT_NE(filter, nullptr);
    for (int bits : {1, 4, 8, 24, 32}) {
        oMEMDIB dib(0);
        ASSERT_TRUE(dib.Create(37, 23, bits));
        if (bits <= 8) {
            std::vector<vRGBQUAD> pal;
            for (int i = 0; i < (1 << bits); ++i)
                pal.push_back({uint8_t(i * 3), uint8_t(i), uint8_t(255 - i), 0});
            dib.SetPalette(pal);
        }
        for (int y = 0; y < 23; ++y)
            for (size_t i = 0; i < dib.Stride(); ++i)
                dib.ScanLine(y)[i] = SampleAt(Content::Photo, uint32_t(i), uint32_t(y), 0);
        dib.SetResolution(3780, 2835);
        vMEMSTREAM out;
        ASSERT_EQ(filter->Convert(dib, out), oFILTER_OK) << bits;
        const std::vector<uint8_t> bytes = out.TakeData();
        const auto chunks = ChunksOf(bytes);
        ASSERT_FALSE(chunks.empty()) << bits;
        EXPECT_EQ(chunks.front().bytes[8 + 9], bits <= 8 ? 3 : 2) << bits; // the colour type
        oMEMDIB again(0);
        ASSERT_EQ(ReadBack(bytes, again), oFILTER_OK) << bits;
        EXPECT_EQ(tvgtest::MaxDifference(again.ToImage(), dib.ToImage()), 0) << bits;
        EXPECT_EQ(again.GetHeader().biXPelsPerMeter, 3780);
        EXPECT_EQ(again.GetHeader().biYPelsPerMeter, 2835);
    }
}

// Outside checkers: pngcheck finds every chunk and checksum sound, ImageMagick sees the same
// pixels in our file as in libpng's.
TEST(PngWriter, OutsideCheckersAcceptOurFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool pngcheck = tvgtest::HaveTool("pngcheck"), compare = tvgtest::HaveTool("compare");
    if (!pngcheck && !compare)
        GTEST_SKIP() << "neither pngcheck nor ImageMagick is installed";
    const Case cases[] = {{"grey", png::ColourType::Grey, 97, 61, Content::Photo, 0, 0, 2835},
                          {"rgb", png::ColourType::Rgb, 301, 203, Content::Photo, 0, 0, 3780},
                          {"rgba", png::ColourType::Rgba, 151, 97, Content::Flat, 0, 0, 0},
                          {"palette", png::ColourType::Palette, 67, 41, Content::Noise, 40, 12, 3780}};
    for (const Case& c : cases) {
        const png::Layout layout = LayoutOf(c);
        const QString ours = dir.filePath(QString(c.name) + ".png"),
                      theirs = dir.filePath(QString(c.name) + "-lib.png");
        for (const auto& [path, fast] : {std::pair{ours, true}, std::pair{theirs, false}}) {
            const auto bytes = WriteWith(fast, layout, RowsOf(c));
            std::ofstream(path.toStdString(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        if (pngcheck) {
            QByteArray said;
            EXPECT_TRUE(tvgtest::Run("pngcheck", {"-v", ours}, &said)) << c.name << "\n"
                                                                       << said.toStdString();
        }
        if (compare) {
            QProcess p;
            p.start("compare", {"-metric", "AE", ours, theirs, "null:"});
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitCode(), 0) << c.name;
            EXPECT_EQ(p.readAllStandardError().trimmed(), "0") << c.name;
        }
    }
}

} // namespace
