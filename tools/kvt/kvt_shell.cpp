// kvt shell: how the shell namespace sees the drives, paths and folders, and shell links.
#include "commands.h"

#include "browse/shell/shellpath.h"
#include "platform/links/shelllink.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace kvt {
namespace {

using platform::shell::Namespace;

// A place as the namespace names it: a drive path or My Computer's "::{...}" name as given (the
// namespace says what it makes of them), or a host path, relative ones from the current folder,
// which CShellPath turns into its drive form. Type names
// come from the MIME database, which wants an application object.
std::optional<std::string> Place(Command& cmd, const std::string& given) {
    EnsureApplication(AppKind::Core);
    const bool drive =
        given.size() >= 2 && given[1] == ':' && std::isalpha(static_cast<unsigned char>(given[0]));
    if (drive || given.rfind("::{", 0) == 0)
        return given;
    return cmd.HostPath(given);
}

std::string Attributes(const CShellPath& location) {
    const platform::shell::ItemIdList* items = location.Items();
    if (!items)
        return "-----";
    const uint32_t all = platform::shell::kAttrFolder | platform::shell::kAttrHasSubfolder |
                         platform::shell::kAttrFileSystem | platform::shell::kAttrFileSysAncestor |
                         platform::shell::kAttrHidden;
    const uint32_t a = Namespace::Current().AttributesOf(*items, all);
    std::string out;
    out += (a & platform::shell::kAttrFolder) ? 'd' : '-';
    out += (a & platform::shell::kAttrHasSubfolder) ? 's' : '-';
    out += (a & platform::shell::kAttrFileSystem) ? 'f' : '-';
    out += (a & platform::shell::kAttrFileSysAncestor) ? 'a' : '-';
    out += (a & platform::shell::kAttrHidden) ? 'h' : '-';
    return out;
}

int Drives(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 0, 0, p))
        return kUsageError;
    std::printf("%-6s %-10s %-30s %s\n", "Drive", "Type", "Host folder", "Label");
    std::vector<std::string> missing;
    for (const auto& drive : Namespace::Current().Drives()) {
        struct stat st;
        const bool present = ::stat(drive.hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::printf("%c:     %-10s %-30s %s%s\n", drive.letter, platform::shell::DriveTypeName(drive.type),
                    drive.hostPath.c_str(), drive.label.c_str(), present ? "" : "  (folder missing)");
        // A drive for removable media with nothing in it is not a fault; a fixed one is.
        if (!present && drive.type != platform::shell::kDriveRemovable &&
            drive.type != platform::shell::kDriveCdRom)
            missing.push_back(std::string(1, drive.letter) + ": (" + drive.hostPath + ")");
    }
    for (const std::string& m : missing)
        cmd.Warn("the host folder of drive " + m + " does not exist");
    return 0;
}

int Parse(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 1, p))
        return kUsageError;
    auto place = Place(cmd, p.words[0]);
    if (!place)
        return kFailure;
    CShellPath location(*place);
    if (location.IsEmpty())
        return cmd.Fail("an empty path names nothing");
    CShellPath nearest;
    const bool hasNearest = location.NearestFolder(nearest);
    std::printf("Path:           %s\n", location.Path().c_str());
    std::printf("Parsed:         %s\n", location.Items() ? "yes" : "no");
    std::printf("Items:          %d\n", location.ItemCount());
    std::printf("Display name:   %s\n", location.DisplayName().c_str());
    std::printf("Type name:      %s\n", location.TypeName().c_str());
    std::printf("Folder:         %s\n", location.Items() && location.IsFolder() ? "yes" : "no");
    std::printf("Attributes:     %s\n", Attributes(location).c_str());
    std::printf("Nearest folder: %s\n", hasNearest ? nearest.Path().c_str() : "(none)");
    std::printf("Parent:         %s\n", location.Parent().Path().c_str());
    if (location.Items()) {
        const auto& status = location.Status();
        std::printf("Size:           %lld\n", static_cast<long long>(status.size));
        std::printf("Volume label:   %s\n", Namespace::Current().VolumeLabel(location.Path()).c_str());
    }
    return location.Items() ? 0 : cmd.Fail("cannot find '" + p.words[0] + "'");
}

int List(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 1, p))
        return kUsageError;
    const std::string& text = p.words[0];
    auto place = Place(cmd, text);
    if (!place)
        return kFailure;
    CShellPath folder(*place);
    if (!folder.Items())
        return cmd.Fail("cannot find '" + text + "'");
    if (!folder.IsFolder())
        return cmd.Fail("'" + folder.Path() + "' is not a folder");
    if (!folder.EnumAll(nullptr))
        return cmd.Fail("cannot read '" + folder.Path() + "'");
    std::printf("%s\n", folder.Path().c_str());
    CShellPath child;
    while (folder.NextChild(child)) {
        const bool isFolder = child.IsFolder();
        std::printf("  %s %10s  %-22s %s\n", Attributes(child).c_str(),
                    isFolder ? "" : std::to_string(child.Size()).c_str(), child.TypeName().c_str(),
                    child.DisplayName().c_str());
    }
    return 0;
}

int Link(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 1, p))
        return kUsageError;
    const std::string& text = p.words[0];
    auto file = cmd.InputFile(text);
    if (!file)
        return kFailure;
    EnsureApplication(AppKind::Core);
    CShellPath link(*file);
    CShellPath target;
    if (!link.ResolveShortcut(target))
        return cmd.Fail("'" + text + "' is not a readable shell link");
    std::printf("Target:  %s\n", target.Path().c_str());
    std::printf("Items:   %d\n", target.ItemCount());
    // A target on a disk that is out still resolves; say whether it is there now.
    std::printf("Exists:  %s\n", !target.Status().fullName.empty() || target.IsMyComputer() ? "yes" : "no");
    return 0;
}

// A shortcut to a target given as a host or drive path, written to a host path.
int MakeLink(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 2, 2, p))
        return kUsageError;
    const std::string &targetText = p.words[0], &linkText = p.words[1];
    auto place = Place(cmd, targetText);
    if (!place)
        return kFailure;
    auto linkFile = cmd.HostPath(linkText);
    if (!linkFile)
        return kFailure;
    CShellPath target(*place);
    if (!target.Items())
        return cmd.Fail("'" + targetText + "' does not exist");
    platform::links::LinkWriteOptions options;
    options.targetIsDirectory = target.IsFolder();
    options.fileSize = static_cast<uint32_t>(target.Size());
    if (!platform::links::WriteShellLinkFile(target.Path(), *linkFile, options))
        return cmd.Fail("cannot write the shortcut '" + linkText + "'");
    return 0;
}

} // namespace

void WriteInstallerDefaults() {
    platform::shell::WriteFirstRunDefaults(platform::Registry::Default(), Namespace::Current(), {});
}

const Group& ShellGroup() {
    static const Group group{
        "shell",
        "how the shell namespace sees drives, paths and folders; shell links",
        {
            {"drives", "", "the drive table: letter, type, host folder, label; missing folders are flagged",
             Drives},
            {"parse", "PATH", "how the namespace parses a path: its parsing name, type, attributes, parent",
             Parse, "  Exits 1 (and says so on standard error) when PATH names nothing."},
            {"ls", "FOLDER", "the children of a folder: attributes, size, type and name", List,
             "  The attribute letters are d (a folder), s (it has subfolders), f (part of the\n"
             "  file system), a (it holds file-system items) and h (hidden: the name starts\n"
             "  with a dot); '-' where the item has not got the attribute."},
            {"lnk", "FILE", "the target of a shell link (.lnk) and whether it is there now", Link},
            {"mklnk", "TARGET FILE", "writes a shell link to TARGET", MakeLink},
        },
        "PATH may be a drive path ('C:\\My Clips'), a host path, absolute or relative, or My Computer's\n"
        "parsing name (::{20D04FE0-3AEA-1069-A2D8-08002B30309D}).",
        true,
    };
    return group;
}

} // namespace kvt
