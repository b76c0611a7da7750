#include "tvg/filters/fpx.h"

#include "platform/bytes.h"
#include "platform/storage/compoundfile.h"
#include "tvg/decodehint.h"
#include "tvg/filters/photoycc.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include <jpeglib.h>

namespace {

using platform::le::Get32;
using tvg::Status;

constexpr uint32_t kVtI4 = 3, kVtUi4 = 19, kVtBlob = 65;
constexpr uint64_t kMaxStream = uint64_t(256) << 20;
constexpr size_t kStreamPrefix = 28; // byte order, versions and class of every FlashPix stream
constexpr uint32_t kResolutionCount = 0x01000000;
constexpr uint32_t kSubimageColour = 0x02000002; // | resolution << 16
constexpr uint32_t kJpegTables = 0x03000001;     // | table << 16
constexpr uint32_t kCompressionNone = 0, kCompressionColour = 1, kCompressionJpeg = 2, kNoTile = 0xFFFFFFFF;
constexpr uint32_t kOpacityChannel = 0x7FFE;
enum Space : uint32_t { kMono = 1, kYcc = 2, kRgb = 3 };

// The compound file reads the caller's bytes in place.
class SpanSource : public platform::ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> data) : m_data(data) {}
    uint64_t Size() const override { return m_data.size(); }
    bool ReadAt(uint64_t offset, void* out, size_t size) const override {
        if (offset > m_data.size() || size > m_data.size() - offset)
            return false;
        std::memcpy(out, m_data.data() + offset, size);
        return true;
    }

private:
    std::span<const uint8_t> m_data;
};

// The first section of a property set: where each property's type and value sit.
class Properties {
public:
    bool Read(const platform::Storage& storage, std::string_view name) {
        auto stream = storage.OpenStream(name);
        if (!stream || !stream->ReadAll(m_bytes, 16 << 20))
            return false;
        platform::Reader r(m_bytes);
        r.Seek(24);
        const uint32_t sections = r.U32();
        r.Skip(16);
        const uint32_t at = r.U32();
        r.Seek(at);
        r.Skip(4);
        const uint32_t count = r.U32();
        if (!r.Ok() || sections == 0 || count > r.Remaining() / 8)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = r.U32(), offset = r.U32();
            const uint64_t value = uint64_t(at) + offset;
            if (value + 8 <= m_bytes.size())
                m_values[id] = size_t(value);
        }
        return r.Ok();
    }
    std::optional<uint32_t> Number(uint32_t id) const {
        const auto it = m_values.find(id);
        if (it == m_values.end())
            return std::nullopt;
        const uint32_t type = Get32(m_bytes.data() + it->second);
        if (type != kVtI4 && type != kVtUi4)
            return std::nullopt;
        return Get32(m_bytes.data() + it->second + 4);
    }
    std::span<const uint8_t> Blob(uint32_t id) const {
        const auto it = m_values.find(id);
        if (it == m_values.end() || Get32(m_bytes.data() + it->second) != kVtBlob)
            return {};
        const size_t at = it->second + 8, size = Get32(m_bytes.data() + it->second + 4);
        return size <= m_bytes.size() - at ? std::span<const uint8_t>(m_bytes).subspan(at, size)
                                           : std::span<const uint8_t>{};
    }

private:
    std::vector<uint8_t> m_bytes;
    std::map<uint32_t, size_t> m_values;
};

// How the channels of a resolution are to be read.
struct Colours {
    Space space = kRgb;
    int alpha = -1; // the opacity channel, if any
    bool premultiplied = false;
};

// One resolution of the hierarchy: its subimage header and where the tile table sits in it.
struct Level {
    uint32_t number = 0; // as in its storage name
    uint32_t width = 0, height = 0, tileW = 0, tileH = 0, channels = 0, tiles = 0;
    size_t tableAt = 0, entrySize = 0;
    std::vector<uint8_t> header;
    Colours colours;
};

struct Image {
    std::unique_ptr<platform::Storage> root, object;
    Properties properties;
    std::vector<Level> levels; // smallest first
};

std::string LevelName(uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "Resolution %04u", number);
    return name;
}

Status DescribeColours(const Properties& properties, Level& level) {
    const auto blob = properties.Blob(kSubimageColour | level.number << 16);
    std::vector<uint32_t> codes;
    if (blob.size() >= 8) {
        const uint32_t n = Get32(blob.data() + 4);
        for (uint32_t i = 0; i < n && 8 + 4 * size_t(i) + 4 <= blob.size(); ++i)
            codes.push_back(Get32(blob.data() + 8 + 4 * i) & 0x7FFFFFFF); // the top bit: uncalibrated
    } else {
        // Without a description: grey, RGB, or RGB with opacity.
        static constexpr uint32_t kDefaults[4][4] = {
            {0x10000}, {0x18000, 0x17FFE}, {0x30000, 0x30001, 0x30002}, {0x38000, 0x38001, 0x38002, 0x37FFE}};
        if (level.channels >= 1 && level.channels <= 4)
            codes.assign(kDefaults[level.channels - 1], kDefaults[level.channels - 1] + level.channels);
    }
    if (codes.size() != level.channels)
        return Status::BadFormat;
    int colourChannels = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if ((codes[i] & 0x7FFF) == kOpacityChannel) {
            level.colours.alpha = int(i);
            continue;
        }
        if ((codes[i] & 0x7FFF) != uint32_t(colourChannels))
            return Status::Unsupported; // channels in another order
        level.colours.space = Space((codes[i] >> 16) & 0x7FFF);
        level.colours.premultiplied = codes[i] & 0x8000;
        ++colourChannels;
    }
    const Space s = level.colours.space;
    if ((s != kMono && s != kYcc && s != kRgb) || colourChannels != (s == kMono ? 1 : 3) ||
        (level.colours.alpha >= 0 && level.colours.alpha != colourChannels))
        return Status::Unsupported;
    return Status::Ok;
}

Status ReadLevel(const Image& image, uint32_t number, Level& level) {
    auto storage = image.object->OpenStorage(LevelName(number));
    auto stream = storage ? storage->OpenStream("Subimage 0000 Header") : nullptr;
    if (!stream || !stream->ReadAll(level.header, 16 << 20))
        return Status::BadFormat;
    platform::Reader r(level.header);
    r.Seek(kStreamPrefix + 4);
    level.number = number;
    level.width = r.U32(), level.height = r.U32(), level.tiles = r.U32();
    level.tileW = r.U32(), level.tileH = r.U32(), level.channels = r.U32();
    const uint32_t tableOffset = r.U32(), entrySize = r.U32();
    if (!r.Ok())
        return Status::Truncated;
    if (level.width == 0 || level.height == 0 || level.width > 65535 || level.height > 65535 ||
        level.tileW == 0 || level.tileH == 0 || level.tileW > 1024 || level.tileH > 1024 || entrySize < 16 ||
        level.channels == 0 || level.channels > 4)
        return Status::BadFormat;
    const uint64_t across = (level.width + level.tileW - 1) / level.tileW;
    const uint64_t down = (level.height + level.tileH - 1) / level.tileH;
    level.tableAt = kStreamPrefix + size_t(tableOffset);
    level.entrySize = entrySize;
    if (level.tiles < across * down || uint64_t(tableOffset) + uint64_t(level.tiles) * entrySize >
                                           level.header.size() - std::min(level.header.size(), kStreamPrefix))
        return Status::Truncated;
    return DescribeColours(image.properties, level);
}

Status OpenImage(std::shared_ptr<platform::ByteSource> source, Image& image) {
    image.root = platform::CompoundFile::Open(std::move(source));
    if (!image.root)
        return Status::BadFormat;
    image.object = image.root->OpenStorage("Data Object Store 000001");
    if (!image.object || !image.properties.Read(*image.object, "\005Image Contents"))
        return Status::BadFormat;
    const uint32_t count = image.properties.Number(kResolutionCount).value_or(0);
    if (count == 0 || count > 32)
        return Status::BadFormat;
    Status failure = Status::BadFormat;
    for (uint32_t number = 0; number < count; ++number) {
        Level level;
        const Status s = ReadLevel(image, number, level);
        if (s == Status::Ok)
            image.levels.push_back(std::move(level));
        else
            failure = s;
    }
    if (image.levels.empty())
        return failure;
    // Levels are ranked by their size, never by their names.
    std::stable_sort(image.levels.begin(), image.levels.end(), [](const Level& a, const Level& b) {
        return uint64_t(a.width) * a.height < uint64_t(b.width) * b.height;
    });
    return Status::Ok;
}

struct JpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
};

[[noreturn]] void JpegExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void JpegSilent(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// Decodes one JPEG tile of exactly the level's tile size into interleaved channels. Without the
// internal colour conversion the channels are stored as they are; with it three channels were
// turned into YCbCr (and a fourth, opacity, kept).
bool DecodeJpeg(const std::vector<uint8_t>& stream, const Level& level, bool converted, uint8_t* out) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegExit;
    err.base.emit_message = JpegSilent;
    err.base.output_message = JpegNoOutput;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    const int n = cinfo.num_components;
    if (cinfo.image_width != level.tileW || cinfo.image_height != level.tileH ||
        uint32_t(n) != level.channels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (n == 1) {
        cinfo.jpeg_color_space = JCS_GRAYSCALE;
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (n == 3) {
        cinfo.jpeg_color_space = converted ? JCS_YCbCr : JCS_RGB;
        cinfo.out_color_space = JCS_RGB;
    } else {
        // Four channels come out as stored; the conversion of the first three is ours.
        cinfo.jpeg_color_space = JCS_CMYK;
        cinfo.out_color_space = JCS_CMYK;
    }
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(level.tileW) * level.channels;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (n == 4 && converted) {
        for (size_t i = 0; i < size_t(level.tileW) * level.tileH; ++i) {
            uint8_t* p = out + 4 * i;
            const int y = p[0], cb = p[1] - 128, cr = p[2] - 128;
            p[0] = uint8_t(std::clamp(y + (91881 * cr + 32768) / 65536, 0, 255));
            p[1] = uint8_t(std::clamp(y - (22554 * cb + 46802 * cr - 32768) / 65536, 0, 255));
            p[2] = uint8_t(std::clamp(y + (116130 * cb + 32768) / 65536, 0, 255));
        }
    }
    return true;
}

// One tile's channels, interleaved, tileW x tileH.
class TileDecoder {
public:
    TileDecoder(const Properties& properties, const Level& level, std::span<const uint8_t> data)
        : m_properties(properties), m_level(level), m_data(data) {}

    Status Decode(const uint8_t* entry, std::vector<uint8_t>& tile) {
        const uint32_t offset = Get32(entry), size = Get32(entry + 4), compression = Get32(entry + 8);
        const uint8_t* sub = entry + 12;
        const size_t need = size_t(m_level.tileW) * m_level.tileH * m_level.channels;
        tile.resize(need);
        const uint64_t at = kStreamPrefix + uint64_t(offset);
        const bool inside = at <= m_data.size() && size <= m_data.size() - at;
        switch (compression) {
        case kCompressionNone:
            if (!inside || size < need)
                return Status::Truncated;
            std::memcpy(tile.data(), m_data.data() + at, need);
            return Status::Ok;
        case kCompressionColour:
            for (size_t i = 0; i < need; ++i)
                tile[i] = sub[i % m_level.channels];
            return Status::Ok;
        case kCompressionJpeg: {
            if (!inside || size < 4)
                return Status::Truncated;
            // The tables the tile names go before it, as one stream: the tables' end mark and the
            // tile's start mark are dropped.
            const auto tables =
                sub[3] ? m_properties.Blob(kJpegTables | uint32_t(sub[3]) << 16) : std::span<const uint8_t>{};
            m_stream.clear();
            const uint8_t* t = m_data.data() + at;
            if (tables.size() >= 4) {
                const bool endMark = tables[tables.size() - 2] == 0xFF && tables[tables.size() - 1] == 0xD9;
                m_stream.assign(tables.begin(), tables.end() - (endMark ? 2 : 0));
                if (t[0] == 0xFF && t[1] == 0xD8)
                    t += 2, m_stream.insert(m_stream.end(), t, m_data.data() + at + size);
                else
                    m_stream.insert(m_stream.end(), t, t + size);
            } else {
                m_stream.assign(t, t + size);
            }
            return DecodeJpeg(m_stream, m_level, sub[2] != 0, tile.data()) ? Status::Ok : Status::BadFormat;
        }
        case kNoTile:
            std::fill(tile.begin(), tile.end(), 0xFF); // never written: left white
            return Status::Ok;
        default:
            return Status::Unsupported;
        }
    }

private:
    const Properties& m_properties;
    const Level& m_level;
    std::span<const uint8_t> m_data;
    std::vector<uint8_t> m_stream;
};

uint32_t PixelOf(const uint8_t* p, const Colours& c) {
    uint32_t r, g, b;
    if (c.space == kMono) {
        r = g = b = p[0];
    } else if (c.space == kYcc) {
        const uint32_t rgb = tvg::PhotoYcc::ToRgb(p[0], p[1], p[2]);
        r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    } else {
        r = p[0], g = p[1], b = p[2];
    }
    if (c.alpha >= 0) {
        const uint32_t a = p[c.alpha];
        auto on = [&](uint32_t v) {
            return c.premultiplied ? std::min(255u, v + 255 - a) : uint32_t(tvg::OnWhite(v, a));
        };
        r = on(r), g = on(g), b = on(b);
    }
    return 0xFF000000u | r << 16 | g << 8 | b;
}

Status ReadPixels(const Image& image, const Level& level, oDIB& out, tvg::ProgressScope& progress) {
    auto storage = image.object->OpenStorage(LevelName(level.number));
    auto stream = storage ? storage->OpenStream("Subimage 0000 Data") : nullptr;
    std::vector<uint8_t> data;
    if (!stream || !stream->ReadAll(data, kMaxStream))
        return Status::Truncated;
    if (uint64_t(level.width) * level.height > oDIB::kMaxPixels ||
        !out.Create(int(level.width), int(level.height), 32, false))
        return Status::TooLarge;
    TileDecoder decoder(image.properties, level, data);
    std::vector<uint8_t> tile;
    const uint32_t across = (level.width + level.tileW - 1) / level.tileW;
    const uint32_t down = (level.height + level.tileH - 1) / level.tileH;
    progress.SetFullScale(across * down);
    for (uint32_t ty = 0; ty < down; ++ty)
        for (uint32_t tx = 0; tx < across; ++tx) {
            const uint32_t index = ty * across + tx;
            if (const Status s = decoder.Decode(
                    level.header.data() + level.tableAt + size_t(index) * level.entrySize, tile);
                s != Status::Ok)
                return s;
            const uint32_t x0 = tx * level.tileW, y0 = ty * level.tileH;
            const uint32_t w = std::min(level.tileW, level.width - x0),
                           h = std::min(level.tileH, level.height - y0);
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* p = tile.data() + size_t(y) * level.tileW * level.channels;
                auto* d = reinterpret_cast<uint32_t*>(out.ScanLine(int(y0 + y))) + x0;
                for (uint32_t x = 0; x < w; ++x, p += level.channels)
                    d[x] = PixelOf(p, level.colours);
            }
            if (!progress.Update(index))
                return Status::Interrupted;
        }
    return Status::Ok;
}

} // namespace

bool FPXFILTER::Sniff(std::span<const uint8_t> data) {
    // A compound file: the root directory entry carries the FlashPix class identifier
    // 56616x00-C154-11CE-8553-00AA00A1F95B.
    static constexpr uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (data.size() < 512 || std::memcmp(data.data(), kMagic, 8) != 0)
        return false;
    platform::Reader r(data);
    r.Seek(0x1E);
    const unsigned shift = r.U16();
    r.Seek(0x30);
    const uint32_t dirSector = r.U32();
    if (!r.Ok() || shift < 7 || shift > 16)
        return false;
    const uint64_t root = (uint64_t(dirSector) + 1) << shift;
    if (root + 0x60 > data.size())
        return false;
    static constexpr uint8_t kClassTail[12] = {0x54, 0xC1, 0xCE, 0x11, 0x85, 0x53,
                                               0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};
    const uint8_t* cls = data.data() + root + 0x50;
    return (cls[0] == 0x00) && (cls[1] == 0x67 || cls[1] == 0x68 || cls[1] == 0x69) && cls[2] == 0x61 &&
           cls[3] == 0x56 && std::memcmp(cls + 4, kClassTail, 12) == 0;
}

int FPXFILTER::GetResolutionCount(const vSTRING& path) {
    m_sizes.clear();
    Image image;
    auto source = platform::ByteSource::FromFile(path.Str());
    if (!source || OpenImage(std::move(source), image) != Status::Ok)
        return 0;
    for (const auto& level : image.levels)
        m_sizes.push_back({int32_t(level.width), int32_t(level.height)});
    return int(m_sizes.size());
}

vSIZE FPXFILTER::GetResolution(int index) {
    return index >= 0 && size_t(index) < m_sizes.size() ? m_sizes[size_t(index)] : vSIZE{};
}

tvg::Status FPXFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    if (!Sniff(data))
        return Status::BadFormat;
    return ReadImage(std::make_shared<SpanSource>(data), out);
}

tvg::Status FPXFILTER::ReadStream(vSTREAM& in, oDIB& out) {
    const auto data = in.Contents();
    if (!data.empty() || in.Path().empty())
        return Read(data, out);
    return ReadImage(platform::ByteSource::FromFile(in.Path()), out);
}

tvg::Status FPXFILTER::ReadImage(std::shared_ptr<platform::ByteSource> source, oDIB& out) {
    Image image;
    if (!source)
        return Status::Io;
    if (const Status s = OpenImage(std::move(source), image); s != Status::Ok)
        return s;
    // The level asked for (the largest when none was), or under a size hint the smallest that
    // covers the box.
    const int last = int(image.levels.size()) - 1;
    int chosen = Resolution() >= 0 ? std::min(Resolution(), last) : last;
    // Whatever level is read, the picture's own size is that of the largest.
    const auto& full = image.levels.back();
    int boxW = 0, boxH = 0;
    if (tvg::DecodeSizeHint::Current(boxW, boxH)) {
        chosen = 0;
        while (chosen < last && !tvg::DecodeSizeHint::Covers(image.levels[size_t(chosen)].width,
                                                             image.levels[size_t(chosen)].height))
            ++chosen;
    }
    tvg::ProgressScope progress(GetProgress(), 1);
    const Status s = ReadPixels(image, image.levels[size_t(chosen)], out, progress);
    if (s == Status::Ok)
        out.SetFullSize(int(full.width), int(full.height));
    return s;
}
