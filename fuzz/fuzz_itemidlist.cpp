// Item-identifier lists come from outside (shell links, stored preferences): checking them must
// refuse bad bytes without reading past them, and a list that passes must behave as a list.
#include "platform/shell/itemidlist.h"
#include "platform/shell/namespace.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using platform::shell::ItemIdList;
using platform::shell::Namespace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto list = ItemIdList::FromBytes(std::span<const uint8_t>(data, size));
    if (!list)
        return 0;
    const int count = list->Count();
    if (list->Decode().size() != static_cast<size_t>(count))
        std::abort();
    for (int i = 0; i <= count; ++i) {
        if (list->Prefix(i).Count() != i)
            std::abort();
    }
    ItemIdList rebuilt;
    for (int i = 0; i < count; ++i)
        rebuilt = rebuilt.Concat(list->ItemAt(i));
    if (rebuilt != *list || ItemIdList::FromBytes(list->Bytes()) != list)
        std::abort();

    // Names only: no drive here has a host folder that exists, and no file is opened.
    static auto ns = [] {
        Namespace::Options options;
        options.drives.home = "/nonexistent/kvt-fuzz-home";
        options.drives.mountsFile = "/nonexistent/kvt-fuzz-mounts";
        options.desktopFolder = "/nonexistent/kvt-fuzz-desktop";
        return Namespace::Create(options);
    }();
    ns->ParsingNameOf(*list);
    ns->DisplayNameOf(*list, platform::shell::kNameNormal);
    ns->HostPathOf(*list);
    ns->CompareItems(*list, list->Last());
    return 0;
}
