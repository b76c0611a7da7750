#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Item-identifier lists: the shell's byte-string names for places in the namespace. A list is a
// run of items, each prefixed with its byte count (16-bit little-endian, counting the prefix),
// ended by a zero count. The empty list (just the terminator) is the desktop. Lists are plain
// bytes so that they can be copied, stored and compared byte for byte.
//
// Item layout after the count: one kind byte, then
//   kRoot   (0x1F): the 16-byte class id of a virtual folder (only My Computer is known);
//   kDrive  (0x2F): "X:\" and a NUL;
//   kFolder (0x31) / kFile (0x32): the entry's name in UTF-8 and a NUL.
namespace platform::shell {

enum class ItemKind : uint8_t { Root = 0x1F, Drive = 0x2F, Folder = 0x31, File = 0x32 };

/// One decoded item.
struct ShellItem {
    ItemKind kind = ItemKind::File;
    char driveLetter = 0; ///< upper case, for Drive items
    std::string name;     ///< for Folder and File items
};

class ItemIdList {
public:
    /// The desktop: a list with no item.
    ItemIdList();

    /// Checks every count and every item of outside bytes; nullopt when anything is malformed
    /// (a count running past the end, a missing terminator, an unknown kind, a bad name).
    static std::optional<ItemIdList> FromBytes(std::span<const uint8_t> bytes);

    static ItemIdList MyComputer();
    /// Fails (nullopt) for anything but a letter A-Z (either case).
    static std::optional<ItemIdList> Drive(char letter);
    /// Fails for names the namespace cannot hold: empty, ".", "..", or with "\", "/" or NUL.
    static std::optional<ItemIdList> Entry(std::string_view name, bool folder);

    static bool IsValidEntryName(std::string_view name);

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    int Count() const;
    bool IsDesktop() const { return m_bytes.size() == 2; }

    /// The list of the first n items (all of them when n is larger).
    ItemIdList Prefix(int n) const;
    /// The single-item relative list of item i (the desktop list when out of range).
    ItemIdList ItemAt(int i) const;
    ItemIdList Last() const { return ItemAt(Count() - 1); }
    /// This list followed by the items of another.
    ItemIdList Concat(const ItemIdList& relative) const;

    std::vector<ShellItem> Decode() const;
    std::optional<ShellItem> DecodeLast() const;

    bool operator==(const ItemIdList& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const ItemIdList& other) const { return m_bytes != other.m_bytes; }

private:
    explicit ItemIdList(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    /// Byte offsets of the items, for lists that are known to be well formed.
    std::vector<size_t> Offsets() const;

    std::vector<uint8_t> m_bytes;
};

/// The parsing name of My Computer.
inline constexpr const char* kMyComputerParsingName = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

} // namespace platform::shell
