#pragma once

#include <string>
#include <vector>

namespace platform {
class Registry;
}

// The drive table: which host folder each drive letter stands for. By default C: is the user's
// home folder and Z: is the root of the host; mounted removable media (below /media/<user>/ and
// /run/media/<user>/) get the free letters from D: on, labelled by their mount folder's name,
// and ISO 9660 / UDF file systems count as CD-ROMs.
//
// The registry can add, change and remove drives, one key per letter:
//   HKEY_LOCAL_MACHINE\SOFTWARE\KVT\System\Drives\<letter>   (the key "E" or "E:")
//     HostPath  string   the host folder; an empty string removes the drive
//     Label     string   the volume label
//     Type      string   "fixed", "removable", "cdrom", "remote" or "ramdisk",
//                        or a 32-bit number with the drive-type codes below
// A value that is absent keeps what the default table says for that letter.
namespace platform::shell {

/// Drive types, numbered as the system's drive-type query numbers them.
enum DriveType : unsigned {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdRom = 5,
    kDriveRamDisk = 6,
};

inline constexpr const char* kDrivesKey = "SOFTWARE\\KVT\\System\\Drives";

struct Drive {
    char letter = 0;      ///< 'A' to 'Z'
    std::string hostPath; ///< absolute, without a trailing "/" (except "/" itself)
    DriveType type = kDriveFixed;
    std::string label;
};

/// Where the default table comes from; tests point these at temporary places.
struct DriveSources {
    std::string home;                        ///< C:
    std::string mountsFile = "/proc/mounts"; ///< the mount table to scan for removable media
    std::string user;                        ///< the <user> of /media/<user>/
};

/// Builds the table in letter order. registry may be null (defaults only).
std::vector<Drive> BuildDriveTable(const DriveSources& sources, const Registry* registry);

/// Parses a drive-type name or number as the registry's Type value holds it.
bool ParseDriveType(const std::string& text, DriveType& out);
/// "fixed", "removable", "cdrom", ...; "unknown" for anything else.
const char* DriveTypeName(DriveType type);

} // namespace platform::shell
