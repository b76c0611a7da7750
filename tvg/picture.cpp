#include "tvg/picture.h"

#include "platform/bytes.h"
#include "tvg/packeddib.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

oDIB::oDIB(const oDIB& other) {
    *this = other;
}

oDIB& oDIB::operator=(const oDIB& other) {
    if (this == &other)
        return *this;
    m_header = other.m_header;
    m_palette = other.m_palette;
    m_stride = other.m_stride;
    m_size = other.m_size;
    m_fullWidth = other.m_fullWidth;
    m_fullHeight = other.m_fullHeight;
    m_bits.reset(m_size ? new uint8_t[m_size] : nullptr);
    if (m_size)
        std::memcpy(m_bits.get(), other.m_bits.get(), m_size);
    return *this;
}

bool oDIB::Create(int width, int height, int bitCount, bool zeroed) {
    Clear();
    if (width <= 0 || height <= 0)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return false;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels)
        return false;
    m_stride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
    m_size = m_stride * static_cast<size_t>(height);
    m_bits.reset(zeroed ? new uint8_t[m_size]() : new uint8_t[m_size]);
    m_header = {};
    m_header.biWidth = width;
    m_header.biHeight = -height;
    m_header.biBitCount = static_cast<uint16_t>(bitCount);
    m_header.biSizeImage = static_cast<uint32_t>(std::min<size_t>(m_size, UINT32_MAX));
    if (bitCount <= 8) {
        m_palette.assign(size_t(1) << bitCount, vRGBQUAD{});
        m_header.biClrUsed = static_cast<uint32_t>(m_palette.size());
    }
    return true;
}

void oDIB::Clear() {
    m_header = {};
    m_palette.clear();
    m_bits.reset();
    m_size = 0;
    m_stride = 0;
    m_fullWidth = 0;
    m_fullHeight = 0;
}

void oDIB::SetPalette(std::vector<vRGBQUAD> palette) {
    if (m_header.biBitCount > 8)
        return;
    palette.resize(size_t(1) << m_header.biBitCount);
    m_palette = std::move(palette);
}

void oDIB::SetGreyPalette() {
    if (m_header.biBitCount > 8)
        return;
    const size_t n = size_t(1) << m_header.biBitCount;
    m_palette.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
        m_palette[i] = {v, v, v, 0};
    }
}

void oDIB::SetResolution(int xPelsPerMeter, int yPelsPerMeter) {
    m_header.biXPelsPerMeter = xPelsPerMeter;
    m_header.biYPelsPerMeter = yPelsPerMeter;
}

uint32_t oDIB::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return 0;
    const uint8_t* row = ScanLine(y);
    auto fromPalette = [&](unsigned index) -> uint32_t {
        if (index >= m_palette.size())
            return 0xFF000000u;
        const auto& q = m_palette[index];
        return 0xFF000000u | (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
    };
    switch (BitCount()) {
    case 1:
        return fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4:
        return fromPalette((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    case 8:
        return fromPalette(row[x]);
    case 24:
        return 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    case 32:
        return 0xFF000000u | (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
    }
    return 0;
}

void oDIB::ReadRowRGB(int y, uint8_t* rgb) const {
    const int w = Width();
    const uint8_t* row = ScanLine(y);
    if (BitCount() == 32) {
        for (int x = 0; x < w; ++x) {
            rgb[3 * x] = row[4 * x + 2];
            rgb[3 * x + 1] = row[4 * x + 1];
            rgb[3 * x + 2] = row[4 * x];
        }
        return;
    }
    if (BitCount() == 24) {
        for (int x = 0; x < w; ++x) {
            rgb[3 * x] = row[3 * x + 2];
            rgb[3 * x + 1] = row[3 * x + 1];
            rgb[3 * x + 2] = row[3 * x];
        }
        return;
    }
    for (int x = 0; x < w; ++x) {
        const uint32_t c = PixelAt(x, y);
        rgb[3 * x] = static_cast<uint8_t>(c >> 16);
        rgb[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        rgb[3 * x + 2] = static_cast<uint8_t>(c);
    }
}

void oDIB::ReadRowIndices(int y, uint8_t* indices) const {
    const uint8_t* s = ScanLine(y);
    const int w = Width();
    switch (BitCount()) {
    case 8:
        std::memcpy(indices, s, static_cast<size_t>(w));
        break;
    case 4:
        for (int x = 0; x < w; ++x)
            indices[x] = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        break;
    case 1:
        for (int x = 0; x < w; ++x)
            indices[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    default:
        std::memset(indices, 0, static_cast<size_t>(w));
        break;
    }
}

bool oDIB::IsGreyPalette() const {
    if (m_palette.empty())
        return false;
    for (const auto& q : m_palette)
        if (q.rgbRed != q.rgbGreen || q.rgbGreen != q.rgbBlue)
            return false;
    return true;
}

QImage oDIB::ToImage() const {
    if (IsEmpty())
        return {};
    const int w = Width(), h = Height();
    if (BitCount() == 32)
        return QImage(m_bits.get(), w, h, static_cast<qsizetype>(m_stride), QImage::Format_RGB32);
    if (BitCount() == 24)
        return QImage(m_bits.get(), w, h, static_cast<qsizetype>(m_stride), QImage::Format_BGR888)
            .convertToFormat(QImage::Format_RGB32);
    QList<QRgb> table;
    table.reserve(static_cast<qsizetype>(m_palette.size()));
    for (const auto& q : m_palette)
        table.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
    if (BitCount() == 8) {
        QImage indexed(m_bits.get(), w, h, static_cast<qsizetype>(m_stride), QImage::Format_Indexed8);
        indexed.setColorTable(table);
        return indexed.convertToFormat(QImage::Format_RGB32);
    }
    if (BitCount() == 1) {
        QImage mono(m_bits.get(), w, h, static_cast<qsizetype>(m_stride), QImage::Format_Mono);
        mono.setColorTable(table);
        return mono.convertToFormat(QImage::Format_RGB32);
    }
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = PixelAt(x, y);
    }
    return out;
}

bool oDIB::FromImage(const QImage& given) {
    if (given.isNull())
        return false;
    // An image over this picture's own pixels (ToImage shares them) would lose them to Create.
    const uint8_t* bits = given.constBits();
    const bool ours = m_bits && bits >= m_bits.get() && bits < m_bits.get() + m_size;
    const QImage image = ours ? given.copy() : given;
    if (image.format() == QImage::Format_Indexed8) {
        if (!Create(image.width(), image.height(), 8))
            return false;
        std::vector<vRGBQUAD> pal;
        for (QRgb c : image.colorTable())
            pal.push_back({static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                           static_cast<uint8_t>(qRed(c)), 0});
        SetPalette(std::move(pal));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(ScanLine(y), image.constScanLine(y), static_cast<size_t>(image.width()));
        return true;
    }
    QImage rgb = image;
    if (rgb.hasAlphaChannel()) {
        QImage white(rgb.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter(&white).drawImage(0, 0, rgb);
        rgb = white;
    } else if (rgb.format() != QImage::Format_RGB32) {
        rgb = rgb.convertToFormat(QImage::Format_RGB32);
    }
    if (!Create(rgb.width(), rgb.height(), 32))
        return false;
    for (int y = 0; y < rgb.height(); ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(ScanLine(y));
        const auto* src = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    return true;
}

tvg::Status oDIB::ReadPacked(std::span<const uint8_t> data) {
    using tvg::Status;
    Clear();
    platform::Reader r(data);
    tvg::DibLayout layout;
    const Status header = tvg::ReadDibHeader(r, layout);
    if (header != Status::Ok)
        return header;
    const Status status = tvg::DecodeDib(data, layout, *this, nullptr);
    if (status == Status::Ok)
        SetResolution(layout.xPelsPerMeter, layout.yPelsPerMeter);
    return status;
}

bool oDIB::WritePacked(vSTREAM& out) const {
    if (IsEmpty())
        return false;
    return tvg::WriteDib(*this, out);
}

oMEMDIB::oMEMDIB(vSTREAM& stream, int) {
    const auto all = stream.Contents();
    const uint64_t at = std::min<uint64_t>(stream.Tell(), all.size());
    ReadPacked(all.subspan(at));
}

void vMETAFILE::SetLogicalExtents(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    m_x0 = x0;
    m_x1 = x1;
    m_y0 = y0;
    m_y1 = y1;
}

void vMETAFILE::GetLogicalExtents(int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const {
    x0 = m_x0;
    x1 = m_x1;
    y0 = m_y0;
    y1 = m_y1;
}

void vMETAFILE::SetPhysicalExtents(int32_t width, int32_t height) {
    m_width = width;
    m_height = height;
}

void vMETAFILE::GetPhysicalExtents(int32_t& width, int32_t& height) const {
    width = m_width;
    height = m_height;
}

void vMETAFILE::DrawDIB(const oDIB& dib, const vRECT& rect) {
    Record rec{Op::Bitmap, rect.left, rect.top, rect.right, rect.bottom};
    rec.dib = std::make_shared<oDIB>(dib);
    rec.rop = 0x00CC0020; // SRCCOPY
    m_records.push_back(std::move(rec));
}

void vMETAFILE::Clear() {
    m_records.clear();
    m_x0 = m_x1 = m_y0 = m_y1 = 0;
    m_width = m_height = 0;
}

const std::array<vRGBQUAD, 256>& vSCREEN::Palette() {
    static const std::array<vRGBQUAD, 256> palette = [] {
        std::array<vRGBQUAD, 256> p{};
        auto set = [&](int i, int r, int g, int b) {
            p[i] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
        };
        // The twenty fixed colours of the display, ten at each end.
        const int low[10][3] = {{0, 0, 0},       {128, 0, 0},    {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128},     {128, 0, 128},  {0, 128, 128}, {192, 192, 192},
                                {192, 220, 192}, {166, 202, 240}};
        const int high[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                 {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                 {0, 255, 255},   {255, 255, 255}};
        for (int i = 0; i < 10; ++i) {
            set(i, low[i][0], low[i][1], low[i][2]);
            set(246 + i, high[i][0], high[i][1], high[i][2]);
        }
        // Greys between the cube's levels fill the two gaps.
        for (int i = 0; i < 10; ++i) {
            const int a = 8 + 17 * i, b = 178 + 7 * i;
            set(10 + i, a, a, a);
            set(236 + i, b, b, b);
        }
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    set(20 + 36 * r + 6 * g + b, 51 * r, 51 * g, 51 * b);
        return p;
    }();
    return palette;
}
