#pragma once

#include "cli.h"

// The command groups of kvt, one file each. A group is a table of verbs (cli.h); a new group
// copies one of these and is added to the list in main.cpp.
namespace kvt {

const Group& RegGroup();
const Group& ShellGroup();
const Group& PictureGroup();
const Group& CacheGroup();
const Group& DocGroup();
const Group& ComGroup();
const Group& BrowseGroup();
const Group& PickGroup();

/// kvt picture export: the export dialog's conversion from the command line (its own file).
int PictureExport(Command& cmd, const Args& args);

/// Writes the settings an installer would (the preview cache folder among them) where they are
/// missing; never overwrites. Commands that read those settings call it first.
void WriteInstallerDefaults();

} // namespace kvt
