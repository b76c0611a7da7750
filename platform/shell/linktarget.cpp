#include "platform/shell/linktarget.h"

#include "platform/links/shelllink.h"
#include "platform/shell/namespace.h"

#include <utility>
#include <vector>

namespace platform::shell {
namespace {

constexpr uint32_t kDirectoryAttribute = 0x10;

struct Component {
    std::string name;
    bool folder;
};

// The list of a drive path as the link names it, for a target that is not there now (a disk
// that is out): My Computer, the drive, then one entry per component.
std::optional<ItemIdList> ListOf(char letter, const std::vector<Component>& components) {
    auto drive = ItemIdList::Drive(letter);
    if (!drive)
        return std::nullopt;
    ItemIdList list = ItemIdList::MyComputer().Concat(*drive);
    for (const Component& c : components) {
        auto entry = ItemIdList::Entry(c.name, c.folder);
        if (!entry)
            return std::nullopt;
        list = list.Concat(*entry);
    }
    return list;
}

std::string DrivePath(char letter, const std::vector<Component>& components) {
    std::string path = std::string(1, letter) + ":";
    for (const Component& c : components)
        path += "\\" + c.name;
    return components.empty() ? path + "\\" : path;
}

// A target found on disk is named as the disk has it (case and all); one that is missing keeps
// the link's own names.
std::optional<ItemIdList> Locate(Namespace& ns, char letter, const std::vector<Component>& components) {
    if (auto parsed = ns.ParseDisplayName(DrivePath(letter, components)))
        return parsed;
    return ListOf(letter, components);
}

// My Computer (optional), a drive, then file entries; anything else cannot be mapped.
std::optional<ItemIdList> FromItems(Namespace& ns, const links::ShellLink& link) {
    size_t i = 0;
    if (i < link.items.size() && link.items[i].kind == links::LinkItem::Kind::MyComputer)
        ++i;
    if (i >= link.items.size() || link.items[i].kind != links::LinkItem::Kind::Drive ||
        link.items[i].drive.empty())
        return std::nullopt;
    const char letter = link.items[i].drive[0];
    std::vector<Component> components;
    for (++i; i < link.items.size(); ++i) {
        const links::LinkItem& item = link.items[i];
        if (item.kind != links::LinkItem::Kind::FileEntry)
            return std::nullopt;
        components.push_back({item.Name(), item.isDirectory});
    }
    return Locate(ns, letter, components);
}

std::optional<ItemIdList> FromBasePath(Namespace& ns, const links::ShellLink& link) {
    if (link.localBasePath.empty())
        return std::nullopt;
    std::string path = link.localBasePath;
    if (!link.commonPathSuffix.empty()) {
        if (path.back() != '\\')
            path += '\\';
        path += link.commonPathSuffix;
    }
    if (path.size() < 2 || path[1] != ':')
        return std::nullopt;
    std::vector<Component> components;
    std::string current;
    for (char c : path.substr(2)) {
        if (c == '\\' || c == '/') {
            if (!current.empty())
                components.push_back({current, true});
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        components.push_back({current, true});
    if (!components.empty())
        components.back().folder = (link.fileAttributes & kDirectoryAttribute) != 0;
    return Locate(ns, path[0], components);
}

} // namespace

std::optional<ItemIdList> ResolveLinkFile(Namespace& ns, const std::string& path) {
    auto host = ns.ToHostPath(path);
    if (!host)
        return std::nullopt;
    links::ShellLink link;
    if (links::ReadShellLinkFile(*host, link) != links::Status::Ok)
        return std::nullopt;
    if (link.hasIdList && !link.items.empty()) {
        if (auto list = FromItems(ns, link))
            return list;
    }
    return FromBasePath(ns, link);
}

} // namespace platform::shell
