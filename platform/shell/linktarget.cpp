#include "platform/shell/linktarget.h"

#include "platform/shell/namespace.h"

namespace platform::shell {

std::optional<ItemIdList> ResolveLinkFile(Namespace& ns, const std::string& path) {
    // FIXME: map the link reader's target items once platform/links is in.
    (void)ns;
    (void)path;
    return std::nullopt;
}

} // namespace platform::shell
