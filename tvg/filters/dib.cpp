#include "tvg/filters/dib.h"

#include "tvg/bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tvg {
namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// A channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(uint32_t mask) {
        if (!mask)
            return;
        shift = std::countr_zero(mask);
        bits = std::min(8, std::popcount(mask >> shift));
        shift += std::popcount(mask >> shift) - bits;  // keep the top 8 bits of wide channels
    }
    uint8_t Get(uint32_t v) const {
        if (!bits)
            return 0;
        const uint32_t c = (v >> shift) & ((1u << bits) - 1);
        return bits == 8 ? uint8_t(c) : uint8_t(c * 255 / ((1u << bits) - 1));
    }
};

Status DecodeRle(std::span<const uint8_t> src, int width, int height, bool four, oDIB& out, ProgressScope* progress) {
    // RLE pictures are always stored bottom-up; decoded indices go into an 8-bit bitmap.
    size_t i = 0;
    int x = 0, row = 0;
    auto put = [&](uint8_t index) {
        if (x < width && row < height)
            out.ScanLine(height - 1 - row)[x] = index;
        ++x;
    };
    while (row < height) {
        if (i + 2 > src.size())
            return Status::Ok;  // many writers end without the end-of-bitmap mark
        const uint8_t count = src[i], value = src[i + 1];
        i += 2;
        if (count) {
            for (int k = 0; k < count; ++k)
                put(four ? uint8_t((k & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
            if (progress && !progress->Update(static_cast<uint32_t>(row)))
                return Status::Interrupted;
        } else if (value == 1) {
            return Status::Ok;
        } else if (value == 2) {
            if (i + 2 > src.size())
                return Status::Truncated;
            x += src[i];
            row += src[i + 1];
            i += 2;
        } else {
            const size_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > src.size())
                return Status::Truncated;
            for (int k = 0; k < value; ++k)
                put(four ? uint8_t((k & 1) ? src[i + k / 2] & 15 : src[i + k / 2] >> 4) : src[i + k]);
            i += (bytes + 1) & ~size_t(1);  // absolute runs are padded to whole words
        }
    }
    return Status::Ok;
}

} // namespace

Status DecodeBmpPixels(std::span<const uint8_t> data, size_t paletteOffset, std::optional<size_t> bitsOffset,
                       const BmpLayout& layout, oDIB& out, ProgressScope* progress) {
    const int width = layout.width;
    const bool topDown = layout.height < 0;
    if (layout.height == INT32_MIN || width <= 0 || layout.height == 0)
        return Status::BadFormat;
    const int height = topDown ? -layout.height : layout.height;
    const uint16_t bpp = layout.bitCount;
    const uint32_t comp = layout.compression;
    const bool rle = comp == kBiRle8 || comp == kBiRle4;
    if (rle && (topDown || (comp == kBiRle8 && bpp != 8) || (comp == kBiRle4 && bpp != 4)))
        return Status::BadFormat;
    if (comp != kBiRgb && !rle && comp != kBiBitfields)
        return Status::Unsupported;
    if (comp == kBiBitfields && bpp != 16 && bpp != 32)
        return Status::BadFormat;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Status::BadFormat;

    // Colour table.
    std::vector<vRGBQUAD> palette;
    size_t paletteBytes = 0;
    if (bpp <= 8) {
        size_t entries = size_t(1) << bpp;
        if (layout.clrUsed && layout.clrUsed < entries)
            entries = layout.clrUsed;
        paletteBytes = entries * layout.paletteEntrySize;
        if (paletteOffset > data.size() || paletteBytes > data.size() - paletteOffset)
            return Status::Truncated;
        palette.resize(entries);
        for (size_t k = 0; k < entries; ++k) {
            const uint8_t* e = data.data() + paletteOffset + k * layout.paletteEntrySize;
            palette[k] = {e[0], e[1], e[2], 0};
        }
    }
    size_t offset = paletteOffset + paletteBytes;
    if (bitsOffset && *bitsOffset >= offset && *bitsOffset < data.size())
        offset = *bitsOffset;
    if (offset > data.size())
        return Status::Truncated;
    const auto src = data.subspan(offset);

    if (rle) {
        if (!out.Create(width, height, 8))
            return Status::TooLarge;
        out.SetPalette(palette);
        return DecodeRle(src, width, height, comp == kBiRle4, out, progress);
    }

    const size_t srcStride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // The last row need not be padded; anything shorter than that is cut off.
    if (src.size() / srcStride < static_cast<size_t>(height) - 1 ||
        (static_cast<size_t>(height) - 1) * srcStride + (static_cast<size_t>(width) * bpp + 7) / 8 > src.size())
        return Status::Truncated;
    const int outBpp = bpp == 16 ? 32 : bpp;
    if (!out.Create(width, height, outBpp, false))
        return Status::TooLarge;
    if (bpp <= 8)
        out.SetPalette(palette);

    uint32_t masks[3] = {layout.redMask, layout.greenMask, layout.blueMask};
    if (comp != kBiBitfields) {
        if (bpp == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
        }
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    const bool plain32 = bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    const size_t rowBytes = std::min(out.Stride(), (static_cast<size_t>(width) * bpp + 7) / 8);

    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src.data() + static_cast<size_t>(y) * srcStride;
        uint8_t* d = out.ScanLine(topDown ? y : height - 1 - y);
        if (bpp <= 24) {
            if (bpp == 16) {
                auto* d32 = reinterpret_cast<uint32_t*>(d);
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = s[2 * x] | (s[2 * x + 1] << 8);
                    d32[x] = 0xFF000000u | (uint32_t(red.Get(v)) << 16) | (uint32_t(green.Get(v)) << 8) | blue.Get(v);
                }
            } else {
                std::memcpy(d, s, rowBytes);
            }
        } else if (plain32) {
            auto* d32 = reinterpret_cast<uint32_t*>(d);
            std::memcpy(d, s, static_cast<size_t>(width) * 4);
            for (int x = 0; x < width; ++x)
                d32[x] |= 0xFF000000u;
        } else {
            auto* d32 = reinterpret_cast<uint32_t*>(d);
            for (int x = 0; x < width; ++x) {
                uint32_t v;
                std::memcpy(&v, s + 4 * x, 4);
                d32[x] = 0xFF000000u | (uint32_t(red.Get(v)) << 16) | (uint32_t(green.Get(v)) << 8) | blue.Get(v);
            }
        }
        if (progress && (y & 63) == 0 && !progress->Update(static_cast<uint32_t>(y)))
            return Status::Interrupted;
    }
    return Status::Ok;
}

bool WriteBmpInfoAndBits(const oDIB& dib, vSTREAM& out) {
    const int w = dib.Width(), h = dib.Height();
    const bool indexed = dib.BitCount() <= 8;
    const int bpp = indexed ? 8 : 24;
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    Writer wr;
    wr.U32(40);
    wr.I32(w);
    wr.I32(h);
    wr.U16(1);
    wr.U16(static_cast<uint16_t>(bpp));
    wr.U32(0);
    wr.U32(static_cast<uint32_t>(stride * h));
    wr.I32(dib.GetHeader().biXPelsPerMeter);
    wr.I32(dib.GetHeader().biYPelsPerMeter);
    wr.U32(indexed ? 256 : 0);
    wr.U32(0);
    if (indexed) {
        auto pal = dib.Palette();
        pal.resize(256);
        for (const auto& q : pal) {
            wr.U8(q.rgbBlue);
            wr.U8(q.rgbGreen);
            wr.U8(q.rgbRed);
            wr.U8(0);
        }
    }
    if (!out.WriteByteString(wr.Data().data(), wr.Size()))
        return false;
    std::vector<uint8_t> row(stride, 0);
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* s = dib.ScanLine(y);
        switch (dib.BitCount()) {
        case 8:
        case 4:
        case 1:
            dib.ReadRowIndices(y, row.data());
            break;
        case 24:
            std::memcpy(row.data(), s, static_cast<size_t>(w) * 3);
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                row[3 * x] = s[4 * x];
                row[3 * x + 1] = s[4 * x + 1];
                row[3 * x + 2] = s[4 * x + 2];
            }
            break;
        }
        if (!out.WriteByteString(row.data(), row.size()))
            return false;
    }
    return true;
}

} // namespace tvg

bool DIBFILTER::Sniff(std::span<const uint8_t> data) {
    if (!tvg::StartsWith(data, "BM") || data.size() < 18)
        return false;
    const uint32_t headerSize = data[14] | (data[15] << 8) | (data[16] << 16) | (uint32_t(data[17]) << 24);
    return headerSize == 12 || headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
           headerSize == 108 || headerSize == 124;
}

tvg::Status DIBFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    using tvg::Status;
    if (!Sniff(data))
        return Status::BadFormat;
    tvg::Reader r(data);
    r.Seek(10);
    const uint32_t bitsOffset = r.U32();
    const uint32_t headerSize = r.U32();
    tvg::BmpLayout layout;
    if (headerSize == 12) {
        layout.width = r.U16();
        layout.height = r.I16();
        r.Skip(2);
        layout.bitCount = r.U16();
        layout.paletteEntrySize = 3;
    } else {
        layout.width = r.I32();
        layout.height = r.I32();
        r.Skip(2);
        layout.bitCount = r.U16();
        layout.compression = r.U32();
        r.Skip(12);
        layout.clrUsed = r.U32();
        r.Skip(4);
        if (layout.compression == 3) {
            layout.redMask = r.U32();
            layout.greenMask = r.U32();
            layout.blueMask = r.U32();
        }
    }
    if (!r.Ok())
        return Status::Truncated;
    int32_t xppm = 0, yppm = 0;
    if (headerSize >= 40) {
        tvg::Reader res(data);
        res.Seek(38);
        xppm = res.I32();
        yppm = res.I32();
    }
    // With a 40-byte header the bit-field masks sit between header and colour table.
    size_t paletteOffset = 14 + headerSize;
    if (headerSize == 40 && layout.compression == 3)
        paletteOffset += 12;
    tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(std::abs(int64_t(layout.height)) & 0x7FFFFFFF));
    if (progress.Interrupted())
        return Status::Interrupted;
    const Status s = tvg::DecodeBmpPixels(data, paletteOffset, bitsOffset, layout, out, &progress);
    if (s == Status::Ok)
        out.SetResolution(xppm, yppm);
    return s;
}

tvg::Status DIBFILTER::Write(const oDIB& in, vSTREAM& out) {
    const bool indexed = in.BitCount() <= 8;
    const size_t stride = ((static_cast<size_t>(in.Width()) * (indexed ? 8 : 24) + 31) / 32) * 4;
    const uint32_t offBits = 14 + 40 + (indexed ? 1024 : 0);
    const uint64_t fileSize = offBits + static_cast<uint64_t>(stride) * in.Height();
    tvg::Writer wr;
    wr.U8('B');
    wr.U8('M');
    wr.U32(static_cast<uint32_t>(std::min<uint64_t>(fileSize, UINT32_MAX)));
    wr.U32(0);
    wr.U32(offBits);
    if (!out.WriteByteString(wr.Data().data(), wr.Size()))
        return tvg::Status::Io;
    return tvg::WriteBmpInfoAndBits(in, out) ? tvg::Status::Ok : tvg::Status::Io;
}
