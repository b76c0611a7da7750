#pragma once

#include "platform/shell/drives.h"
#include "platform/shell/itemidlist.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace platform {
class Registry;
}

// The shell namespace over the host file system: the desktop holds My Computer and the entries of
// the user's desktop folder; My Computer holds the drives of the drive table; drives hold folders
// and files. Places are named by item-identifier lists (itemidlist.h) and by parsing names in the
// Windows form ("C:\Clips\Animals", "::{...}" for My Computer). Path components resolve
// case-insensitively when the exact case does not exist, and host paths ("/home/ana/Pictures")
// are accepted wherever a parsing name is and turned into their drive form.
namespace platform::shell {

/// Enumeration flags, as the shell numbers them.
enum : unsigned { kEnumFolders = 0x20, kEnumNonFolders = 0x40, kEnumIncludeHidden = 0x80 };

/// Item attributes, as the shell numbers them.
enum : uint32_t {
    kAttrHidden = 0x00080000,
    kAttrFileSysAncestor = 0x10000000,
    kAttrFolder = 0x20000000,
    kAttrFileSystem = 0x40000000,
    kAttrHasSubfolder = 0x80000000,
};

/// Display-name flags: the plain name, the name relative to its folder, the parsing name.
enum : unsigned { kNameNormal = 0x0, kNameInFolder = 0x1, kNameForParsing = 0x8000 };

/// Icon flags for IconIndex: large (the default), small, open (folders), link overlay.
enum : unsigned { kIconLarge = 0x0, kIconSmall = 0x1, kIconOpen = 0x2, kIconLinkOverlay = 0x8000 };

/// File attribute bits of FileStatus::attribute.
enum : uint8_t {
    kFileReadOnly = 0x01,
    kFileHidden = 0x02,
    kFileSystem = 0x04,
    kFileDirectory = 0x10,
    kFileArchive = 0x20,
};

/// File status: times in seconds since 1970 (0 when unknown), size in bytes.
struct FileStatus {
    int64_t created = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
    uint64_t size = 0;
    uint8_t attribute = 0;
    std::string fullName; ///< the drive form with the case found on disk
};

class Folder;
class Enumerator;

/// The shell namespace belongs to the user-interface thread: Drives() and the calls that use
/// it rebuild the drive table in place, and Current() makes the process's instance on first use,
/// neither under a lock. Work handed to other threads takes host paths resolved beforehand.
class Namespace : public std::enable_shared_from_this<Namespace> {
public:
    struct Options {
        Registry* registry = nullptr; ///< drive table overrides; may be null
        DriveSources drives;
        std::string desktopFolder; ///< host folder whose entries the desktop shows
    };

    /// Options from the environment: $HOME, $USER, $XDG_DESKTOP_DIR (else ~/Desktop).
    static Options DefaultOptions(Registry* registry);

    static std::shared_ptr<Namespace> Create(Options options);

    /// The namespace of the process; made from DefaultOptions(&Registry::Default()) on first use.
    /// From then on INI file names with a drive resolve through its drive table too.
    static Namespace& Current();
    /// Replaces the namespace of the process (tests); returns the previous one.
    static std::shared_ptr<Namespace> SetCurrent(std::shared_ptr<Namespace> ns);

    // Drives. The table is built again when it is older than a second or was invalidated, so that
    // media inserted while a program runs show up.
    std::vector<Drive> Drives();
    std::optional<Drive> FindDrive(char letter);
    void InvalidateDrives();

    /// "/home/ana/x" -> "C:\x": the drive whose host folder is the longest prefix of the path.
    std::optional<std::string> ToDriveForm(const std::string& hostPath);
    /// A drive-form or host path to the host path, resolving each existing component
    /// case-insensitively; components that do not exist are kept as given.
    std::optional<std::string> ToHostPath(const std::string& path);
    /// The host path of a place; nullopt for My Computer.
    std::optional<std::string> HostPathOf(const ItemIdList& absolute);
    /// The parsing name of a place (drive form, or "::{...}" for My Computer).
    std::string ParsingNameOf(const ItemIdList& absolute);

    /// Parses a path into an absolute list. A bare drive "E:" means "E:\". Every component must
    /// exist; "." and ".." are refused.
    std::optional<ItemIdList> ParseDisplayName(const std::string& path);

    std::shared_ptr<Folder> Desktop();
    /// Binds an absolute list to its folder object; null when it names a file. The disk is not
    /// asked, so a folder on a medium that is out still binds.
    std::shared_ptr<Folder> BindToFolder(const ItemIdList& absolute);

    uint32_t AttributesOf(const ItemIdList& absolute, uint32_t mask);
    std::string DisplayNameOf(const ItemIdList& absolute, unsigned flags);
    /// Column 0 order of two items: folders before everything else, then names ignoring case.
    /// Both are relative lists; -1, 0 or 1.
    int CompareItems(const ItemIdList& a, const ItemIdList& b);
    std::string TypeNameOf(const ItemIdList& absolute);
    /// Index into the process-wide icon table (icontable.h).
    int IconIndexOf(const ItemIdList& absolute, unsigned flags);

    /// Status of a drive-form or host path; false when it does not exist.
    bool GetStatus(const std::string& path, FileStatus& out);
    /// Label and type of the drive of a path ("E:\Clips" -> drive E).
    std::string VolumeLabel(const std::string& path);
    DriveType GetDriveType(const std::string& path);
    /// The temporary folder with a trailing "\": $TMPDIR or /tmp in drive form.
    std::string TempFolder();

    const Options& GetOptions() const { return m_options; }

private:
    friend class Folder;
    explicit Namespace(Options options);

    std::vector<ShellItem> Resolve(const ItemIdList& absolute);
    std::optional<Drive> DriveOfPath(const std::string& path);
    std::string DriveDisplayName(const Drive& drive) const;

    Options m_options;
    std::vector<Drive> m_drives;
    std::chrono::steady_clock::time_point m_drivesBuilt{};
    bool m_drivesValid = false;
};

/// A bound folder of the namespace: what the desktop, My Computer, a drive or a folder answers
/// about its children. Held by shared pointer; copies of a location share it.
class Folder : public std::enable_shared_from_this<Folder> {
public:
    Folder(std::shared_ptr<Namespace> ns, ItemIdList id) : m_ns(std::move(ns)), m_id(std::move(id)) {}

    const ItemIdList& Id() const { return m_id; }

    /// Binds the folder of a child (a relative list of one or more items); null for a file.
    std::shared_ptr<Folder> BindToChild(const ItemIdList& relative) const;
    /// Starts an enumeration of the children; null when the folder cannot be read (an empty drive,
    /// a folder that is gone). With an owner window the user is told why.
    std::shared_ptr<Enumerator> Enum(unsigned flags, QWidget* owner) const;
    uint32_t GetAttributesOf(const ItemIdList& relative, uint32_t mask) const;
    std::string GetDisplayNameOf(const ItemIdList& relative, unsigned flags) const;
    /// Column 0 is the only column: -1, 0 or 1.
    int CompareIDs(int column, const ItemIdList& a, const ItemIdList& b) const;
    /// Parses a full path (the desktop parses for everyone).
    std::optional<ItemIdList> ParseDisplayName(const std::string& path) const {
        return m_ns->ParseDisplayName(path);
    }

private:
    std::shared_ptr<Namespace> m_ns;
    ItemIdList m_id;
};

/// The children of a folder, listed when the enumeration started (folders first is not implied:
/// the order is the folder's own, case-insensitive by name; My Computer first on the desktop).
class Enumerator {
public:
    explicit Enumerator(std::vector<ItemIdList> children) : m_children(std::move(children)) {}
    /// The next child as a relative single-item list; false at the end.
    bool Next(ItemIdList& child);
    void Reset() { m_next = 0; }

private:
    std::vector<ItemIdList> m_children;
    size_t m_next = 0;
};

/// Case-insensitive comparison of UTF-8 text (Unicode-aware): negative, 0 or positive.
int CompareNoCase(const std::string& a, const std::string& b);
std::string ToUpper(const std::string& text);

/// The name a host folder entry has in the namespace: its bytes when they are UTF-8, else the
/// bytes read as Windows-1252, so that names differing in any byte stay apart.
std::string NameFromHost(std::string_view hostName);
/// NameFromHost of an entry of hostFolder; nullopt when a UTF-8 entry of the same folder already
/// has that name (the entry cannot be named apart from it and is left out).
std::optional<std::string> EntryName(const std::string& hostFolder, std::string_view hostName);

/// The user's locale id, from LC_ALL or LANG through a small table (0x0409 when unknown).
uint16_t UserDefaultLocaleId();
/// The same lookup for one locale name such as "fr_FR.UTF-8"; 0 when unknown.
uint16_t LocaleIdFromName(const std::string& name);

} // namespace platform::shell
