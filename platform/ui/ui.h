#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QTimer;

// The user-interface services the system takes from the platform: message boxes, the wait
// cursor, string resources by number, timers and the check for a pending mouse click. All go
// through here so that tests can answer a message box, step a timer and inject a click.
namespace platform::ui {

// Message-box style bits and results, with the values the system's code passes around.
enum : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNoCancel = 0x3,
    kMbYesNo = 0x4,
    kMbRetryCancel = 0x5,
    kMbIconStop = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconExclamation = 0x30,
    kMbIconInformation = 0x40,
    kMbDefButton2 = 0x100,
};
enum DialogResult : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7
};

struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned style = 0;
};

/// Shows a modal message box and returns the button pressed (kIdOk, kIdYes, ...). When a
/// handler is installed it is asked instead and no window appears.
int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned style);

/// Installs a handler that answers message boxes (tests); returns the previous one.
using MessageBoxHandler = std::function<int(const ShownMessage&)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

/// A handler that answers message boxes from a script, in order (kIdCancel once it runs out),
/// and tells report about each one asked. Programs driven by tests install it.
MessageBoxHandler ScriptedMessageBoxes(std::vector<int> answers,
                                       std::function<void(const ShownMessage&)> report = {});
/// Reads a script of answers: "yes,no,ok,cancel,retry" (case ignored); false on a bad word.
bool ParseMessageBoxAnswers(const std::string& text, std::vector<int>& answers);

/// The nested hourglass: the first Begin shows it, the matching last End removes it.
void BeginWaitCursor();
void EndWaitCursor();
int WaitCursorDepth();

class WaitCursor {
public:
    WaitCursor() { BeginWaitCursor(); }
    ~WaitCursor() { EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

/// String resources by number. Each module adds its table once at start-up; a number with no
/// text gives an empty string, as loading a missing resource does.
void AddStrings(std::initializer_list<std::pair<unsigned, const char*>> strings);
std::string LoadString(unsigned id);

/// True when a press of the left mouse button is waiting to be handled. The press stays queued
/// for the window it was meant for. Long conversions poll this to stop early.
bool IsLeftButtonPressPending();

/// Tests: makes IsLeftButtonPressPending() answer true until cleared.
void SetLeftButtonPressPendingForTesting(bool pending);

/// Starts a program with an argument vector (argv[0] the program), never through a shell, in
/// the working folder given (host form; empty: the current one). True when it started.
bool StartProgram(const std::vector<std::string>& argv, const std::string& workingFolder);
/// The desktop's "open" verb on a host path (xdg-open). True when the opener started.
bool ShellOpen(const std::string& hostPath, const std::string& workingFolder);
/// Tests: answers StartProgram (and so ShellOpen) instead of starting anything.
using ProgramStarter =
    std::function<bool(const std::vector<std::string>& argv, const std::string& workingFolder)>;
ProgramStarter SetProgramStarterForTesting(ProgramStarter starter);

/// What the window system says about the pointer: the title of the top-level window under it
/// and whether the left button is down. The title comes from the X server (the client window's
/// _NET_WM_NAME, else WM_NAME); without one (offscreen, Wayland without XWayland) it is empty
/// and the button state is Qt's.
struct PointerInfo {
    std::string topLevelTitle;
    bool leftButtonDown = false;
};
PointerInfo QueryPointer();
/// Tests: answers QueryPointer instead of the window system.
using PointerProbe = std::function<PointerInfo()>;
PointerProbe SetPointerProbeForTesting(PointerProbe probe);

/// A periodic timer. With a running Qt event loop it fires on its own; tests call Step() (or
/// StepAll()) to fire it as if its period had elapsed, without sleeping. Set manual mode to keep
/// the real clock out entirely.
class Timer {
public:
    explicit Timer(std::function<void()> onTick);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Start(int periodMs);
    void Stop();
    bool IsActive() const { return m_active; }
    int Period() const { return m_periodMs; }

    /// Fires the tick once if the timer is active.
    void Step();
    /// Fires every active timer of the process once.
    static void StepAll();
    /// When on, timers never start a real clock; only Step() fires them.
    static void SetManualMode(bool manual);

private:
    std::function<void()> m_onTick;
    std::unique_ptr<QTimer> m_timer;
    int m_periodMs = 0;
    bool m_active = false;
};

} // namespace platform::ui
