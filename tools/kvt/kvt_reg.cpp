// kvt reg: reads and writes the registry from the command line.
#include "commands.h"

#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvt {
namespace {

using platform::RegRoot;

int Fail(const std::string& message) {
    std::fprintf(stderr, "kvt reg: %s\n", message.c_str());
    return 1;
}

bool SplitRootedKey(const std::string& text, RegRoot& root, std::string& path) {
    const size_t slash = text.find('\\');
    std::string head = text.substr(0, slash);
    for (char& c : head)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "HKEY_LOCAL_MACHINE" || head == "HKLM")
        root = RegRoot::LocalMachine;
    else if (head == "HKEY_CURRENT_USER" || head == "HKCU")
        root = RegRoot::CurrentUser;
    else if (head == "HKEY_CLASSES_ROOT" || head == "HKCR")
        root = RegRoot::ClassesRoot;
    else
        return false;
    path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    return true;
}

} // namespace

int RunReg(const Args& args) {
    if (args.size() < 2)
        return Fail("usage: kvt reg get KEY [VALUE] | set KEY VALUE DATA [--dword] | delete KEY [VALUE]");
    platform::Registry& reg = platform::Registry::Default();
    if (!reg.IsOpen())
        return Fail("cannot open the registry at " + reg.Path());
    RegRoot root;
    std::string key;
    if (!SplitRootedKey(args[1], root, key))
        return Fail("not a registry key: " + args[1]);
    const std::string& verb = args[0];
    if (verb == "get") {
        // FIXME: print every value of the key when no value is named.
        auto value = reg.GetValue(root, key, args.size() > 2 ? args[2] : std::string());
        if (!value)
            return Fail("no such value");
        if (value->type == platform::RegType::Dword)
            std::printf("%u\n", value->AsDword());
        else
            std::printf("%s\n", value->AsString().c_str());
        return 0;
    }
    if (verb == "set" && args.size() >= 4) {
        bool ok = args.size() > 4 && args[4] == "--dword"
                      ? reg.SetDword(root, key, args[2], static_cast<uint32_t>(std::strtoul(args[3].c_str(), nullptr, 0)))
                      : reg.SetString(root, key, args[2], args[3]);
        return ok ? 0 : Fail("cannot write the value");
    }
    if (verb == "delete") {
        bool ok = args.size() > 2 ? reg.DeleteValue(root, key, args[2]) : reg.DeleteKey(root, key);
        return ok ? 0 : Fail("nothing to delete");
    }
    // FIXME: export and import of .reg text.
    return Fail("unknown or incomplete command: " + verb);
}

} // namespace kvt
