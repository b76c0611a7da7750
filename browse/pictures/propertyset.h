#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
class Storage;
class StorageStream;
} // namespace platform

// Property sets: the typed, numbered properties that documents keep in streams of their compound
// file, above all the summary information (title, author, keywords, ...).

using FMTID = std::array<uint8_t, 16>;

/// The summary-information section, F29F85E0-4FF9-1068-AB91-08002B27B3D9, in stored byte order.
extern const FMTID kFmtIdSummaryInformation;

/// Variant type codes of property values.
enum : uint32_t {
    kVtEmpty = 0,
    kVtI2 = 2,
    kVtI4 = 3,
    kVtR4 = 4,
    kVtR8 = 5,
    kVtCy = 6,
    kVtDate = 7,
    kVtBstr = 8,
    kVtBool = 11,
    kVtVariant = 12,
    kVtI8 = 20,
    kVtLpstr = 30,
    kVtLpwstr = 31,
    kVtFiletime = 64,
    kVtBlob = 65,
    kVtClsid = 72,
    kVtVector = 0x1000,
};

class CProperty {
public:
    CProperty() = default;
    CProperty(uint32_t id, uint32_t type, std::vector<uint8_t> value, bool hasData = true)
        : m_id(id), m_type(type), m_value(std::move(value)), m_hasData(hasData) {}

    /// A text property (type 30) holding text and its terminating NUL.
    static CProperty String(uint32_t id, const std::string& text);
    static CProperty Int32(uint32_t id, int32_t value);

    uint32_t GetID() const { return m_id; }
    uint32_t GetType() const { return m_type; }
    /// Everything stored after the type: the element count of a vector, then the elements.
    const std::vector<uint8_t>& GetRawValue() const { return m_value; }
    /// False for a value of a type that cannot be read, or one cut short.
    bool HasData() const { return m_hasData; }

private:
    uint32_t m_id = 0;
    uint32_t m_type = kVtEmpty;
    std::vector<uint8_t> m_value;
    bool m_hasData = false;
};

class CPropertySection {
public:
    CPropertySection() = default;
    explicit CPropertySection(const FMTID& formatId) : m_formatId(formatId) {}

    /// Reads a section starting at the stream's position.
    bool Read(platform::StorageStream& stream);

    const FMTID& GetFormatID() const { return m_formatId; }
    void SetFormatID(const FMTID& id) { m_formatId = id; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetCount() const { return m_count; }
    const std::vector<CProperty>& GetProperties() const { return m_properties; }
    const std::string& GetSectionName() const { return m_name; }
    /// Property id named name (matched in lower case), or false.
    bool GetNameID(const std::string& name, uint32_t& id) const;

    /// The value of a property: for strings and blocks the bytes after their length, for
    /// fixed-size types the value itself. False when absent or unreadable.
    bool GetValue(uint32_t id, const uint8_t*& data, size_t& size) const;
    /// A text property (8, 30 or 31) as UTF-8, up to its first NUL.
    bool GetString(uint32_t id, std::string& text) const;

    void AddProperty(CProperty property);
    void SetSectionName(const std::string& name) { m_name = name; }
    void AddName(uint32_t id, const std::string& name);
    /// The section's bytes, dictionary included when there are names.
    std::vector<uint8_t> Write() const;

private:
    bool ReadDictionary(platform::StorageStream& stream);

    FMTID m_formatId{};
    uint32_t m_size = 0;
    uint32_t m_count = 0;
    std::vector<CProperty> m_properties;
    std::string m_name;
    std::map<std::string, uint32_t> m_names;
    std::vector<std::pair<uint32_t, std::string>> m_dictionaryOrder; // as written
};

class CPropertySet {
public:
    /// Reads a set starting at the stream's position; sections read before are dropped.
    bool Read(platform::StorageStream& stream);
    const CPropertySection* GetSection(const FMTID& formatId) const;
    const std::vector<CPropertySection>& GetSections() const { return m_sections; }

    void AddSection(CPropertySection section) { m_sections.push_back(std::move(section)); }
    std::vector<uint8_t> Write() const;

    uint16_t m_byteOrder = 0xFFFE;
    uint16_t m_formatVersion = 0;
    uint32_t m_systemVersion = 0x00020004;
    std::array<uint8_t, 16> m_classId{};

private:
    std::vector<CPropertySection> m_sections;
};

/// The summary information of a compound document.
class CSummaryInfo {
public:
    /// Name of the stream: the character 5 followed by "SummaryInformation".
    static const char* const kStreamName;

    /// Reads the summary-information stream of storage; false when there is none or it is damaged.
    bool Read(const platform::Storage& storage);
    /// The keywords (property 5); empty when absent.
    std::string GetKeywords() const;
    const CPropertySet& GetPropertySet() const { return m_set; }

private:
    CPropertySet m_set;
    const CPropertySection* m_section = nullptr;
};

/// The DTP keyword filter: filter is split at every ",", each word trimmed of blanks; true when
/// any word occurs in keywords (case matters). An empty word occurs in every text.
bool KeywordFilterMatches(const std::string& filter, const std::string& keywords);
