#include "tvg/filters/tif.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <tiffio.h>

namespace {

// libtiff reads and writes through these callbacks over a memory block.
struct Memory {
    std::span<const uint8_t> in;
    std::vector<uint8_t>* out = nullptr;
    uint64_t position = 0;

    uint64_t Size() const { return out ? out->size() : in.size(); }
};

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (size <= 0 || m->position >= m->Size())
        return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->Size() - m->position);
    std::memcpy(buffer, (m->out ? m->out->data() : m->in.data()) + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (!m->out || size < 0)
        return -1;
    const uint64_t end = m->position + static_cast<uint64_t>(size);
    if (end > m->out->size())
        m->out->resize(end);
    std::memcpy(m->out->data() + m->position, buffer, static_cast<size_t>(size));
    m->position = end;
    return size;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->Size() : 0;
    m->position = base + offset;
    return m->position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Memory*>(h)->Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

TIFF* Open(Memory& memory, const char* mode) {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's messages would go to standard error; failures come back as results.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Bound what one corrupt header can make libtiff allocate.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 * 1024 * 1024);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

struct Closer {
    TIFF* tif;
    ~Closer() {
        if (tif)
            TIFFClose(tif);
    }
};

} // namespace

bool TIFFILTER::Sniff(std::span<const uint8_t> data) {
    return data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                                (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

tvg::Status TIFFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    using tvg::Status;
    if (!Sniff(data))
        return Status::BadFormat;
    Memory memory{data};
    Closer tif{Open(memory, "rm")};
    if (!tif.tif)
        return Status::BadFormat;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif.tif, message))
        return Status::Unsupported;
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif.tif, 1, message))
        return Status::BadFormat;
    struct ImageEnd {
        TIFFRGBAImage* image;
        ~ImageEnd() { TIFFRGBAImageEnd(image); }
    } end{&image};
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || uint64_t(w) * h > oDIB::kMaxPixels)
        return Status::TooLarge;
    if (!out.Create(static_cast<int>(w), static_cast<int>(h), 32, false))
        return Status::TooLarge;
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif.tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif.tif, TIFFTAG_YRESOLUTION, &yres)) {
        TIFFGetFieldDefaulted(tif.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        const double perMeter = unit == RESUNIT_CENTIMETER ? 100.0 : unit == RESUNIT_INCH ? 10000.0 / 254.0 : 0.0;
        if (xres > 0 && yres > 0 && xres < 1e6 && yres < 1e6)
            out.SetResolution(static_cast<int>(xres * perMeter + 0.5), static_cast<int>(yres * perMeter + 0.5));
    }
    image.req_orientation = ORIENTATION_TOPLEFT;
    // libtiff gives R, G, B, A bytes per pixel; they are turned into BGRX on white in place.
    tvg::ProgressScope progress(GetProgress(), h);
    constexpr uint32_t kBand = 64;
    for (uint32_t y = 0; y < h; y += kBand) {
        const uint32_t rows = std::min(kBand, h - y);
        image.row_offset = static_cast<int>(y);
        auto* raster = reinterpret_cast<uint32_t*>(out.ScanLine(static_cast<int>(y)));
        if (!TIFFRGBAImageGet(&image, raster, w, rows))
            return Status::Truncated;
        for (uint32_t k = 0; k < rows; ++k) {
            uint8_t* p = out.ScanLine(static_cast<int>(y + k));
            for (uint32_t x = 0; x < w; ++x, p += 4) {
                const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
                if (a == 255) {
                    p[0] = b;
                    p[2] = r;
                } else {
                    p[0] = tvg::OnWhite(b, a);
                    p[1] = tvg::OnWhite(g, a);
                    p[2] = tvg::OnWhite(r, a);
                    p[3] = 255;
                }
            }
        }
        if (!progress.Update(y + rows))
            return Status::Interrupted;
    }
    return Status::Ok;
}

tvg::Status TIFFILTER::Write(const oDIB& in, vSTREAM& out) {
    std::vector<uint8_t> bytes;
    Memory memory{{}, &bytes};
    const int w = in.Width(), h = in.Height();
    const bool indexed = in.BitCount() <= 8;
    {
        Closer tif{Open(memory, "w")};
        if (!tif.tif)
            return tvg::Status::Io;
        TIFFSetField(tif.tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
        TIFFSetField(tif.tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
        TIFFSetField(tif.tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif.tif, TIFFTAG_SAMPLESPERPIXEL, indexed ? 1 : 3);
        TIFFSetField(tif.tif, TIFFTAG_PHOTOMETRIC, indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
        TIFFSetField(tif.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif.tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif.tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.tif, 0));
        const auto& hdr = in.GetHeader();
        if (hdr.biXPelsPerMeter > 0 && hdr.biYPelsPerMeter > 0) {
            TIFFSetField(tif.tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(tif.tif, TIFFTAG_XRESOLUTION, static_cast<float>(hdr.biXPelsPerMeter / 100.0));
            TIFFSetField(tif.tif, TIFFTAG_YRESOLUTION, static_cast<float>(hdr.biYPelsPerMeter / 100.0));
        }
        std::vector<uint16_t> red(256), green(256), blue(256);
        if (indexed) {
            const auto& pal = in.Palette();
            for (size_t i = 0; i < pal.size() && i < 256; ++i) {
                red[i] = static_cast<uint16_t>(pal[i].rgbRed * 257);
                green[i] = static_cast<uint16_t>(pal[i].rgbGreen * 257);
                blue[i] = static_cast<uint16_t>(pal[i].rgbBlue * 257);
            }
            TIFFSetField(tif.tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        std::vector<uint8_t> row(size_t(w) * 3);
        tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(h));
        for (int y = 0; y < h; ++y) {
            if (indexed) {
                in.ReadRowIndices(y, row.data());
            } else {
                in.ReadRowRGB(y, row.data());
            }
            if (TIFFWriteScanline(tif.tif, row.data(), static_cast<uint32_t>(y), 0) < 0)
                return tvg::Status::Io;
            if (!progress.Update(static_cast<uint32_t>(y)))
                return tvg::Status::Interrupted;
        }
    }
    return WriteAll(out, bytes);
}
