#include "tvg/filters/png.h"

#include "tvg/decodehint.h"
#include "tvg/rowsink.h"

#include <csetjmp>
#include <cstring>
#include <vector>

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

void WriteData(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void FlushData(png_structp) {}
void OnWarning(png_structp, png_const_charp) {}
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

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
        (interlaced ? !out.Create(static_cast<int>(w), static_cast<int>(h), 32, true) : !sink.Begin(out, w, h, factor))) {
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
    std::vector<uint8_t> bytes;
    const int w = in.Width(), h = in.Height();
    const bool indexed = in.BitCount() <= 8;
    std::vector<uint8_t> row(size_t(w) * 3);
    tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(h));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png)
        return tvg::Status::Io;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return tvg::Status::Io;
    }
    png_set_write_fn(png, &bytes, WriteData, FlushData);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (indexed) {
        const auto& pal = in.Palette();
        for (size_t i = 0; i < pal.size() && i < 256; ++i)
            palette[i] = {pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
        png_set_PLTE(png, info, palette, static_cast<int>(std::min<size_t>(pal.size(), 256)));
    }
    const auto& hdr = in.GetHeader();
    if (hdr.biXPelsPerMeter > 0 && hdr.biYPelsPerMeter > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(hdr.biXPelsPerMeter), static_cast<png_uint_32>(hdr.biYPelsPerMeter),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    if (!indexed && in.BitCount() >= 24)
        png_set_bgr(png);
    if (in.BitCount() == 32)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = in.ScanLine(y);
        if (indexed) {
            in.ReadRowIndices(y, row.data());
            png_write_row(png, row.data());
        } else {
            png_write_row(png, const_cast<uint8_t*>(s));
        }
        if (!progress.Update(static_cast<uint32_t>(y))) {
            png_destroy_write_struct(&png, &info);
            return tvg::Status::Interrupted;
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return WriteAll(out, bytes);
}
