#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvg {

/// Bytes of room the LZW decoder needs after the end of its output: it copies strings in whole
/// 16-byte moves.
constexpr size_t kLzwSlack = 16;

/// Decodes one strip or tile of TIFF LZW data (the MSB-first form of TIFF 6.0) into exactly
/// `size` bytes at `out`, which has kLzwSlack more bytes of room. Every string is copied from
/// where it already stands in the output, which makes this much faster than walking a table of
/// prefixes. False when the data is not a clean stream of that form (the old LSB-first form, no
/// clear code first, a code not yet defined, a table overrun, too little data): the caller then
/// lets the library decode the strip, which reports or repairs the damage as it always does.
bool DecodeTiffLzw(std::span<const uint8_t> in, uint8_t* out, size_t size);

} // namespace tvg
