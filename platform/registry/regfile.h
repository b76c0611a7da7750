#pragma once

#include "platform/registry/registry.h"

#include <string>
#include <string_view>
#include <vector>

// Registry text files (.reg): REGEDIT4 text with string, dword and hex values, the exchange
// format of registry editors. Parsing and formatting are pure; Import and Export bind them to a
// Registry.
namespace platform {

/// "HKEY_LOCAL_MACHINE" / "HKLM" and the others, case-insensitively.
bool ParseRegRoot(std::string_view name, RegRoot& root);
const char* RegRootName(RegRoot root);
/// Splits "HKEY_CURRENT_USER\Software\X" into its root and the path below it.
bool SplitRegPath(std::string_view fullPath, RegRoot& root, std::string& path);

/// One statement of a .reg file, in file order.
struct RegFileOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    RegRoot root = RegRoot::LocalMachine;
    std::string key;
    /// For SetValue the whole value; for DeleteValue only its name.
    RegValue value;
    /// The line the statement starts on (1-based).
    int line = 0;

    bool operator==(const RegFileOp& other) const {
        return kind == other.kind && root == other.root && key == other.key &&
               value.name == other.value.name && value.type == other.value.type &&
               value.data == other.value.data;
    }
};

struct RegFileError {
    int line = 0; ///< 0 when the error belongs to no line.
    std::string message;
    /// "line 12: dword value needs 1 to 8 hex digits" or just the message.
    std::string Describe() const;
};

/// Parses .reg text ("REGEDIT4", or the newer header, in UTF-8, Windows-1252 or UTF-16 with a
/// byte-order mark; LF or CRLF). Fails on the first bad line with its number and the reason.
bool ParseRegText(std::string_view text, std::vector<RegFileOp>& ops, RegFileError& error);

/// Writes the statements as REGEDIT4 text. Strings holding line breaks or NULs, which a quoted
/// string cannot carry, are written as hex(1) so that they come back unchanged. Fails on names
/// no .reg line can hold (line breaks in names, "]" at the end of a key name).
bool FormatRegText(const std::vector<RegFileOp>& ops, std::string& text, RegFileError& error);

/// Exports the key, its values and all its subkeys, depth first in enumeration order.
bool ExportRegText(const Registry& registry, RegRoot root, std::string_view key, std::string& text,
                   RegFileError& error);

/// Parses the whole text first and changes nothing when it is bad; then applies the statements
/// in order, stopping at the first one the registry refuses.
bool ImportRegText(Registry& registry, std::string_view text, RegFileError& error);

} // namespace platform
