// Our TIFF LZW decoder against strips libtiff writes, and against hand-made code streams for the
// cases a writer never produces.
#include "tvg/filterlist.h"
#include "tvg/filters/tiflzw.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

namespace {

struct Picture {
    const char* name;
    uint32_t width, height, rowsPerStrip;
    uint16_t samples, bits;
    uint16_t predictor;
    bool bigEndian;
    int content; // 0 noise, 1 flat, 2 gradient
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const Picture& p, std::ostream* os) {
    *os << p.name << " (" << p.width << " x " << p.height << ", " << p.samples << " x " << p.bits << " bits)";
}

std::vector<uint8_t> Samples(const Picture& p) {
    const size_t bytes = size_t(p.width) * p.height * p.samples * (p.bits / 8);
    std::vector<uint8_t> data(bytes);
    uint32_t seed = 7;
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = p.content == 0   ? uint8_t(seed >> 24)
                  : p.content == 1 ? uint8_t(0x5A)
                                   : uint8_t((i / 7) % 251);
    }
    return data;
}

// libtiff writes the picture with LZW; returns the file's bytes.
std::vector<uint8_t> Write(const Picture& p, const std::vector<uint8_t>& samples, const QString& path) {
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), p.bigEndian ? "wb" : "wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    const size_t row = size_t(p.width) * p.samples * (p.bits / 8);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::vector<uint8_t> copy(samples.begin() + std::ptrdiff_t(y * row),
                                  samples.begin() + std::ptrdiff_t((y + 1) * row));
        TIFFWriteScanline(tif, copy.data(), y, 0); // libtiff may change the row it is given
    }
    TIFFClose(tif);
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TiffLzw : public ::testing::TestWithParam<Picture> {};

TEST_P(TiffLzw, DecodesWhatLibtiffWrites) {
    const Picture& p = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("p.tif");
    const auto samples = Samples(p);
    const auto file = Write(p, samples, path);

    // Strip by strip: without a predictor the strip is the samples themselves (in file order).
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const size_t row = size_t(p.width) * p.samples * (p.bits / 8);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(tif, s), bytes = TIFFGetStrileByteCount(tif, s);
        const uint32_t rows = std::min(p.rowsPerStrip, p.height - s * p.rowsPerStrip);
        const size_t size = row * rows;
        std::vector<uint8_t> out(size + tvg::kLzwSlack);
        ASSERT_TRUE(tvg::DecodeTiffLzw({file.data() + offset, size_t(bytes)}, out.data(), size))
            << "strip " << s;
        std::vector<uint8_t> expected(size);
        ASSERT_EQ(TIFFReadEncodedStrip(tif, s, expected.data(), tmsize_t(size)), tmsize_t(size));
        if (p.predictor == PREDICTOR_NONE && !(p.bits == 16 && TIFFIsByteSwapped(tif))) {
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "strip " << s;
        }
    }
    TIFFClose(tif);

    // Through the filter, predictor and byte order undone: the samples written come back.
    oFILTERLIST list;
    vMEMSTREAM stream(file);
    oFILTER* filter = nullptr;
    ASSERT_EQ(oFILTERLIST::GetFilter(&stream, &filter), oFILTER_BITMAP);
    oMEMDIB dib(0);
    ASSERT_EQ(static_cast<oBMFILTER*>(filter)->Convert(stream, dib), oFILTER_OK);
    ASSERT_EQ(dib.Width(), int(p.width));
    for (uint32_t y = 0; y < p.height; y += 7) {
        for (uint32_t x = 0; x < p.width; x += 3) {
            const uint32_t pixel = dib.PixelAt(int(x), int(y));
            for (uint16_t c = 0; c < p.samples; ++c) {
                const size_t at = (size_t(y) * p.width + x) * p.samples + c;
                unsigned v = samples[at];
                if (p.bits == 16) {
                    const unsigned wide =
                        samples[2 * at] | (samples[2 * at + 1] << 8); // written in host order
                    v = (wide * 255 + 32767) / 65535;
                }
                const int shift = p.samples == 1 ? 0 : 16 - 8 * c;
                ASSERT_EQ((pixel >> shift) & 0xFF, v) << x << "," << y << " sample " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, TiffLzw,
    ::testing::Values(Picture{"noise_rgb", 301, 200, 16, 3, 8, PREDICTOR_NONE, false, 0},
                      Picture{"noise_one_strip", 300, 200, 200, 3, 8, PREDICTOR_NONE, false,
                              0},                                                      // many clears
                      Picture{"flat", 1000, 300, 300, 3, 8, PREDICTOR_NONE, false, 1}, // long strings
                      Picture{"gradient_grey", 257, 99, 10, 1, 8, PREDICTOR_NONE, false, 2},
                      Picture{"predictor_rgb", 301, 60, 8, 3, 8, PREDICTOR_HORIZONTAL, false, 2},
                      Picture{"deep_little", 123, 40, 9, 3, 16, PREDICTOR_NONE, false, 0},
                      Picture{"deep_big_predictor", 123, 40, 9, 3, 16, PREDICTOR_HORIZONTAL, true, 2},
                      Picture{"deep_grey_big", 77, 31, 31, 1, 16, PREDICTOR_NONE, true, 0}),
    [](const ::testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

// Writes codes most significant bit first at the widths a writer would use.
std::vector<uint8_t> Codes(std::initializer_list<unsigned> codes) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    int count = 0;
    unsigned width = 9, next = 258;
    bool first = true;
    for (unsigned code : codes) {
        bits = (bits << width) | code;
        count += int(width);
        while (count >= 8) {
            out.push_back(uint8_t(bits >> (count - 8)));
            count -= 8;
        }
        if (code == 256) {
            width = 9, next = 258, first = true;
        } else if (!first && ++next >= (1u << width) - 1 && width < 12) {
            ++width;
        } else {
            first = false;
        }
    }
    if (count)
        out.push_back(uint8_t(bits << (8 - count)));
    return out;
}

TEST(TiffLzwStreams, HandMadeCases) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        size_t size;
        const char* expected; // nullptr: refused
    } cases[] = {
        {"pair", Codes({256, 'A', 'B', 258, 257}), 4, "ABAB"},
        {"string being defined", Codes({256, 'A', 258, 257}), 3, "AAA"},
        {"clear in the middle", Codes({256, 'A', 'B', 256, 'C', 257}), 3, "ABC"},
        {"no clear at the start", Codes({'X', 'Y', 258, 257}), 4, nullptr},
        {"last string cut at the strip's end", Codes({256, 'A', 'B', 258, 258}), 5, "ABABA"},
        {"no end code", Codes({256, 'A', 'B'}), 2, "AB"},
        {"code not yet defined", Codes({256, 'A', 260, 257}), 4, nullptr},
        {"defined code right after a clear", Codes({256, 258, 257}), 2, nullptr},
        {"end before the strip is full", Codes({256, 'A', 257}), 2, nullptr},
        {"data ends before the strip is full", Codes({256, 'A', 'B'}), 3, nullptr},
        {"old form", {0x00, 0x01, 0x02, 0x03}, 2, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.size + tvg::kLzwSlack);
        const bool ok = tvg::DecodeTiffLzw(c.data, out.data(), c.size);
        EXPECT_EQ(ok, c.expected != nullptr) << c.name;
        if (ok && c.expected) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + std::ptrdiff_t(c.size)), c.expected) << c.name;
        }
    }
}

} // namespace
