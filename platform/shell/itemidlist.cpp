/*
 * Builds and takes apart the byte strings that name places in the namespace. The factories for My
 * Computer, drives and entries each make a one-item list, and Concat strings these into longer
 * ones. Bytes from elsewhere come in through FromBytes, which admits only items that DecodeItem
 * accepts. The remaining methods rely on that: Offsets follows the counts without checking them
 * again, and Prefix, ItemAt and Decode cut or read at the positions it returns.
 */
#include "platform/shell/itemidlist.h"

#include <array>
#include <cstring>

namespace platform::shell {
namespace {

// {20D04FE0-3AEA-1069-A2D8-08002B30309D} in its stored byte order.
constexpr std::array<uint8_t, 16> kMyComputerClsid = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                                      0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
// The largest value the 16-bit count can hold, with the count and kind bytes included.
constexpr size_t kMaxItemBytes = 0xFFFF;

// The count covers itself and the kind byte, so a drive's 4-byte payload gives cb = 7, stored as
// 07 00. The caller must keep the payload within 0xFFFF - 3 bytes, or the high part of the count
// is lost.
void AppendItem(std::vector<uint8_t>& out, ItemKind kind, const uint8_t* payload, size_t size) {
    const size_t cb = 3 + size;
    out.push_back(static_cast<uint8_t>(cb & 0xFF));
    out.push_back(static_cast<uint8_t>(cb >> 8));
    out.push_back(static_cast<uint8_t>(kind));
    out.insert(out.end(), payload, payload + size);
}

// Call this once, after the last item, as readers stop at the first zero count.
std::vector<uint8_t> Terminated(std::vector<uint8_t> items) {
    items.push_back(0);
    items.push_back(0);
    return items;
}

// Decodes one item whose count is already checked; nullopt when its contents are malformed.
std::optional<ShellItem> DecodeItem(const uint8_t* item, size_t cb) {
    // A shorter count does not cover its own prefix and kind byte, and cb - 3 below would wrap
    // around.
    if (cb < 3)
        return std::nullopt;
    ShellItem out;
    const uint8_t* payload = item + 3;
    const size_t size = cb - 3;
    switch (item[2]) {
    case static_cast<uint8_t>(ItemKind::Root):
        // The size is compared first so that memcmp never reads past the item.
        if (size != kMyComputerClsid.size() || std::memcmp(payload, kMyComputerClsid.data(), size) != 0)
            return std::nullopt;
        out.kind = ItemKind::Root;
        return out;
    case static_cast<uint8_t>(ItemKind::Drive): {
        if (size != 4 || payload[1] != ':' || payload[2] != '\\' || payload[3] != 0)
            return std::nullopt;
        // Lower case is refused, not folded: each drive then has one byte form, which the
        // byte-wise operator== needs.
        char letter = static_cast<char>(payload[0]);
        if (letter < 'A' || letter > 'Z')
            return std::nullopt;
        out.kind = ItemKind::Drive;
        out.driveLetter = letter;
        return out;
    }
    case static_cast<uint8_t>(ItemKind::Folder):
    case static_cast<uint8_t>(ItemKind::File): {
        // Two bytes are the least possible: one character and the closing NUL. A NUL further
        // forward is caught by the name check.
        if (size < 2 || payload[size - 1] != 0)
            return std::nullopt;
        std::string_view name(reinterpret_cast<const char*>(payload), size - 1);
        if (!ItemIdList::IsValidEntryName(name))
            return std::nullopt;
        out.kind = static_cast<ItemKind>(item[2]);
        out.name = std::string(name);
        return out;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

ItemIdList::ItemIdList() : m_bytes{0, 0} {}

// The 4 is the count (2), the kind (1) and the NUL (1), so the longest name gives cb = 0xFFFF
// exactly.
bool ItemIdList::IsValidEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxItemBytes - 4)
        return false;
    // The length is given because a plain C string would end at the NUL and leave it out of the
    // set.
    return name.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
}

std::optional<ItemIdList> ItemIdList::FromBytes(std::span<const uint8_t> bytes) {
    size_t pos = 0;
    for (;;) {
        if (bytes.size() - pos < 2)
            return std::nullopt;
        const size_t cb = bytes[pos] | (static_cast<size_t>(bytes[pos + 1]) << 8);
        if (cb == 0)
            break;
        // The lower bound also guarantees progress, and the upper one keeps pos within bytes, so
        // the subtractions cannot wrap.
        if (cb < 3 || cb > bytes.size() - pos)
            return std::nullopt;
        if (!DecodeItem(bytes.data() + pos, cb))
            return std::nullopt;
        pos += cb;
    }
    // The terminator is kept and whatever follows it is dropped, so equal lists stay equal byte
    // for byte.
    return ItemIdList(
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pos + 2)));
}

ItemIdList ItemIdList::MyComputer() {
    std::vector<uint8_t> bytes;
    AppendItem(bytes, ItemKind::Root, kMyComputerClsid.data(), kMyComputerClsid.size());
    return ItemIdList(Terminated(std::move(bytes)));
}

std::optional<ItemIdList> ItemIdList::Drive(char letter) {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    const uint8_t payload[4] = {static_cast<uint8_t>(letter), ':', '\\', 0};
    std::vector<uint8_t> bytes;
    AppendItem(bytes, ItemKind::Drive, payload, sizeof payload);
    return ItemIdList(Terminated(std::move(bytes)));
}

std::optional<ItemIdList> ItemIdList::Entry(std::string_view name, bool folder) {
    if (!IsValidEntryName(name))
        return std::nullopt;
    std::vector<uint8_t> payload(name.begin(), name.end());
    payload.push_back(0);
    std::vector<uint8_t> bytes;
    AppendItem(bytes, folder ? ItemKind::Folder : ItemKind::File, payload.data(), payload.size());
    return ItemIdList(Terminated(std::move(bytes)));
}

// My Computer takes 19 bytes and a drive 7, so My Computer plus C: gives offsets 0 and 19, with
// the terminator at 26.
std::vector<size_t> ItemIdList::Offsets() const {
    std::vector<size_t> offsets;
    size_t pos = 0;
    while (pos + 2 <= m_bytes.size()) {
        const size_t cb = m_bytes[pos] | (static_cast<size_t>(m_bytes[pos + 1]) << 8);
        if (cb == 0)
            break;
        offsets.push_back(pos);
        pos += cb;
    }
    return offsets;
}

int ItemIdList::Count() const {
    return static_cast<int>(Offsets().size());
}

ItemIdList ItemIdList::Prefix(int n) const {
    const auto offsets = Offsets();
    if (n < 0)
        n = 0;
    if (static_cast<size_t>(n) >= offsets.size())
        return *this;
    // offsets[n] is where the first dropped item starts; n = 0 leaves the bare terminator, the
    // desktop.
    return ItemIdList(Terminated(
        std::vector<uint8_t>(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offsets[n]))));
}

ItemIdList ItemIdList::ItemAt(int i) const {
    const auto offsets = Offsets();
    // Last on the desktop list asks for item -1 and gets the desktop list back.
    if (i < 0 || static_cast<size_t>(i) >= offsets.size())
        return ItemIdList();
    const size_t begin = offsets[i];
    // The last item has no successor, so it ends where the terminator starts.
    const size_t end = static_cast<size_t>(i) + 1 < offsets.size() ? offsets[i + 1] : m_bytes.size() - 2;
    return ItemIdList(Terminated(std::vector<uint8_t>(m_bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                                      m_bytes.begin() + static_cast<std::ptrdiff_t>(end))));
}

// Drops this list's terminator and keeps the other's. The order of kinds is not checked, so the
// caller must join lists that make sense together.
ItemIdList ItemIdList::Concat(const ItemIdList& relative) const {
    std::vector<uint8_t> bytes(m_bytes.begin(), m_bytes.end() - 2);
    bytes.insert(bytes.end(), relative.m_bytes.begin(), relative.m_bytes.end());
    return ItemIdList(std::move(bytes));
}

std::vector<ShellItem> ItemIdList::Decode() const {
    std::vector<ShellItem> items;
    const auto offsets = Offsets();
    for (size_t i = 0; i < offsets.size(); ++i) {
        const size_t cb = m_bytes[offsets[i]] | (static_cast<size_t>(m_bytes[offsets[i] + 1]) << 8);
        // Lists are only ever built from checked items, so decoding cannot fail here.
        if (auto item = DecodeItem(m_bytes.data() + offsets[i], cb))
            items.push_back(std::move(*item));
    }
    return items;
}

std::optional<ShellItem> ItemIdList::DecodeLast() const {
    auto items = Last().Decode();
    if (items.empty())
        return std::nullopt;
    return items.front();
}

} // namespace platform::shell
