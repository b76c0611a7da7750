/*
 * Checks the parser against tables of command lines and expected results. Each call passes its own
 * isWindow, so no real window is needed, and the last test feeds joined arguments through the
 * parser from end to end.
 */
#include "browser/commandline.h"

#include <gtest/gtest.h>

namespace {

TEST(BrowserCommandLine, SwitchesAreSubstringsWhoseCaseMatters) {
    // The text x-nosplashy still turns the splash off because a match inside a longer word counts,
    // while capitals do not match.
    const struct {
        const char* line;
        bool splash, lineArt, bitmaps;
    } cases[] = {
        {"", true, true, true},
        {"-nosplash", false, true, true},
        {"-NOSPLASH", true, true, true},
        {"x-nosplashy", false, true, true},
        {"-nolineart", true, false, true},
        {"-nobitmaps -nolineart", true, false, false},
        {"-NoBitmaps", true, true, true},
    };
    for (const auto& c : cases) {
        const CBrowserCommandLine r = ParseBrowserCommandLine(c.line, [](auto) { return true; });
        EXPECT_EQ(r.splash, c.splash) << c.line;
        EXPECT_EQ(r.allowLineArt, c.lineArt) << c.line;
        EXPECT_EQ(r.allowBitmaps, c.bitmaps) << c.line;
    }
}

TEST(BrowserCommandLine, TheHandleFollowsTheLastDoubleQuoteAndMustBeAWindow) {
    // Accepting a single handle separates the two checks: 4712 parses as a number but still gives
    // 0.
    auto only4711 = [](platform::ui::WindowHandle h) { return h == 4711; };
    // The second row has blanks before the number and a switch after it, so both must be
    // tolerated.
    const struct {
        const char* line;
        platform::ui::WindowHandle handle;
    } cases[] = {
        {"\"Emblemo\" 4711", 4711},
        {"-nolineart \"Logo \"Bild\"\"   4711 -nobitmaps", 4711},
        {"\"Emblemo\" 4712", 0}, // not a window (closed meanwhile)
        {"\"Emblemo\" abc", 0},  // not a number
        {"\"Emblemo\"", 0},      // nothing after the quote
        {"4711", 0},             // no double quote at all
        {"\"4711\" x", 0},       // the number must follow the last quote
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBrowserCommandLine(c.line, only4711).callingWindow, c.handle) << c.line;
}

TEST(BrowserCommandLine, ArgumentsJoinWithBlanksAsTheCallerPassedThem) {
    // The quotes belong to the argument itself; joining adds none, and without them no handle
    // would be found.
    EXPECT_EQ(JoinArguments({"\"Emblemo Logo\"", "12345"}), "\"Emblemo Logo\" 12345");
    EXPECT_EQ(JoinArguments({}), "");
    const auto c = ParseBrowserCommandLine(JoinArguments({"-nosplash", "\"Emblemo\"", "12345"}),
                                           [](auto h) { return h == 12345; });
    EXPECT_FALSE(c.splash);
    EXPECT_EQ(c.callingWindow, 12345u);
}

} // namespace
