#pragma once

#include <string>

/// The Picture Browser's numbered strings, registered once with platform::ui.
void AddBrowserStrings();

/// A file the program ships (the splash picture, the help pages): beside the program in the build
/// tree, or in <prefix>/share/kvt/browser when installed; empty when it is in neither.
std::string BrowserResourcePath(const std::string& name);
