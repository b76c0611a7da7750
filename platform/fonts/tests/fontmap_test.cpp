#include "platform/fonts/fontmap.h"
#include "tvg/tests/guienvironment.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using platform::fonts::FontAlias;

const auto* const kGui = ::testing::AddGlobalTestEnvironment(new tvgtest::GuiEnvironment);

TEST(FontMap, ParsesAliasesAndNothingElse) {
    const char* xml = R"(<?xml version="1.0"?>
<fontconfig>
  <dir>/somewhere</dir>
  <alias binding="same"><family>Autumn</family><prefer><family>Dancing Script</family><family>Other</family></prefer></alias>
  <alias><family>NoPreference</family><default><family>sans-serif</family></default></alias>
  <alias><family>Mañana</family><prefer><family> Leckerli One </family></prefer></alias>
  <match target="pattern"><test name="family"><string>x</string></test></match>
</fontconfig>)";
    EXPECT_EQ(platform::fonts::ParseFontMap(xml),
              (std::vector<FontAlias>{{"Autumn", "Dancing Script"}, {"Mañana", "Leckerli One"}}));
    // A file cut short maps nothing, and so does text that is no XML at all.
    EXPECT_TRUE(platform::fonts::ParseFontMap(std::string(xml).substr(0, 160)).empty());
    EXPECT_TRUE(platform::fonts::ParseFontMap("Autumn=Dancing Script").empty());
}

// Every name the pilot's styles use resolves to an installed font: a fresh machine set up by
// the project's script has them all.
TEST(FontMap, ShippedNamesResolveToInstalledFonts) {
    const auto& map = platform::fonts::ShippedFontMap();
    ASSERT_EQ(map.size(), 20u);
    const auto available = platform::fonts::AvailableFamilies();
    for (const FontAlias& a : map) {
        EXPECT_TRUE(platform::fonts::FamilyInstalled(a.family)) << a.name << " -> " << a.family;
        EXPECT_EQ(platform::fonts::ResolveFamily(a.name), a.family);
        EXPECT_NE(std::find(available.begin(), available.end(), a.name), available.end()) << a.name;
    }
    EXPECT_EQ(platform::fonts::ResolveFamily("eLEGANCE lIGHT"), "Kristi");
    EXPECT_EQ(platform::fonts::ResolveFamily("DejaVu Sans"), "DejaVu Sans");
    EXPECT_EQ(platform::fonts::ResolveFamily("No Such Font"), "No Such Font");
    EXPECT_NE(std::find(available.begin(), available.end(), "DejaVu Sans"), available.end());
    EXPECT_TRUE(std::is_sorted(available.begin(), available.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    }));
}

} // namespace
