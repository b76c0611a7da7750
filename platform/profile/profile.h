#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Private-profile (INI) files: "[section]" headers and "key=value" lines. Section and key names
// compare case-insensitively; the first of several equal sections or keys wins. Files may come
// from Windows (Windows-1252 or UTF-16 text, CRLF lines); what we write back is UTF-8 with the
// line ends the file already had.
namespace platform::profile {

/// $XDG_CONFIG_HOME/kvt (or ~/.config/kvt): the home of the registry and the Windows folder.
/// Not created here.
std::string ConfigFolder();

/// The folder bare file names live in: $XDG_CONFIG_HOME/kvt/windows (or ~/.config/kvt/windows).
/// Created when missing.
std::string WindowsFolder();

/// Maps a file name given with a Windows drive ("C:\...") to a host path, or to "" when the
/// drive is unknown. Installed by programs that know the drive table; without one, names with a
/// drive find no file (reads give their defaults, writes fail).
using PathResolver = std::function<std::string(std::string_view windowsPath)>;
PathResolver SetPathResolver(PathResolver resolver);

/// The host path of fileName: a bare name ("qrn35.ini") lies in the Windows folder, where an
/// existing file spelled in another case is taken; a name with a drive goes through the path
/// resolver; any other path stands as given. "" when there is none.
std::string ResolvePath(std::string_view fileName);

/// Copies the key's value (or defaultValue, less its trailing blanks, when the key is missing)
/// into buffer, cut to size-1 bytes at a character boundary and NUL-terminated. Returns the
/// number of bytes copied, without the NUL. Values written in quotes lose their quotes.
size_t GetString(std::string_view section, std::string_view key, std::string_view defaultValue, char* buffer,
                 size_t size, std::string_view fileName);
/// The same with a std::string result; maxBytes is the size of the buffer the caller would pass.
std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string_view fileName, size_t maxBytes = 4096);

/// The value's leading decimal number (with an optional sign); 0 when it starts with no digit;
/// defaultValue when the key is missing or empty.
int GetInt(std::string_view section, std::string_view key, int defaultValue, std::string_view fileName);

/// Names of the file's sections, or of the keys of one section, in file order.
std::vector<std::string> GetSectionNames(std::string_view fileName);
std::vector<std::string> GetKeyNames(std::string_view section, std::string_view fileName);

/// Writes key=value into the section, creating the file and the section when missing and
/// replacing the value of an existing key in place. No value deletes the key; no key deletes
/// the whole section. Fails on names or values holding line breaks (and section names holding
/// "]" or key names holding "="), which would change the file's structure, and when the file
/// cannot be written. The file is replaced in one step, so a crash leaves the old or new file.
bool WriteString(std::string_view section, std::optional<std::string_view> key,
                 std::optional<std::string_view> value, std::string_view fileName);

} // namespace platform::profile
