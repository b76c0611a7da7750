// Another process's side of the window-handle tests: one request on the handle, status 0 when the
// window took it.
#include "platform/ui/windows.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string op = argv[1];
    const auto handle = platform::ui::ParseWindowHandle(argv[2]);
    const std::string arg = argc > 3 ? argv[3] : "";
    namespace ui = platform::ui;
    if (op == "is")
        return ui::IsWindow(handle) ? 0 : 1;
    if (op == "enable" || op == "disable")
        return ui::EnableWindow(handle, op == "enable") ? 0 : 1;
    if (op == "drop") {
        auto block = ui::MakeDropFilesBlock(arg);
        return block && ui::PostDropFiles(handle, std::move(*block)) ? 0 : 1;
    }
    if (op == "message")
        return ui::PostRegisteredMessage(handle, arg) ? 0 : 1;
    return 2;
}
