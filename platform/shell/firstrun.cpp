#include "platform/shell/firstrun.h"

#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform::shell {
namespace {

constexpr const char* kBrowserKey = "SOFTWARE\\KVT\\System\\Browser";
constexpr const char* kPreviewCachesKey = "SOFTWARE\\KVT\\System\\PreviewCaches";
constexpr const char* kBrowserProgramKey = "Software\\kvt\\system\\browser";
constexpr const char* kClipArtBrowserKey = "SOFTWARE\\KVT\\Utilities\\General\\CLBR";
constexpr const char* kEditorKey = "SOFTWARE\\KVT\\Utilities\\General\\PHED";

// Bitmap editors, in order of preference; the command gets the picture's path as its argument.
const char* const kEditors[] = {"gimp", "krita", "pinta", "kolourpaint", "mtpaint"};

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> PathFolders() {
    std::vector<std::string> folders;
    const std::string path = Env("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return folders;
}

// Writes a string value unless the value already exists; true when it exists afterwards.
bool WriteIfAbsent(Registry& registry, const char* key, const char* name, const std::string& text) {
    if (registry.GetValue(RegRoot::LocalMachine, key, name))
        return true;
    return registry.SetString(RegRoot::LocalMachine, key, name, text);
}

} // namespace

std::string DefaultCacheFolder() {
    std::string base = Env("XDG_CACHE_HOME");
    if (base.empty() || base[0] != '/') {
        const std::string home = Env("HOME");
        if (home.empty())
            return {};
        base = home + "/.cache";
    }
    return base + "/kvt";
}

bool WriteFirstRunDefaults(Registry& registry, Namespace& ns, const FirstRunOptions& options) {
    if (!registry.IsOpen())
        return false;
    bool ok = registry.CreateKey(RegRoot::LocalMachine, kBrowserKey);

    // The cache folder must exist for the cache files to be made in it, whatever the registry
    // already says; only a missing value is filled in.
    if (!registry.GetValue(RegRoot::LocalMachine, kPreviewCachesKey, "")) {
        const std::string cacheFolder =
            options.cacheFolder.empty() ? DefaultCacheFolder() : options.cacheFolder;
        std::error_code ec;
        std::filesystem::create_directories(cacheFolder, ec);
        auto driveForm = ns.ToDriveForm(cacheFolder);
        if (cacheFolder.empty() || ec || !driveForm)
            ok = false;
        else
            ok = registry.SetString(RegRoot::LocalMachine, kPreviewCachesKey, "", *driveForm) && ok;
    } else {
        ok = registry.CreateKey(RegRoot::LocalMachine, kPreviewCachesKey) && ok;
    }

    if (!options.homeFolder.empty()) {
        if (auto home = ns.ToDriveForm(options.homeFolder))
            ok = WriteIfAbsent(registry, kBrowserProgramKey, "HomePath", *home) && ok;
    }

    if (!options.browserProgram.empty() && IsExecutableFile(options.browserProgram)) {
        if (auto program = ns.ToDriveForm(options.browserProgram))
            ok = WriteIfAbsent(registry, kClipArtBrowserKey, "", *program) && ok;
    }

    const auto folders = options.searchPath.empty() ? PathFolders() : options.searchPath;
    for (const char* editor : kEditors) {
        bool written = false;
        for (const std::string& folder : folders) {
            const std::string candidate = folder + "/" + editor;
            if (!IsExecutableFile(candidate))
                continue;
            if (auto command = ns.ToDriveForm(candidate)) {
                ok = WriteIfAbsent(registry, kEditorKey, "", *command) && ok;
                written = true;
                break;
            }
        }
        if (written)
            break;
    }
    return ok;
}

} // namespace platform::shell
