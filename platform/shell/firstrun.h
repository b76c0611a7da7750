#pragma once

#include <string>
#include <vector>

namespace platform {
class Registry;
}

// The settings an installer of the system writes, written on first run. Each value is written
// only when it is absent, so a user's own settings always win and running this again is harmless.
//
//   HKLM\SOFTWARE\KVT\System\Browser                     the control's key (created)
//   HKLM\SOFTWARE\KVT\System\PreviewCaches   (default)   the dynamic preview cache folder, the
//                                                        drive form of $XDG_CACHE_HOME/kvt (created)
//   HKLM\Software\kvt\system\browser         HomePath    the Picture Browser's home folder
//   HKLM\SOFTWARE\KVT\Utilities\General\CLBR (default)   the clip-art browser program
//   HKLM\SOFTWARE\KVT\Utilities\General\PHED (default)   the picture editor's command
// The last three are written only when there is something real to point at.
namespace platform::shell {

class Namespace;

struct FirstRunOptions {
    /// Host folder of the dynamic preview cache; empty: $XDG_CACHE_HOME/kvt (or ~/.cache/kvt).
    std::string cacheFolder;
    /// Host folder the Picture Browser opens first (the installed clip-art collection); may be empty.
    std::string homeFolder;
    /// Host path of the Picture Browser program; may be empty.
    std::string browserProgram;
    /// Folders searched for a bitmap editor; empty: the folders of $PATH.
    std::vector<std::string> searchPath;
};

/// Writes the missing defaults; false when a value that was needed could not be written.
bool WriteFirstRunDefaults(Registry& registry, Namespace& ns, const FirstRunOptions& options);

/// The host folder of the dynamic preview cache by default: $XDG_CACHE_HOME/kvt.
std::string DefaultCacheFolder();

} // namespace platform::shell
