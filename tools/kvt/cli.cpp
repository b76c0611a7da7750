#include "cli.h"

#include "commands.h"

#include "platform/files.h"
#include "platform/shell/namespace.h"

#include <QApplication>
#include <QGuiApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kvt {
namespace {

bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

bool IsDriveForm(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Usage lines of a verb: "kvt GROUP VERB SYNOPSIS".
std::string VerbLine(const Group& group, const Verb& verb) {
    std::string line = std::string("kvt ") + group.name;
    if (verb.name[0])
        line += std::string(" ") + verb.name;
    if (verb.synopsis[0])
        line += std::string(" ") + verb.synopsis;
    return line;
}

const Verb* FindVerb(const Group& group, const std::string& name) {
    for (const Verb& verb : group.verbs)
        if (name == verb.name)
            return &verb;
    return nullptr;
}

bool IsSingleCommand(const Group& group) {
    return group.verbs.size() == 1 && !group.verbs[0].name[0];
}

} // namespace

int Command::Fail(const std::string& message) const {
    std::fprintf(stderr, "kvt %s: %s\n", m_group.name, message.c_str());
    return kFailure;
}

void Command::Warn(const std::string& message) const {
    std::fprintf(stderr, "kvt %s: warning: %s\n", m_group.name, message.c_str());
}

int Command::UsageError(const std::string& message) const {
    if (m_verb && m_verb->name[0])
        std::fprintf(stderr, "kvt %s %s: %s\n", m_group.name, m_verb->name, message.c_str());
    else
        std::fprintf(stderr, "kvt %s: %s\n", m_group.name, message.c_str());
    if (m_verb)
        std::fprintf(stderr, "usage: %s\n", VerbLine(m_group, *m_verb).c_str());
    else
        PrintGroupUsage(m_group, stderr);
    return kUsageError;
}

bool Command::Parse(const Args& args, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& flagOptions, size_t minWords, size_t maxWords,
                    Parsed& out) const {
    out = {};
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.words.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (valueOptions.count(a)) {
            if (i + 1 >= args.size()) {
                UsageError(a + " needs a value");
                return false;
            }
            out.values[a] = args[++i];
        } else if (flagOptions.count(a)) {
            out.flags.insert(a);
        } else {
            UsageError("unknown option '" + a + "'");
            return false;
        }
    }
    if (out.words.size() < minWords) {
        UsageError(out.words.empty() ? "arguments are missing" : "too few arguments");
        return false;
    }
    if (out.words.size() > maxWords) {
        UsageError("too many arguments ('" + out.words[maxWords] + "' is one too many)");
        return false;
    }
    return true;
}

std::optional<std::string> Command::HostPath(const std::string& given) const {
    if (given.find_first_not_of(" \t") == std::string::npos) {
        Fail("an empty path names no file");
        return std::nullopt;
    }
    if (IsDriveForm(given)) {
        if (given.size() > 2 && given[2] != '\\' && given[2] != '/') {
            Fail("'" + given + "' is not a full drive path (write " + given.substr(0, 2) + "\\" +
                 given.substr(2) + ")");
            return std::nullopt;
        }
        auto& ns = platform::shell::Namespace::Current();
        auto host = ns.ToHostPath(given);
        if (!host) {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(given[0])));
            Fail(ns.FindDrive(letter) ? "'" + given + "' cannot be named on the host"
                                      : "'" + given + "': there is no drive " + std::string(1, letter) + ":");
            return std::nullopt;
        }
        return host;
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(given, ec);
    if (ec) {
        Fail("'" + given + "': " + ec.message());
        return std::nullopt;
    }
    std::string host = absolute.lexically_normal().string();
    // A trailing separator names the folder itself.
    if (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return host;
}

std::optional<std::string> Command::InputFile(const std::string& given) const {
    auto host = HostPath(given);
    if (!host)
        return std::nullopt;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        Fail("cannot open " + given + ": " + platform::OpenFailureReason(errno));
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(given + " is a folder, not a file");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        Fail("cannot open " + given + ": " + platform::OpenFailureReason(ENODEV));
        return std::nullopt;
    }
    return host;
}

void PrintVerbUsage(const Group& group, const Verb& verb, std::FILE* to) {
    std::fprintf(to, "usage: %s\n\n%s\n", VerbLine(group, verb).c_str(), verb.summary);
    if (verb.details)
        std::fprintf(to, "\n%s\n", verb.details);
}

void PrintGroupUsage(const Group& group, std::FILE* to) {
    if (IsSingleCommand(group)) {
        PrintVerbUsage(group, group.verbs[0], to);
        return;
    }
    std::fprintf(to, "usage: kvt %s COMMAND [ARGUMENTS]\n\n%s\n\ncommands:\n", group.name, group.summary);
    for (const Verb& verb : group.verbs)
        std::fprintf(to, "  %s %s\n      %s\n", verb.name, verb.synopsis, verb.summary);
    if (group.notes)
        std::fprintf(to, "\n%s\n", group.notes);
    std::fprintf(to, "\n'kvt %s COMMAND --help' tells more about one command.\n", group.name);
}

void PrintUsage(std::FILE* to) {
    std::fprintf(to, "usage: kvt COMMAND [ARGUMENTS]\n"
                     "       kvt help [COMMAND [SUBCOMMAND]] | --help | --version\n\n"
                     "The command-line door to the picture tools: the registry, the shell namespace,\n"
                     "pictures, preview caches, documents and automation servers.\n\ncommands:\n");
    for (const Group* group : Groups())
        std::fprintf(to, "  %-8s %s\n", group->name, group->summary);
    std::fprintf(
        to, "\nPaths are drive paths ('C:\\My Clips\\cat.bmp': quote them in the shell; C: is your home\n"
            "folder, Z: is /) or host paths, absolute or relative to the current folder; '-' is the\n"
            "standard input or output where a command reads or writes a file.\n"
            "'kvt help COMMAND' lists a command's sub-commands.\n");
}

int RunGroup(const Group& group, const Args& args) {
    if (IsSingleCommand(group)) {
        const Verb& verb = group.verbs[0];
        for (const std::string& a : args) {
            if (a == "--")
                break;
            if (IsHelp(a)) {
                PrintVerbUsage(group, verb, stdout);
                return 0;
            }
        }
        if (group.needsInstallerDefaults)
            WriteInstallerDefaults();
        Command command(group, &verb);
        return verb.run(command, args);
    }
    const Command groupLevel(group, nullptr);
    if (args.empty())
        return groupLevel.UsageError("no command given");
    if (IsHelp(args[0]) || args[0] == "help") {
        if (args.size() == 1) {
            PrintGroupUsage(group, stdout);
            return 0;
        }
        if (const Verb* verb = FindVerb(group, args[1]); verb && args.size() == 2) {
            PrintVerbUsage(group, *verb, stdout);
            return 0;
        }
        return groupLevel.UsageError("no command '" + args[1] + "' to tell about");
    }
    const Verb* verb = FindVerb(group, args[0]);
    if (!verb)
        return groupLevel.UsageError("unknown command '" + args[0] + "'");
    const Args rest(args.begin() + 1, args.end());
    for (const std::string& a : rest) {
        if (a == "--")
            break;
        if (IsHelp(a)) {
            PrintVerbUsage(group, *verb, stdout);
            return 0;
        }
    }
    if (group.needsInstallerDefaults)
        WriteInstallerDefaults();
    Command command(group, verb);
    return verb->run(command, rest);
}

void EnsureApplication(AppKind kind, bool onScreen) {
    if (QCoreApplication::instance())
        return;
    // The platform is chosen by argument, not by the environment, so that a program kvt starts
    // (a drawing application serving automation calls) still opens its window where the user is.
    static int argc = onScreen ? 1 : 3;
    static char name[] = "kvt", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    // Made for the life of the process: controls and fonts hold Gui resources until its end.
    switch (kind) {
    case AppKind::Core:
        new QCoreApplication(argc, argv);
        break;
    case AppKind::Gui:
        new QGuiApplication(argc, argv);
        break;
    case AppKind::Widgets:
        new QApplication(argc, argv);
        break;
    }
}

bool ReadStandardInput(std::string& bytes) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, size_t(n));
    }
}

bool WriteStandardOutput(const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

ScratchFolder::ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kvt-XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    if (m_path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

bool ParseNumber(const std::string& text, long low, long high, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < low || v > high)
        return false;
    value = static_cast<int>(v);
    return true;
}

std::string FormatId(const std::string& text) {
    std::string id = text;
    for (char& c : id)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (id == "JPEG" || id == "JPE")
        return "JPG";
    if (id == "TIFF")
        return "TIF";
    if (id == "PICT")
        return "PCT";
    return id;
}

std::string IdOfName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot <= start || dot + 1 == name.size())
        return {};
    return FormatId(name.substr(dot + 1));
}

} // namespace kvt
