#include "platform/links/shelllink.h"

#include "platform/profile/windowstext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::links {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// 20D04FE0-3AEA-1069-A2D8-08002B30309D, My Computer.
constexpr uint8_t kMyComputerClsid[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                          0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
constexpr uint32_t kExtensionSignature = 0xBEEF0004;
// Files of a sane link are small; anything larger is not one.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

enum LinkFlag : uint32_t {
    HasLinkTargetIDList = 0x1,
    HasLinkInfo = 0x2,
    HasName = 0x4,
    HasRelativePath = 0x8,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80,
};

constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint16_t kAttrArchive = 0x20;

// A bounds-checked view of the bytes: every read says whether it fitted.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    size_t Size() const { return m_bytes.size(); }
    bool Has(size_t offset, size_t count) const {
        return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
    }
    bool U16(size_t offset, uint16_t& v) const {
        if (!Has(offset, 2))
            return false;
        v = static_cast<uint16_t>(m_bytes[offset] | (m_bytes[offset + 1] << 8));
        return true;
    }
    bool U32(size_t offset, uint32_t& v) const {
        if (!Has(offset, 4))
            return false;
        v = static_cast<uint32_t>(m_bytes[offset]) | (static_cast<uint32_t>(m_bytes[offset + 1]) << 8) |
            (static_cast<uint32_t>(m_bytes[offset + 2]) << 16) |
            (static_cast<uint32_t>(m_bytes[offset + 3]) << 24);
        return true;
    }
    std::span<const uint8_t> Span(size_t offset, size_t count) const {
        return m_bytes.subspan(offset, count);
    }
    /// A NUL-terminated byte string starting at offset and ending before limit; *end (when
    /// given) receives the offset just past the NUL.
    bool AnsiZ(size_t offset, size_t limit, std::string& out, size_t* end = nullptr) const {
        limit = std::min(limit, m_bytes.size());
        for (size_t i = offset; i < limit; ++i) {
            if (m_bytes[i] == 0) {
                out = TextFromWindows(
                    std::string_view(reinterpret_cast<const char*>(m_bytes.data()) + offset, i - offset));
                if (end)
                    *end = i + 1;
                return true;
            }
        }
        return false;
    }
    /// The same for a UTF-16 string.
    bool WideZ(size_t offset, size_t limit, std::string& out, size_t* end = nullptr) const {
        limit = std::min(limit, m_bytes.size());
        std::u16string units;
        for (size_t i = offset; i < limit && limit - i >= 2; i += 2) {
            const char16_t u = static_cast<char16_t>(m_bytes[i] | (m_bytes[i + 1] << 8));
            if (u == 0) {
                out = Utf16ToUtf8(units);
                if (end)
                    *end = i + 2;
                return true;
            }
            units.push_back(u);
        }
        return false;
    }
    bool WideN(size_t offset, size_t count, std::string& out) const {
        if (count > m_bytes.size() / 2 || !Has(offset, count * 2))
            return false;
        std::u16string units(count, u'\0');
        for (size_t i = 0; i < count; ++i)
            units[i] = static_cast<char16_t>(m_bytes[offset + 2 * i] | (m_bytes[offset + 2 * i + 1] << 8));
        out = Utf16ToUtf8(units);
        return true;
    }

private:
    std::span<const uint8_t> m_bytes;
};

struct Failure {
    Status status;
    const char* reason;
};

// Where the long name starts inside an extension block, by the block's version.
size_t LongNameOffset(uint16_t version) {
    if (version >= 9)
        return 42;
    if (version >= 7)
        return 38;
    if (version >= 3)
        return 20;
    return 0;
}

// Reads the long name from a BEEF0004 extension block at offset inside the item.
void ReadExtension(const Reader& item, size_t offset, LinkItem& out) {
    uint16_t size = 0, version = 0;
    uint32_t signature = 0;
    if (!item.U16(offset, size) || !item.U16(offset + 2, version) || !item.U32(offset + 4, signature))
        return;
    if (signature != kExtensionSignature || size < 8 || !item.Has(offset, size))
        return;
    const size_t nameAt = LongNameOffset(version);
    if (nameAt == 0 || nameAt >= size)
        return;
    std::string name;
    if (item.WideZ(offset + nameAt, offset + size, name))
        out.longName = std::move(name);
}

void ClassifyFileEntry(const Reader& item, uint8_t type, LinkItem& out) {
    // size(2) type(1) unknown(1) file size(4) modified date and time(4) attributes(2) name...
    uint32_t fileSize = 0;
    uint16_t attributes = 0;
    if (!item.U32(4, fileSize) || !item.U16(12, attributes))
        return;
    const bool wide = (type & 0x04) != 0;
    std::string shortName;
    size_t end = 0;
    const bool named =
        wide ? item.WideZ(14, item.Size(), shortName, &end) : item.AnsiZ(14, item.Size(), shortName, &end);
    if (!named || shortName.empty())
        return;
    out.kind = LinkItem::Kind::FileEntry;
    out.shortName = std::move(shortName);
    out.fileSize = fileSize;
    out.attributes = attributes;
    out.isDirectory = (type & 0x01) != 0 || (attributes & kAttrDirectory) != 0;
    // The extension block follows the name, on an even offset; the item's last word also
    // points at it, which helps when something unexpected sits in between.
    size_t extension = (end + 1) & ~size_t(1);
    ReadExtension(item, extension, out);
    uint16_t pointer = 0;
    if (out.longName.empty() && item.Size() >= 2 && item.U16(item.Size() - 2, pointer) && pointer >= 14)
        ReadExtension(item, pointer, out);
}

LinkItem ClassifyItem(std::span<const uint8_t> bytes) {
    LinkItem out;
    out.raw.assign(bytes.begin(), bytes.end());
    const Reader item(bytes);
    if (bytes.size() < 3)
        return out;
    const uint8_t type = bytes[2];
    if (type == 0x1F && bytes.size() >= 20 && std::memcmp(bytes.data() + 4, kMyComputerClsid, 16) == 0) {
        out.kind = LinkItem::Kind::MyComputer;
    } else if ((type & 0x70) == 0x20 && bytes.size() >= 6) {
        const char letter = static_cast<char>(std::toupper(bytes[3]));
        if (letter >= 'A' && letter <= 'Z' && bytes[4] == ':' && bytes[5] == '\\') {
            out.kind = LinkItem::Kind::Drive;
            out.drive = std::string{letter, ':', '\\'};
        }
    } else if ((type & 0x70) == 0x30) {
        ClassifyFileEntry(item, type, out);
    }
    if (out.kind == LinkItem::Kind::Unknown) {
        // Keep only the raw bytes; a half-read entry must not look like a name.
        LinkItem unknown;
        unknown.raw = std::move(out.raw);
        return unknown;
    }
    return out;
}

bool ReadIdList(const Reader& r, size_t& pos, ShellLink& link, Failure& fail) {
    uint16_t listSize = 0;
    if (!r.U16(pos, listSize) || !r.Has(pos + 2, listSize)) {
        fail = {Status::Truncated, "the item list runs past the end of the file"};
        return false;
    }
    const size_t start = pos + 2;
    const size_t end = start + listSize;
    size_t at = start;
    while (true) {
        uint16_t itemSize = 0;
        if (at + 2 > end || !r.U16(at, itemSize)) {
            fail = {Status::BadFormat, "the item list has no terminator"};
            return false;
        }
        if (itemSize == 0)
            break;
        if (itemSize < 2) {
            fail = {Status::BadFormat, "an item is smaller than its size field"};
            return false;
        }
        if (itemSize > end - at) {
            fail = {Status::BadFormat, "an item runs past the end of its list"};
            return false;
        }
        link.items.push_back(ClassifyItem(r.Span(at, itemSize)));
        at += itemSize;
    }
    link.hasIdList = true;
    pos = end;
    return true;
}

bool ReadLinkInfo(const Reader& r, size_t& pos, ShellLink& link, Failure& fail) {
    uint32_t size = 0, headerSize = 0, flags = 0, volumeOffset = 0, baseOffset = 0, networkOffset = 0,
             suffixOffset = 0;
    if (!r.U32(pos, size) || !r.Has(pos, size) || size < 0x1C) {
        fail = {Status::Truncated, "the link information runs past the end of the file"};
        return false;
    }
    r.U32(pos + 4, headerSize);
    r.U32(pos + 8, flags);
    r.U32(pos + 12, volumeOffset);
    r.U32(pos + 16, baseOffset);
    r.U32(pos + 20, networkOffset);
    r.U32(pos + 24, suffixOffset);
    if ((headerSize != 0x1C && headerSize < 0x24) || headerSize > size) {
        fail = {Status::BadFormat, "the link information has a bad header size"};
        return false;
    }
    const size_t end = pos + size;
    const auto inside = [&](uint32_t offset) { return offset >= headerSize && offset < size; };
    (void)volumeOffset;
    (void)networkOffset;
    if (flags & kVolumeIdAndLocalBasePath) {
        if (!inside(baseOffset) || !r.AnsiZ(pos + baseOffset, end, link.localBasePath)) {
            fail = {Status::BadFormat, "the local base path lies outside the link information"};
            return false;
        }
    }
    if (suffixOffset != 0 &&
        (!inside(suffixOffset) || !r.AnsiZ(pos + suffixOffset, end, link.commonPathSuffix))) {
        fail = {Status::BadFormat, "the path suffix lies outside the link information"};
        return false;
    }
    if (headerSize >= 0x24) {
        uint32_t baseWide = 0, suffixWide = 0;
        r.U32(pos + 28, baseWide);
        r.U32(pos + 32, suffixWide);
        std::string text;
        if ((flags & kVolumeIdAndLocalBasePath) && baseWide != 0) {
            if (!inside(baseWide) || !r.WideZ(pos + baseWide, end, text)) {
                fail = {Status::BadFormat, "the wide local base path lies outside the link information"};
                return false;
            }
            link.localBasePath = text;
        }
        if (suffixWide != 0) {
            if (!inside(suffixWide) || !r.WideZ(pos + suffixWide, end, text)) {
                fail = {Status::BadFormat, "the wide path suffix lies outside the link information"};
                return false;
            }
            link.commonPathSuffix = text;
        }
    }
    pos = end;
    return true;
}

bool ReadStringData(const Reader& r, size_t& pos, ShellLink& link, Failure& fail) {
    const bool wide = (link.linkFlags & IsUnicode) != 0;
    const std::pair<LinkFlag, std::string*> fields[] = {
        {HasName, &link.name},
        {HasRelativePath, &link.relativePath},
        {HasWorkingDir, &link.workingDir},
        {HasArguments, &link.arguments},
        {HasIconLocation, &link.iconLocation},
    };
    for (const auto& [flag, target] : fields) {
        if (!(link.linkFlags & flag))
            continue;
        uint16_t count = 0;
        if (!r.U16(pos, count)) {
            fail = {Status::Truncated, "a link string runs past the end of the file"};
            return false;
        }
        pos += 2;
        const size_t bytes = wide ? size_t(count) * 2 : count;
        if (!r.Has(pos, bytes)) {
            fail = {Status::Truncated, "a link string runs past the end of the file"};
            return false;
        }
        if (wide) {
            r.WideN(pos, count, *target);
        } else {
            const auto span = r.Span(pos, bytes);
            *target =
                TextFromWindows(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()));
        }
        pos += bytes;
    }
    return true;
}

// ---- writing ----

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

void Set16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    Set16(out, at, static_cast<uint16_t>(v));
    Set16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

void PutWideZ(std::vector<uint8_t>& out, std::string_view text) {
    for (char16_t u : Utf8ToUtf16(text))
        Put16(out, u);
    Put16(out, 0);
}

void PutAnsiZ(std::vector<uint8_t>& out, std::string_view text) {
    const std::string ansi = Utf8ToWindows1252(text);
    out.insert(out.end(), ansi.begin(), ansi.end());
    out.push_back(0);
}

bool IsShortNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// The primary name of a file entry: the name itself when it is a valid 8.3 name, else the
// usual "BASENA~1.EXT" form.
std::string ShortName(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const auto valid = [](const std::string& s) { return std::all_of(s.begin(), s.end(), IsShortNameChar); };
    if (!base.empty() && base.size() <= 8 && ext.size() <= 3 && valid(base) && valid(ext) &&
        (dot == std::string::npos || !ext.empty()))
        return name;
    const auto squeeze = [](const std::string& s, size_t max) {
        std::string out;
        for (char c : s) {
            if (out.size() == max)
                break;
            if (IsShortNameChar(c))
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            else if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || c == '.')
                continue;
            else
                out += '_';
        }
        return out;
    };
    std::string shortBase = squeeze(base, 6);
    if (shortBase.empty())
        shortBase = "FILE";
    std::string shortName = shortBase + "~1";
    const std::string shortExt = squeeze(ext, 3);
    if (!shortExt.empty())
        shortName += "." + shortExt;
    return shortName;
}

void PutItem(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
    Put16(out, static_cast<uint16_t>(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> FileEntryBody(const std::string& name, bool directory, uint32_t fileSize) {
    std::vector<uint8_t> body;
    body.push_back(directory ? 0x31 : 0x32);
    body.push_back(0);
    Put32(body, directory ? 0 : fileSize);
    Put32(body, 0); // modified date and time: unknown
    Put16(body, directory ? kAttrDirectory : kAttrArchive);
    PutAnsiZ(body, ShortName(name));
    if (body.size() % 2 != 0) // Item offsets count from the size field, two bytes before body.
        body.push_back(0);
    // The extension block in its oldest form that carries the long name.
    const size_t extension = body.size();
    Put16(body, 0); // size, set below
    Put16(body, 3); // version
    Put32(body, kExtensionSignature);
    Put32(body, 0); // created
    Put32(body, 0); // accessed
    Put16(body, 0x14);
    Put16(body, 0); // no localized name
    PutWideZ(body, name);
    Put16(body, static_cast<uint16_t>(extension + 2)); // from the start of the item
    Set16(body, extension, static_cast<uint16_t>(body.size() - extension));
    return body;
}

bool SplitDrivePath(std::string_view path, char& letter, std::vector<std::string>& parts) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return false;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    parts.clear();
    size_t start = 2;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

} // namespace

std::string ShellLink::TargetPath() const {
    size_t i = 0;
    if (i < items.size() && items[i].kind == LinkItem::Kind::MyComputer)
        ++i;
    if (i < items.size() && items[i].kind == LinkItem::Kind::Drive) {
        std::string path = items[i].drive;
        bool complete = true;
        for (++i; i < items.size(); ++i) {
            if (items[i].kind != LinkItem::Kind::FileEntry) {
                complete = false;
                break;
            }
            if (path.back() != '\\')
                path += '\\';
            path += items[i].Name();
        }
        if (complete)
            return path;
    }
    if (localBasePath.empty())
        return std::string();
    std::string path = localBasePath;
    if (!commonPathSuffix.empty()) {
        if (path.back() != '\\')
            path += '\\';
        path += commonPathSuffix;
    }
    return path;
}

Status ReadShellLink(std::span<const uint8_t> bytes, ShellLink& out, const char** reason) {
    out = ShellLink();
    const Reader r(bytes);
    Failure fail{Status::Ok, "ok"};
    ShellLink link;
    uint32_t headerSize = 0;
    if (!r.U32(0, headerSize) || !r.Has(0, kHeaderSize)) {
        fail = {Status::Truncated, "shorter than a link header"};
    } else if (headerSize != kHeaderSize || std::memcmp(bytes.data() + 4, kLinkClsid, 16) != 0) {
        fail = {Status::BadFormat, "not a shell link"};
    } else {
        r.U32(20, link.linkFlags);
        r.U32(24, link.fileAttributes);
        r.U32(52, link.fileSize);
        size_t pos = kHeaderSize;
        const bool ok = (!(link.linkFlags & HasLinkTargetIDList) || ReadIdList(r, pos, link, fail)) &&
                        (!(link.linkFlags & HasLinkInfo) || ReadLinkInfo(r, pos, link, fail)) &&
                        ReadStringData(r, pos, link, fail);
        // Extra data blocks hold nothing the system reads, so they are not looked at.
        if (ok)
            out = std::move(link);
    }
    if (reason)
        *reason = fail.reason;
    return fail.status;
}

Status ReadShellLinkFile(const std::string& path, ShellLink& out, const char** reason) {
    out = ShellLink();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (reason)
            *reason = "cannot open the file";
        return Status::Io;
    }
    std::vector<uint8_t> bytes;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + in.gcount());
        if (bytes.size() > kMaxFileSize) {
            if (reason)
                *reason = "too large for a shell link";
            return Status::BadFormat;
        }
    }
    if (in.bad()) {
        if (reason)
            *reason = "cannot read the file";
        return Status::Io;
    }
    return ReadShellLink(bytes, out, reason);
}

bool WriteShellLink(std::string_view windowsTarget, std::vector<uint8_t>& out,
                    const LinkWriteOptions& options) {
    char letter = 0;
    std::vector<std::string> parts;
    if (!SplitDrivePath(windowsTarget, letter, parts))
        return false;
    std::string basePath = std::string{letter, ':', '\\'};
    for (size_t i = 0; i < parts.size(); ++i)
        basePath += (i ? "\\" : "") + parts[i];

    uint32_t flags = IsUnicode;
    if (options.writeIdList)
        flags |= HasLinkTargetIDList;
    if (options.writeLinkInfo)
        flags |= HasLinkInfo;
    const std::pair<LinkFlag, const std::string*> strings[] = {
        {HasName, &options.name},
        {HasRelativePath, &options.relativePath},
        {HasWorkingDir, &options.workingDir},
        {HasArguments, &options.arguments},
    };
    for (const auto& [flag, text] : strings)
        if (!text->empty())
            flags |= flag;

    std::vector<uint8_t> link;
    Put32(link, kHeaderSize);
    link.insert(link.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
    Put32(link, flags);
    Put32(link, options.targetIsDirectory || parts.empty() ? kAttrDirectory : kAttrArchive);
    link.resize(link.size() + 24, 0); // creation, access and write times: unknown
    Put32(link, options.targetIsDirectory ? 0 : options.fileSize);
    Put32(link, 0); // icon index
    Put32(link, 1); // show normally
    Put16(link, 0); // no hot key
    link.resize(kHeaderSize, 0);

    if (options.writeIdList) {
        std::vector<uint8_t> list;
        std::vector<uint8_t> root = {0x1F, 0x50};
        root.insert(root.end(), std::begin(kMyComputerClsid), std::end(kMyComputerClsid));
        PutItem(list, root);
        std::vector<uint8_t> drive = {0x2F, static_cast<uint8_t>(letter), ':', '\\'};
        drive.resize(23, 0);
        PutItem(list, drive);
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            PutItem(list, FileEntryBody(parts[i], !last || options.targetIsDirectory, options.fileSize));
        }
        Put16(list, 0);
        if (list.size() > 0xFFFF)
            return false;
        Put16(link, static_cast<uint16_t>(list.size()));
        link.insert(link.end(), list.begin(), list.end());
    }

    if (options.writeLinkInfo) {
        // Header with the wide offsets, a fixed-drive volume without a label, then the paths.
        const size_t start = link.size();
        link.resize(start + 0x24, 0);
        const size_t volume = link.size() - start;
        Put32(link, 0x11);
        Put32(link, 3); // fixed drive
        Put32(link, 0); // serial number
        Put32(link, 0x10);
        link.push_back(0); // empty label
        const size_t base = link.size() - start;
        PutAnsiZ(link, basePath);
        const size_t suffix = link.size() - start;
        link.push_back(0);
        const size_t baseWide = link.size() - start;
        PutWideZ(link, basePath);
        const size_t suffixWide = link.size() - start;
        Put16(link, 0);
        Set32(link, start, static_cast<uint32_t>(link.size() - start));
        Set32(link, start + 4, 0x24);
        Set32(link, start + 8, kVolumeIdAndLocalBasePath);
        Set32(link, start + 12, static_cast<uint32_t>(volume));
        Set32(link, start + 16, static_cast<uint32_t>(base));
        Set32(link, start + 20, 0);
        Set32(link, start + 24, static_cast<uint32_t>(suffix));
        Set32(link, start + 28, static_cast<uint32_t>(baseWide));
        Set32(link, start + 32, static_cast<uint32_t>(suffixWide));
    }

    for (const auto& [flag, text] : strings) {
        if (text->empty())
            continue;
        const std::u16string wide = Utf8ToUtf16(*text);
        if (wide.size() > 0xFFFF)
            return false;
        Put16(link, static_cast<uint16_t>(wide.size()));
        for (char16_t u : wide)
            Put16(link, u);
    }
    Put32(link, 0); // no extra data
    out = std::move(link);
    return true;
}

bool WriteShellLinkFile(std::string_view windowsTarget, const std::string& path,
                        const LinkWriteOptions& options) {
    std::vector<uint8_t> bytes;
    if (!WriteShellLink(windowsTarget, bytes, options))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace platform::links
