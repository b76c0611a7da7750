#pragma once

#include <string>
#include <string_view>

// Text in files made on Windows: our "ANSI" text is UTF-8, but older files carry Windows-1252.
namespace platform {

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

/// Valid UTF-8 is returned as it is; anything else is read as Windows-1252 and returned as
/// UTF-8. The five bytes Windows-1252 leaves undefined map to the C1 controls of the same number.
std::string TextFromWindows(std::string_view bytes);

/// UTF-16 (as Windows stores wide text) to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
/// UTF-8 to UTF-16; bytes that are not UTF-8 are read as Windows-1252 first.
std::u16string Utf8ToUtf16(std::string_view text);
/// UTF-8 to Windows-1252 bytes, for the "ANSI" fields of Windows formats; characters the code
/// page lacks become "?".
std::string Utf8ToWindows1252(std::string_view text);

/// The text of a whole file made on Windows: a UTF-8 byte-order mark is dropped, UTF-16
/// (little-endian, with its mark) is converted, anything else goes through TextFromWindows.
/// Fails only on UTF-16 with an odd number of bytes.
bool TextFromWindowsFile(std::string_view bytes, std::string& text);

} // namespace platform
