#include "tvg/filters/png.h"

#include "platform/bytes.h"
#include "tvg/decodehint.h"
#include "tvg/filters/pngwriter.h"
#include "tvg/rowsink.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <png.h>

namespace {

struct MemoryInput {
    std::span<const uint8_t> data;
    size_t position = 0;
};

void ReadData(png_structp png, png_bytep out, png_size_t count) {
    auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (count > in->data.size() - in->position)
        png_error(png, "truncated");
    std::memcpy(out, in->data.data() + in->position, count);
    in->position += count;
}

void OnWarning(png_structp, png_const_charp) {}
[[noreturn]] void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The whole-picture path. For the common layouts (not interlaced, 8 or 16 bits, no tRNS chunk)
// the compressed data is inflated in one call by libdeflate, much faster than zlib's streaming,
// and the rows are unfiltered here. Everything else, and any file this path finds fault with,
// goes through libpng, which reports what is wrong as it always does.
struct WholeLayout {
    uint32_t width = 0, height = 0;
    int depth = 0, colorType = 0, channels = 0;
    std::array<vRGBQUAD, 256> palette{}; // entries past the file's palette stay black, as in libpng
    bool havePalette = false;
    bool havePhys = false;
    uint32_t resX = 0, resY = 0;
    std::vector<std::span<const uint8_t>> idat;
};

// The largest inflated picture taken in one piece; bigger ones stream through libpng, which
// bounds the memory kept for it and keeps a click able to stop them.
constexpr uint64_t kMaxWholeBytes = 24ull * 1024 * 1024;
constexpr size_t kMaxScratchBytes = 32u * 1024 * 1024;

bool ParseWhole(std::span<const uint8_t> data, WholeLayout& layout) {
    platform::Reader in(data, true);
    in.Seek(8);
    bool header = false, ended = false;
    while (in.Remaining() >= 12) {
        const uint32_t length = in.U32();
        const auto type = in.Bytes(4);
        const auto body = in.Bytes(length);
        in.Skip(4); // the checksum, not checked, as on the libpng path
        if (!in.Ok())
            return false;
        const auto is = [&](const char* name) { return std::memcmp(type.data(), name, 4) == 0; };
        platform::Reader fields(body, true);
        if (!header) {
            if (!is("IHDR") || length != 13)
                return false;
            layout.width = fields.U32();
            layout.height = fields.U32();
            layout.depth = fields.U8();
            layout.colorType = fields.U8();
            if (fields.U8() != 0 || fields.U8() != 0 || fields.U8() != 0)
                return false; // unknown methods, or interlaced
            header = true;
        } else if (is("IDAT")) {
            if (ended)
                return false; // data in two runs: libpng decides
            layout.idat.push_back(body);
        } else {
            if (!layout.idat.empty())
                ended = true;
            if (is("IEND"))
                break;
            if (is("tRNS"))
                return false;
            if (is("PLTE")) {
                if (length % 3 != 0 || length > 768 || layout.havePalette)
                    return false;
                for (uint32_t i = 0; i < length / 3; ++i)
                    layout.palette[i] = {body[3 * i + 2], body[3 * i + 1], body[3 * i], 0};
                layout.havePalette = true;
            } else if (is("pHYs") && length == 9) {
                layout.resX = fields.U32();
                layout.resY = fields.U32();
                layout.havePhys = fields.U8() == 1;
            } else if (!(type[0] & 0x20)) {
                return false; // a critical chunk this path does not know
            }
        }
    }
    if (!header || layout.idat.empty() || layout.width == 0 || layout.height == 0 || layout.width > 65535 ||
        layout.height > 65535)
        return false;
    switch (layout.colorType) {
    case 0:
        layout.channels = 1;
        break;
    case 2:
        layout.channels = 3;
        break;
    case 3:
        layout.channels = 1;
        break;
    case 4:
        layout.channels = 2;
        break;
    case 6:
        layout.channels = 4;
        break;
    default:
        return false;
    }
    if (layout.colorType == 3)
        return layout.havePalette &&
               (layout.depth == 1 || layout.depth == 2 || layout.depth == 4 || layout.depth == 8);
    return layout.depth == 8 || layout.depth == 16;
}

// libpng's rounding from 16 bits to 8.
inline uint8_t Scale16(uint8_t high, uint8_t low) {
    int v = high;
    v += ((int(low) - v + 128) * 65535) >> 24;
    return static_cast<uint8_t>(v);
}

// Undoes one row's filter in place; false for a filter type the format does not have.
bool Unfilter(uint8_t type, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
    switch (type) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        for (size_t i = bpp; i < n; ++i) {
            const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            row[i] = static_cast<uint8_t>(row[i] + ((pa <= pb && pa <= pc) ? a : pb <= pc ? b : c));
        }
        return true;
    default:
        return false;
    }
}

// One unfiltered row into B, G, R, X, transparency on white: what the libpng path gives.
void ConvertWholeRow(const WholeLayout& layout, const uint8_t* s, uint8_t* d) {
    const uint32_t w = layout.width;
    const bool deep = layout.depth == 16;
    const size_t step = size_t(layout.channels) * (deep ? 2 : 1);
    auto sample = [deep](const uint8_t* p, int i) { return deep ? Scale16(p[2 * i], p[2 * i + 1]) : p[i]; };
    switch (layout.colorType) {
    case 0:
        for (uint32_t x = 0; x < w; ++x, s += step, d += 4)
            d[0] = d[1] = d[2] = sample(s, 0);
        return;
    case 2:
        for (uint32_t x = 0; x < w; ++x, s += step, d += 4) {
            d[0] = sample(s, 2);
            d[1] = sample(s, 1);
            d[2] = sample(s, 0);
        }
        return;
    case 4:
        for (uint32_t x = 0; x < w; ++x, s += step, d += 4) {
            const uint8_t a = sample(s, 1);
            d[0] = d[1] = d[2] = tvg::OnWhite(sample(s, 0), a);
        }
        return;
    case 6:
        for (uint32_t x = 0; x < w; ++x, s += step, d += 4) {
            const uint8_t a = sample(s, 3);
            d[0] = tvg::OnWhite(sample(s, 2), a);
            d[1] = tvg::OnWhite(sample(s, 1), a);
            d[2] = tvg::OnWhite(sample(s, 0), a);
        }
        return;
    case 3: {
        const unsigned bits = unsigned(layout.depth), mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < w; ++x, d += 4) {
            const size_t bit = size_t(x) * bits;
            const vRGBQUAD& c = layout.palette[(s[bit / 8] >> (8 - bits - bit % 8)) & mask];
            d[0] = c.rgbBlue;
            d[1] = c.rgbGreen;
            d[2] = c.rgbRed;
        }
        return;
    }
    }
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

tvg::Status ReadWhole(std::span<const uint8_t> data, oDIB& out, tvg::ProgressScope& progress) {
    using tvg::Status;
    WholeLayout layout;
    if (!ParseWhole(data, layout))
        return Status::Unsupported;
    const size_t rowBytes = (size_t(layout.width) * size_t(layout.channels) * size_t(layout.depth) + 7) / 8;
    const uint64_t total = uint64_t(rowBytes + 1) * layout.height;
    if (total > kMaxWholeBytes)
        return Status::Unsupported;
    static thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return Status::Unsupported;
    // The joined compressed data and the inflated rows live in one buffer kept by the thread:
    // fresh pages for every picture would cost more than inflating them.
    static thread_local std::vector<uint8_t> scratch;
    size_t packed = 0;
    for (const auto& part : layout.idat)
        packed += part.size();
    const bool join = layout.idat.size() > 1;
    const size_t need = size_t(total) + (join ? packed : 0);
    if (need > kMaxScratchBytes)
        return Status::Unsupported;
    if (scratch.size() < need)
        scratch.resize(need);
    uint8_t* const raw = scratch.data();
    std::span<const uint8_t> compressed = layout.idat.front();
    if (join) {
        uint8_t* at = raw + total;
        for (const auto& part : layout.idat)
            at = std::copy(part.begin(), part.end(), at);
        compressed = {raw + total, packed};
    }
    size_t got = 0;
    if (libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressed.size(), raw,
                                   size_t(total), &got) != LIBDEFLATE_SUCCESS ||
        got != total)
        return Status::Unsupported;

    tvg::RowSink sink;
    const uint32_t w = layout.width, h = layout.height;
    if (!sink.Begin(out, w, h, tvg::DecodeSizeHint::ReductionFor(w, h)))
        return Status::TooLarge;
    if (layout.havePhys)
        out.SetResolution(static_cast<int>(layout.resX), static_cast<int>(layout.resY));
    progress.SetFullScale(h);
    const size_t bpp = std::max<size_t>(1, size_t(layout.channels) * size_t(layout.depth) / 8);
    const std::vector<uint8_t> zeros(rowBytes, 0);
    const uint8_t* prior = zeros.data();
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = raw + size_t(y) * (rowBytes + 1);
        if (!Unfilter(row[0], row + 1, prior, rowBytes, bpp))
            return Status::Unsupported;
        ConvertWholeRow(layout, row + 1, sink.Row());
        sink.Commit();
        prior = row + 1;
        if ((y & 31) == 0 && !progress.Update(y))
            return Status::Interrupted;
    }
    return Status::Ok;
}

} // namespace

bool PNGFILTER::Sniff(std::span<const uint8_t> data) {
    return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

tvg::Status PNGFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    using tvg::Status;
    if (!Sniff(data))
        return Status::BadFormat;
    MemoryInput input{data, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png)
        return Status::Io;
    png_infop info = png_create_info_struct(png);
    // Declared before the jump point: an error jumps back over everything made after it, and
    // its buffers would never be freed.
    tvg::RowSink sink;
    tvg::ProgressScope progress(GetProgress(), 1);
    if (const Status whole = ReadWhole(data, out, progress); whole != Status::Unsupported) {
        png_destroy_read_struct(&png, &info, nullptr);
        return whole;
    }
    volatile Status failure = Status::BadFormat;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return failure;
    }
    png_set_read_fn(png, &input, ReadData);
    png_set_user_limits(png, 65535, 65535);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    // Like the chunk checksums, the zlib checksum only finds damage the picture shows anyway.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Interlaced rows arrive pass by pass, so only whole rows can be shrunk while reading.
    const uint32_t factor = interlaced ? 1 : tvg::DecodeSizeHint::ReductionFor(w, h);
    if (uint64_t(w) * h > oDIB::kMaxPixels ||
        (interlaced ? !out.Create(static_cast<int>(w), static_cast<int>(h), 32, true)
                    : !sink.Begin(out, w, h, factor))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Status::TooLarge;
    }
    failure = Status::Truncated;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Status::Unsupported;
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)
        out.SetResolution(static_cast<int>(resX), static_cast<int>(resY));
    progress.SetFullScale(h * static_cast<uint32_t>(passes));
    auto onWhite = [&](uint8_t* p) {
        for (png_uint_32 x = 0; x < w; ++x, p += 4) {
            const unsigned a = p[3];
            if (a != 255) {
                p[0] = tvg::OnWhite(p[0], a);
                p[1] = tvg::OnWhite(p[1], a);
                p[2] = tvg::OnWhite(p[2], a);
                p[3] = 255;
            }
        }
    };
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) {
            if (interlaced) {
                png_read_row(png, out.ScanLine(static_cast<int>(y)), nullptr);
            } else {
                png_read_row(png, sink.Row(), nullptr);
                if (alpha)
                    onWhite(sink.Row());
                sink.Commit();
            }
            if ((y & 31) == 0 && !progress.Update(pass * h + y)) {
                png_destroy_read_struct(&png, &info, nullptr);
                return Status::Interrupted;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (interlaced && alpha) {
        for (png_uint_32 y = 0; y < h; ++y)
            onWhite(out.ScanLine(static_cast<int>(y)));
    }
    return Status::Ok;
}

tvg::Status PNGFILTER::Write(const oDIB& in, vSTREAM& out) {
    namespace png = tvg::png;
    png::Layout layout;
    layout.width = static_cast<uint32_t>(std::max(in.Width(), 0));
    layout.height = static_cast<uint32_t>(std::max(in.Height(), 0));
    png::RowSource rows;
    if (in.BitCount() <= 8) {
        // Every depth up to 8 is written as 8-bit indices into the bitmap's own palette.
        layout.colourType = png::ColourType::Palette;
        const auto& pal = in.Palette();
        layout.palette.assign(pal.begin(), pal.begin() + std::ptrdiff_t(std::min<size_t>(pal.size(), 256)));
        rows = [&in](uint32_t y, uint8_t* row) { in.ReadRowIndices(static_cast<int>(y), row); };
    } else {
        // 24 bits are B, G, R; 32 bits add a byte that is not alpha.
        const size_t step = in.BitCount() == 32 ? 4 : 3;
        rows = [&in, step, w = layout.width](uint32_t y, uint8_t* row) {
            const uint8_t* s = in.ScanLine(static_cast<int>(y));
            for (uint32_t x = 0; x < w; ++x, s += step, row += 3) {
                row[0] = s[2];
                row[1] = s[1];
                row[2] = s[0];
            }
        };
    }
    const auto& hdr = in.GetHeader();
    if (hdr.biXPelsPerMeter > 0 && hdr.biYPelsPerMeter > 0) {
        layout.xPelsPerMeter = static_cast<uint32_t>(hdr.biXPelsPerMeter);
        layout.yPelsPerMeter = static_cast<uint32_t>(hdr.biYPelsPerMeter);
    }
    std::vector<uint8_t> bytes;
    tvg::ProgressScope progress(GetProgress(), layout.height);
    if (const tvg::Status s = png::Write(layout, rows, bytes, progress); s != tvg::Status::Ok)
        return s;
    return WriteAll(out, bytes);
}
