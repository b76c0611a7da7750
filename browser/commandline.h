#pragma once

#include "platform/ui/windows.h"

#include <functional>
#include <string>
#include <vector>

// The Picture Browser's command line. Programs start it with an argument vector; the arguments
// joined with blanks make the one command line that the switches and the calling window's handle
// are read from.
struct CBrowserCommandLine {
    bool splash = true;
    bool allowLineArt = true;
    bool allowBitmaps = true;
    /// The window the chosen picture goes back to; 0 runs standalone.
    platform::ui::WindowHandle callingWindow = 0;
};

/// The arguments after the program's name, joined with blanks.
std::string JoinArguments(const std::vector<std::string>& arguments);

/// Switches are found anywhere in the text and case matters; the number after the last double
/// quote is the calling window when isWindow accepts it.
CBrowserCommandLine ParseBrowserCommandLine(
    const std::string& commandLine,
    const std::function<bool(platform::ui::WindowHandle)>& isWindow = platform::ui::IsWindow);
