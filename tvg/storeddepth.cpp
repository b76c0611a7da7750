#include "tvg/storeddepth.h"

#include "platform/bytes.h"

#include <algorithm>

namespace tvg {
namespace {

using platform::Reader;

int Bmp(Reader r) {
    r.Seek(14);
    const uint32_t header = r.U32();
    // The OS/2 core header keeps its bit count four bytes earlier.
    r.Seek(header == 12 ? 24 : 28);
    const int bits = r.U16();
    return r.Ok() ? bits : 0;
}

int Jpeg(Reader r) {
    r.Seek(2);
    while (r.Ok() && r.Remaining() >= 4) {
        if (r.U8() != 0xFF)
            return 0;
        uint8_t marker = r.U8();
        while (marker == 0xFF && r.Ok())
            marker = r.U8();
        const uint16_t length = r.U16();
        // A start-of-frame marker: C0 to CF but for the table markers C4, C8 and CC.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const int precision = r.U8();
            r.Skip(4);
            const int components = r.U8();
            return r.Ok() ? precision * components : 0;
        }
        if (marker == 0xD9 || marker == 0xDA || length < 2)
            return 0;
        r.Skip(length - 2u);
    }
    return 0;
}

int Png(Reader r) {
    r.Seek(24);
    const int depth = r.U8(), colourType = r.U8();
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    if (!r.Ok() || colourType > 6 || !kChannels[colourType])
        return 0;
    return depth * kChannels[colourType];
}

int Tiff(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || (bytes[0] != 'I' && bytes[0] != 'M'))
        return 0;
    Reader r(bytes, bytes[0] == 'M');
    r.Seek(4);
    r.Seek(r.U32());
    const uint16_t count = r.U16();
    int bitsPerSample = 1, samples = 1;
    for (uint16_t i = 0; i < count && r.Ok(); ++i) {
        const uint16_t tag = r.U16(), type = r.U16();
        const uint32_t n = r.U32();
        const size_t valueAt = r.Position();
        uint32_t value;
        if (type == 3) {
            // Several shorts that do not fit the entry live elsewhere; the first stands for all.
            if (n > 2) {
                Reader at(bytes, bytes[0] == 'M');
                at.Seek(r.U32());
                value = at.U16();
                if (!at.Ok())
                    return 0;
            } else {
                value = r.U16();
            }
        } else {
            value = r.U32();
        }
        r.Seek(valueAt + 4);
        if (tag == 258)
            bitsPerSample = int(value);
        else if (tag == 277)
            samples = int(value);
    }
    return r.Ok() ? bitsPerSample * samples : 0;
}

int Psd(Reader r) {
    r.Seek(12);
    const int channels = r.U16();
    r.Seek(22);
    const int depth = r.U16(), mode = r.U16();
    if (!r.Ok())
        return 0;
    // Channels beyond the colour and one alpha channel are spot colours, not part of the picture.
    switch (mode) {
    case 0:
        return 1;
    case 2:
        return 8;
    case 1:
    case 8:
        return depth * std::min(channels, 2);
    case 3:
        return depth * std::min(channels, 4);
    case 4:
        return depth * std::min(channels, 5);
    default:
        return depth * channels;
    }
}

} // namespace

int StoredBitCount(std::string_view id, std::span<const uint8_t> bytes) {
    const Reader r(bytes);
    if (id == "BMP")
        return Bmp(r);
    if (id == "JPG")
        return Jpeg(Reader(bytes, true));
    if (id == "PNG")
        return Png(r);
    if (id == "TIF")
        return Tiff(bytes);
    if (id == "PSD")
        return Psd(Reader(bytes, true));
    if (id == "PCX")
        return bytes.size() > 65 ? bytes[3] * bytes[65] : 0;
    if (id == "TGA")
        return bytes.size() > 16 ? bytes[16] : 0;
    if (id == "GIF")
        return bytes.size() > 10 && (bytes[10] & 0x80) ? (bytes[10] & 7) + 1 : 8;
    // Photo CD and FlashPix keep luminance and chrominance, shown as 24-bit colour.
    if (id == "PCD" || id == "FPX")
        return 24;
    return 0;
}

} // namespace tvg
