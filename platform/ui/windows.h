#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QEvent>

class QWidget;

// Window handles that another process can name. A top-level window publishes a handle (a
// decimal number, never 0) that names a Unix-domain socket <runtime folder>/win/<handle>.sock,
// in the same private folder as the automation servers (mode 0700, both ends check that the
// peer runs as the same user). Over it another process can ask whether the window exists, enable
// or disable it, drop files on it and post it a registered message; the window receives the drop
// and the message as Qt events (DropFilesEvent, RegisteredMessageEvent). Where an X server is
// present the handle also carries the window's X11 id, so that a picker can be made transient for
// its caller. A handle published by the calling process itself is served without the socket.
//
// Receiving side:   handle = PublishWindow(window);  ... window->event() sees the events
// Calling side:     IsWindow(h), EnableWindow(h, false), PostDropFiles(h, block),
//                   PostRegisteredMessage(h, "VMSourceWindowClosed")
namespace platform::ui {

using WindowHandle = uint32_t;

/// Publishes a top-level window; its handle, or 0 with a reason. The handle lives until the
/// window is destroyed or UnpublishWindow is called. Publishing a window twice gives its handle.
WindowHandle PublishWindow(QWidget* window, std::string* why = nullptr);
void UnpublishWindow(QWidget* window);

/// True when the handle names a published window that answers.
bool IsWindow(WindowHandle handle);
/// Enables or disables the window (all its input); false when it did not answer.
bool EnableWindow(WindowHandle handle, bool enable);
/// The window's X11 id, 0 when it has none (no X server) or does not answer.
uint64_t NativeWindowId(WindowHandle handle);
/// The X11 id of the window in front (the window manager's active window; without one, this
/// process's active window), 0 without an X server.
uint64_t ForegroundNativeWindow();
/// Posts a file drop: the block (see MakeDropFilesBlock) becomes the receiver's. False when the
/// window did not take it.
bool PostDropFiles(WindowHandle handle, std::vector<uint8_t> block);
/// Posts the registered message of that name (both parameters 0).
bool PostRegisteredMessage(WindowHandle handle, const std::string& name);

/// Reads a decimal handle: leading blanks skipped, reading stops at the first non-digit; 0 when
/// there is no number or it does not fit.
WindowHandle ParseWindowHandle(std::string_view text);

/// The file-drop block of one path: a 20-byte header (file list at offset 20, drop point 0, 0,
/// not in the non-client area, not wide characters), the path, and an empty string ending the
/// list, zero-filled to blockSize bytes. Nothing when the path with its two terminating zeros
/// does not fit: a path cut short would name another file.
std::optional<std::vector<uint8_t>> MakeDropFilesBlock(const std::string& path, size_t blockSize = 280);
/// The paths of a file-drop block; empty when the block is malformed.
std::vector<std::string> DropFilesPaths(std::span<const uint8_t> block);

/// A file drop arrived on the published window; it owns the block.
class DropFilesEvent : public QEvent {
public:
    explicit DropFilesEvent(std::vector<uint8_t> block);
    static QEvent::Type EventType();
    const std::vector<uint8_t>& Block() const { return m_block; }
    std::vector<std::string> Paths() const { return DropFilesPaths(m_block); }

private:
    std::vector<uint8_t> m_block;
};

/// A registered message arrived on the published window.
class RegisteredMessageEvent : public QEvent {
public:
    explicit RegisteredMessageEvent(std::string name);
    static QEvent::Type EventType();
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

} // namespace platform::ui
