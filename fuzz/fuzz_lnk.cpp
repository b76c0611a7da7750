// Shell links come from any folder the user browses.
#include "platform/links/shelllink.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::links::ShellLink link;
    const char* reason = nullptr;
    const auto status = platform::links::ReadShellLink(std::span<const uint8_t>(data, size), link, &reason);
    if (!reason)
        std::abort();
    if (status != platform::links::Status::Ok) {
        if (!link.items.empty() || !link.localBasePath.empty())
            std::abort(); // a failed read leaves nothing behind
        return 0;
    }
    size_t total = link.TargetPath().size();
    for (const auto& item : link.items) {
        if (item.raw.size() < 2)
            std::abort();
        total += item.Name().size() + item.drive.size();
    }
    return total == SIZE_MAX ? 1 : 0;
}
