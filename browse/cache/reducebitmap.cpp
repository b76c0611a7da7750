#include "browse/cache/reducebitmap.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace cache {
namespace {

// Error rows hold one byte per channel for 128 pixels plus one pixel of margin on each side.
constexpr int kErrorRowBytes = (kReduceSourceSide / 2 + 2) * 3;

struct Tables {
    // Level (0..5) and remainder (0..50) of a channel value plus carried error; above 255 the
    // level is 5 and nothing is carried.
    std::array<uint8_t, 512> level{};
    std::array<uint8_t, 512> remainder{};
    // A remainder m split into the next pixel (7/16), below-left (3/16), below (5/16) and
    // below-right (the rest), each part rounded to nearest.
    std::array<std::array<uint8_t, 4>, 51> split{};

    Tables() {
        for (int v = 0; v < 512; ++v) {
            level[size_t(v)] = uint8_t(v <= 255 ? v / 51 : 5);
            remainder[size_t(v)] = uint8_t(v <= 255 ? v % 51 : 0);
        }
        for (int m = 0; m < 51; ++m) {
            int right = (7 * m + 8) / 16;
            int belowLeft = (3 * m + 8) / 16;
            int below = (5 * m + 8) / 16;
            split[size_t(m)] = {uint8_t(right), uint8_t(belowLeft), uint8_t(below),
                                uint8_t(m - right - belowLeft - below)};
        }
    }
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

int Stride(int width, int bytesPerPixel) {
    return (width * bytesPerPixel + 3) & ~3;
}

} // namespace

size_t ReducedBytes(int width, int height, int depth) {
    width = std::clamp(width, 0, kReduceSourceSide) / 2;
    height = std::clamp(height, 0, kReduceSourceSide) / 2;
    int bpp = depth == 24 ? 3 : depth == 16 ? 2 : 1;
    return size_t(Stride(width, bpp)) * size_t(height);
}

void ReduceBitmap(const QImage& bitmap, uint8_t* out, int& depth) {
    if (depth != 24 && depth != 16)
        depth = 8;
    const int srcW = std::min(bitmap.width(), kReduceSourceSide);
    const int srcH = std::min(bitmap.height(), kReduceSourceSide);
    const int w = srcW / 2;
    const int h = srcH / 2;
    if (w <= 0 || h <= 0)
        return;
    QImage converted;
    const QImage* src = &bitmap;
    if (bitmap.format() != QImage::Format_RGB32 && bitmap.format() != QImage::Format_ARGB32) {
        converted = bitmap.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }

    const Tables& t = TheTables();
    static std::array<uint8_t, kErrorRowBytes> rowA;
    static std::array<uint8_t, kErrorRowBytes> rowB;
    uint8_t* cur = rowA.data();
    uint8_t* next = rowB.data();
    std::memset(cur, 0, kErrorRowBytes);

    const int bpp = depth / 8;
    const int stride = Stride(w, bpp);
    for (int y = 0; y < h; ++y) {
        const QRgb* top = reinterpret_cast<const QRgb*>(src->constScanLine(2 * y));
        const QRgb* bottom = reinterpret_cast<const QRgb*>(src->constScanLine(2 * y + 1));
        uint8_t* o = out + size_t(y) * size_t(stride);
        if (depth == 8)
            std::memset(next, 0, kErrorRowBytes);
        for (int x = 0; x < w; ++x) {
            const QRgb p0 = top[2 * x], p1 = top[2 * x + 1], p2 = bottom[2 * x], p3 = bottom[2 * x + 1];
            const int sr = qRed(p0) + qRed(p1) + qRed(p2) + qRed(p3);
            const int sg = qGreen(p0) + qGreen(p1) + qGreen(p2) + qGreen(p3);
            const int sb = qBlue(p0) + qBlue(p1) + qBlue(p2) + qBlue(p3);
            if (depth == 24) {
                o[3 * x] = uint8_t(sb / 4);
                o[3 * x + 1] = uint8_t(sg / 4);
                o[3 * x + 2] = uint8_t(sr / 4);
                continue;
            }
            if (depth == 16) {
                const uint16_t word = uint16_t((sr / 32) << 10 | (sg / 32) << 5 | (sb / 32));
                o[2 * x] = uint8_t(word);
                o[2 * x + 1] = uint8_t(word >> 8);
                continue;
            }
            // Channel order in the error rows: blue, green, red; pixel x sits at x + 1.
            const int sums[3] = {sb, sg, sr};
            int levels[3];
            for (int c = 0; c < 3; ++c) {
                const int at = (x + 1) * 3 + c;
                const int v = sums[c] / 4 + cur[at];
                levels[c] = t.level[size_t(v)];
                const auto& parts = t.split[t.remainder[size_t(v)]];
                cur[at + 3] = uint8_t(cur[at + 3] + parts[0]);
                next[at - 3] = uint8_t(next[at - 3] + parts[1]);
                next[at] = uint8_t(next[at] + parts[2]);
                next[at + 3] = uint8_t(next[at + 3] + parts[3]);
            }
            o[x] = uint8_t(20 + 36 * levels[2] + 6 * levels[1] + levels[0]);
        }
        std::memset(o + w * bpp, 0, size_t(stride - w * bpp));
        if (depth == 8)
            std::swap(cur, next);
    }
}

} // namespace cache
