#pragma once

#include <string>

/// The library's counted string: UTF-8 bytes.
class vSTRING {
public:
    vSTRING() = default;
    vSTRING(const char* text) : m_text(text ? text : "") {}
    vSTRING(std::string text) : m_text(std::move(text)) {}

    const std::string& Str() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    size_t Length() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.empty(); }

    /// Upper-cases in place, Unicode-aware.
    vSTRING& ConvertUpper();
    /// The text after the last `ch`, or the whole text when there is none.
    vSTRING RemoveFromEnd(char ch) const;

    bool operator==(const vSTRING& other) const { return m_text == other.m_text; }
    bool operator==(const char* other) const { return m_text == (other ? other : ""); }

private:
    std::string m_text;
};
