#include "platform/shell/drives.h"

#include "platform/registry/registry.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace platform::shell {
namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The mount table escapes blanks, tabs, newlines and backslashes as three octal digits.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The folder directly below /media/<user>/ or /run/media/<user>/ that a mount point is, or empty.
std::string RemovableMountName(const std::string& mountPoint, const std::string& user) {
    if (user.empty())
        return {};
    const std::string prefixes[] = {"/media/" + user + "/", "/run/media/" + user + "/"};
    for (const std::string& prefix : prefixes) {
        if (mountPoint.size() > prefix.size() && mountPoint.compare(0, prefix.size(), prefix) == 0) {
            std::string rest = mountPoint.substr(prefix.size());
            if (rest.find('/') == std::string::npos)
                return rest;
        }
    }
    return {};
}

struct Mount {
    std::string path;
    std::string label;
    DriveType type;
};

std::vector<Mount> RemovableMounts(const DriveSources& sources) {
    std::vector<Mount> mounts;
    std::ifstream in(sources.mountsFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, fsType;
        if (!(fields >> device >> mountPoint >> fsType))
            continue;
        mountPoint = UnescapeMountField(mountPoint);
        const std::string name = RemovableMountName(mountPoint, sources.user);
        if (name.empty())
            continue;
        const bool optical = fsType == "iso9660" || fsType == "udf";
        mounts.push_back({mountPoint, name, optical ? kDriveCdRom : kDriveRemovable});
    }
    return mounts;
}

char LetterOfKey(const std::string& key) {
    if (key.empty() || (key.size() == 2 && key[1] != ':') || key.size() > 2)
        return 0;
    char c = key[0];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

} // namespace

bool ParseDriveType(const std::string& text, DriveType& out) {
    std::string lower;
    for (char c : text)
        if (c != ' ' && c != '-')
            lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    static const std::map<std::string, DriveType> kNames = {
        {"fixed", kDriveFixed},     {"removable", kDriveRemovable},
        {"cdrom", kDriveCdRom},     {"cd", kDriveCdRom},
        {"remote", kDriveRemote},   {"network", kDriveRemote},
        {"ramdisk", kDriveRamDisk}, {"2", kDriveRemovable},
        {"3", kDriveFixed},         {"4", kDriveRemote},
        {"5", kDriveCdRom},         {"6", kDriveRamDisk},
    };
    auto it = kNames.find(lower);
    if (it == kNames.end())
        return false;
    out = it->second;
    return true;
}

const char* DriveTypeName(DriveType type) {
    switch (type) {
    case kDriveRemovable:
        return "removable";
    case kDriveFixed:
        return "fixed";
    case kDriveRemote:
        return "remote";
    case kDriveCdRom:
        return "cdrom";
    case kDriveRamDisk:
        return "ramdisk";
    default:
        return "unknown";
    }
}

std::vector<Drive> BuildDriveTable(const DriveSources& sources, const Registry* registry) {
    std::map<char, Drive> table;
    if (!sources.home.empty())
        table['C'] = Drive{'C', WithoutTrailingSlash(sources.home), kDriveFixed, {}};
    table['Z'] = Drive{'Z', "/", kDriveFixed, {}};

    // Registry entries claim their letters before removable media are given the free ones.
    std::map<char, bool> claimed;
    if (registry) {
        for (const std::string& key : registry->EnumSubkeys(RegRoot::LocalMachine, kDrivesKey)) {
            const char letter = LetterOfKey(key);
            if (!letter)
                continue;
            const std::string path = std::string(kDrivesKey) + "\\" + key;
            Drive drive = table.count(letter) ? table[letter] : Drive{letter, {}, kDriveFixed, {}};
            std::string text;
            if (registry->GetString(RegRoot::LocalMachine, path, "HostPath", text))
                drive.hostPath = text.empty() ? std::string() : WithoutTrailingSlash(text);
            if (registry->GetString(RegRoot::LocalMachine, path, "Label", text))
                drive.label = text;
            uint32_t number = 0;
            DriveType type;
            if (registry->GetDword(RegRoot::LocalMachine, path, "Type", number)) {
                if (ParseDriveType(std::to_string(number), type))
                    drive.type = type;
            } else if (registry->GetString(RegRoot::LocalMachine, path, "Type", text) &&
                       ParseDriveType(text, type)) {
                drive.type = type;
            }
            claimed[letter] = true;
            if (drive.hostPath.empty() || drive.hostPath[0] != '/')
                table.erase(letter);
            else
                table[letter] = drive;
        }
    }

    char next = 'D';
    for (const Mount& mount : RemovableMounts(sources)) {
        const bool known = std::any_of(table.begin(), table.end(), [&](const auto& entry) {
            return entry.second.hostPath == mount.path;
        });
        if (known)
            continue;
        while (next <= 'Y' && (table.count(next) || claimed.count(next)))
            ++next;
        if (next > 'Y')
            break;
        table[next] = Drive{next, mount.path, mount.type, mount.label};
    }

    std::vector<Drive> drives;
    for (auto& [letter, drive] : table)
        drives.push_back(drive);
    return drives;
}

} // namespace platform::shell
