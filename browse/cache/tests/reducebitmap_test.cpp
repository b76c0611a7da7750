#include "browse/cache/reducebitmap.h"

#include <gtest/gtest.h>

#include <vector>

using cache::ReduceBitmap;
using cache::ReducedBytes;

namespace {

QImage Filled(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

std::vector<uint8_t> Reduce(const QImage& image, int& depth) {
    std::vector<uint8_t> out(
        ReducedBytes(image.width(), image.height(), depth == 24 || depth == 16 ? depth : 8), 0xEE);
    ReduceBitmap(image, out.data(), depth);
    return out;
}

} // namespace

TEST(ReduceBitmap, ThreeByThreeAveragesTheTopLeftBlockAtEveryDepth) {
    QImage image = Filled(3, 3, qRgb(255, 255, 255));
    // Top-left block: red sums 10+20+30+41 = 101, green 4 x 200, blue 0+0+0+255.
    image.setPixel(0, 0, qRgb(10, 200, 0));
    image.setPixel(1, 0, qRgb(20, 200, 0));
    image.setPixel(0, 1, qRgb(30, 200, 0));
    image.setPixel(1, 1, qRgb(41, 200, 255));

    int depth = 24;
    std::vector<uint8_t> out = Reduce(image, depth);
    ASSERT_EQ(out.size(), 4u); // one pixel, row padded to 4 bytes
    EXPECT_EQ(out[0], 255 / 4);
    EXPECT_EQ(out[1], 200);
    EXPECT_EQ(out[2], 101 / 4);
    EXPECT_EQ(out[3], 0);

    depth = 16;
    out = Reduce(image, depth);
    ASSERT_EQ(out.size(), 4u);
    const uint16_t word = uint16_t(out[0] | out[1] << 8);
    EXPECT_EQ(word, (101 / 32) << 10 | (800 / 32) << 5 | (255 / 32));
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);

    depth = 3; // anything else means palette indices
    out = Reduce(image, depth);
    EXPECT_EQ(depth, 8);
    ASSERT_EQ(out.size(), 4u);
    // red 25 -> 0, green 200 -> 3, blue 63 -> 1
    EXPECT_EQ(out[0], 20 + 0 + 6 * 3 + 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
}

TEST(ReduceBitmap, GreyCarriesItsRemainderToTheRightAndBelow) {
    // Grey 128 is level 2 with 26 left over; 7/16 of it (11) goes right, 5/16 (8) below. A grey
    // of 145 is level 2 on its own and level 3 (index 149) with either share added.
    QImage row = Filled(4, 2, qRgb(128, 128, 128));
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            row.setPixel(x, y, qRgb(145, 145, 145));
    int depth = 8;
    std::vector<uint8_t> out = Reduce(row, depth);
    EXPECT_EQ(out[0], 106);
    EXPECT_EQ(out[1], 149);

    QImage column = Filled(2, 4, qRgb(128, 128, 128));
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            column.setPixel(x, y, qRgb(145, 145, 145));
    out = Reduce(column, depth);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], 106);
    EXPECT_EQ(out[4], 149);

    QImage lone = Filled(2, 2, qRgb(145, 145, 145));
    out = Reduce(lone, depth);
    EXPECT_EQ(out[0], 106);
}

TEST(ReduceBitmap, FullSizeBitmapGivesAPreviewOfPaletteIndices) {
    int depth = 8;
    std::vector<uint8_t> out = Reduce(Filled(256, 256, qRgb(255, 255, 255)), depth);
    ASSERT_EQ(out.size(), 128u * 128u);
    for (uint8_t v : out)
        ASSERT_EQ(v, 235);

    // A gradient never leaves the colour cube, and its mean colour survives the dithering.
    QImage ramp(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ramp.setPixel(x, y, qRgb(x, y, 255 - x));
    out = Reduce(ramp, depth);
    double red = 0;
    for (uint8_t v : out) {
        ASSERT_GE(v, 20);
        ASSERT_LE(v, 235);
        red += 51 * ((v - 20) / 36);
    }
    EXPECT_NEAR(red / double(out.size()), 127.5, 4.0);
}

TEST(ReduceBitmap, LargerBitmapsAreCutToTheirTopLeft256) {
    EXPECT_EQ(ReducedBytes(600, 300, 8), 128u * 128u);
    EXPECT_EQ(ReducedBytes(7, 5, 24), 12u * 2u);
    EXPECT_EQ(ReducedBytes(1, 1, 8), 0u);
    QImage image = Filled(300, 300, qRgb(0, 0, 0));
    int depth = 8;
    std::vector<uint8_t> out = Reduce(image, depth);
    ASSERT_EQ(out.size(), 128u * 128u);
    EXPECT_EQ(out.back(), 20);
}
