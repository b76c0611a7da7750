#pragma once

#include "emblemo/logo/strings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Registry;
}

// The pilot's start-up and settings rules that need no window: folders, settings files, the
// message list, the checks of data files and fonts, the accepted picture kinds and the command
// that starts the clip-art browser.
namespace emblemo {

/// DataFolder: the program's folder with a trailing backslash, unless the pilot's ini file has a
/// non-empty Startup/PathOverride, which replaces it unchanged; lower-cased either way.
std::string ResolveDataFolder(const std::string& programFolder, const std::string& pilotIni);

/// DrawingIni: the folder named by the environment variable of string 5 (a backslash added when
/// it lacks one) and the file name of string 6; the bare file name when that file does not exist
/// (the profile functions then look in the Windows folder).
std::string DrawingIniPath(const StringTable& strings,
                           const std::function<std::string(const std::string&)>& getenv,
                           const std::function<bool(const std::string&)>& fileExists);

/// Private-profile reads as the pilot makes them: integers default to -1, strings to "" with a
/// 255-character buffer.
int ReadIniInt(const std::string& section, const std::string& key, const std::string& file);
std::string ReadIniString(const std::string& section, const std::string& key, const std::string& file);
/// Writes the number as the pilot does: a leading space when it is not negative (" 0", "-1").
bool WriteIniInt(const std::string& section, const std::string& key, int value, const std::string& file);

/// The strings 2000 to 2000 + N (N in string 1999) that are not empty, in order.
std::vector<std::string> BuildMessageList(const StringTable& strings);

/// The names (strings 3001 to 3000 + N, N in string 3000) of the data files missing under the
/// data folder, joined by ", "; empty when none is missing.
std::string MissingDataFiles(const StringTable& strings, const std::string& dataFolder,
                             const std::function<bool(const std::string&)>& fileExists);

/// The font names of the letters of string 900 that the check finds missing, joined by ", ".
std::string MissingFonts(const StringTable& strings,
                         const std::function<bool(const std::string&)>& installed);

/// The font name of a font letter ('a' is string 1100); empty for any other character.
std::string FontNameOfLetter(const StringTable& strings, char letter);

/// True when an entry of the list begins with the name, without regard to case (a list box's
/// own prefix search).
bool ListHasPrefix(const std::vector<std::string>& list, const std::string& name);

/// The installed TrueType font names for the font lists: the installed families and each name
/// that the platform's font map resolves to an installed font.
std::vector<std::string> GetTTFNames();

/// A picture file the pilot takes: its extension's first three letters, in capitals, found in
/// the list of string 2016, or in that of string 2017 when further kinds are allowed.
bool AcceptedPictureFile(const StringTable& strings, const std::string& path, bool allowFurther);

/// The argument vector that starts the clip-art browser registered under string 102 in hand-back
/// mode: the program, the title in double quotes and the decimal window handle. Nothing when no
/// browser is registered or its program is missing.
std::optional<std::vector<std::string>> BrowserCommand(const platform::Registry& registry,
                                                       const StringTable& strings, const std::string& title,
                                                       int64_t windowHandle, std::string* why = nullptr);

} // namespace emblemo
