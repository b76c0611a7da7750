#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Writes small resource-only modules: the PE headers and one resource section, nothing to run.
// Tests and the sample generator make pilot programs with it.
namespace platform {

class PeWriter {
public:
    explicit PeWriter(bool pe32Plus = false, bool dll = false) : m_pe32Plus(pe32Plus), m_dll(dll) {}

    void AddResource(uint32_t type, uint32_t id, std::vector<uint8_t> data, uint16_t language = 0x0409);
    std::vector<uint8_t> Build() const;
    bool Save(const std::string& path) const;

private:
    bool m_pe32Plus;
    bool m_dll;
    // type -> id -> (language, data)
    std::map<uint32_t, std::map<uint32_t, std::pair<uint16_t, std::vector<uint8_t>>>> m_resources;
};

/// Builds a version-information block: the fixed file information with the given file version,
/// one string table per (language, code page) pair in translations holding strings, and the
/// translation table listing the pairs.
struct VersionInfoContent {
    uint16_t fileVersion[4] = {1, 0, 0, 0};
    std::vector<std::pair<uint16_t, uint16_t>> translations{{0x0409, 0x04B0}};
    std::vector<std::pair<std::string, std::string>> strings; // name, UTF-8 text
};
std::vector<uint8_t> BuildVersionInfo(const VersionInfoContent& content);

} // namespace platform
