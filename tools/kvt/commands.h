#pragma once

#include <string>
#include <vector>

// Sub-commands of kvt. Each takes the arguments after its own name and returns the exit status;
// errors go to standard error.
namespace kvt {

using Args = std::vector<std::string>;

int RunReg(const Args& args);
int RunShell(const Args& args);
int RunPicture(const Args& args);
/// kvt picture export (called by RunPicture).
int RunPictureExport(const Args& args);
int RunCache(const Args& args);
int RunDoc(const Args& args);
int RunBrowse(const Args& args);
int RunCom(const Args& args);
int RunPick(const Args& args);

/// Writes the settings an installer would (the preview cache folder among them) where they are
/// missing; never overwrites. Commands that read those settings call it first.
void WriteInstallerDefaults();

} // namespace kvt
