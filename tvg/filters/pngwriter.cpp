#include "tvg/filters/pngwriter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

namespace tvg::png {
namespace {

// libpng refuses wider or taller pictures unless told otherwise; ours refuses the same, so that
// which writer runs never decides whether a picture can be written.
constexpr uint32_t kMaxSide = 1000000;

size_t ChannelsOf(ColourType type) {
    switch (type) {
    case ColourType::Rgb:
        return 3;
    case ColourType::Rgba:
        return 4;
    default:
        return 1;
    }
}

// What libpng sums to compare filters: each byte as a signed difference, without its sign.
inline uint32_t Cost(uint8_t v) {
    return uint32_t(std::abs(int(int8_t(v))));
}

// libpng's Paeth predictor (the nearest of a, b, c to a + b - c, in that order on a tie),
// written without branches so that the loops below run on vectors.
inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(b) - int(c), q = int(a) - int(c);
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    const uint8_t ab = pa <= pb ? a : b;
    return std::min(pa, pb) <= pc ? ab : c;
}

// The five filter types as the byte each leaves for a sample x with a to its left, b above and
// c above-left.
struct NoneOp {
    uint8_t operator()(uint8_t x, uint8_t, uint8_t, uint8_t) const { return x; }
};
struct SubOp {
    uint8_t operator()(uint8_t x, uint8_t a, uint8_t, uint8_t) const { return uint8_t(x - a); }
};
struct UpOp {
    uint8_t operator()(uint8_t x, uint8_t, uint8_t b, uint8_t) const { return uint8_t(x - b); }
};
struct AvgOp {
    uint8_t operator()(uint8_t x, uint8_t a, uint8_t b, uint8_t) const { return uint8_t(x - ((a + b) >> 1)); }
};
struct PaethOp {
    uint8_t operator()(uint8_t x, uint8_t a, uint8_t b, uint8_t c) const {
        return uint8_t(x - Paeth(a, b, c));
    }
};

// Rows sit behind kRowPad zero bytes: the samples left of the first pixel count as zero, and
// so do those above the first row, whose prior row is all zeros.
constexpr size_t kRowPad = 16;

template <size_t Bpp, typename Op> uint32_t SumOf(const uint8_t* row, const uint8_t* prior, size_t n, Op op) {
    uint32_t sum = 0; // at most 128 a byte of a row of at most 4 million bytes
    for (size_t i = 0; i < n; ++i)
        sum += Cost(op(row[i], row[i - Bpp], prior[i], prior[i - Bpp]));
    return sum;
}

template <size_t Bpp, typename Op>
void Apply(const uint8_t* row, const uint8_t* prior, size_t n, Op op, uint8_t* out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = op(row[i], row[i - Bpp], prior[i], prior[i - Bpp]);
}

// libpng's adaptive choice: the type of least sum, the earlier type on a tie. Writes the type
// byte and the filtered row to out.
template <size_t Bpp> void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out) {
    const uint32_t sums[] = {SumOf<Bpp>(row, prior, n, NoneOp{}), SumOf<Bpp>(row, prior, n, SubOp{}),
                             SumOf<Bpp>(row, prior, n, UpOp{}), SumOf<Bpp>(row, prior, n, AvgOp{}),
                             SumOf<Bpp>(row, prior, n, PaethOp{})};
    const auto type = static_cast<uint8_t>(std::min_element(std::begin(sums), std::end(sums)) - sums);
    out[0] = type;
    switch (type) {
    case 0:
        std::memcpy(out + 1, row, n);
        break;
    case 1:
        Apply<Bpp>(row, prior, n, SubOp{}, out + 1);
        break;
    case 2:
        Apply<Bpp>(row, prior, n, UpOp{}, out + 1);
        break;
    case 3:
        Apply<Bpp>(row, prior, n, AvgOp{}, out + 1);
        break;
    default:
        Apply<Bpp>(row, prior, n, PaethOp{}, out + 1);
        break;
    }
}

void FilterRow(size_t bpp, const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out) {
    switch (bpp) {
    case 3:
        return FilterRow<3>(row, prior, n, out);
    case 4:
        return FilterRow<4>(row, prior, n, out);
    default:
        return FilterRow<1>(row, prior, n, out);
    }
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// A chunk is begun with its type, its data appended to the buffer, and ended by filling in the
// length and appending the checksum of type and data.
size_t BeginChunk(std::vector<uint8_t>& out, const char* type) {
    const size_t at = out.size();
    Put32(out, 0);
    out.insert(out.end(), type, type + 4);
    return at;
}

void EndChunk(std::vector<uint8_t>& out, size_t at) {
    const size_t length = out.size() - at - 8;
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(length >> (24 - 8 * i));
    Put32(out, libdeflate_crc32(0, out.data() + at + 4, length + 4));
}

// The chunks before the picture data, in libpng's order and with its contents.
void WriteHeader(const Layout& layout, std::vector<uint8_t>& out) {
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    size_t at = BeginChunk(out, "IHDR");
    Put32(out, layout.width);
    Put32(out, layout.height);
    const uint8_t rest[] = {8, static_cast<uint8_t>(layout.colourType), 0, 0, 0};
    out.insert(out.end(), std::begin(rest), std::end(rest));
    EndChunk(out, at);
    if (layout.colourType == ColourType::Palette) {
        at = BeginChunk(out, "PLTE");
        for (const vRGBQUAD& q : layout.palette) {
            const uint8_t rgb[] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
            out.insert(out.end(), rgb, rgb + 3);
        }
        EndChunk(out, at);
        if (!layout.transparency.empty()) {
            at = BeginChunk(out, "tRNS");
            out.insert(out.end(), layout.transparency.begin(), layout.transparency.end());
            EndChunk(out, at);
        }
    }
    if (layout.xPelsPerMeter > 0 && layout.yPelsPerMeter > 0) {
        at = BeginChunk(out, "pHYs");
        Put32(out, layout.xPelsPerMeter);
        Put32(out, layout.yPelsPerMeter);
        out.push_back(1); // per metre
        EndChunk(out, at);
    }
}

Status WriteFastUnguarded(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out,
                          ProgressScope& progress, uint64_t maxBytes, int level) {
    out.clear();
    const uint32_t w = layout.width, h = layout.height;
    const bool indexed = layout.colourType == ColourType::Palette;
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
        return Status::Unsupported;
    if (indexed && (layout.palette.empty() || layout.palette.size() > 256 ||
                    layout.transparency.size() > layout.palette.size()))
        return Status::Unsupported;
    const size_t bpp = ChannelsOf(layout.colourType);
    const size_t rowBytes = size_t(w) * bpp;
    const uint64_t total = uint64_t(rowBytes + 1) * h;
    if (total > maxBytes || total > UINT32_MAX)
        return Status::Unsupported;
    if (level < 1 || level > 9)
        return Status::Unsupported;

    // The whole picture filtered, as the compressor takes it in one piece; two raw rows, as
    // the filters look at the row above.
    auto filtered = std::make_unique_for_overwrite<uint8_t[]>(size_t(total));
    std::vector<uint8_t> raw(indexed ? 0 : 2 * (kRowPad + rowBytes), 0);
    uint8_t* row = raw.data() + kRowPad;
    uint8_t* prior = row + rowBytes + kRowPad;
    // Filtering is a small part of the work; compressing, in one call, nearly all of it.
    progress.SetFullScale(10 * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* to = filtered.get() + size_t(y) * (rowBytes + 1);
        if (indexed) {
            // libpng leaves palette rows unfiltered: their bytes are indices, not levels.
            to[0] = 0;
            rows(y, to + 1);
        } else {
            rows(y, row);
            FilterRow(bpp, row, prior, rowBytes, to);
            std::swap(row, prior);
        }
        if (!progress.Update(y))
            return Status::Interrupted;
    }

    // Compressed in one call with zlib's strategy for filtered rows, as libpng does (the one
    // libdeflate lacks, and without which photographs come out a few per cent larger), into
    // memory of its own, of which only the pages written are ever touched (a vector would zero
    // all of the bound), and copied once into the file.
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return Status::Unsupported;
    const size_t bound = deflateBound(&z, uLong(total));
    auto packed = std::make_unique_for_overwrite<uint8_t[]>(bound);
    z.next_in = filtered.get();
    z.avail_in = uInt(total);
    z.next_out = packed.get();
    z.avail_out = uInt(std::min<size_t>(bound, UINT32_MAX));
    const int result = deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    filtered.reset();
    if (result != Z_STREAM_END || size == 0 || size > 0x7FFFFFFF)
        return Status::Unsupported;
    WriteHeader(layout, out);
    const size_t idat = BeginChunk(out, "IDAT");
    out.reserve(out.size() + size + 24);
    out.insert(out.end(), packed.get(), packed.get() + size);
    packed.reset();
    EndChunk(out, idat);
    EndChunk(out, BeginChunk(out, "IEND"));
    progress.Update(10 * h);
    return Status::Ok;
}

void WriteData(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void FlushData(png_structp) {}
void OnWarning(png_structp, png_const_charp) {}
[[noreturn]] void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

} // namespace

Status WriteFast(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out,
                 ProgressScope& progress, uint64_t maxBytes, int level) {
    // Short of memory for the whole picture, libpng's few rows may still fit.
    try {
        return WriteFastUnguarded(layout, rows, out, progress, maxBytes, level);
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        return Status::Unsupported;
    }
}

Status WriteLibpng(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out,
                   ProgressScope& progress) {
    out.clear();
    if (layout.width == 0 || layout.height == 0)
        return Status::Io;
    if (layout.width > kMaxSide || layout.height > kMaxSide)
        return Status::TooLarge;
    const bool indexed = layout.colourType == ColourType::Palette;
    // Made before the jump point, which would leave them behind.
    std::vector<uint8_t> row(size_t(layout.width) * ChannelsOf(layout.colourType));
    std::vector<png_color> palette;
    for (size_t i = 0; indexed && i < layout.palette.size() && i < 256; ++i)
        palette.push_back({layout.palette[i].rgbRed, layout.palette[i].rgbGreen, layout.palette[i].rgbBlue});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png)
        return Status::Io;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return Status::Io;
    }
    png_set_write_fn(png, &out, WriteData, FlushData);
    png_set_IHDR(png, info, layout.width, layout.height, 8, static_cast<int>(layout.colourType),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!layout.transparency.empty())
            png_set_tRNS(png, info, layout.transparency.data(),
                         static_cast<int>(std::min<size_t>(layout.transparency.size(), 256)), nullptr);
    }
    if (layout.xPelsPerMeter > 0 && layout.yPelsPerMeter > 0)
        png_set_pHYs(png, info, layout.xPelsPerMeter, layout.yPelsPerMeter, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    progress.SetFullScale(layout.height);
    for (uint32_t y = 0; y < layout.height; ++y) {
        rows(y, row.data());
        png_write_row(png, row.data());
        if (!progress.Update(y)) {
            png_destroy_write_struct(&png, &info);
            out.clear();
            return Status::Interrupted;
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Status::Ok;
}

Status Write(const Layout& layout, const RowSource& rows, std::vector<uint8_t>& out, ProgressScope& progress,
             uint64_t maxFastBytes) {
    const Status fast = WriteFast(layout, rows, out, progress, maxFastBytes);
    return fast == Status::Unsupported ? WriteLibpng(layout, rows, out, progress) : fast;
}

} // namespace tvg::png
