#pragma once

#include "platform/shell/itemidlist.h"

#include <optional>
#include <string>

// Shell links (".lnk" files) as places of the namespace: the link's target item list mapped onto
// our own items, or, when the link has no usable list, its local base path parsed.
namespace platform::shell {

class Namespace;

/// The target of the link file at path (drive form or host path); nullopt when the file cannot
/// be read as a shell link or names no target.
std::optional<ItemIdList> ResolveLinkFile(Namespace& ns, const std::string& path);

} // namespace platform::shell
