#include "browse/list/packeddib.h"

#include "platform/storage/byteorder.h"
#include "tvg/picture.h"

#include <algorithm>
#include <cstdlib>

using platform::le::Get16;
using platform::le::Get32;

const std::array<QRgb, 256>& SharedPalette() {
    static const std::array<QRgb, 256> palette = [] {
        std::array<QRgb, 256> p{};
        const auto& screen = vSCREEN::Palette();
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = qRgb(screen[i].rgbRed, screen[i].rgbGreen, screen[i].rgbBlue);
        return p;
    }();
    return palette;
}

int DibTableEntriesFor(int bitCount) {
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

bool ReadDibHeader(const uint8_t* data, size_t size, DibInfo& info) {
    if (!data || size < 40)
        return false;
    info.width = int32_t(Get32(data + 4));
    info.height = int32_t(Get32(data + 8));
    info.bitCount = Get16(data + 14);
    info.imageSize = Get32(data + 20);
    info.tableEntries = DibTableEntriesFor(info.bitCount);
    return true;
}

bool DecodePackedDib(const uint8_t* data, size_t size, const DibLayout& layout, QImage& image, DibInfo* infoOut) {
    DibInfo info;
    if (!ReadDibHeader(data, size, info))
        return false;
    info.width = int32_t(uint32_t(info.width) & layout.widthMask);
    const uint32_t compression = Get32(data + 16);
    const int bpp = info.bitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    if (compression != 0)
        return false;
    if (layout.tableEntries >= 0) {
        info.tableEntries = layout.tableEntries;
    } else if (layout.tableEntries == -2) {
        const uint32_t used = Get32(data + 32);
        if (used != 0 && used < uint32_t(info.tableEntries))
            info.tableEntries = int(used);
    }
    if (infoOut)
        *infoOut = info;
    // Widths up to 32767 cover every preview; larger ones are damage.
    if (info.width <= 0 || info.width > 0x7FFF || info.height == 0 || info.height < -0x7FFF || info.height > 0x7FFF)
        return false;
    const int height = std::abs(info.height);
    const bool topDown = info.height < 0;

    const size_t entrySize = layout.colours == DibLayout::Quads ? 4 : 2;
    const uint64_t tableEnd = 40 + uint64_t(info.tableEntries) * entrySize;
    if (tableEnd > size)
        return false;
    const uint64_t pixels = layout.pixelOffset ? layout.pixelOffset : tableEnd;
    const uint64_t stride = ((uint64_t(info.width) * bpp + 31) / 32) * 4;
    const int outWidth = layout.maxSide > 0 ? std::min(info.width, layout.maxSide) : info.width;
    const int outHeight = layout.maxSide > 0 ? std::min(height, layout.maxSide) : height;
    // Only the rows shown must be there; those are the first stored ones.
    if (pixels > size || stride * uint64_t(outHeight) > size - pixels)
        return false;

    std::array<QRgb, 256> colours{};
    const auto& shared = SharedPalette();
    for (int i = 0; i < std::min(info.tableEntries, 256); ++i) {
        if (layout.colours == DibLayout::Quads) {
            const uint8_t* q = data + 40 + 4 * i;
            colours[i] = qRgb(q[2], q[1], q[0]);
        } else {
            const uint16_t index = Get16(data + 40 + 2 * i);
            colours[i] = index < 256 ? shared[index] : shared[0];
        }
    }

    QImage out(outWidth, outHeight, QImage::Format_RGB32);
    if (out.isNull())
        return false;
    for (int row = 0; row < outHeight; ++row) {
        const uint8_t* src = data + pixels + stride * uint64_t(row);
        // A bottom-up bitmap stores its bottom row first.
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(topDown ? row : outHeight - 1 - row));
        for (int x = 0; x < outWidth; ++x) {
            switch (bpp) {
            case 1:
                dst[x] = colours[(src[x / 8] >> (7 - x % 8)) & 1];
                break;
            case 4:
                dst[x] = colours[(src[x / 2] >> (x % 2 ? 0 : 4)) & 15];
                break;
            case 8:
                dst[x] = colours[src[x]];
                break;
            case 16: {
                const uint16_t v = Get16(src + 2 * x);
                auto five = [](int c) { return (c << 3) | (c >> 2); };
                dst[x] = qRgb(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
                break;
            }
            case 24:
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                break;
            case 32:
                dst[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
                break;
            }
        }
    }
    image = std::move(out);
    return true;
}
