#pragma once

#include <string>
#include <vector>

// The Picture Browser program: reads its command line, shows the splash window, creates the
// browse control by its ProgID and runs the dialog until it closes.
//
// Besides the command line that callers build, the program takes options for people and
// scripts, removed before the command line is read:
//   --screenshot FILE         render the dialog (after its first previews) to FILE, then end
//   --screenshot-menu FILE    the same with the view menu open
//   --screenshot-splash FILE  render the splash window to FILE, then end
//   --screenshot-handback FILE  render the dialog in hand-back mode, a window of its own
//                             standing in for the caller
class CBrowserApp {
public:
    /// Runs the program; the exit status.
    static int Run(int argc, char** argv);
};
