#include "tvg/rowsink.h"

#include <algorithm>

namespace tvg {

bool RowSink::Begin(oDIB& out, uint32_t width, uint32_t height, uint32_t factor) {
    m_out = &out;
    m_width = width;
    m_height = height;
    // 4096 x 4096 x 255 still fits the 32-bit sums.
    m_factor = std::clamp<uint32_t>(factor, 1, 4096);
    m_y = 0;
    const uint64_t outW = (uint64_t(width) + m_factor - 1) / m_factor,
                   outH = (uint64_t(height) + m_factor - 1) / m_factor;
    if (outW == 0 || outH == 0 || uint64_t(width) * height > oDIB::kMaxPixels ||
        !out.Create(static_cast<int>(outW), static_cast<int>(outH), 32, m_factor > 1)) {
        out.Clear();
        return false;
    }
    out.SetFullSize(static_cast<int>(width), static_cast<int>(height));
    if (m_factor > 1) {
        m_row.assign(size_t(width) * 4, 0);
        m_sums.assign(size_t(outW) * 3, 0);
    }
    return true;
}

void RowSink::Commit() {
    if (m_y >= m_height)
        return;
    if (m_factor == 1) {
        uint8_t* p = m_out->ScanLine(static_cast<int>(m_y));
        for (uint32_t x = 0; x < m_width; ++x)
            p[4 * x + 3] = 255;
        ++m_y;
        return;
    }
    const uint8_t* s = m_row.data();
    uint32_t* sum = m_sums.data();
    for (uint32_t x = 0; x < m_width; x += m_factor, sum += 3) {
        const uint32_t n = std::min(m_factor, m_width - x);
        uint32_t b = 0, g = 0, r = 0;
        for (uint32_t k = 0; k < n; ++k, s += 4) {
            b += s[0];
            g += s[1];
            r += s[2];
        }
        sum[0] += b;
        sum[1] += g;
        sum[2] += r;
    }
    ++m_y;
    const uint32_t gathered = (m_y - 1) % m_factor + 1;
    if (gathered == m_factor || m_y == m_height)
        Flush(gathered);
}

// Writes the averages of the gathered block row, rounded to nearest; blocks at the right and
// bottom edges average over the pixels they have.
void RowSink::Flush(uint32_t rows) {
    uint8_t* d = m_out->ScanLine(static_cast<int>((m_y - 1) / m_factor));
    uint32_t* sum = m_sums.data();
    for (uint32_t x = 0; x < m_width; x += m_factor, sum += 3, d += 4) {
        const uint32_t count = std::min(m_factor, m_width - x) * rows;
        d[0] = static_cast<uint8_t>((sum[0] + count / 2) / count);
        d[1] = static_cast<uint8_t>((sum[1] + count / 2) / count);
        d[2] = static_cast<uint8_t>((sum[2] + count / 2) / count);
        d[3] = 255;
        sum[0] = sum[1] = sum[2] = 0;
    }
}

} // namespace tvg
