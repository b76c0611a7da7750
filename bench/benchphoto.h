#pragma once

#include "tvg/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kvtbench {

// A photograph-like picture: smooth shading with fine texture, so that encoders work as hard
// as on real photos.
inline oMEMDIB Photo(int w, int h) {
    oMEMDIB dib(0);
    dib.Create(w, h, 32);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dib.ScanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const int r = std::clamp(int(128 + 100 * std::sin(x * 0.01) + noise), 0, 255);
            const int g = std::clamp(int(128 + 100 * std::cos(y * 0.013) + noise), 0, 255);
            const int b = std::clamp(int(128 + 90 * std::sin((x + y) * 0.007) + noise), 0, 255);
            row[x] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        }
    }
    return dib;
}

} // namespace kvtbench
