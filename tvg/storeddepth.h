#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tvg {

/// The bits per pixel a bitmap file stores, read from its header: what the file is, not the 32
/// bits most readers decode into (a 24-bit JPEG is 24, a palette PNG 8, a CMYK JPEG 32). filterId
/// is the ID of the filter that recognised the file; 0 when the header does not say or the
/// format is not one of the bitmap formats.
int StoredBitCount(std::string_view filterId, std::span<const uint8_t> bytes);

} // namespace tvg
