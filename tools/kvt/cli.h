#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The conventions every kvt command group follows: a table of verbs with their usage, help on
// standard output with status 0, usage errors on standard error with status 2 and the usage of
// the level that was wrong, failures with status 1 and a message that says why, and paths given
// in the drive form or as host paths (absolute or relative), "-" for standard input or output.
namespace kvt {

using Args = std::vector<std::string>;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

class Command;

/// One verb of a group, as `kvt GROUP VERB ...` runs it.
struct Verb {
    const char* name;     ///< empty for a group that is a single command (browse)
    const char* synopsis; ///< the arguments after the verb, as the usage shows them
    const char* summary;  ///< one line for the group's help
    int (*run)(Command& command, const Args& args);
    const char* details = nullptr; ///< further lines for the verb's own help
};

/// A command group: `kvt reg`, `kvt picture`, ...
struct Group {
    const char* name;
    const char* summary;
    std::vector<Verb> verbs;
    const char* notes = nullptr; ///< lines after the verb list in the group's help
    /// Commands that read the installer's settings (the drive table, the cache folder) write the
    /// missing ones first.
    bool needsInstallerDefaults = false;
};

/// Options and positional words of a verb's arguments.
struct Parsed {
    Args words;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool Has(const std::string& option) const { return values.count(option) || flags.count(option); }
    std::string Value(const std::string& option, const std::string& otherwise = {}) const {
        auto it = values.find(option);
        return it == values.end() ? otherwise : it->second;
    }
};

/// What a running verb reports through: its group and verb name every message.
class Command {
public:
    Command(const Group& group, const Verb* verb) : m_group(group), m_verb(verb) {}

    const Group& GetGroup() const { return m_group; }
    const Verb* GetVerb() const { return m_verb; }

    /// "kvt GROUP: message" on standard error; returns kFailure.
    int Fail(const std::string& message) const;
    /// "kvt GROUP: warning: message" on standard error.
    void Warn(const std::string& message) const;
    /// "kvt GROUP VERB: message" and the verb's usage on standard error; returns kUsageError.
    int UsageError(const std::string& message) const;

    /// Splits args into words and options. valueOptions take the next argument, flagOptions
    /// none; "--" ends the options and "-" is a word. An unknown option, a missing value or a
    /// word count outside [minWords, maxWords] is reported as a usage error: false.
    bool Parse(const Args& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, size_t minWords, size_t maxWords, Parsed& out) const;

    /// A path as a person gives it, as a host path: the drive form ("C:\My Clips\a.bmp", any
    /// case) through the namespace, host paths absolute or relative to the current folder. A drive
    /// path that does not resolve is reported (nullopt), never used as a file name.
    std::optional<std::string> HostPath(const std::string& given) const;
    /// HostPath of a path that must name an existing regular file.
    std::optional<std::string> InputFile(const std::string& given) const;

private:
    const Group& m_group;
    const Verb* m_verb;
};

/// The groups in the order the help lists them.
const std::vector<const Group*>& Groups();

/// Runs `kvt GROUP args...`: help, the verb's help, usage errors, or the verb.
int RunGroup(const Group& group, const Args& args);

/// Prints the usage of kvt (to standard output for help, standard error for a usage error).
void PrintUsage(std::FILE* to);
void PrintGroupUsage(const Group& group, std::FILE* to);
void PrintVerbUsage(const Group& group, const Verb& verb, std::FILE* to);

enum class AppKind { Core, Gui, Widgets };
/// The Qt application a command needs (the MIME database, fonts, rendering, controls), made once
/// for the process. It runs off screen unless onScreen is asked for, so that no command needs a
/// display; a program kvt starts keeps the environment it was given.
void EnsureApplication(AppKind kind, bool onScreen = false);

/// Reads standard input to its end.
bool ReadStandardInput(std::string& bytes);
/// Writes bytes to standard output and flushes it.
bool WriteStandardOutput(const std::string& bytes);

/// A whole decimal number from low to high.
bool ParseNumber(const std::string& text, long low, long high, int& value);

/// The format ID a picture format is asked for by (--id, an extension): upper case, the long
/// spellings folded into the filters' IDs (JPEG -> JPG, TIFF -> TIF, PICT -> PCT).
std::string FormatId(const std::string& text);
/// The format ID of a file name's extension ("out.jpeg" -> JPG): the text after the last "." of
/// its last component ("/" and "\" both separate); empty without one. A name's leading "." is
/// no extension.
std::string IdOfName(const std::string& name);

/// A private folder for files that pass through standard input or output, removed with the
/// object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool IsValid() const { return !m_path.empty(); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace kvt
