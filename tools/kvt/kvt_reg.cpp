// kvt reg: reads and writes the registry from the command line, and moves keys in and out as
// .reg text.
#include "commands.h"

#include "platform/files.h"
#include "platform/profile/windowstext.h"
#include "platform/registry/regfile.h"
#include "platform/registry/registry.h"
#include "platform/shell/drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kvt {
namespace {

using platform::RegRoot;
using platform::RegType;

bool ReadFile(const std::string& path, std::string& bytes) {
    return platform::ReadRegularFile(path, bytes);
}

std::string TypeName(RegType type) {
    switch (type) {
    case RegType::String:
        return "REG_SZ";
    case RegType::Dword:
        return "REG_DWORD";
    case RegType::Binary:
        return "REG_BINARY";
    }
    return "REG_UNKNOWN";
}

std::string DataText(const platform::RegValue& value) {
    if (value.type == RegType::Dword)
        return std::to_string(value.AsDword());
    if (value.type == RegType::String)
        return value.AsString();
    std::string hex;
    char buf[4];
    for (uint8_t b : value.data) {
        std::snprintf(buf, sizeof buf, hex.empty() ? "%02x" : " %02x", b);
        hex += buf;
    }
    return hex;
}

// Decimal or 0x-prefixed hex, the whole argument, within 32 bits.
bool ParseDword(const std::string& text, uint32_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// A file given as "-" is the standard output; any other goes through the namespace.
int Export(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 2, p))
        return kUsageError;
    RegRoot root;
    std::string key;
    if (!platform::SplitRegPath(p.words[0], root, key))
        return cmd.UsageError("not a registry key: " + p.words[0]);
    platform::Registry& reg = platform::Registry::Default();
    if (!reg.IsOpen())
        return cmd.Fail("cannot open the registry " + reg.Path());
    if (!reg.KeyExists(root, key))
        return cmd.Fail("no such key: " + p.words[0]);
    std::string text;
    platform::RegFileError error;
    if (!platform::ExportRegText(reg, root, key, text, error))
        return cmd.Fail(error.Describe());
    if (p.words.size() == 1 || p.words[1] == "-")
        return WriteStandardOutput(text) ? 0 : cmd.Fail("cannot write the standard output");
    auto host = cmd.HostPath(p.words[1]);
    if (!host)
        return kFailure;
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return out ? 0 : cmd.Fail("cannot write " + p.words[1]);
}

int Import(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 1, p))
        return kUsageError;
    std::string bytes;
    const std::string& given = p.words[0];
    if (given == "-") {
        if (!ReadStandardInput(bytes))
            return cmd.Fail("cannot read the standard input");
    } else {
        auto host = cmd.HostPath(given);
        if (!host)
            return kFailure;
        if (!ReadFile(*host, bytes))
            return cmd.Fail("cannot read " + given + ": " + platform::OpenFailureReason(errno));
    }
    platform::Registry& reg = platform::Registry::Default();
    if (!reg.IsOpen())
        return cmd.Fail("cannot open the registry " + reg.Path());
    platform::RegFileError error;
    if (!platform::ImportRegText(reg, bytes, error))
        return cmd.Fail((given == "-" ? std::string("standard input") : given) + ": " + error.Describe());
    return 0;
}

// The key of the verb's first word, with the registry open; false after saying why.
bool OpenKey(Command& cmd, const std::string& text, RegRoot& root, std::string& key, int& status) {
    if (!platform::SplitRegPath(text, root, key)) {
        status = cmd.UsageError("not a registry key: " + text);
        return false;
    }
    if (!platform::Registry::Default().IsOpen()) {
        status = cmd.Fail("cannot open the registry " + platform::Registry::Default().Path());
        return false;
    }
    return true;
}

int Get(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 2, p))
        return kUsageError;
    RegRoot root;
    std::string key;
    int status = 0;
    if (!OpenKey(cmd, p.words[0], root, key, status))
        return status;
    platform::Registry& reg = platform::Registry::Default();
    if (!reg.KeyExists(root, key))
        return cmd.Fail("no such key: " + p.words[0]);
    if (p.words.size() == 1) {
        for (const auto& value : reg.EnumValues(root, key))
            std::printf("%s\t%s\t%s\n", value.name.empty() ? "@" : value.name.c_str(),
                        TypeName(value.type).c_str(), DataText(value).c_str());
        return 0;
    }
    auto value = reg.GetValue(root, key, p.words[1]);
    if (!value)
        return cmd.Fail("no value \"" + p.words[1] + "\" in " + p.words[0]);
    std::printf("%s\n", DataText(*value).c_str());
    return 0;
}

// A drive whose host folder is missing would only fail later, when something reads it.
void WarnAboutDriveFolder(Command& cmd, RegRoot root, const std::string& key, const std::string& value,
                          const std::string& data) {
    const std::string drives = platform::shell::kDrivesKey;
    if (root != RegRoot::LocalMachine || platform::CompareNoCase(value, "HostPath") != 0 || data.empty() ||
        key.size() <= drives.size() + 1 ||
        platform::CompareNoCase(key.substr(0, drives.size()), drives) != 0 || key[drives.size()] != '\\')
        return;
    struct stat st;
    if (data[0] != '/')
        cmd.Warn("the host folder " + data + " of drive " + key.substr(drives.size() + 1) +
                 " is not an absolute path; the drive is left out");
    else if (::stat(data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        cmd.Warn("the host folder " + data + " of drive " + key.substr(drives.size() + 1) +
                 " does not exist (yet); the drive cannot be read until it does");
}

int Set(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {"--dword"}, 3, 3, p))
        return kUsageError;
    RegRoot root;
    std::string key;
    int status = 0;
    if (!OpenKey(cmd, p.words[0], root, key, status))
        return status;
    platform::Registry& reg = platform::Registry::Default();
    bool ok;
    if (p.Has("--dword")) {
        uint32_t number = 0;
        if (!ParseDword(p.words[2], number))
            return cmd.UsageError("not a 32-bit number: " + p.words[2]);
        ok = reg.SetDword(root, key, p.words[1], number);
    } else {
        ok = reg.SetString(root, key, p.words[1], p.words[2]);
        if (ok)
            WarnAboutDriveFolder(cmd, root, key, p.words[1], p.words[2]);
    }
    return ok ? 0 : cmd.Fail("the registry refused the value");
}

int Delete(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 2, p))
        return kUsageError;
    RegRoot root;
    std::string key;
    int status = 0;
    if (!OpenKey(cmd, p.words[0], root, key, status))
        return status;
    platform::Registry& reg = platform::Registry::Default();
    if (p.words.size() == 1) {
        if (key.empty())
            return cmd.Fail("a root key cannot be deleted");
        return reg.DeleteKey(root, key) ? 0 : cmd.Fail("no such key: " + p.words[0]);
    }
    return reg.DeleteValue(root, key, p.words[1])
               ? 0
               : cmd.Fail("no value \"" + p.words[1] + "\" in " + p.words[0]);
}

} // namespace

const Group& RegGroup() {
    static const Group group{
        "reg",
        "reads and writes the registry, and moves keys in and out as .reg text",
        {
            {"export", "KEY [FILE|-]",
             "writes KEY and its subkeys as REGEDIT4 .reg text (standard output without FILE)", Export},
            {"import", "FILE|-", "reads a .reg file into the registry, all of it or nothing", Import},
            {"get", "KEY [VALUE]", "prints one value's data, or every value of KEY with its type", Get},
            {"set", "KEY VALUE DATA [--dword]", "sets a string value (a 32-bit number with --dword)", Set,
             "  DATA with --dword is decimal or 0x-prefixed hex. Setting the HostPath of a drive\n"
             "  (HKLM\\SOFTWARE\\KVT\\System\\Drives\\E) to a folder that does not exist warns."},
            {"delete", "KEY [VALUE]", "deletes a value, or the key with all its subkeys", Delete},
        },
        "KEY starts with HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT (or HKLM, HKCU,\n"
        "HKCR); quote it in the shell ('HKLM\\SOFTWARE\\KVT'). An empty VALUE (\"\") is the key's\n"
        "default value. The registry is $XDG_CONFIG_HOME/kvt/registry.db.",
    };
    return group;
}

} // namespace kvt
