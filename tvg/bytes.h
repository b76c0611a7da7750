#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// Bounds-checked reading and writing of little- and big-endian fields. A read past the end
// gives zero and leaves the reader failed, so a parser checks Ok() once after a group of fields.
namespace tvg {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> data, bool bigEndian = false) : m_data(data), m_big(bigEndian) {}

    bool Ok() const { return !m_failed; }
    size_t Position() const { return m_pos; }
    size_t Size() const { return m_data.size(); }
    size_t Remaining() const { return m_pos < m_data.size() ? m_data.size() - m_pos : 0; }
    std::span<const uint8_t> Data() const { return m_data; }
    void Fail() { m_failed = true; }

    bool Seek(size_t position) {
        if (position > m_data.size()) {
            m_failed = true;
            return false;
        }
        m_pos = position;
        return true;
    }
    bool Skip(size_t count) { return count <= Remaining() ? Seek(m_pos + count) : (m_failed = true, false); }

    uint8_t U8() { return Need(1) ? m_data[m_pos++] : 0; }
    uint16_t U16() {
        if (!Need(2))
            return 0;
        const uint8_t* p = m_data.data() + m_pos;
        m_pos += 2;
        return m_big ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t U32() {
        if (!Need(4))
            return 0;
        const uint8_t* p = m_data.data() + m_pos;
        m_pos += 4;
        return m_big ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    /// A view of the next count bytes (empty and failed when they are not there).
    std::span<const uint8_t> Bytes(size_t count) {
        if (!Need(count))
            return {};
        auto s = m_data.subspan(m_pos, count);
        m_pos += count;
        return s;
    }

private:
    bool Need(size_t n) {
        if (m_failed || n > Remaining()) {
            m_failed = true;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> m_data;
    size_t m_pos = 0;
    bool m_big = false;
    bool m_failed = false;
};

/// Collects bytes for a writer.
class Writer {
public:
    explicit Writer(bool bigEndian = false) : m_big(bigEndian) {}
    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) {
        if (m_big) {
            U8(uint8_t(v >> 8));
            U8(uint8_t(v));
        } else {
            U8(uint8_t(v));
            U8(uint8_t(v >> 8));
        }
    }
    void U32(uint32_t v) {
        if (m_big) {
            U16(uint16_t(v >> 16));
            U16(uint16_t(v));
        } else {
            U16(uint16_t(v));
            U16(uint16_t(v >> 16));
        }
    }
    void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + n);
    }
    void Text(const std::string& s) { Bytes(s.data(), s.size()); }
    void PatchU16(size_t at, uint16_t v) {
        m_out[at] = m_big ? uint8_t(v >> 8) : uint8_t(v);
        m_out[at + 1] = m_big ? uint8_t(v) : uint8_t(v >> 8);
    }
    void PatchU32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_out[at + i] = m_big ? uint8_t(v >> (24 - 8 * i)) : uint8_t(v >> (8 * i));
    }
    size_t Size() const { return m_out.size(); }
    std::vector<uint8_t>& Data() { return m_out; }

private:
    std::vector<uint8_t> m_out;
    bool m_big;
};

inline bool StartsWith(std::span<const uint8_t> data, std::string_view magic, size_t at = 0) {
    return data.size() >= at + magic.size() && std::memcmp(data.data() + at, magic.data(), magic.size()) == 0;
}

} // namespace tvg
