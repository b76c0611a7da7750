#pragma once

#include "tvg/filter.h"

#include <memory>
#include <optional>

/// Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, bottom-up and top-down.
/// Writes 8 bits (pictures of up to 256 colours) or 24 bits.
class DIBFILTER : public oBMFILTER {
public:
    using oBMFILTER::oBMFILTER;
    static bool Sniff(std::span<const uint8_t> data);
    static std::unique_ptr<oFILTER> Create(const oFILTER_INFO& info) { return std::make_unique<DIBFILTER>(info); }

protected:
    tvg::Status Read(std::span<const uint8_t> data, oDIB& out) override;
    tvg::Status Write(const oDIB& in, vSTREAM& out) override;
};

namespace tvg {

class ProgressScope;

/// The fields of a bitmap info header that decoding needs.
struct BmpLayout {
    int32_t width = 0;
    int32_t height = 0;  // negative: top-down
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    size_t paletteEntrySize = 4;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

/// Decodes the colour table at paletteOffset and the pixels (at bitsOffset, or straight after
/// the table) of data into out.
Status DecodeBmpPixels(std::span<const uint8_t> data, size_t paletteOffset, std::optional<size_t> bitsOffset,
                       const BmpLayout& layout, oDIB& out, ProgressScope* progress);

/// Writes the info header, colour table and bottom-up bits of a packed DIB: 8 bits with a table
/// for bitmaps of up to 8 bits, else 24 bits.
bool WriteBmpInfoAndBits(const oDIB& dib, vSTREAM& out);

} // namespace tvg
