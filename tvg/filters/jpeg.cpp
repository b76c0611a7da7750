#include "tvg/filters/jpeg.h"
#include "tvg/filters/jpegeighth.h"

#include "tvg/decodehint.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    bool truncated = false;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are not shown; a file that ends before its last scan, or whose data runs into a
// marker (a file cut short and closed with an end-of-image marker), is remembered as cut short,
// since the decoder would fill the missing rows with grey.
void Silent(j_common_ptr cinfo, int level) {
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        reinterpret_cast<ErrorManager*>(cinfo->err)->truncated = true;
}
void SilentOutput(j_common_ptr) {}

// Progressive files can be made of thousands of tiny scans that take minutes to decode; no real
// picture has more than a few dozen.
constexpr int kMaxScans = 1000;

void OnProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        ErrorExit(cinfo);
}

void QuietErrors(ErrorManager& err, j_common_ptr cinfo) {
    cinfo->err = jpeg_std_error(&err.base);
    err.base.error_exit = ErrorExit;
    err.base.emit_message = Silent;
    err.base.output_message = SilentOutput;
}

// The libjpeg objects are owned here, so that every return, and the return after an error's
// jump, frees them. Each is declared before its jump point.
struct Decompressor {
    jpeg_decompress_struct cinfo;
    explicit Decompressor(ErrorManager& err) {
        QuietErrors(err, reinterpret_cast<j_common_ptr>(&cinfo));
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

struct Compressor {
    jpeg_compress_struct cinfo;
    unsigned char* buffer = nullptr; // jpeg_mem_dest's output, malloc'd by libjpeg
    unsigned long size = 0;
    explicit Compressor(ErrorManager& err) {
        QuietErrors(err, reinterpret_cast<j_common_ptr>(&cinfo));
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// The scale (1/8, 1/4, 1/2 or 1) is the smallest whose output still covers the box the picture
// will be fitted into; rounding up keeps every box pixel backed by a decoded one.
void ChooseScale(jpeg_decompress_struct& cinfo) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    const uint32_t most = tvg::DecodeSizeHint::ReductionFor(cinfo.image_width, cinfo.image_height);
    for (unsigned denom : {8u, 4u, 2u}) {
        if (denom <= most) {
            cinfo.scale_denom = denom;
            return;
        }
    }
}

} // namespace

bool JPEGFILTER::Sniff(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

tvg::Status JPEGFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    using tvg::Status;
    if (!Sniff(data))
        return Status::BadFormat;
    ErrorManager err;
    jpeg_progress_mgr monitor{};
    // Declared before the jump point: an error jumps back over everything made after it, and
    // that would never be freed.
    std::vector<uint8_t> cmyk;
    std::optional<tvg::ProgressScope> scope;
    Decompressor decompressor(err);
    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    volatile Status failure = Status::BadFormat;
    if (setjmp(err.jump)) {
        // A file cut short after some rows still fails: a half picture is not a picture.
        return failure;
    }
    monitor.progress_monitor = OnProgress;
    cinfo.progress = &monitor;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);

    // The limit is the picture's own size, whatever scale it is decoded at: a preview of a
    // picture too large to open is refused too.
    if (uint64_t(cinfo.image_width) * cinfo.image_height > oDIB::kMaxPixels)
        return Status::TooLarge;
    const bool grey = cinfo.num_components == 1;
    const bool fourComponents = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : fourComponents ? JCS_CMYK : JCS_EXT_BGRX;
    ChooseScale(cinfo);
    if (cinfo.scale_denom > 1) {
        // The box is far smaller than the picture: the fast transform and plain upsampling do
        // not show after the final smooth reduction.
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_calc_output_dimensions(&cinfo);
    const uint64_t pixels = uint64_t(cinfo.output_width) * cinfo.output_height;
    if (pixels == 0 || pixels > oDIB::kMaxPixels)
        return Status::TooLarge;
    if (!out.Create(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                    grey ? 8 : 32, false))
        return Status::TooLarge;
    if (grey)
        out.SetGreyPalette();
    out.SetFullSize(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    if (cinfo.density_unit == 1)
        out.SetResolution(static_cast<int>(cinfo.X_density * 10000 / 254),
                          static_cast<int>(cinfo.Y_density * 10000 / 254));
    else if (cinfo.density_unit == 2)
        out.SetResolution(cinfo.X_density * 100, cinfo.Y_density * 100);

    failure = Status::Truncated;
    scope.emplace(GetProgress(), cinfo.output_height);
    if (cinfo.scale_denom == 8) {
        // A preview: the DC coefficients are all a picture at 1/8 needs.
        const Status fast = tvg::DecodeJpegEighth(cinfo, out, *scope);
        if (fast != Status::Unsupported)
            return fast;
    }
    jpeg_start_decompress(&cinfo);
    if (fourComponents)
        cmyk.resize(size_t(cinfo.output_width) * 4 * cinfo.rec_outbuf_height);
    const bool adobeInverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        JSAMPROW rows[8];
        const int batch = std::min<int>(std::min(cinfo.rec_outbuf_height, 8), int(cinfo.output_height - y));
        for (int k = 0; k < batch; ++k)
            rows[k] =
                fourComponents ? cmyk.data() + size_t(k) * cinfo.output_width * 4 : out.ScanLine(int(y) + k);
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(batch));
        // Cut short: stop here rather than fill (and touch) the rest of a bitmap that is refused.
        if (got == 0 || err.truncated)
            break;
        if (fourComponents) {
            for (JDIMENSION k = 0; k < got; ++k) {
                const uint8_t* s = cmyk.data() + size_t(k) * cinfo.output_width * 4;
                uint8_t* d = out.ScanLine(int(y + k));
                for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 4, d += 4) {
                    // Adobe writes CMYK inverted (255 = no ink); others write plain ink values.
                    const unsigned c = adobeInverted ? s[0] : 255 - s[0],
                                   m = adobeInverted ? s[1] : 255 - s[1],
                                   yy = adobeInverted ? s[2] : 255 - s[2],
                                   k4 = adobeInverted ? s[3] : 255 - s[3];
                    d[0] = static_cast<uint8_t>((yy * k4 + 127) / 255);
                    d[1] = static_cast<uint8_t>((m * k4 + 127) / 255);
                    d[2] = static_cast<uint8_t>((c * k4 + 127) / 255);
                    d[3] = 255;
                }
            }
        }
        if (!scope->Update(cinfo.output_scanline))
            return Status::Interrupted;
    }
    if (cinfo.output_scanline < cinfo.output_height || err.truncated)
        return Status::Truncated;
    // Trailing garbage after the last scan is harmless; do not fail the picture for it.
    failure = Status::Ok;
    jpeg_finish_decompress(&cinfo);
    return Status::Ok;
}

tvg::Status JPEGFILTER::Write(const oDIB& in, vSTREAM& out) {
    ErrorManager err;
    const int w = in.Width(), h = in.Height();
    const bool grey = in.BitCount() <= 8 && in.IsGreyPalette();
    std::vector<uint8_t> row(size_t(w) * 3);
    tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(h));
    Compressor compressor(err);
    jpeg_compress_struct& cinfo = compressor.cinfo;
    if (setjmp(err.jump))
        return tvg::Status::Io;
    jpeg_mem_dest(&cinfo, &compressor.buffer, &compressor.size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = grey ? 1 : in.BitCount() == 32 ? 4 : 3;
    cinfo.in_color_space = grey                  ? JCS_GRAYSCALE
                           : in.BitCount() == 32 ? JCS_EXT_BGRX
                           : in.BitCount() == 24 ? JCS_EXT_BGR
                                                 : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // Full-resolution colour: clip art has saturated edges that subsampled chroma smears.
    if (!grey)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    const auto& hdr = in.GetHeader();
    if (hdr.biXPelsPerMeter > 0 && hdr.biYPelsPerMeter > 0) {
        cinfo.density_unit = 2;
        cinfo.X_density = static_cast<UINT16>(std::min(hdr.biXPelsPerMeter / 100, 65535));
        cinfo.Y_density = static_cast<UINT16>(std::min(hdr.biYPelsPerMeter / 100, 65535));
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        JSAMPROW p;
        if (grey) {
            for (int x = 0; x < w; ++x)
                row[x] = static_cast<uint8_t>(in.PixelAt(x, y));
            p = row.data();
        } else if (in.BitCount() >= 24) {
            p = const_cast<uint8_t*>(in.ScanLine(y));
        } else {
            in.ReadRowRGB(y, row.data());
            p = row.data();
        }
        jpeg_write_scanlines(&cinfo, &p, 1);
        if (!progress.Update(static_cast<uint32_t>(y)))
            return tvg::Status::Interrupted;
    }
    jpeg_finish_compress(&cinfo);
    return out.WriteByteString(compressor.buffer, compressor.size) ? tvg::Status::Ok : tvg::Status::Io;
}
