/*
 * Turns the argument vector into one text and reads the settings out of it by plain substring
 * search, leaving the defaults where nothing is found.
 */
#include "browser/commandline.h"

std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    return line;
}

CBrowserCommandLine ParseBrowserCommandLine(const std::string& commandLine,
                                            const std::function<bool(platform::ui::WindowHandle)>& isWindow) {
    CBrowserCommandLine c;
    c.splash = commandLine.find("-nosplash") == std::string::npos;
    c.allowLineArt = commandLine.find("-nolineart") == std::string::npos;
    c.allowBitmaps = commandLine.find("-nobitmaps") == std::string::npos;
    // Searching from the end keeps digits or quotes inside a quoted title out of the handle: "Logo
    // "Bild"" 4711 yields 4711.
    const size_t quote = commandLine.rfind('"');
    if (quote != std::string::npos) {
        const platform::ui::WindowHandle handle =
            platform::ui::ParseWindowHandle(std::string_view(commandLine).substr(quote + 1));
        // Calling an empty std::function would throw, so isWindow is tested before use.
        if (handle != 0 && isWindow && isWindow(handle))
            c.callingWindow = handle;
    }
    return c;
}
