/*
 * Translates between three names of one place: an item list, a drive path such as C:\Clips, and a
 * host path. Paths go through ResolveIn, which picks the drive, matches each component to the disk
 * ignoring case and notes whether the target exists; ParseDisplayName, ToHostPath and GetStatus
 * build on it. Lists go the other way through HostPathOf and ParsingNameOf, while attributes, type
 * names and icons come from the decoded items and, where needed, the disk. Folder pairs a
 * Namespace with an absolute list and hands its work over. Shared state is the current namespace,
 * its briefly cached drive table and a small cache of folder listings.
 */
#include "platform/shell/namespace.h"

#include "platform/profile/profile.h"
#include "platform/profile/windowstext.h"
#include "platform/registry/registry.h"
#include "platform/shell/icontable.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QMimeDatabase>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform::shell {
namespace {

// An unset variable and an empty one look the same to callers, and both lead to their fallbacks.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Follows symbolic links, so a link to a folder counts as a folder and a broken link fails like a
// missing entry.
bool StatFollow(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

// Only folders and regular files take part in the namespace; sockets, pipes and devices would
// block or mislead whoever opens them, and broken links name nothing.
bool IsNamespaceEntry(const struct stat& st) {
    return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

bool IsDir(const std::string& path) {
    struct stat st;
    return StatFollow(path, st) && S_ISDIR(st.st_mode);
}

// The root already ends in a slash: "/" and "usr" give "/usr", not "//usr".
std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// A drive root keeps its backslash, so "C:\" and "Clips" give "C:\Clips", and adding "a.bmp" then
// puts one in between.
std::string JoinWindows(const std::string& base, const std::string& name) {
    if (!base.empty() && base.back() == '\\')
        return base + name;
    return base + "\\" + name;
}

// Empty components vanish, so doubled, leading and trailing separators do no harm: "\Clips\\a.bmp"
// gives "Clips" and "a.bmp", and "\" alone gives nothing, which callers read as the drive root.
std::vector<std::string> SplitComponents(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// Only ASCII letters pass. The 0 for anything else doubles as "no drive letter", so callers can
// test the result as a condition.
char UpperLetter(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

// "X:" at the start of a path followed by the end or a separator: the upper-case letter, else 0.
char DriveLetterOf(const std::string& path) {
    if (path.size() < 2 || path[1] != ':')
        return 0;
    // "C:a.bmp" is refused, as there is no current folder per drive to complete it with.
    if (path.size() > 2 && path[2] != '\\' && path[2] != '/')
        return 0;
    return UpperLetter(path[0]);
}

bool IsHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// The names of a folder's entries by their upper case, each with the first entry (in byte
// order) of that spelling. Caches keep names in upper case, so a large folder would otherwise be
// listed again for every one of its pictures; a listing stays valid while the folder's change
// time does.
struct NoCaseListing {
    struct timespec changed {};
    // Tells a folder apart from another one that has since taken its place under the same path.
    ino_t inode = 0;
    std::unordered_map<std::string, std::string> names;
};

// The listings are shared by the whole process, so the lock is held while one is read as well as
// while it is searched. The result is the name as the disk spells it, or nullopt when the folder
// cannot be read or has no match.
std::optional<std::string> LookupNoCase(const std::string& dir, const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, NoCaseListing> listings;
    constexpr size_t kMaxListings = 16;
    // The status is taken before the folder is read. An entry added during the reading then gives
    // the folder a later change time than the one stored, and the next lookup lists it again.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    std::lock_guard lock(mutex);
    auto it = listings.find(dir);
    // Both parts of the change time are compared, as two changes can fall within the same second.
    if (it == listings.end() || it->second.inode != st.st_ino ||
        it->second.changed.tv_sec != st.st_ctim.tv_sec || it->second.changed.tv_nsec != st.st_ctim.tv_nsec) {
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return std::nullopt;
        NoCaseListing listing;
        listing.changed = st.st_ctim;
        listing.inode = st.st_ino;
        while (dirent* e = ::readdir(d)) {
            const std::string entry = e->d_name;
            if (entry == "." || entry == "..")
                continue;
            // With "a.bmp" and "A.bmp" in one folder, both map to "A.BMP" and the smaller "A.bmp"
            // stays. Without this the answer would depend on the order readdir happens to give.
            auto [at, added] = listing.names.emplace(ToUpper(entry), entry);
            if (!added && entry < at->second)
                at->second = entry;
        }
        ::closedir(d);
        // The whole cache goes when a seventeenth folder comes in. Renewing a stale listing
        // replaces its entry and adds none, so it does not trigger this.
        if (listings.size() >= kMaxListings && it == listings.end())
            listings.clear();
        it = listings.insert_or_assign(dir, std::move(listing)).first;
    }
    auto found = it->second.names.find(ToUpper(name));
    if (found == it->second.names.end())
        return std::nullopt;
    return found->second;
}

// The entry of a folder with this name: the exact name when it exists, else the first entry (in
// byte order, for a stable answer) whose name matches ignoring case.
std::optional<std::string> FindEntryNoCase(const std::string& dir, const std::string& name) {
    // The exact name costs one status and no listing, and it keeps two entries that differ only in
    // case apart.
    struct stat st;
    if (StatFollow(JoinHost(dir, name), st))
        return name;
    return LookupNoCase(dir, name);
}

struct DirEntry {
    std::string name;
    bool folder;
};

// Folder contents in the order the namespace lists them: by name ignoring case.
std::optional<std::vector<DirEntry>> ListDirectory(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::nullopt;
    std::vector<DirEntry> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Besides "." and "..", this drops host names with a backslash, which a drive path would
        // read as a separator.
        if (!ItemIdList::IsValidEntryName(name))
            continue;
        // The type from the listing saves a status for plain folders and files. Links and file
        // systems that report no type fall through to the status below.
        if (e->d_type == DT_DIR || e->d_type == DT_REG) {
            entries.push_back({name, e->d_type == DT_DIR});
            continue;
        }
        struct stat st;
        if (!StatFollow(JoinHost(dir, name), st) || !IsNamespaceEntry(st))
            continue;
        entries.push_back({name, S_ISDIR(st.st_mode)});
    }
    ::closedir(d);
    // Names equal but for case are ordered by their bytes, so "A.bmp" comes before "a.bmp" each
    // time and the order never depends on readdir.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
        const int c = CompareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return entries;
}

// Stops at the first hit, as the caller only wants to know whether a folder can be expanded.
// Hidden folders do not count, and an unreadable folder counts as having none.
bool HasVisibleSubfolder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (!found) {
        dirent* e = ::readdir(d);
        if (!e)
            break;
        const std::string name = e->d_name;
        // This check must come first: "." and ".." are themselves folders and would make every
        // folder look expandable.
        if (!ItemIdList::IsValidEntryName(name) || IsHidden(name))
            continue;
        // The listing's own type spares a status per file in large folders of pictures.
        if (e->d_type == DT_DIR)
            found = true;
        else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
            found = IsDir(JoinHost(dir, name));
    }
    ::closedir(d);
    return found;
}

// The function-local static is created on first use, so the slot is ready even when a static
// object elsewhere asks for it during start-up.
std::shared_ptr<Namespace>& CurrentSlot() {
    static std::shared_ptr<Namespace> current;
    return current;
}

// INI files named with a drive ("C:\Clips\folder.inf") are found through the drive table of the
// process's namespace; a resolver a program installed itself is left in place.
void InstallProfileResolver() {
    static bool installed = false;
    if (installed)
        return;
    // Set before anything else, so the resolver is offered once and one that a program sets later
    // is not replaced.
    installed = true;
    // The current namespace is looked up on each call, not captured, so the resolver follows
    // SetCurrent. A path that cannot be mapped gives an empty string.
    auto previous = profile::SetPathResolver([](std::string_view windowsPath) {
        return Namespace::Current().ToHostPath(std::string(windowsPath)).value_or(std::string());
    });
    // Setting a resolver is the way to learn of an earlier one, so ours goes in first and the
    // earlier one is put back.
    if (previous)
        profile::SetPathResolver(std::move(previous));
}

// Decides the order between items of different kinds in CompareItems: My Computer, drives,
// folders, then files.
int KindRank(ItemKind kind) {
    switch (kind) {
    case ItemKind::Root:
        return 0;
    case ItemKind::Drive:
        return 1;
    case ItemKind::Folder:
        return 2;
    case ItemKind::File:
        return 3;
    }
    return 4;
}

// One database serves the whole process instead of being set up for each file. The lookup may read
// the file's contents when its name does not settle the type.
QMimeType MimeOf(const std::string& hostPath) {
    static QMimeDatabase db;
    return db.mimeTypeForFile(QString::fromStdString(hostPath));
}

// A dot at the very start marks a hidden name, not an extension: ".profile" gives nothing, while
// "a.tar.gz" gives "gz".
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot + 1);
}

// What ResolveIn learned of a path. hostPath and drivePath grow by the same component at each
// step, so they name the same place. When exists is false they are still filled in, with the names
// from the first missing component on kept as they were written.
struct ResolvedPath {
    Drive drive;
    std::string hostPath;
    std::string drivePath;
    bool exists = true;
};

} // namespace

int CompareNoCase(const std::string& a, const std::string& b) {
    return platform::CompareNoCase(a, b);
}

std::string ToUpper(const std::string& text) {
    return platform::UpperCase(text);
}

// ---- Namespace --------------------------------------------------------------------------------

Namespace::Namespace(Options options) : m_options(std::move(options)) {}

// Desktop and BindToFolder call shared_from_this, which needs the object to be owned by a
// shared_ptr, so instances are made here.
std::shared_ptr<Namespace> Namespace::Create(Options options) {
    return std::shared_ptr<Namespace>(new Namespace(std::move(options)));
}

Namespace::Options Namespace::DefaultOptions(Registry* registry) {
    Options options;
    options.registry = registry;
    std::string home = Env("HOME");
    std::string user = Env("USER");
    // The account database fills only the gaps, so a HOME or USER set in the environment wins.
    // When both are set it is not asked at all.
    if (home.empty() || user.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid())) {
            if (home.empty() && pw->pw_dir)
                home = pw->pw_dir;
            if (user.empty() && pw->pw_name)
                user = pw->pw_name;
        }
    }
    options.drives.home = home;
    options.drives.user = user;
    // With neither the variable nor a home folder this stays empty, and the desktop then lists My
    // Computer alone.
    options.desktopFolder = Env("XDG_DESKTOP_DIR");
    if (options.desktopFolder.empty() && !home.empty())
        options.desktopFolder = JoinHost(home, "Desktop");
    return options;
}

// Builds the default namespace on first use. The reference lasts as long as the slot holds that
// object; SetCurrent hands ownership back to its caller, who may let it go.
Namespace& Namespace::Current() {
    auto& slot = CurrentSlot();
    if (!slot) {
        InstallProfileResolver();
        slot = Create(DefaultOptions(&Registry::Default()));
    }
    return *slot;
}

// The returned namespace lets a caller put the old one back later. Passing null empties the slot,
// and the next call of Current builds a default one.
std::shared_ptr<Namespace> Namespace::SetCurrent(std::shared_ptr<Namespace> ns) {
    InstallProfileResolver();
    auto previous = std::move(CurrentSlot());
    CurrentSlot() = std::move(ns);
    return previous;
}

// Every path lookup passes through here, so the table is kept for a second instead of being
// rebuilt each time. A drive that comes or goes therefore shows up within about a second, or at
// once after InvalidateDrives. Callers get a copy, which a later rebuild does not touch.
std::vector<Drive> Namespace::Drives() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_drivesValid || now - m_drivesBuilt > std::chrono::seconds(1)) {
        m_drives = BuildDriveTable(m_options.drives, m_options.registry);
        m_drivesBuilt = now;
        m_drivesValid = true;
    }
    return m_drives;
}

std::optional<Drive> Namespace::FindDrive(char letter) {
    // The letter may come in either case. Anything but a letter turns into 0 before the table is
    // searched.
    letter = UpperLetter(letter);
    for (const Drive& drive : Drives())
        if (drive.letter == letter)
            return drive;
    return std::nullopt;
}

void Namespace::InvalidateDrives() {
    m_drivesValid = false;
}

std::optional<std::string> Namespace::ToDriveForm(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] != '/')
        return std::nullopt;
    // Resolves "." and ".." and doubled slashes in the text alone, so that the roots can be
    // compared character by character.
    const std::string clean = QDir::cleanPath(QString::fromStdString(hostPath)).toStdString();
    const Drive* best = nullptr;
    // best points into this copy, so it has to outlive the loop.
    const auto drives = Drives();
    for (const Drive& drive : drives) {
        const std::string& root = drive.hostPath;
        // The character after the root must be a slash, or "/home/user2" would count as lying
        // under "/home/user". The root "/" is a case of its own because it already ends in one.
        const bool under = clean == root || root == "/" ||
                           (clean.size() > root.size() && clean.compare(0, root.size(), root) == 0 &&
                            clean[root.size()] == '/');
        if (under && (!best || root.size() > best->hostPath.size()))
            best = &drive;
    }
    if (!best)
        return std::nullopt;
    const std::string rest =
        clean.size() > best->hostPath.size() ? clean.substr(best->hostPath.size()) : std::string();
    std::string out = std::string(1, best->letter) + ":\\";
    for (const std::string& part : SplitComponents(rest)) {
        if (part.find('\\') != std::string::npos)
            return std::nullopt;
        out = JoinWindows(out, part);
    }
    return out;
}

namespace {

// Nullopt means that the path has no usable drive or holds "..". A missing target is no failure:
// the result comes back with exists false, so that ToHostPath can name a file about to be created.
std::optional<ResolvedPath> ResolveIn(Namespace& ns, std::string path) {
    if (!path.empty() && path[0] == '/') {
        // Host names may hold backslashes, which the drive form cannot carry; refuse them.
        auto driveForm = ns.ToDriveForm(path);
        if (!driveForm)
            return std::nullopt;
        path = *driveForm;
    }
    const char letter = DriveLetterOf(path);
    if (!letter)
        return std::nullopt;
    auto drive = ns.FindDrive(letter);
    if (!drive)
        return std::nullopt;
    ResolvedPath out;
    out.drive = *drive;
    out.hostPath = drive->hostPath;
    out.drivePath = std::string(1, letter) + ":\\";
    const std::vector<std::string> parts = SplitComponents(path.substr(2));
    // Most paths exist exactly as written: one status then, not one per component.
    {
        // Works on copies, so that when the quick attempt fails the careful walk below starts
        // again from the drive root.
        std::string host = out.hostPath, drivePath = out.drivePath;
        bool plain = true;
        for (const std::string& part : parts) {
            // Leaves the quick attempt; the walk below then refuses the path. In a host path
            // ToDriveForm has already resolved "..", so only drive paths are affected.
            if (part == "..") {
                plain = false;
                break;
            }
            if (part == ".")
                continue;
            host = JoinHost(host, part);
            drivePath = JoinWindows(drivePath, part);
        }
        struct stat st;
        if (plain && StatFollow(host, st) && IsNamespaceEntry(st)) {
            out.hostPath = std::move(host);
            out.drivePath = std::move(drivePath);
            return out;
        }
    }
    for (const std::string& part : parts) {
        if (part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        std::string name = part;
        // After the first missing component there is nothing left to match against. If the disk
        // has "Clips" but no "new" in it, "C:\CLIPS\new\a.bmp" ends as "Clips/new/a.bmp" under the
        // drive's root, with exists false.
        if (out.exists) {
            if (auto found = FindEntryNoCase(out.hostPath, part))
                name = *found;
            else
                out.exists = false;
        }
        out.hostPath = JoinHost(out.hostPath, name);
        out.drivePath = JoinWindows(out.drivePath, name);
    }
    // A match by name is not enough, as it may be a broken link or a device. With no components
    // this tests the drive's root itself, which is absent when the medium is out.
    if (out.exists) {
        struct stat st;
        out.exists = StatFollow(out.hostPath, st) && IsNamespaceEntry(st);
    }
    return out;
}

} // namespace

// Succeeds for a missing target too, so a result does not mean that the file exists.
std::optional<std::string> Namespace::ToHostPath(const std::string& path) {
    auto resolved = ResolveIn(*this, path);
    if (!resolved)
        return std::nullopt;
    return resolved->hostPath;
}

// Only existing targets get a list, apart from a bare drive root. "C:\Clips\a.bmp" gives My
// Computer, drive C, folder "Clips" and file "a.bmp", with the names spelled as on disk.
std::optional<ItemIdList> Namespace::ParseDisplayName(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // Names that start this way are class ids, not paths, and only My Computer's is known. Its hex
    // digits may be in either case.
    if (path.rfind("::{", 0) == 0) {
        if (CompareNoCase(path, kMyComputerParsingName) == 0)
            return ItemIdList::MyComputer();
        return std::nullopt;
    }
    auto resolved = ResolveIn(*this, path);
    if (!resolved)
        return std::nullopt;
    ItemIdList list = ItemIdList::MyComputer().Concat(*ItemIdList::Drive(resolved->drive.letter));
    // Walk the resolved drive path again to learn which components are folders.
    std::string host = resolved->drive.hostPath;
    const auto parts = SplitComponents(resolved->drivePath.substr(2));
    // A drive root parses even when its medium is out, as the drive itself is still there.
    if (!parts.empty() && !resolved->exists)
        return std::nullopt;
    for (size_t i = 0; i < parts.size(); ++i) {
        host = JoinHost(host, parts[i]);
        struct stat st;
        // Checked again for each component because its kind is needed, and because the disk may
        // have changed since ResolveIn looked.
        if (!StatFollow(host, st))
            return std::nullopt;
        const bool folder = S_ISDIR(st.st_mode);
        // A file can only be the last component.
        if (!folder && i + 1 < parts.size())
            return std::nullopt;
        auto item = ItemIdList::Entry(parts[i], folder);
        if (!item)
            return std::nullopt;
        list = list.Concat(*item);
    }
    return list;
}

std::vector<ShellItem> Namespace::Resolve(const ItemIdList& absolute) {
    return absolute.Decode();
}

// Puts the path together from the names in the list without checking the entries on disk. A list
// that starts with My Computer goes by its drive's root; one that starts with an entry lies in the
// desktop folder.
std::optional<std::string> Namespace::HostPathOf(const ItemIdList& absolute) {
    const auto items = Resolve(absolute);
    if (items.empty())
        return m_options.desktopFolder.empty() ? std::nullopt : std::optional(m_options.desktopFolder);
    std::string host;
    size_t next = 0;
    if (items[0].kind == ItemKind::Root) {
        // My Computer alone is no host folder, so it has no path.
        if (items.size() < 2 || items[1].kind != ItemKind::Drive)
            return std::nullopt;
        auto drive = FindDrive(items[1].driveLetter);
        if (!drive)
            return std::nullopt;
        host = drive->hostPath;
        next = 2;
    } else {
        if (m_options.desktopFolder.empty())
            return std::nullopt;
        host = m_options.desktopFolder;
    }
    for (size_t i = next; i < items.size(); ++i) {
        // A root or drive item past the start means that lists were joined in the wrong order.
        if (items[i].kind != ItemKind::Folder && items[i].kind != ItemKind::File)
            return std::nullopt;
        host = JoinHost(host, items[i].name);
    }
    return host;
}

// The counterpart of ParseDisplayName, made from the list alone, so a drive that is out still has
// a name here. An empty result means that the items are in an order that names nothing.
std::string Namespace::ParsingNameOf(const ItemIdList& absolute) {
    const auto items = Resolve(absolute);
    std::string out;
    size_t next = 0;
    if (items.empty() || items[0].kind != ItemKind::Root) {
        auto desktop = ToDriveForm(m_options.desktopFolder);
        out = desktop ? *desktop : m_options.desktopFolder;
    } else if (items.size() == 1) {
        return kMyComputerParsingName;
    } else if (items[1].kind == ItemKind::Drive) {
        out = std::string(1, items[1].driveLetter) + ":\\";
        next = 2;
    } else {
        return {};
    }
    for (size_t i = next; i < items.size(); ++i) {
        if (items[i].kind != ItemKind::Folder && items[i].kind != ItemKind::File)
            return {};
        out = JoinWindows(out, items[i].name);
    }
    return out;
}

// A label wins over the type: a CD labelled "Clips" in D: shows as "Clips (D:)", an unlabelled one
// as "CD Drive (D:)". TypeNameOf relies on the " (" before the letter.
std::string Namespace::DriveDisplayName(const Drive& drive) const {
    const std::string letter = std::string(1, drive.letter) + ":";
    if (!drive.label.empty())
        return drive.label + " (" + letter + ")";
    switch (drive.type) {
    case kDriveRemovable:
        return "Removable Disk (" + letter + ")";
    case kDriveCdRom:
        return "CD Drive (" + letter + ")";
    case kDriveRemote:
        return "Network Drive (" + letter + ")";
    case kDriveRamDisk:
        return "RAM Disk (" + letter + ")";
    default:
        return "Local Disk (" + letter + ")";
    }
}

std::string Namespace::DisplayNameOf(const ItemIdList& absolute, unsigned flags) {
    const auto items = Resolve(absolute);
    // For parsing alone asks for the full name, "C:\Clips\a.bmp". Together with kNameInFolder it
    // asks for the last item only, "a.bmp", and the code below answers that.
    if ((flags & kNameForParsing) && !(flags & kNameInFolder))
        return ParsingNameOf(absolute);
    if (items.empty())
        return (flags & kNameForParsing) ? ParsingNameOf(absolute) : "Desktop";
    const ShellItem& last = items.back();
    switch (last.kind) {
    case ItemKind::Root:
        return (flags & kNameForParsing) ? kMyComputerParsingName : "My Computer";
    case ItemKind::Drive: {
        if (flags & kNameForParsing)
            return std::string(1, last.driveLetter) + ":\\";
        auto drive = FindDrive(last.driveLetter);
        // A drive that has left the table still gets a name, its bare letter.
        return drive ? DriveDisplayName(*drive) : std::string(1, last.driveLetter) + ":";
    }
    default:
        return last.name;
    }
}

// The mask does more than filter the result: the search for subfolders reads the disk, so it runs
// only when asked for. An entry or drive that is gone answers 0.
uint32_t Namespace::AttributesOf(const ItemIdList& absolute, uint32_t mask) {
    const auto items = Resolve(absolute);
    uint32_t attributes = 0;
    // The desktop and My Computer are not looked up on disk; both always show as expandable.
    if (items.empty() || (items.size() == 1 && items[0].kind == ItemKind::Root)) {
        attributes = kAttrFolder | kAttrHasSubfolder | kAttrFileSysAncestor;
        return attributes & mask;
    }
    const ShellItem& last = items.back();
    auto host = HostPathOf(absolute);
    if (last.kind == ItemKind::Drive) {
        auto drive = FindDrive(last.driveLetter);
        if (!drive)
            return 0;
        attributes = kAttrFolder | kAttrFileSystem | kAttrFileSysAncestor;
        if (mask & kAttrHasSubfolder) {
            // Asking an empty removable drive would only fail; show it as expandable.
            if (host && IsDir(*host)) {
                if (HasVisibleSubfolder(*host))
                    attributes |= kAttrHasSubfolder;
            } else if (drive->type == kDriveRemovable || drive->type == kDriveCdRom) {
                attributes |= kAttrHasSubfolder;
            }
        }
        return attributes & mask;
    }
    struct stat st;
    // Sockets, devices and broken links are treated as missing here, just as ListDirectory leaves
    // them out.
    if (!host || !StatFollow(*host, st) || !IsNamespaceEntry(st))
        return 0;
    attributes = kAttrFileSystem;
    if (S_ISDIR(st.st_mode)) {
        attributes |= kAttrFolder | kAttrFileSysAncestor;
        if ((mask & kAttrHasSubfolder) && HasVisibleSubfolder(*host))
            attributes |= kAttrHasSubfolder;
    }
    if (IsHidden(last.name))
        attributes |= kAttrHidden;
    return attributes & mask;
}

// The first item that differs decides; when one list is the start of the other, the shorter comes
// first. Folder "Zoo" sorts before file "a.bmp", as rank 2 is below 3. Names differing only in
// case compare as 0, though operator== on the lists tells them apart.
int Namespace::CompareItems(const ItemIdList& a, const ItemIdList& b) {
    const auto ia = a.Decode();
    const auto ib = b.Decode();
    const size_t n = std::min(ia.size(), ib.size());
    for (size_t i = 0; i < n; ++i) {
        const int ra = KindRank(ia[i].kind);
        const int rb = KindRank(ib[i].kind);
        if (ra != rb)
            return ra < rb ? -1 : 1;
        int c = 0;
        if (ia[i].kind == ItemKind::Drive)
            c = ia[i].driveLetter - ib[i].driveLetter;
        else if (ia[i].kind != ItemKind::Root)
            c = CompareNoCase(ia[i].name, ib[i].name);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (ia.size() != ib.size())
        return ia.size() < ib.size() ? -1 : 1;
    return 0;
}

std::string Namespace::TypeNameOf(const ItemIdList& absolute) {
    const auto items = Resolve(absolute);
    if (items.empty() || (items.size() == 1 && items[0].kind == ItemKind::Root))
        return "System Folder";
    const ShellItem& last = items.back();
    if (last.kind == ItemKind::Drive) {
        auto drive = FindDrive(last.driveLetter);
        // The drive is passed on without its label so that the generic name comes back. "CD Drive
        // (D:)" is then cut at " (" to "CD Drive"; with a label the result would be that label.
        std::string name =
            drive ? DriveDisplayName(Drive{drive->letter, {}, drive->type, {}}) : std::string("Local Disk");
        const size_t paren = name.find(" (");
        return paren == std::string::npos ? name : name.substr(0, paren);
    }
    if (last.kind == ItemKind::Folder)
        return "File Folder";
    auto host = HostPathOf(absolute);
    if (host) {
        const QMimeType mime = MimeOf(*host);
        // The default type only says that nothing better was found, so the extension is more use:
        // "pic.xyz" of an unknown type becomes "XYZ File".
        if (mime.isValid() && !mime.isDefault() && !mime.comment().isEmpty())
            return mime.comment().toStdString();
    }
    const std::string ext = ExtensionOf(last.name);
    return ext.empty() ? "File" : ToUpper(ext) + " File";
}

namespace {

// A shortcut file or a host symbolic link.
bool IsLinkItem(Namespace& ns, const ItemIdList& absolute, const std::string& name) {
    // The name is tested first, as it needs no disk access.
    if (CompareNoCase(ExtensionOf(name), "lnk") == 0)
        return true;
    struct stat st;
    auto host = ns.HostPathOf(absolute);
    // lstat looks at the link itself; stat would report on its target and never see a link.
    return host && ::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// Chooses a key and lets the icon table turn it into an index. Items with the same key share one
// index, and no icon is loaded here, so this works without a GUI.
int Namespace::IconIndexOf(const ItemIdList& absolute, unsigned flags) {
    const auto items = Resolve(absolute);
    std::string key = "file";
    if (items.empty()) {
        key = "desktop";
    } else if (items.size() == 1 && items[0].kind == ItemKind::Root) {
        key = "computer";
    } else if (items.back().kind == ItemKind::Drive) {
        auto drive = FindDrive(items.back().driveLetter);
        // A drive no longer in the table is drawn as a hard disk.
        const DriveType type = drive ? drive->type : kDriveFixed;
        key = type == kDriveCdRom       ? "media-optical"
              : type == kDriveRemovable ? "drive-removable-media"
              : type == kDriveRemote    ? "drive-remote"
                                        : "drive-harddisk";
    } else if (items.back().kind == ItemKind::Folder) {
        key = (flags & kIconOpen) ? "folder-open" : "folder";
    } else if (auto host = HostPathOf(absolute)) {
        const QMimeType mime = MimeOf(*host);
        // IconTable splits the key at the bar and tries the second, more general name when the
        // theme lacks the first.
        if (mime.isValid() && !mime.isDefault())
            key = "mime:" + mime.iconName().toStdString() + "|" + mime.genericIconName().toStdString();
    }
    // The arrow marks links only: a shortcut file or a host symbolic link, never what they point at.
    if ((flags & kIconLinkOverlay) && !items.empty() && IsLinkItem(*this, absolute, items.back().name))
        key += "+link";
    return IconTable::Instance().IndexOf(key);
}

// out is written only on success, so a caller's earlier values survive a failure.
bool Namespace::GetStatus(const std::string& path, FileStatus& out) {
    auto resolved = ResolveIn(*this, path);
    if (!resolved || !resolved->exists)
        return false;
    struct statx sx;
    // The flags of 0 make this follow symbolic links, so a link reports the size and times of its
    // target.
    if (::statx(AT_FDCWD, resolved->hostPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    FileStatus status;
    // Not every file system records a creation time; the time of the last status change stands in
    // for it.
    status.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    status.modified = sx.stx_mtime.tv_sec;
    status.accessed = sx.stx_atime.tv_sec;
    const bool folder = S_ISDIR(sx.stx_mode);
    status.size = folder ? 0 : sx.stx_size;
    if (folder)
        status.attribute |= kFileDirectory;
    // This goes by the owner's write permission, which is not the same as whether this process may
    // write.
    if (!(sx.stx_mode & S_IWUSR))
        status.attribute |= kFileReadOnly;
    // A drive root has no components and so is never hidden.
    const auto parts = SplitComponents(resolved->drivePath.substr(2));
    if (!parts.empty() && IsHidden(parts.back()))
        status.attribute |= kFileHidden;
    status.fullName = resolved->drivePath;
    out = std::move(status);
    return true;
}

// Looks only at the drive, never at the rest of the path, so it also answers for files that do not
// exist and costs no status.
std::optional<Drive> Namespace::DriveOfPath(const std::string& path) {
    std::string drivePath = path;
    if (!path.empty() && path[0] == '/') {
        auto form = ToDriveForm(path);
        if (!form)
            return std::nullopt;
        drivePath = *form;
    }
    const char letter = DriveLetterOf(drivePath);
    if (!letter)
        return std::nullopt;
    return FindDrive(letter);
}

std::string Namespace::VolumeLabel(const std::string& path) {
    auto drive = DriveOfPath(path);
    return drive ? drive->label : std::string();
}

DriveType Namespace::GetDriveType(const std::string& path) {
    auto drive = DriveOfPath(path);
    // A path that belongs to no drive has a type of its own, distinct from the type of any drive
    // found.
    return drive ? drive->type : kDriveNoRootDir;
}

// The result ends in a separator in either form, so callers can append a file name directly. If Z:
// is "/", then "/tmp" becomes "Z:\tmp\".
std::string Namespace::TempFolder() {
    std::string tmp = Env("TMPDIR");
    // A relative TMPDIR would depend on the current folder, so it is ignored.
    if (tmp.empty() || tmp[0] != '/')
        tmp = "/tmp";
    if (auto form = ToDriveForm(tmp))
        return form->back() == '\\' ? *form : *form + "\\";
    return tmp.back() == '/' ? tmp : tmp + "/";
}

std::shared_ptr<Folder> Namespace::Desktop() {
    return std::make_shared<Folder>(shared_from_this(), ItemIdList());
}

std::shared_ptr<Folder> Namespace::BindToFolder(const ItemIdList& absolute) {
    if (absolute.IsDesktop())
        return Desktop();
    // Binding goes by the list alone, as the disk may be out: a folder that is not there binds
    // and then fails to enumerate. Only files are no folders.
    auto last = absolute.DecodeLast();
    if (!last || last->kind == ItemKind::File)
        return nullptr;
    return std::make_shared<Folder>(shared_from_this(), absolute);
}

// ---- Folder ------------------------------------------------------------------------------------

std::shared_ptr<Folder> Folder::BindToChild(const ItemIdList& relative) const {
    // An empty list names no child; joined on, it would bind this same folder again.
    if (relative.IsDesktop())
        return nullptr;
    return m_ns->BindToFolder(m_id.Concat(relative));
}

// Each child is a one-item list relative to this folder, ready for BindToChild or GetAttributesOf.
// All are collected before returning, so later changes on disk do not disturb the enumerator. Null
// means that the folder could not be read; an empty folder gives an enumerator without children.
std::shared_ptr<Enumerator> Folder::Enum(unsigned flags, QWidget* owner) const {
    const auto items = m_id.Decode();
    std::vector<ItemIdList> children;
    const bool wantFolders = flags & kEnumFolders;
    const bool wantFiles = flags & kEnumNonFolders;
    const bool wantHidden = flags & kEnumIncludeHidden;

    auto addDirectory = [&](const std::string& host) -> bool {
        auto entries = ListDirectory(host);
        if (!entries)
            return false;
        for (const DirEntry& entry : *entries) {
            // Folders and files each have a flag of their own, and a hidden entry needs
            // kEnumIncludeHidden besides.
            if ((entry.folder ? !wantFolders : !wantFiles) || (IsHidden(entry.name) && !wantHidden))
                continue;
            if (auto item = ItemIdList::Entry(entry.name, entry.folder))
                children.push_back(std::move(*item));
        }
        return true;
    };

    if (items.empty()) {
        // My Computer goes in first, ahead of the entries of the desktop folder.
        if (wantFolders)
            children.push_back(ItemIdList::MyComputer());
        // A missing desktop folder leaves a desktop holding only My Computer.
        if (!m_ns->m_options.desktopFolder.empty() && IsDir(m_ns->m_options.desktopFolder))
            addDirectory(m_ns->m_options.desktopFolder);
        return std::make_shared<Enumerator>(std::move(children));
    }
    if (items.size() == 1 && items[0].kind == ItemKind::Root) {
        if (wantFolders)
            for (const Drive& drive : m_ns->Drives())
                children.push_back(*ItemIdList::Drive(drive.letter));
        return std::make_shared<Enumerator>(std::move(children));
    }
    auto host = m_ns->HostPathOf(m_id);
    if (!host || !addDirectory(*host)) {
        // Only a removable or CD drive whose root is absent gets a message, and only when there is
        // an owner window. Any other failure is silent and shows in the null result.
        if (owner && items.size() >= 2 && items[1].kind == ItemKind::Drive) {
            auto drive = m_ns->FindDrive(items[1].driveLetter);
            if (drive && (drive->type == kDriveRemovable || drive->type == kDriveCdRom) &&
                !IsDir(drive->hostPath)) {
                ui::MessageBox(owner,
                               std::string(1, drive->letter) +
                                   ":\\ is not accessible.\n\nThe device is not ready.",
                               "Drive not accessible", ui::kMbOk | ui::kMbIconStop);
            }
        }
        return nullptr;
    }
    return std::make_shared<Enumerator>(std::move(children));
}

uint32_t Folder::GetAttributesOf(const ItemIdList& relative, uint32_t mask) const {
    // Without this an empty list would report the attributes of the folder itself.
    if (relative.IsDesktop())
        return 0;
    return m_ns->AttributesOf(m_id.Concat(relative), mask);
}

std::string Folder::GetDisplayNameOf(const ItemIdList& relative, unsigned flags) const {
    return m_ns->DisplayNameOf(m_id.Concat(relative), flags);
}

// Only column 0, the name, has an order; in any other column all items count as equal.
int Folder::CompareIDs(int column, const ItemIdList& a, const ItemIdList& b) const {
    if (column != 0)
        return 0;
    return m_ns->CompareItems(a, b);
}

// At the end child is left as it was, so callers must go by the return value.
bool Enumerator::Next(ItemIdList& child) {
    if (m_next >= m_children.size())
        return false;
    child = m_children[m_next++];
    return true;
}

// ---- Locale ------------------------------------------------------------------------------------

uint16_t LocaleIdFromName(const std::string& name) {
    // language_TERRITORY, then the language alone.
    static const std::map<std::string, uint16_t> kLocales = {
        {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0c09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
        {"en_IE", 0x1809}, {"en_ZA", 0x1c09}, {"fr_FR", 0x040c}, {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c},
        {"fr_CH", 0x100c}, {"fr_LU", 0x140c}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0c07},
        {"de_LU", 0x1007}, {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"es_ES", 0x0c0a}, {"es_MX", 0x080a},
        {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"sv_SE", 0x041d},
        {"da_DK", 0x0406}, {"nb_NO", 0x0414}, {"nn_NO", 0x0814}, {"fi_FI", 0x040b}, {"pl_PL", 0x0415},
        {"cs_CZ", 0x0405}, {"hu_HU", 0x040e}, {"ru_RU", 0x0419}, {"el_GR", 0x0408}, {"tr_TR", 0x041f},
        {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"ca_ES", 0x0403},
        {"en", 0x0409},    {"fr", 0x040c},    {"de", 0x0407},    {"it", 0x0410},    {"es", 0x0c0a},
        {"nl", 0x0413},    {"pt", 0x0816},    {"sv", 0x041d},    {"da", 0x0406},    {"nb", 0x0414},
        {"no", 0x0414},    {"fi", 0x040b},    {"pl", 0x0415},    {"cs", 0x0405},    {"hu", 0x040e},
        {"ru", 0x0419},    {"el", 0x0408},    {"tr", 0x041f},    {"ja", 0x0411},    {"ko", 0x0412},
        {"zh", 0x0804},    {"ca", 0x0403},
    };
    // Cuts off the encoding and the modifier: "de_AT.UTF-8" becomes "de_AT" and gives 0x0c07.
    std::string base = name.substr(0, name.find_first_of(".@"));
    if (base.empty())
        return 0;
    auto it = kLocales.find(base);
    if (it != kLocales.end())
        return it->second;
    // A territory not in the table falls back to its language: "fr_SN" is looked up as "fr" and
    // gives 0x040c. The result is 0 when the language is unknown too, as with "C".
    it = kLocales.find(base.substr(0, base.find('_')));
    return it != kLocales.end() ? it->second : 0;
}

// The first variable that is set decides, even when its value is unknown: LC_ALL=C gives 0x0409,
// the id of en_US, without a look at LANG.
uint16_t UserDefaultLocaleId() {
    for (const char* variable : {"LC_ALL", "LANG"}) {
        const std::string value = Env(variable);
        if (value.empty())
            continue;
        const uint16_t id = LocaleIdFromName(value);
        return id ? id : 0x0409;
    }
    return 0x0409;
}

} // namespace platform::shell
