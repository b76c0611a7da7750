// kvt com: registers automation servers, lists and describes classes, and calls their members
// from the shell, one call or a script of them.
#include "commands.h"

#include <QCoreApplication>

#include "platform/automation/automation.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace kvt {
namespace {

using namespace platform::automation;

// Messages go to stderr, apart from the results on stdout, and the returned 1 is the exit status,
// so callers can write "return Fail(...)".
int Fail(const std::string& message) {
    std::fprintf(stderr, "kvt com: %s\n", message.c_str());
    return 1;
}

// Joins the text of the code with the server's own description when there is one, as "code text:
// description"; without it no stray colon is left.
std::string CallFailure(HRESULT hr, const ErrorInfo& error) {
    std::string text = DescribeHResult(hr);
    if (!error.description.empty())
        text += ": " + error.description;
    return text;
}

// Runs a server program with one argument and waits for it.
int RunProgram(const std::string& program, const char* argument) {
    // Gives the program's exit status, or -1 when it could not be started by fork, could not be
    // waited for, or ended by a signal. Register tells the two apart by the sign.
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // execv takes pointers to non-const characters but does not change the strings, so the
        // casts are only for its signature. No shell is involved, so blanks in the path need no
        // quoting.
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
        execv(argv[0], argv);
        // Reached only when execv failed. _exit leaves without running the parent's exit handlers
        // or flushing its copied stdio buffers a second time; 127 is the shell's customary status
        // for a command that could not be run.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Tries the file as a module first and runs it as a program only if it does not load. A module
// that loads but lacks the entry point, or whose entry point fails, is an error at once and is
// never run as a program.
int Register(Command& cmd, const std::string& given, bool unregister) {
    auto host = cmd.HostPath(given);
    if (!host)
        return kFailure;
    const std::string& path = *host;
    if (!std::filesystem::exists(path))
        return Fail("cannot find '" + given + "'");
    ServerModule module;
    ErrorInfo error;
    HRESULT hr = LoadServerModule(path, module, &error);
    if (SUCCEEDED(hr)) {
        auto entry = unregister ? module.unregisterServer : module.registerServer;
        if (!entry)
            return Fail("'" + path + "' has no " +
                        (unregister ? "DllUnregisterServer" : "DllRegisterServer"));
        hr = entry();
        if (FAILED(hr))
            return Fail(path + ": " + DescribeHResult(hr));
        std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", path.c_str());
        return 0;
    }
    // A file that cannot be executed could only have been a module, so the loader's description is
    // the useful message. Folders need their own test because they usually carry the execute
    // permission too.
    if (access(path.c_str(), X_OK) != 0 || std::filesystem::is_directory(path))
        return Fail(error.description);
    // The program does the registering itself; zero is the only status taken as success.
    int status = RunProgram(path, unregister ? kUnregServerArgument : kRegServerArgument);
    if (status != 0)
        return Fail("'" + path + "' " +
                    (status < 0 ? "did not run" : "failed with status " + std::to_string(status)));
    std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", path.c_str());
    return 0;
}

int List() {
    auto& reg = platform::Registry::Default();
    for (const ClassRegistration& cls : ListClasses(reg))
        std::printf("%s  %-28s %-7s %s\n", cls.clsid.ToString().c_str(),
                    cls.progId.empty() ? "-" : cls.progId.c_str(),
                    cls.kind == ServerKind::InProc ? "module" : "program", cls.server.c_str());
    return 0;
}

// A line reads "id  signature", followed by " -- doc" only for members that have one. Describe
// uses it for both the interface and the events of a class.
void PrintInterface(const TypeInfo& info, const char* heading) {
    std::printf("%s %s%s%s\n", heading, info.name.c_str(), info.doc.empty() ? "" : ": ", info.doc.c_str());
    for (const MemberInfo& m : info.members) {
        std::printf("  %3d  %s", m.id, TypeInfo::Signature(m).c_str());
        if (!m.doc.empty())
            std::printf("  -- %s", m.doc.c_str());
        std::printf("\n");
    }
}

// Call and Run both get their object here. The class is read before the object is asked for,
// because an in-process server runs inside this process and the application has to exist by then;
// a program server brings its own.
HRESULT Object(const std::string& progId, DispatchPtr& out, ErrorInfo& error) {
    auto& reg = platform::Registry::Default();
    auto clsid = ClsidFromProgId(reg, progId);
    if (!clsid)
        return detail::Fail(&error, CO_E_CLASSSTRING, "'" + progId + "' is not a registered class");
    auto cls = ReadClass(reg, *clsid);
    // In-process controls need a GUI application, which runs off screen.
    if (cls && cls->kind == ServerKind::InProc)
        EnsureApplication(AppKind::Widgets);
    return GetOrCreateObject(reg, progId, out, &error);
}

// A module is described through its class factory, without asking for an object. A program has no
// factory at hand here, so an object is fetched and asked for its type information; events are
// printed for modules only.
int Describe(const std::string& progId) {
    auto& reg = platform::Registry::Default();
    auto clsid = ClsidFromProgId(reg, progId);
    if (!clsid)
        return Fail("'" + progId + "' is not a registered class");
    auto cls = ReadClass(reg, *clsid);
    // A class can have a registered name and still no server, in which case there is nothing to
    // load or start.
    if (!cls || cls->server.empty())
        return Fail("class " + clsid->ToString() + " has no server registered");
    std::printf("%s %s\n  %s: %s\n", clsid->ToString().c_str(), cls->typeName.c_str(),
                cls->kind == ServerKind::InProc ? "module" : "program", cls->server.c_str());
    ErrorInfo error;
    if (cls->kind == ServerKind::InProc) {
        ClassFactory* factory = nullptr;
        HRESULT hr = GetClassObject(reg, *clsid, factory, &error);
        if (FAILED(hr))
            return Fail(CallFailure(hr, error));
        PrintInterface(factory->ClassInfo(), "interface");
        // A class without events gives a null pointer here and no events heading is printed.
        if (const TypeInfo* events = factory->EventInfo())
            PrintInterface(*events, "events");
        return 0;
    }
    DispatchPtr object;
    HRESULT hr = GetOrCreateObject(reg, progId, object, &error);
    if (FAILED(hr))
        return Fail(CallFailure(hr, error));
    PrintInterface(object->GetTypeInfo(), "interface");
    return 0;
}

// Shell words to a value: an integer, a number with a point, True/False, or text.
Variant ParseValue(const std::string& word, bool quoted) {
    // Quoting comes before every other test, so a quoted "12" or "True" stays text.
    if (quoted)
        return Variant(word);
    if (word == "True" || word == "true")
        return Variant(true);
    if (word == "False" || word == "false")
        return Variant(false);
    char* end = nullptr;
    // strtol reports overflow through errno and never resets it, so an old value has to be cleared
    // before the call.
    errno = 0;
    long n = std::strtol(word.c_str(), &end, 10);
    // The whole word must be used up and fit 32 bits. "12" becomes an integer; "12a" stops at the
    // letter and ends as text; "3000000000" is too large for an int32_t and goes on to become a
    // floating-point number.
    if (!word.empty() && *end == '\0' && errno == 0 && n >= INT32_MIN && n <= INT32_MAX)
        return Variant(static_cast<int32_t>(n));
    // strtod takes more than digits with a point: "1e3" becomes 1000 and "inf" is a number too.
    // Such words must be quoted to arrive as text.
    double d = std::strtod(word.c_str(), &end);
    if (!word.empty() && *end == '\0')
        return Variant(d);
    return Variant(word);
}

// A string is printed bare, so that its output can be used directly in a shell; other types use
// their own description.
std::string Show(const Variant& v) {
    if (v.Type() == VarType::String)
        return v.String();
    return v.Describe();
}

// The quotes are already taken off text, so quoted is what is left to tell "12" in quotes from the
// number, and a quoted word from a name of the script.
struct Word {
    std::string text;
    bool quoted = false;
};

// Calls a member with the arguments, making out strings of the parameters that are string&.
// Prints "name = value" for each out string; result holds the member's result.
HRESULT Invoke(Dispatch& object, const std::string& member, const std::vector<Word>& words,
               const std::map<std::string, Variant>& names, Variant& result, ErrorInfo& error,
               std::string& outs) {
    DispId id = 0;
    HRESULT hr = object.GetIdOfName(member, id, &error);
    if (FAILED(hr))
        return hr;
    // May be null when the type information does not list the member. The call then still goes
    // ahead, but with no out strings recognised.
    const MemberInfo* info = object.GetTypeInfo().Find(id);
    // Sized before the loop and never grown, because the reference arguments point at these
    // strings. Growing the vector would move them, and the values the member writes are read back
    // from here after the call.
    std::vector<std::string> refs(words.size());
    std::vector<Variant> args;
    for (size_t i = 0; i < words.size(); ++i) {
        // An out parameter takes the word literally as its starting text: it is neither looked up
        // as a name nor turned into a number.
        bool out = info && i < info->params.size() && info->params[i].type == VarType::StringRef;
        auto named = names.find(words[i].text);
        if (out) {
            refs[i] = words[i].text;
            args.push_back(Variant::Ref(refs[i]));
        } else if (!words[i].quoted && named != names.end()) {
            args.push_back(named->second);
        } else {
            args.push_back(ParseValue(words[i].text, words[i].quoted));
        }
    }
    hr = object.Invoke(id, InvokeKind::Method, args, &result, &error);
    // Out strings are gathered only after a successful call. The loop stops at the shorter of the
    // two lists, since the caller may have given fewer or more words than the member has
    // parameters.
    if (SUCCEEDED(hr) && info)
        for (size_t i = 0; i < words.size() && i < info->params.size(); ++i)
            if (info->params[i].type == VarType::StringRef)
                outs += info->params[i].name + " = " + refs[i] + "\n";
    return hr;
}

int Call(const std::string& progId, const std::string& member, const std::vector<std::string>& rawArgs) {
    DispatchPtr object;
    ErrorInfo error;
    HRESULT hr = Object(progId, object, error);
    if (FAILED(hr))
        return Fail(CallFailure(hr, error));
    std::vector<Word> words;
    for (const std::string& a : rawArgs) {
        // These are quotes that survived the shell. Two characters are the least, so a single
        // quote mark is plain text and "" is an empty quoted word.
        bool quoted = a.size() >= 2 && a.front() == '"' && a.back() == '"';
        words.push_back({quoted ? a.substr(1, a.size() - 2) : a, quoted});
    }
    Variant result;
    std::string outs;
    hr = Invoke(*object, member, words, {}, result, error, outs);
    if (FAILED(hr))
        return Fail(member + ": " + CallFailure(hr, error));
    if (!result.IsEmpty())
        std::printf("%s\n", Show(result).c_str());
    std::printf("%s", outs.c_str());
    return 0;
}

// Splits a script line into words: blanks separate, double quotes keep blanks in one word.
bool SplitLine(const std::string& line, std::vector<Word>& words) {
    // A comma separates just like a blank, so "Move 1, 2" gives Move, 1 and 2, and repeated
    // separators give no empty words; an empty argument has to be written "". A quote counts only
    // at the start of a word: a"b c" splits into a"b and c".
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == ',') {
            ++i;
            continue;
        }
        Word w;
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                return false;
            w.text = line.substr(i + 1, close - i - 1);
            w.quoted = true;
            i = close + 1;
        } else {
            size_t end = line.find_first_of(" \t,", i);
            if (end == std::string::npos)
                end = line.size();
            w.text = line.substr(i, end - i);
            i = end;
        }
        words.push_back(std::move(w));
    }
    return true;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can have for bytes above 127.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps one application object and one table of names for the whole script, so that later lines
// can build on earlier results. The first failing line ends the run, and what earlier lines did or
// printed stays.
int Run(Command& cmd, const std::string& progId, const std::string& script) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (script != "-") {
        auto host = cmd.InputFile(script);
        if (!host)
            return kFailure;
        file.open(*host);
        if (!file)
            return Fail("cannot read '" + script + "'");
        in = &file;
    }
    DispatchPtr app;
    ErrorInfo error;
    HRESULT hr = Object(progId, app, error);
    if (FAILED(hr))
        return Fail(CallFailure(hr, error));
    // Names are case-blind, as the members are; the application object is "app".
    std::map<std::string, Variant> names{{"app", Variant(app)}};
    std::string line;
    for (int number = 1; std::getline(*in, line); ++number) {
        std::vector<Word> words;
        if (!SplitLine(line, words))
            return Fail("line " + std::to_string(number) + ": a quote is not closed");
        if (words.empty() || words[0].text.rfind('#', 0) == 0)
            continue;
        std::string target;
        // The assignment needs "=" as a word of its own: "x = Open a" names the result x, while
        // "x=Open a" is a call of a member named "x=Open".
        if (words.size() >= 2 && words[1].text == "=" && !words[0].quoted) {
            target = Lower(words[0].text);
            words.erase(words.begin(), words.begin() + 2);
        }
        if (words.empty())
            return Fail("line " + std::to_string(number) + ": nothing to call");
        std::string call = words[0].text;
        words.erase(words.begin());
        DispatchPtr object = app;
        // Only the first dot splits, so "doc.Pages.Count" asks the object doc for a member
        // "Pages.Count". Without a dot the call goes to the application object, even if a line has
        // given the name app to something else.
        if (auto dot = call.find('.'); dot != std::string::npos) {
            auto named = names.find(Lower(call.substr(0, dot)));
            // A name can also hold a number, a text or an empty result, and an object value can be
            // null; none of these can be called on.
            if (named == names.end() || named->second.Type() != VarType::Object || !named->second.Object())
                return Fail("line " + std::to_string(number) + ": no object named '" + call.substr(0, dot) +
                            "'");
            object = named->second.Object();
            call = call.substr(dot + 1);
        }
        // Invoke looks words up exactly as written, so this table is keyed by the spelling of the
        // line. With doc in names, the word DOC puts its value under "DOC". Quoted words are left
        // out and stay text.
        std::map<std::string, Variant> lowered;
        for (auto& w : words) {
            auto named = names.find(Lower(w.text));
            if (!w.quoted && named != names.end())
                lowered[w.text] = named->second;
        }
        Variant result;
        std::string outs;
        hr = Invoke(*object, call, words, lowered, result, error, outs);
        if (FAILED(hr))
            return Fail("line " + std::to_string(number) + ": " + call + ": " + CallFailure(hr, error));
        // A named result is stored instead of printed and replaces an earlier value of that name,
        // even when it is empty. Out strings are printed in either case.
        if (!target.empty())
            names[target] = result;
        else if (!result.IsEmpty())
            std::printf("%s\n", Show(result).c_str());
        std::printf("%s", outs.c_str());
    }
    return 0;
}

int RegisterVerb(Command& cmd, const Args& args) {
    Parsed p;
    return cmd.Parse(args, {}, {}, 1, 1, p) ? Register(cmd, p.words[0], false) : kUsageError;
}

int UnregisterVerb(Command& cmd, const Args& args) {
    Parsed p;
    return cmd.Parse(args, {}, {}, 1, 1, p) ? Register(cmd, p.words[0], true) : kUsageError;
}

int ListVerb(Command& cmd, const Args& args) {
    Parsed p;
    return cmd.Parse(args, {}, {}, 0, 0, p) ? List() : kUsageError;
}

int DescribeVerb(Command& cmd, const Args& args) {
    Parsed p;
    return cmd.Parse(args, {}, {}, 1, 1, p) ? Describe(p.words[0]) : kUsageError;
}

// The arguments of a call are the member's, whatever they look like (-5 is a number).
int CallVerb(Command& cmd, const Args& args) {
    // Does without Parse, which might take "-5" for an option, and so has to count the words
    // itself before using the first two.
    if (args.size() < 2)
        return cmd.UsageError("a class and a member to call are needed");
    return Call(args[0], args[1], Args(args.begin() + 2, args.end()));
}

int RunVerb(Command& cmd, const Args& args) {
    Parsed p;
    return cmd.Parse(args, {}, {}, 2, 2, p) ? Run(cmd, p.words[0], p.words[1]) : kUsageError;
}

} // namespace

const Group& ComGroup() {
    // The verbs that take fixed words go through small adapters that check the count first, so
    // Register, Describe and Run can rely on having their arguments.
    static const Group group{
        "com",
        "registers automation servers, describes their classes and calls their members",
        {
            {"register", "MODULE|PROGRAM",
             "registers a server: a shared module through its DllRegisterServer, a program with --regserver",
             RegisterVerb},
            {"unregister", "MODULE|PROGRAM", "the reverse (DllUnregisterServer, --unregserver)",
             UnregisterVerb},
            {"list", "", "every registered class: CLSID, ProgID, kind and server", ListVerb},
            {"describe", "PROGID", "the members of a class with their ids, parameters and doc strings",
             DescribeVerb},
            {"call", "PROGID METHOD [ARG...]",
             "calls a member of the class's object (a running instance when there is one) and prints the "
             "result",
             CallVerb,
             "  ARGs are numbers, True/False or text (\"12\" in double quotes stays text: '\"12\"' in the\n"
             "  shell); an out string (string&) is printed after the call as NAME = value."},
            {"run", "PROGID SCRIPT", "one call a line, [NAME =] [OBJECT.]METHOD ARG...; SCRIPT may be -",
             RunVerb,
             "  The application object is 'app'; a call may name its result and later lines call on it.\n"
             "  Lines starting with # are comments; a failing call stops the script with status 1."},
        },
        "PROGID is a ProgID (BROWSE.BrowseCtrl.1) or a braced CLSID; paths may be drive or host paths.",
    };
    return group;
}

} // namespace kvt
