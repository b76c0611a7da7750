#pragma once

#include "tvg/picture.h"
#include "tvg/progress.h"
#include "tvg/status.h"

#include <cstdint>
#include <functional>
#include <vector>

// The writing side of the PNG filter. Two writers give the same file but for its compressed
// data: our own, which filters the rows as libpng would and compresses them in one call, and
// libpng's, which takes whatever ours does not.
namespace tvg::png {

/// The colour types written, all of 8 bits a sample and not interlaced.
enum class ColourType : uint8_t { Grey = 0, Rgb = 2, Palette = 3, Rgba = 6 };

/// What a file holds besides its rows.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    ColourType colourType = ColourType::Rgb;
    std::vector<vRGBQUAD> palette;     // PLTE, for Palette
    std::vector<uint8_t> transparency; // tRNS: the alpha of each of the first palette entries
    uint32_t xPelsPerMeter = 0;        // pHYs, when both are above 0
    uint32_t yPelsPerMeter = 0;
};

/// Fills row y with width x channels samples, in the file's order (R, G, B, A).
using RowSource = std::function<void(uint32_t y, uint8_t* row)>;

/// The filtered size above which a picture goes through libpng, which keeps a few rows in
/// memory where ours keeps the whole picture filtered and compressed.
constexpr uint64_t kMaxFastBytes = 256ull * 1024 * 1024;

/// The zlib level of our own writer. Level 4 compresses in a quarter of the time of libpng's
/// level 6, which spends it on longer searches that gain a photograph well under one per cent
/// (bench/export.sh and bench_export compare them).
constexpr int kFastLevel = 4;

/// Our own writer. Unsupported (and nothing in out) for a layout or size it does not take.
Status WriteFast(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out,
                 ProgressScope& progress, uint64_t maxBytes = kMaxFastBytes, int level = kFastLevel);
/// libpng's writer at zlib level 6 with adaptive filtering.
Status WriteLibpng(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out,
                   ProgressScope& progress);
/// Ours where it applies, else libpng's.
Status Write(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out, ProgressScope& progress,
             uint64_t maxFastBytes = kMaxFastBytes);

} // namespace tvg::png
