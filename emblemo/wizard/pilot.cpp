#include "emblemo/wizard/pilot.h"

#include "emblemo/logo/text.h"
#include "platform/fonts/fontmap.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

#include <QFileInfo>
#include <QString>

namespace emblemo {

namespace profile = platform::profile;

std::string ResolveDataFolder(const std::string& programFolder, const std::string& pilotIni) {
    std::string folder = ReadIniString("Startup", "PathOverride", pilotIni);
    if (folder.empty())
        folder = programFolder + "\\";
    // Lower-casing goes through QString so that accented letters are folded as well as plain ones.
    return QString::fromStdString(folder).toLower().toStdString();
}

std::string DrawingIniPath(const StringTable& strings,
                           const std::function<std::string(const std::string&)>& getenv,
                           const std::function<bool(const std::string&)>& fileExists) {
    // When the variable is empty no backslash is added, and the bare file name is what gets
    // checked.
    std::string folder = getenv(strings.Get(5));
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    std::string name = strings.Get(6);
    if (name.empty())
        name = "qrn35.ini";
    const std::string path = folder + name;
    return fileExists(path) ? path : name;
}

int ReadIniInt(const std::string& section, const std::string& key, const std::string& file) {
    return profile::GetInt(section, key, -1, file);
}

std::string ReadIniString(const std::string& section, const std::string& key, const std::string& file) {
    return profile::GetString(section, key, "", file, 255);
}

bool WriteIniInt(const std::string& section, const std::string& key, int value, const std::string& file) {
    // The sign takes the place of the space: 0 is written as " 0" and -1 as "-1".
    const std::string text = (value >= 0 ? " " : "") + std::to_string(value);
    return profile::WriteString(section, key, std::string_view(text), file);
}

std::vector<std::string> BuildMessageList(const StringTable& strings) {
    std::vector<std::string> list;
    const int n = strings.Number(1999);
    // The bound is inclusive, so N + 1 strings are looked up. An empty one is skipped and moves
    // the later ones up, so a position in the list need not match the string number less 2000.
    for (int i = 0; i <= n; ++i) {
        std::string text = strings.Get(2000 + i);
        if (!text.empty())
            list.push_back(std::move(text));
    }
    return list;
}

namespace {

void Join(std::string& list, const std::string& name) {
    if (!list.empty())
        list += ", ";
    list += name;
}

} // namespace

std::string MissingDataFiles(const StringTable& strings, const std::string& dataFolder,
                             const std::function<bool(const std::string&)>& fileExists) {
    std::string missing;
    const int n = strings.Number(3000);
    // Starts at 1 because string 3000 itself holds the count.
    for (int i = 1; i <= n; ++i) {
        const std::string name = strings.Get(3000 + i);
        // Folder and name are joined as they stand, so dataFolder must bring its own trailing
        // backslash.
        if (!name.empty() && !fileExists(dataFolder + name))
            Join(missing, name);
    }
    return missing;
}

std::string FontNameOfLetter(const StringTable& strings, char letter) {
    // The range check keeps the lookup within strings 1100 to 1125; 'b' reads 1101.
    if (letter < 'a' || letter > 'z')
        return {};
    return strings.Get(1100 + (letter - 'a'));
}

std::string MissingFonts(const StringTable& strings,
                         const std::function<bool(const std::string&)>& installed) {
    std::string missing;
    // Characters that are not font letters yield an empty name and are passed over.
    for (char letter : strings.Get(900)) {
        const std::string name = FontNameOfLetter(strings, letter);
        if (!name.empty() && !installed(name))
            Join(missing, name);
    }
    return missing;
}

// An entry may be longer than the name but not shorter: "Arial" does not match "Arial Black". An
// empty name matches any entry.
bool ListHasPrefix(const std::vector<std::string>& list, const std::string& name) {
    const QString prefix = QString::fromStdString(name);
    for (const std::string& entry : list) {
        if (QString::fromStdString(entry).startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::vector<std::string> GetTTFNames() {
    return platform::fonts::AvailableFamilies();
}

bool AcceptedPictureFile(const StringTable& strings, const std::string& path, bool allowFurther) {
    if (path.empty())
        return false;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string after = path.substr(dot + 1);
    if (CharCount(after) < 3)
        return false;
    // Longer extensions are cut to three letters, so "scan.TIFF" is looked up as TIF. Shorter
    // ones, as in "x.ps", were refused above.
    const std::string kind = ToUpper(LeftChars(after, 3));
    if (strings.Get(2016).find(kind) != std::string::npos)
        return true;
    return allowFurther && strings.Get(2017).find(kind) != std::string::npos;
}

std::optional<std::vector<std::string>> BrowserCommand(const platform::Registry& registry,
                                                       const StringTable& strings, const std::string& title,
                                                       int64_t windowHandle, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::optional<std::vector<std::string>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (windowHandle == 0)
        return fail("Unable to get hWnd for browser target");
    const std::string key = strings.Get(102);
    std::string program;
    if (!registry.GetString(platform::RegRoot::LocalMachine, key, "", program, 255) || program.empty())
        return fail("no clip-art browser is registered under HKEY_LOCAL_MACHINE\\" + key);
    // Trailing blanks and NULs in the registry value would make the file test below miss the
    // program.
    while (!program.empty() && (program.back() == ' ' || program.back() == '\0'))
        program.pop_back();
    const QFileInfo info(QString::fromStdString(program));
    if (!info.isFile())
        return fail("the clip-art browser " + program + " is not there");
    // The browser reads the handle after the last double quote of its joined arguments, so the
    // title keeps its quotes and travels as one argument.
    return std::vector<std::string>{program, "\"" + title + "\"", std::to_string(windowHandle)};
}

} // namespace emblemo
