#pragma once

#include "tvg/picture.h"
#include "tvg/progress.h"
#include "tvg/status.h"

#include <cstdio>

#include <jpeglib.h>

namespace tvg {

/// Decodes a JPEG at one eighth of its size from the DC coefficients alone, for previews: each
/// 8 x 8 block of a component becomes one sample, its average. The entropy-coded data must still
/// be read through, but nothing is transformed, which makes this much faster than the library's
/// own 1/8 scale (that one still runs a 2 x 2 transform over subsampled colour).
///
/// `cinfo` has read the header (jpeg_read_header) over an in-memory source; the decoder takes
/// the tables and the scan from it and reads the entropy-coded data after the source's position.
/// It handles one-scan Huffman files of 8-bit grey or YCbCr with any sampling and restart
/// markers. It answers Unsupported for anything else, and for data that is damaged or cut short,
/// so that the caller decodes the usual way and reports what the library reports. `out` is the
/// bitmap the library's 1/8 scale would fill: ceil(width / 8) x ceil(height / 8), 8-bit grey or
/// 32-bit colour.
Status DecodeJpegEighth(jpeg_decompress_struct& cinfo, oDIB& out, ProgressScope& progress);

} // namespace tvg
