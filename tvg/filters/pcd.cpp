#include "tvg/filters/pcd.h"

#include "platform/bytes.h"
#include "tvg/decodehint.h"
#include "tvg/filters/photoycc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

namespace {

using tvg::Status;

constexpr size_t kSector = 0x800;
constexpr size_t kAttributes = 0xE02; // rotation in bits 0-1, highest level in bits 2-3

// The three levels stored plainly: two rows of luma, then half a row of each chroma.
struct Plain {
    uint32_t sector;
    int width, height;
};
constexpr std::array<Plain, 3> kPlain = {{{4, 192, 128}, {23, 384, 256}, {96, 768, 512}}};
constexpr size_t kPlainEnd = 384 * kSector;
// The 4Base residuals: one table (luma only), data two sectors on. The 16Base residuals follow
// 12 sectors after the end of the 4Base data: three tables, data two sectors on.
constexpr size_t k4BaseTables = 388 * kSector, k4BaseData = 389 * kSector;
constexpr size_t k16BaseGap = 12 * kSector, kTablesToData = 2 * kSector;
constexpr uint32_t kSync = 0xFFFFFE;

struct Header {
    int rotation = 0; // 0 as stored, 1 turned anticlockwise, 2 upside down, 3 turned clockwise
    int levels = 0;   // 0 when the file is no readable pack
};

Header ReadHeader(std::span<const uint8_t> head, uint64_t fileSize) {
    Header h;
    if (head.size() <= kAttributes || !platform::StartsWith(head, "PCD_IPI", 0x800))
        return h;
    const uint8_t attributes = head[kAttributes];
    h.rotation = attributes & 3;
    for (const auto& p : kPlain)
        if (fileSize >= p.sector * kSector + size_t(p.width) * p.height * 3 / 2)
            ++h.levels;
    const int higher = (attributes >> 2) & 3;
    if (h.levels == 3 && higher > 0 && fileSize > k4BaseData)
        h.levels += std::min(higher, 2);
    return h;
}

vSIZE LevelSize(int level, int rotation) {
    const int w = 192 << level, h = 128 << level;
    return rotation & 1 ? vSIZE{h, w} : vSIZE{w, h};
}

using tvg::photocd::Ycc;

Status ReadPlain(std::span<const uint8_t> data, const Plain& p, Ycc& out) {
    const size_t w = size_t(p.width), hw = w / 2;
    const size_t at = p.sector * kSector;
    if (at + w * p.height * 3 / 2 > data.size())
        return Status::Truncated;
    out.w = p.width, out.h = p.height;
    out.y.resize(w * p.height);
    out.c1.resize(hw * (p.height / 2));
    out.c2.resize(out.c1.size());
    const uint8_t* s = data.data() + at;
    for (int pair = 0; pair < p.height / 2; ++pair) {
        std::copy_n(s, 2 * w, out.y.data() + 2 * w * pair);
        std::copy_n(s + 2 * w, hw, out.c1.data() + hw * pair);
        std::copy_n(s + 2 * w + hw, hw, out.c2.data() + hw * pair);
        s += 3 * w;
    }
    return Status::Ok;
}

// Doubles a plane: the samples stay where they are, the new ones in between are the averages of
// their neighbours. This is the prediction the residuals of the higher levels correct.
std::vector<uint8_t> Double(const std::vector<uint8_t>& src, int w, int h) {
    std::vector<uint8_t> dst(size_t(4) * w * h);
    const size_t dw = size_t(2) * w;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = src.data() + size_t(y) * w;
        const uint8_t* b = src.data() + size_t(std::min(y + 1, h - 1)) * w;
        uint8_t* even = dst.data() + size_t(2 * y) * dw;
        uint8_t* odd = even + dw;
        for (int x = 0; x < w; ++x) {
            const int x1 = std::min(x + 1, w - 1);
            even[2 * x] = a[x];
            even[2 * x + 1] = uint8_t((a[x] + a[x1] + 1) >> 1);
            odd[2 * x] = uint8_t((a[x] + b[x] + 1) >> 1);
            odd[2 * x + 1] = uint8_t((a[x] + a[x1] + b[x] + b[x1] + 2) >> 2);
        }
    }
    return dst;
}

// Codes of up to 16 bits, left-justified; each of the 65536 codes holds length << 8 | value.
struct HuffmanTable {
    std::vector<uint16_t> codes;

    // Parses one table at `at`; the size in bytes, 0 when it is damaged.
    size_t Parse(std::span<const uint8_t> data, size_t at) {
        if (at >= data.size())
            return 0;
        const size_t entries = size_t(data[at]) + 1;
        if (at + 1 + 4 * entries > data.size())
            return 0;
        codes.assign(65536, 0);
        const uint8_t* e = data.data() + at + 1;
        for (size_t i = 0; i < entries; ++i, e += 4) {
            const unsigned length = e[0] + 1u, code = unsigned(e[1] << 8 | e[2]);
            if (length > 16 || code + (1u << (16 - length)) > 65536)
                return 0;
            for (unsigned s = code; s < code + (1u << (16 - length)); ++s) {
                if (codes[s])
                    return 0; // two codes overlap
                codes[s] = uint16_t(length << 8 | e[3]);
            }
        }
        return 1 + 4 * entries;
    }
};

class BitReader {
public:
    BitReader(std::span<const uint8_t> data, size_t byteOffset) : m_data(data), m_bit(byteOffset * 8) {}

    bool AtEnd() const { return m_bit >= m_data.size() * 8; }
    size_t BytePosition() const { return (m_bit + 7) / 8; }
    // The next 24 bits, zeros past the end.
    uint32_t Peek24() const {
        const size_t at = m_bit >> 3;
        uint32_t v = 0;
        if (at + 4 <= m_data.size()) {
            const uint8_t* p = m_data.data() + at;
            v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        } else {
            for (size_t i = 0; i < 4; ++i)
                v = v << 8 | (at + i < m_data.size() ? m_data[at + i] : 0);
        }
        return (v << (m_bit & 7)) >> 8;
    }
    void Skip(unsigned bits) { m_bit += bits; }
    uint32_t Take(unsigned bits) {
        const uint32_t v = Peek24() >> (24 - bits);
        m_bit += bits;
        return v;
    }
    // Moves to the next sync mark; false when there is none before the end.
    bool FindSync() {
        while (!AtEnd()) {
            if (Peek24() == kSync)
                return true;
            ++m_bit;
        }
        return false;
    }

private:
    std::span<const uint8_t> m_data;
    size_t m_bit;
};

} // namespace

namespace tvg::photocd {

// Adds the residuals of one level to its prediction. Each row starts with a sync mark and a
// header of plane (2 bits), row (13 bits, in luma rows) and a spare bit; a header whose row is
// the picture's height ends the level. `end` is the byte after the last one read.
Status AddResiduals(std::span<const uint8_t> data, size_t tablesAt, size_t dataAt, int tableCount, Ycc& pic,
                    size_t& end, tvg::ProgressScope& progress) {
    std::array<HuffmanTable, 3> tables;
    size_t at = tablesAt;
    for (int i = 0; i < tableCount; ++i) {
        const size_t n = tables[size_t(i)].Parse(data, at);
        if (!n)
            return at >= data.size() ? Status::Truncated : Status::BadFormat;
        at += n;
    }
    BitReader bits(data, std::max(dataAt, at));
    for (;;) {
        if (!bits.FindSync())
            return Status::Truncated;
        bits.Skip(24);
        const uint32_t plane = bits.Take(2), row = bits.Take(13);
        bits.Skip(1);
        if (row >= uint32_t(pic.h)) {
            if (row == uint32_t(pic.h))
                break;
            return Status::BadFormat;
        }
        // Plane 0 is luma, 2 and 3 the chroma; 1 is not used.
        const int table = plane == 0 ? 0 : plane == 2 ? 1 : plane == 3 ? 2 : -1;
        if (table < 0 || table >= tableCount)
            return Status::BadFormat;
        uint8_t* dst;
        int count;
        if (table == 0) {
            dst = pic.y.data() + size_t(row) * pic.w;
            count = pic.w;
        } else {
            dst = (table == 1 ? pic.c1 : pic.c2).data() + size_t(row / 2) * (pic.w / 2);
            count = pic.w / 2;
        }
        const auto& codes = tables[size_t(table)].codes;
        for (int x = 0; x < count; ++x) {
            const uint32_t next = bits.Peek24();
            if (next == kSync || bits.AtEnd())
                break; // a short row: the rest keeps its prediction
            const uint16_t slot = codes[next >> 8];
            if (!slot)
                return Status::BadFormat;
            dst[x] = uint8_t(std::clamp(dst[x] + int(int8_t(slot & 0xFF)), 0, 255));
            bits.Skip(slot >> 8);
        }
        if ((row & 63) == 0 && !progress.Update(row))
            return Status::Interrupted;
    }
    end = bits.BytePosition();
    return Status::Ok;
}

} // namespace tvg::photocd

namespace {

Status ToBitmap(const Ycc& pic, int rotation, oDIB& out, tvg::ProgressScope& progress) {
    const auto c1 = Double(pic.c1, pic.w / 2, pic.h / 2), c2 = Double(pic.c2, pic.w / 2, pic.h / 2);
    const bool turned = rotation & 1;
    const int ow = turned ? pic.h : pic.w, oh = turned ? pic.w : pic.h;
    if (!out.Create(ow, oh, 32, false))
        return Status::TooLarge;
    for (int oy = 0; oy < oh; ++oy) {
        auto* d = reinterpret_cast<uint32_t*>(out.ScanLine(oy));
        // The stored pixel that lands at (ox, oy): a start and a step through the planes.
        ptrdiff_t at, step;
        switch (rotation) {
        case 1: // the stored right column becomes the top row
            at = ptrdiff_t(pic.w - 1 - oy), step = pic.w;
            break;
        case 2:
            at = ptrdiff_t(pic.h - 1 - oy) * pic.w + pic.w - 1, step = -1;
            break;
        case 3: // the stored left column, from the bottom up, becomes the top row
            at = ptrdiff_t(pic.h - 1) * pic.w + oy, step = -ptrdiff_t(pic.w);
            break;
        default:
            at = ptrdiff_t(oy) * pic.w, step = 1;
            break;
        }
        for (int ox = 0; ox < ow; ++ox, at += step)
            d[ox] = tvg::PhotoYcc::ToRgb(pic.y[size_t(at)], c1[size_t(at)], c2[size_t(at)]);
        if ((oy & 127) == 0 && !progress.Update(uint32_t(pic.h + oy)))
            return Status::Interrupted;
    }
    return Status::Ok;
}

} // namespace

bool PCDFILTER::Sniff(std::span<const uint8_t> data) {
    // The image pack information sits in the second 2048-byte sector.
    return platform::StartsWith(data, "PCD_IPI", 0x800);
}

int PCDFILTER::LevelCount(std::span<const uint8_t> data) {
    return ReadHeader(data, data.size()).levels;
}

int PCDFILTER::GetResolutionCount(const vSTRING& path) {
    m_sizes.clear();
    std::ifstream in(path.Str(), std::ios::binary);
    std::vector<uint8_t> head(kAttributes + 1);
    if (!in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size())))
        return 0;
    in.seekg(0, std::ios::end);
    const Header h = ReadHeader(head, uint64_t(std::max<std::streamoff>(in.tellg(), 0)));
    for (int level = 0; level < h.levels; ++level)
        m_sizes.push_back(LevelSize(level, h.rotation));
    return h.levels;
}

vSIZE PCDFILTER::GetResolution(int index) {
    return index >= 0 && size_t(index) < m_sizes.size() ? m_sizes[size_t(index)] : vSIZE{};
}

tvg::Status PCDFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    const Header h = ReadHeader(data, data.size());
    if (!Sniff(data))
        return Status::BadFormat;
    if (h.levels == 0)
        return Status::Truncated;
    // The level asked for (Base when none was), or under a size hint the smallest that covers
    // the box.
    int level = Resolution() >= 0 ? std::min(Resolution(), h.levels - 1) : std::min(2, h.levels - 1);
    // Whatever pac is read, the picture's own size is that of the largest.
    const vSIZE fullSize = LevelSize(h.levels - 1, h.rotation);
    int boxW = 0, boxH = 0;
    if (tvg::DecodeSizeHint::Current(boxW, boxH)) {
        level = 0;
        while (level < h.levels - 1 &&
               !tvg::DecodeSizeHint::Covers(uint64_t(LevelSize(level, h.rotation).cx),
                                            uint64_t(LevelSize(level, h.rotation).cy)))
            ++level;
    }
    const int full = 512 << std::max(level - 2, 0);
    tvg::ProgressScope progress(GetProgress(), uint32_t(2 * full));
    Ycc pic;
    Status s = ReadPlain(data, kPlain[size_t(std::min(level, 2))], pic);
    size_t end = 0;
    for (int l = 3; s == Status::Ok && l <= level; ++l) {
        // Each level doubles the one below; the residuals correct the prediction (luma only
        // for 4Base).
        pic.y = Double(pic.y, pic.w, pic.h);
        pic.c1 = Double(pic.c1, pic.w / 2, pic.h / 2);
        pic.c2 = Double(pic.c2, pic.w / 2, pic.h / 2);
        pic.w *= 2, pic.h *= 2;
        const size_t tables = l == 3 ? k4BaseTables : (end + kSector - 1) / kSector * kSector + k16BaseGap;
        const size_t start = l == 3 ? k4BaseData : tables + kTablesToData;
        s = tvg::photocd::AddResiduals(data, tables, start, l == 3 ? 1 : 3, pic, end, progress);
    }
    if (s != Status::Ok)
        return s;
    s = ToBitmap(pic, h.rotation, out, progress);
    if (s == Status::Ok)
        out.SetFullSize(fullSize.cx, fullSize.cy);
    return s;
}
