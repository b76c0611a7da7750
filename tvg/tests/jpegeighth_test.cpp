// The DC-only decoder for previews against the library's own decoding at 1/8 scale, over files
// the library writes with every sampling, restart interval and table choice that matters.
#include "tvg/filters/jpegeighth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace {

struct Settings {
    const char* name;
    int width, height;
    int components;        // 1 grey, 3 YCbCr
    int h0, v0, h1, v1;    // sampling of the first component and of the colour ones
    unsigned restart = 0;  // MCUs per restart interval
    bool optimize = false; // tables made for the picture instead of the standard ones
    bool progressive = false;
    int quality = 90;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << s.name << " (" << s.width << " x " << s.height << ", " << s.components << " components)";
}

// A picture with shading and grain, so that blocks carry many AC coefficients, kept clear of
// black and white so that colour conversion never clips.
std::vector<uint8_t> Compress(const Settings& s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = s.h0;
    cinfo.comp_info[0].v_samp_factor = s.v0;
    for (int i = 1; i < s.components; ++i) {
        cinfo.comp_info[i].h_samp_factor = s.h1;
        cinfo.comp_info[i].v_samp_factor = s.v1;
    }
    cinfo.restart_interval = s.restart;
    cinfo.optimize_coding = s.optimize;
    if (s.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(s.width) * size_t(s.components));
    uint32_t seed = 99;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < s.width; ++x) {
            for (int c = 0; c < s.components; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28) - 8;
                const int base = 24 + (c == 0   ? x * 200 / s.width
                                       : c == 1 ? y * 200 / s.height
                                                : (x + y) * 200 / (s.width + s.height));
                row[size_t(x * s.components + c)] = uint8_t(base + noise);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    free(buffer);
    return bytes;
}

// A decompressor that has read the header of an in-memory file.
struct Header {
    explicit Header(const std::vector<uint8_t>& bytes) {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
    }
    ~Header() { jpeg_destroy_decompress(&cinfo); }
    bool Grey() const { return cinfo.num_components == 1; }

    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
};

// The library at 1/8 scale, as the filter sets it up for previews.
oMEMDIB LibraryEighth(const std::vector<uint8_t>& bytes) {
    Header h(bytes);
    h.cinfo.out_color_space = h.Grey() ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    h.cinfo.scale_num = 1;
    h.cinfo.scale_denom = 8;
    h.cinfo.dct_method = JDCT_IFAST;
    h.cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&h.cinfo);
    oMEMDIB out(0);
    out.Create(int(h.cinfo.output_width), int(h.cinfo.output_height), h.Grey() ? 8 : 32);
    while (h.cinfo.output_scanline < h.cinfo.output_height) {
        JSAMPROW rows[1] = {out.ScanLine(int(h.cinfo.output_scanline))};
        jpeg_read_scanlines(&h.cinfo, rows, 1);
    }
    jpeg_finish_decompress(&h.cinfo);
    if (h.Grey())
        out.SetGreyPalette();
    return out;
}

// Ours, over the header the library has read and a bitmap sized as the filter sizes it.
tvg::Status OursEighth(const std::vector<uint8_t>& bytes, oMEMDIB& out) {
    Header h(bytes);
    out.Create(int((h.cinfo.image_width + 7) / 8), int((h.cinfo.image_height + 7) / 8), h.Grey() ? 8 : 32,
               false);
    if (h.Grey())
        out.SetGreyPalette();
    tvg::ProgressScope progress(nullptr, 1);
    return tvg::DecodeJpegEighth(h.cinfo, out, progress);
}

// The largest channel difference between two bitmaps after averaging both over square blocks.
int MaxDifference(const oDIB& a, const oDIB& b, int block) {
    int worst = 0;
    for (int y0 = 0; y0 < a.Height(); y0 += block)
        for (int x0 = 0; x0 < a.Width(); x0 += block)
            for (int shift : {0, 8, 16}) {
                int sumA = 0, sumB = 0, n = 0;
                for (int y = y0; y < std::min(a.Height(), y0 + block); ++y)
                    for (int x = x0; x < std::min(a.Width(), x0 + block); ++x, ++n) {
                        sumA += int((a.PixelAt(x, y) >> shift) & 0xFF);
                        sumB += int((b.PixelAt(x, y) >> shift) & 0xFF);
                    }
                worst = std::max(worst, (std::abs(sumA - sumB) + n / 2) / n);
            }
    return worst;
}

class JpegEighth : public ::testing::TestWithParam<Settings> {};

TEST_P(JpegEighth, MatchesTheLibrarysEighthScale) {
    const Settings& s = GetParam();
    const auto bytes = Compress(s);
    const oMEMDIB expected = LibraryEighth(bytes);
    oMEMDIB ours(0);
    ASSERT_EQ(OursEighth(bytes, ours), tvg::Status::Ok);
    ASSERT_EQ(ours.Width(), expected.Width());
    ASSERT_EQ(ours.Height(), expected.Height());
    if (s.components == 1 || s.v0 == s.v1 || s.h0 == s.h1) {
        // Where colour is subsampled in one direction at most, the library's 1/8 scale also
        // takes each block's DC value alone: the pixels are the same.
        EXPECT_EQ(MaxDifference(ours, expected, 1), 0);
    } else {
        // Colour subsampled both ways: the library brings it in with a 2 x 2 transform of each
        // colour block, ours takes the block's average, which is what those 2 x 2 pixels
        // average to.
        EXPECT_LE(MaxDifference(ours, expected, 2), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegEighth,
    ::testing::Values(Settings{"grey", 203, 157, 1, 1, 1, 1, 1},
                      Settings{"grey_sampled", 203, 157, 1, 2, 2, 1, 1},
                      Settings{"s444", 203, 157, 3, 1, 1, 1, 1}, Settings{"s420", 203, 157, 3, 2, 2, 1, 1},
                      Settings{"s422", 203, 157, 3, 2, 1, 1, 1}, Settings{"s440", 96, 64, 3, 1, 2, 1, 1},
                      Settings{"restart_every_mcu", 203, 157, 3, 2, 2, 1, 1, 1},
                      Settings{"restart_444", 203, 157, 3, 1, 1, 1, 1, 7},
                      Settings{"grey_restart", 203, 157, 1, 1, 1, 1, 1, 5},
                      Settings{"optimized_tables", 203, 157, 3, 2, 2, 1, 1, 0, true},
                      Settings{"quality_100", 120, 90, 3, 1, 1, 1, 1, 0, true, false, 100},
                      Settings{"quality_5", 120, 90, 3, 2, 2, 1, 1, 0, false, false, 5},
                      Settings{"one_pixel", 1, 1, 3, 2, 2, 1, 1},
                      Settings{"wide", 2001, 9, 3, 2, 2, 1, 1, 3}),
    [](const ::testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

TEST(JpegEighthFile, LeavesWhatItDoesNotHandleOrTrustToTheLibrary) {
    // Progressive files go to the library.
    Settings progressive{"p", 64, 48, 3, 2, 2, 1, 1};
    progressive.progressive = true;
    oMEMDIB out(0);
    EXPECT_EQ(OursEighth(Compress(progressive), out), tvg::Status::Unsupported);

    // So do files cut short, and damaged ones, wherever the cut or the damage falls: the library
    // then tells what is wrong as it always does.
    Settings plain{"c", 160, 120, 3, 2, 2, 1, 1, 4};
    const auto whole = Compress(plain);
    for (size_t keep : {whole.size() - 2, whole.size() - 40, whole.size() / 2, size_t(700)}) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
        EXPECT_EQ(OursEighth(cut, out), tvg::Status::Unsupported) << keep;
    }
    // A restart marker out of sequence.
    auto swapped = whole;
    for (size_t i = 700; i + 1 < swapped.size(); ++i)
        if (swapped[i] == 0xFF && swapped[i + 1] >= 0xD0 && swapped[i + 1] <= 0xD7) {
            swapped[i + 1] = uint8_t(0xD0 + ((swapped[i + 1] - 0xD0 + 3) & 7));
            break;
        }
    EXPECT_EQ(OursEighth(swapped, out), tvg::Status::Unsupported);
}

} // namespace
