#include "tvg/filters/gif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include <gif_lib.h>

namespace {

struct MemoryInput {
    std::span<const uint8_t> data;
    size_t position = 0;
};

int ReadData(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t n = std::min<size_t>(count < 0 ? 0 : size_t(count), in->data.size() - in->position);
    std::memcpy(out, in->data.data() + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

int WriteData(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

struct GifCloser {
    GifFileType* gif;
    bool writing;
    ~GifCloser() {
        int error = 0;
        if (gif)
            writing ? EGifCloseFile(gif, &error) : DGifCloseFile(gif, &error);
    }
};

} // namespace

bool GIFFILTER::Sniff(std::span<const uint8_t> data) {
    return data.size() >= 6 &&
           (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0);
}

tvg::Status GIFFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    using tvg::Status;
    if (!Sniff(data))
        return Status::BadFormat;
    MemoryInput input{data, 0};
    int error = 0;
    GifCloser gif{DGifOpen(&input, ReadData, &error), false};
    if (!gif.gif)
        return Status::BadFormat;
    const int screenW = gif.gif->SWidth, screenH = gif.gif->SHeight;
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.gif, &type) == GIF_ERROR)
            return Status::Truncated;
        if (type == TERMINATE_RECORD_TYPE)
            return Status::BadFormat; // no image at all
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.gif, &code, &ext) == GIF_ERROR)
                return Status::Truncated;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1))
                transparent = ext[4];
            while (ext) {
                if (DGifGetExtensionNext(gif.gif, &ext) == GIF_ERROR)
                    return Status::Truncated;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.gif) == GIF_ERROR)
            return Status::Truncated;
        const GifImageDesc& desc = gif.gif->Image;
        // The picture is the logical screen; a first image smaller than it sits at its offset.
        const int w = screenW > 0 ? screenW : desc.Width, h = screenH > 0 ? screenH : desc.Height;
        if (desc.Width <= 0 || desc.Height <= 0 || uint64_t(desc.Width) * desc.Height > oDIB::kMaxPixels)
            return Status::BadFormat;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif.gif->SColorMap;
        if (uint64_t(w) * uint64_t(h) > oDIB::kMaxPixels)
            return Status::TooLarge;
        // Rows are decoded into memory nobody has touched yet, and the screen around the image is
        // filled only once every row has come: a few bytes that claim a huge picture fail
        // before they cost its memory. An image that is the whole screen is decoded in place.
        const bool whole = desc.Left == 0 && desc.Top == 0 && desc.Width == w && desc.Height == h;
        std::unique_ptr<uint8_t[]> frame;
        if (whole) {
            if (!out.Create(w, h, 8, false))
                return Status::TooLarge;
        } else {
            frame.reset(new (std::nothrow) uint8_t[size_t(desc.Width) * size_t(desc.Height)]);
            if (!frame)
                return Status::TooLarge;
        }
        auto row = [&](int y) {
            return whole ? out.ScanLine(y) : frame.get() + size_t(y) * size_t(desc.Width);
        };
        tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(desc.Height));
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        int done = 0;
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = desc.Interlace ? kStart[pass] : 0; y < desc.Height;
                 y += desc.Interlace ? kStep[pass] : 1) {
                if (DGifGetLine(gif.gif, row(y), desc.Width) == GIF_ERROR)
                    return Status::Truncated;
                if ((done++ & 31) == 0 && !progress.Update(static_cast<uint32_t>(done)))
                    return Status::Interrupted;
            }
        }
        // The transparent colour shows white; the screen outside the first image shows the
        // transparent colour when there is one, else the background colour.
        if (!whole) {
            if (!out.Create(w, h, 8, false))
                return Status::TooLarge;
            const int fill = transparent >= 0 ? transparent : std::clamp(gif.gif->SBackGroundColor, 0, 255);
            for (int y = 0; y < h; ++y) {
                uint8_t* d = out.ScanLine(y);
                std::memset(d, fill, static_cast<size_t>(w));
                const int fy = y - desc.Top;
                if (fy < 0 || fy >= desc.Height)
                    continue;
                const int from = std::max(0, -desc.Left), to = std::min(desc.Width, w - desc.Left);
                if (to > from)
                    std::memcpy(d + desc.Left + from, frame.get() + size_t(fy) * size_t(desc.Width) + from,
                                size_t(to - from));
            }
        }
        std::vector<vRGBQUAD> palette(256, vRGBQUAD{0, 0, 0, 0});
        for (int i = 0; map && i < map->ColorCount && i < 256; ++i)
            palette[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
        if (transparent >= 0)
            palette[transparent] = {255, 255, 255, 0};
        out.SetPalette(palette);
        return Status::Ok;
    }
}

namespace {

// A deep picture with at most 256 colours keeps them: its own colours become the palette. False,
// with nothing useful in the outputs, when it has more.
bool OwnColours(const oDIB& in, std::vector<GifColorType>& colors, std::vector<GifPixelType>& pixels) {
    const int w = in.Width(), h = in.Height();
    std::unordered_map<uint32_t, uint8_t> index;
    std::vector<uint8_t> rgb(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        in.ReadRowRGB(y, rgb.data());
        for (int x = 0; x < w; ++x) {
            const uint32_t key = uint32_t(rgb[3 * x]) << 16 | uint32_t(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2];
            auto it = index.find(key);
            if (it == index.end()) {
                if (index.size() == 256)
                    return false;
                const auto next = uint8_t(index.size());
                colors[next] = {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]};
                it = index.emplace(key, next).first;
            }
            pixels[size_t(y) * w + x] = it->second;
        }
    }
    return true;
}

} // namespace

tvg::Status GIFFILTER::Write(const oDIB& in, vSTREAM& out) {
    const int w = in.Width(), h = in.Height();
    if (w > 65535 || h > 65535)
        return tvg::Status::TooLarge;
    // A GIF holds at most 256 colours: deeper pictures with more go on the shared screen palette.
    std::vector<GifColorType> colors(256);
    std::vector<GifPixelType> pixels(size_t(w) * h);
    if (in.BitCount() <= 8) {
        const auto& pal = in.Palette();
        for (size_t i = 0; i < pal.size() && i < 256; ++i)
            colors[i] = {pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
        for (int y = 0; y < h; ++y)
            in.ReadRowIndices(y, pixels.data() + size_t(y) * w);
    } else if (!OwnColours(in, colors, pixels)) {
        const auto& pal = vSCREEN::Palette();
        for (size_t i = 0; i < 256; ++i)
            colors[i] = {pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
        std::vector<uint8_t> rgb(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            in.ReadRowRGB(y, rgb.data());
            for (int x = 0; x < w; ++x)
                pixels[size_t(y) * w + x] = vSCREEN::NearestIndex(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
        }
    }
    std::vector<uint8_t> bytes;
    int error = 0;
    GifCloser gif{EGifOpen(&bytes, WriteData, &error), true};
    if (!gif.gif)
        return tvg::Status::Io;
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    if (!map)
        return tvg::Status::Io;
    EGifSetGifVersion(gif.gif, false);
    bool ok = EGifPutScreenDesc(gif.gif, w, h, 8, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif.gif, 0, 0, w, h, false, nullptr) != GIF_ERROR;
    tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(h));
    for (int y = 0; ok && y < h; ++y) {
        ok = EGifPutLine(gif.gif, pixels.data() + size_t(y) * w, w) != GIF_ERROR;
        if (!progress.Update(static_cast<uint32_t>(y))) {
            GifFreeMapObject(map);
            return tvg::Status::Interrupted;
        }
    }
    GifFreeMapObject(map);
    int closeError = 0;
    ok = EGifCloseFile(gif.gif, &closeError) != GIF_ERROR && ok;
    gif.gif = nullptr;
    if (!ok)
        return tvg::Status::Io;
    return WriteAll(out, bytes);
}
