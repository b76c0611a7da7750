#pragma once

#include "platform/shell/namespace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QWidget;

// A place in the shell namespace, held twice: as its parsing path and as its absolute
// item-identifier list. What is slow to ask again (the bound folders, the file status, the
// display and type names) is cached on first use. Copies deep-copy the path, the list and the
// cached texts and share the bound folders and the enumeration in progress.
class CShellPath {
public:
    /// Display-name flags for GetDisplayName.
    enum : unsigned {
        kNormal = platform::shell::kNameNormal,
        kForParsing = platform::shell::kNameForParsing
    };

    CShellPath();
    /// Path := the text without leading and trailing blanks (a host path becomes its drive
    /// form); Items := the path parsed by the desktop ("E:" parses as "E:\"), none when that fails.
    explicit CShellPath(const std::string& path);
    /// Items := a copy of the list (none for a null list); Path := its parsing name.
    explicit CShellPath(const platform::shell::ItemIdList* items);
    explicit CShellPath(const platform::shell::ItemIdList& items) : CShellPath(&items) {}

    const std::string& Path() const { return m_path; }
    /// The absolute list, or null for a location without one.
    const platform::shell::ItemIdList* Items() const { return m_items ? &*m_items : nullptr; }
    bool IsEmpty() const { return !m_items && m_path.empty(); }

    /// File status of Path; the file system is asked at most once per object. The attribute byte
    /// carries 0x80 once filled; a missing file keeps zero times and size.
    const platform::shell::FileStatus& Status() const;
    int64_t Size() const { return static_cast<int64_t>(Status().size); }
    int64_t ModifiedTime() const { return Status().modified; }

    bool IsFolder() const;
    bool HasSubfolders() const;

    std::string GetDisplayName(unsigned flags) const;
    /// Cached normal display name; without Items, the part of Path after its last "\".
    std::string DisplayName() const;
    /// Cached type name ("File Folder", "PNG image", ...); empty without Items.
    std::string TypeName() const;
    /// Index into the process-wide icon table (platform/shell/icontable.h) with the icon flags
    /// of platform::shell (small, open, link overlay); -1 without Items.
    int IconIndex(unsigned flags) const;

    int ItemCount() const { return m_items ? m_items->Count() : 0; }
    /// The location of the first depth items (0: the desktop); false when there are fewer.
    bool Ancestor(int depth, CShellPath& out) const;
    /// The first n - 1 items; an empty location for the desktop and for none.
    CShellPath Parent() const;
    /// The nearest existing folder: this place when it is a folder, else its folder; for a place
    /// without Items the longest leading part of Path that parses.
    bool NearestFolder(CShellPath& out) const;
    /// Fewer items first, then the shell's order of the last items, then Path ignoring case.
    static int Compare(const CShellPath& a, const CShellPath& b);

    /// Start enumerating the children: subfolders only, or everything including hidden entries.
    /// window owns any message shown (for example for an empty drive). False when the folder
    /// cannot be read.
    bool EnumFolders(QWidget* window);
    bool EnumAll(QWidget* window);
    /// The next child that is a file-system object or an ancestor of one; false at the end.
    bool NextChild(CShellPath& child);

    /// For a ".lnk" path: the location the link points at. Any other non-empty path fails
    /// without reading anything; result is a copy of this location on failure.
    bool ResolveShortcut(CShellPath& result) const;
    bool IsMyComputer() const;

    /// The part of a path before its last "\" (the whole path when it has none).
    static std::string FolderPart(const std::string& path);
    /// The part after the last "." (empty when there is none).
    static std::string Extension(const std::string& path);

    /// The folder holding the last item, and the folder of this place; null when they cannot be
    /// bound. Bound once and kept.
    std::shared_ptr<platform::shell::Folder> ParentFolder() const;
    std::shared_ptr<platform::shell::Folder> SelfFolder() const;

private:
    CShellPath(const platform::shell::ItemIdList& items,
               std::shared_ptr<platform::shell::Folder> parentFolder);

    std::string m_path;
    std::optional<platform::shell::ItemIdList> m_items;
    mutable platform::shell::FileStatus m_status;
    mutable std::string m_displayName;
    mutable std::string m_typeName;
    mutable std::shared_ptr<platform::shell::Folder> m_parentFolder;
    mutable std::shared_ptr<platform::shell::Folder> m_selfFolder;
    std::shared_ptr<platform::shell::Enumerator> m_enumerator;
};

namespace browse {
/// Adds the string resources of the shell part of the control (101 "Desktop", 207 the insert-disk
/// prompt). Safe to call more than once.
void AddShellStrings();
} // namespace browse
