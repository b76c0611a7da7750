#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace cache {

/// The largest bitmap the 2:1 reduction reads; anything beyond its top-left 256 x 256 is ignored.
constexpr int kReduceSourceSide = 256;

/// Bytes that ReduceBitmap writes for a bitmap of the given size at the given depth (8, 16 or
/// 24): (width / 2) x (height / 2) pixels, each row padded with zeros to a multiple of 4 bytes.
size_t ReducedBytes(int width, int height, int depth);

/// Halves a bitmap by averaging each 2 x 2 block, writing top-down rows into out. Depth 24
/// writes blue, green, red; depth 16 one word red << 10 | green << 5 | blue; any other depth is
/// set to 8 and writes indices into the 216-colour cube of the shared palette with error
/// diffusion. Not re-entrant: it uses the process's error rows.
void ReduceBitmap(const QImage& bitmap, uint8_t* out, int& depth);

} // namespace cache
