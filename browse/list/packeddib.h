#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>

// Packed device-independent bitmaps as documents and modules store them: a 40-byte header,
// a colour table and the pixel rows, turned here into screen bitmaps (QImage, RGB32).

/// The shared 256-colour screen palette (vSCREEN::Palette()) as screen colours.
const std::array<QRgb, 256>& SharedPalette();

struct DibLayout {
    enum Colours { Quads, PaletteIndices };
    Colours colours = Quads;
    /// Colour-table entries: -1 takes them from the bits per pixel (1: 2, 4: 16, 8: 256, else
    /// none), -2 from the header's colours-used field where it is set (as ordinary bitmap files
    /// do), any other value is fixed.
    int tableEntries = -1;
    /// Offset of the pixels; 0 puts them right after the colour table.
    size_t pixelOffset = 0;
    /// Mask applied to the stored width (documents keep flags above bit 14).
    uint32_t widthMask = 0xFFFFFFFF;
    /// Width and height are each cut to this many pixels (0: no limit), keeping the first stored
    /// rows and the left columns.
    int maxSide = 0;
};

struct DibInfo {
    int32_t width = 0;  // after the mask
    int32_t height = 0; // as stored (negative: top-down)
    int bitCount = 0;
    uint32_t imageSize = 0;
    int tableEntries = 0;
};

/// Reads only the 40-byte header; false when size is less than that.
bool ReadDibHeader(const uint8_t* data, size_t size, DibInfo& info);

/// Decodes a packed DIB. Fails, leaving image untouched, when the bitmap is not one of the
/// uncompressed kinds (1, 4, 8, 16, 24, 32 bits), is empty, or when its colour table or the rows
/// to show do not lie wholly within size bytes.
bool DecodePackedDib(const uint8_t* data, size_t size, const DibLayout& layout, QImage& image, DibInfo* info = nullptr);

/// Number of colour-table entries implied by the bits per pixel (0 for 16, 24, 32 and others).
int DibTableEntriesFor(int bitCount);
