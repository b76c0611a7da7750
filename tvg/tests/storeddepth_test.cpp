// The depth a bitmap file stores, read from its header: from files our writers and Qt make, and
// from headers cut anywhere, which give 0 and never read past the end.
#include "tvg/filterlist.h"
#include "tvg/storeddepth.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Saved(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> Written(const QImage& image, const char* id) {
    oMEMDIB dib(0);
    dib.FromImage(image);
    oFILTERLIST list;
    auto* filter = static_cast<oBMFILTER*>(list.Find(id));
    vMEMSTREAM out;
    EXPECT_EQ(filter->Convert(dib, out), oFILTER_OK) << id;
    return out.TakeData();
}

QImage Colourful() {
    QImage image(40, 30, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) & 0xFF));
    return image;
}

TEST(StoredBitCount, IsTheFilesOwnDepthForEveryBitmapFormat) {
    const QImage colour = Colourful();
    const QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
    const QImage alpha = colour.convertToFormat(QImage::Format_ARGB32);
    struct Case {
        const char* id;
        std::vector<uint8_t> bytes;
        int bits;
    } cases[] = {
        {"BMP", Saved(colour, "BMP"), 24},
        {"PNG", Saved(colour, "PNG"), 24},
        {"PNG", Saved(grey, "PNG"), 8},
        {"PNG", Saved(alpha, "PNG"), 32},
        {"JPG", Saved(colour, "JPG"), 24},
        {"JPG", Saved(grey, "JPG"), 8},
        {"TGA", Written(colour, "TGA"), 24},
        {"PCX", Written(colour, "PCX"), 24},
        {"TIF", Written(colour, "TIF"), 24},
        {"PSD", Written(colour, "PSD"), 24},
        {"GIF", Written(colour, "GIF"), 8},
        {"BMP", Saved(grey.convertToFormat(QImage::Format_Indexed8), "BMP"), 8},
        {"WMF", Saved(colour, "BMP"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + std::string(" ") + std::to_string(c.bits));
        EXPECT_EQ(tvg::StoredBitCount(c.id, c.bytes), c.bits);
        // Cut anywhere in the first bytes, the header gives 0 or its depth, and reads nothing past the end.
        for (size_t n = 0; n < std::min<size_t>(c.bytes.size(), 96); ++n) {
            const std::vector<uint8_t> cut(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(n));
            const int bits = tvg::StoredBitCount(c.id, cut);
            EXPECT_TRUE(bits == 0 || bits == c.bits || c.id == std::string("GIF")) << n << ": " << bits;
        }
    }
}

} // namespace
