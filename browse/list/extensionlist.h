#pragma once

#include <string>
#include <vector>

// A list of file extensions ("." included, upper case) made from a pattern string such as
// "*.ART;*.TEM", as the document filters use them.
class CExtensionList {
public:
    CExtensionList() = default;
    explicit CExtensionList(const std::string& patterns) { Parse(patterns); }

    /// Replaces the list. The patterns are upper-cased and every separator and wildcard
    /// (; \ / : ? * " < > | ,) is removed; then, from the end, each "." starts an extension that
    /// runs to the end of what is left, trimmed of blanks. "*.bmp;*.pcx" gives .PCX then .BMP.
    void Parse(const std::string& patterns);

    const std::vector<std::string>& Extensions() const { return m_extensions; }
    /// ext (upper-cased here) equals an element.
    bool Contains(const std::string& ext) const;
    /// The name's extension, from its last "." (none: empty), is in the list.
    bool MatchesName(const std::string& name) const;
    /// The last four characters of the name, upper-cased, are in the list: only extensions of up
    /// to three letters can match this way.
    bool MatchesLastFour(const std::string& name) const;

private:
    std::vector<std::string> m_extensions;
};

/// Upper-cases UTF-8 text the Unicode way.
std::string UpperText(const std::string& text);
