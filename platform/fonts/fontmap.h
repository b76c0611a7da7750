#pragma once

#include <string>
#include <vector>

// The names of fonts that documents and pilots ask for, mapped to installed free fonts of like
// character. The mapping is a fontconfig file of aliases shipped with the platform, read here so
// that every program resolves a name the same way, whatever the user's fontconfig set-up.
namespace platform::fonts {

struct FontAlias {
    std::string name;   // the name asked for ("Autumn")
    std::string family; // the installed family that stands for it ("Dancing Script")
    bool operator==(const FontAlias&) const = default;
};

/// The aliases of a fontconfig file: each <alias> with a <family> and a first <prefer> family.
/// Anything else in the file is left alone; text that is not such a file gives no alias.
std::vector<FontAlias> ParseFontMap(const std::string& xml);

/// The shipped mapping (a resource made from kvt-fonts.conf).
const std::vector<FontAlias>& ShippedFontMap();

/// True when the family is installed (compared without regard to case).
bool FamilyInstalled(const std::string& family);

/// The family a name resolves to: the mapped family when the name is mapped (without regard to
/// case) and that family is installed, else the name itself.
std::string ResolveFamily(const std::string& name);

/// The installed families and every mapped name whose family is installed, sorted without regard
/// to case, each once.
std::vector<std::string> AvailableFamilies();

} // namespace platform::fonts
