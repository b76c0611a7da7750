#pragma once

class QWidget;

// Start-up timing for the benchmark: with KVT_BROWSER_TIMING set, the program writes to standard
// error when main() began (wall clock, microseconds since the epoch) and, in milliseconds since
// then, when the control was created, when its list was first filled and when the first screen
// of thumbnails was painted; then it ends.
namespace browsertiming {

bool Enabled();
void MainStarted();
void ControlCreated();
/// Watches the control's list for its first fill and the paint that follows.
void WatchFirstPaint(QWidget* control);

} // namespace browsertiming
