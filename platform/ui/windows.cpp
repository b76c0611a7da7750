/*
 * Lets one process address a widget of another by number, over a Unix socket named after that
 * number. Publishing a widget makes a handle, a listening socket in a private folder and a table
 * entry; socket notifiers then accept, read and answer requests from the Qt event loop, so a
 * publisher replies only while that loop runs. The calling side acts directly on a handle in its
 * own table, and otherwise connects, sends one request and blocks for the reply. Drops and
 * messages reach the widget as posted events, while enabling takes effect before the reply. The
 * table has no lock and belongs to the GUI thread.
 */
#include "platform/ui/windows.h"

#include "platform/automation/local.h"
#include "platform/automation/runtime.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#if KVT_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform::ui {
namespace {

// One request a connection: op, payload length (32 bits, little-endian), payload. The answer is
// one status byte and the window's X11 id (64 bits).
enum Op : uint8_t { kPing = 1, kEnable = 2, kDrop = 3, kMessage = 4 };
constexpr size_t kHeader = 5;
// Checked by the sender before connecting and by the receiver on the announced length, which
// bounds what a connection can make it buffer.
constexpr size_t kMaxPayload = 64 * 1024;
constexpr size_t kReply = 9;
// Limits each single wait for reply bytes, not the whole exchange.
constexpr int kTimeoutMs = 3000;
constexpr size_t kDropHeader = 20;

uint32_t ReadU32(const uint8_t* p) {
    // Shifting single bytes works for any host byte order and alignment: 05 01 00 00 gives 5 + 256
    // = 261.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// One accepted connection whose request is still arriving; data grows until the request is
// complete. Destroying a Client does not close fd, so DropClient and Close do that first.
struct Client {
    int fd = -1;
    std::vector<uint8_t> data;
    std::unique_ptr<QSocketNotifier> notifier;
};

// A published widget and everything that serves it. The window pointer turns null by itself when
// the widget dies. The descriptors have no owner that closes them, so Close must run before an
// entry is erased.
struct Published {
    QPointer<QWidget> window;
    std::string socketPath;
    int listenFd = -1;
    uint64_t nativeId = 0;
    std::unique_ptr<QSocketNotifier> listenNotifier;
    std::map<int, std::unique_ptr<Client>> clients;
    QMetaObject::Connection destroyed;
};

// Notifier callbacks keep the handle and look it up here instead of holding a pointer, so one that
// arrives after its entry is gone finds nothing and returns.
std::map<WindowHandle, std::unique_ptr<Published>>& Table() {
    static std::map<WindowHandle, std::unique_ptr<Published>> table;
    return table;
}

std::string WindowFolder(std::string* why) {
    std::string folder = automation::RuntimeFolder(why);
    if (folder.empty())
        return {};
    folder += "/win";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = "cannot create " + folder + ": " + std::strerror(errno);
        return {};
    }
    // mkdir above also accepts whatever already has this name, so it is examined here. lstat does
    // not follow a symbolic link, and any permission for group or others refuses the folder: 0750
    // & 077 leaves 050.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077)) {
        if (why)
            *why = folder + " is not private to this user";
        return {};
    }
    return folder;
}

std::string SocketPath(const std::string& folder, WindowHandle handle) {
    return folder + "/" + std::to_string(handle) + ".sock";
}

// Carries out a request on a window of this process; true when done.
bool Perform(Published& p, uint8_t op, std::span<const uint8_t> payload) {
    QWidget* w = p.window.data();
    if (!w)
        return false;
    switch (op) {
    case kPing:
        return true;
    case kEnable:
        if (payload.size() != 1)
            return false;
        w->setEnabled(payload[0] != 0);
        return true;
    case kDrop:
        // The block is decoded before posting, so a malformed one is refused while the sender
        // still waits for its status.
        if (DropFilesPaths(payload).empty())
            return false;
        // The event gets its own copy, since the payload lies in a buffer freed with the
        // connection. postEvent takes ownership and returns at once: true means queued, not
        // handled.
        QCoreApplication::postEvent(w,
                                    new DropFilesEvent(std::vector<uint8_t>(payload.begin(), payload.end())));
        return true;
    case kMessage:
        if (payload.empty())
            return false;
        QCoreApplication::postEvent(w,
                                    new RegisteredMessageEvent(std::string(payload.begin(), payload.end())));
        return true;
    default:
        return false;
    }
}

void DropClient(Published& p, int fd) {
    auto it = p.clients.find(fd);
    if (it == p.clients.end())
        return;
    // Silenced before the descriptor closes, because its number can be given to the next
    // connection.
    it->second->notifier->setEnabled(false);
    // The notifier may be the one whose signal is running: delete it later.
    it->second->notifier.release()->deleteLater();
    close(fd);
    p.clients.erase(it);
}

// Runs each time a client's socket becomes readable and returns early until the request is
// complete, so a request may arrive in pieces. After one answer, or an error, the connection is
// closed.
void Readable(WindowHandle handle, int fd) {
    auto found = Table().find(handle);
    if (found == Table().end())
        return;
    Published& p = *found->second;
    auto it = p.clients.find(fd);
    if (it == p.clients.end())
        return;
    Client& c = *it->second;
    uint8_t buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero bytes means the peer closed its end. EAGAIN and EINTR only mean nothing was read this
    // time, so the connection stays.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        DropClient(p, fd);
        return;
    }
    if (n > 0)
        c.data.insert(c.data.end(), buffer, buffer + n);
    if (c.data.size() < kHeader)
        return;
    // A 280-byte drop block is announced as 18 01 00 00, and the request is complete at 285 bytes.
    const uint32_t length = ReadU32(c.data.data() + 1);
    if (length > kMaxPayload) {
        DropClient(p, fd);
        return;
    }
    if (c.data.size() < kHeader + length)
        return;
    const bool ok = Perform(p, c.data[0], std::span<const uint8_t>(c.data).subspan(kHeader, length));
    // The X11 id goes out even when the request failed; the caller reads it only if the status is
    // 1.
    uint8_t reply[kReply] = {uint8_t(ok ? 1 : 0)};
    for (int i = 0; i < 8; ++i)
        reply[1 + i] = uint8_t(p.nativeId >> (8 * i));
    (void)!send(fd, reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    DropClient(p, fd);
}

void Accept(WindowHandle handle) {
    auto found = Table().find(handle);
    if (found == Table().end())
        return;
    Published& p = *found->second;
    // The accepted socket does not inherit the listener's flags, so both are set again here.
    const int fd = accept4(p.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // A connection refused here is closed before any of its bytes are read.
    if (!automation::runtime::PeerIsSameUser(fd)) {
        close(fd);
        return;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(client->notifier.get(), &QSocketNotifier::activated,
                     [handle, fd] { Readable(handle, fd); });
    p.clients[fd] = std::move(client);
}

// Ends all service for one window but leaves its table entry to the caller. Notifiers go before
// their descriptors are closed, so none watches a closed or reused number. Disconnecting keeps a
// later destruction of the widget from running the cleanup again.
void Close(Published& p) {
    for (auto& [fd, client] : p.clients) {
        client->notifier.reset();
        close(fd);
    }
    p.clients.clear();
    p.listenNotifier.reset();
    if (p.listenFd >= 0) {
        close(p.listenFd);
        unlink(p.socketPath.c_str());
    }
    QObject::disconnect(p.destroyed);
}

bool WaitFor(int fd, short events) {
    // An interrupted wait starts again with the full timeout. A timeout gives false, and so does a
    // wake-up that reports only other events.
    pollfd pfd{fd, events, 0};
    int r;
    do
        r = poll(&pfd, 1, kTimeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0 && (pfd.revents & events);
}

// Sends one request to a window; true when it answered that it was done.
bool Request(WindowHandle handle, uint8_t op, std::span<const uint8_t> payload,
             uint64_t* nativeId = nullptr) {
    if (handle == 0 || payload.size() > kMaxPayload)
        return false;
    auto local = Table().find(handle);
    // A handle of this process is served directly. Over the socket, this thread would block for a
    // reply that its own event loop has to send.
    if (local != Table().end()) {
        if (nativeId)
            *nativeId = local->second->nativeId;
        return Perform(*local->second, op, payload);
    }
    const std::string folder = WindowFolder(nullptr);
    if (folder.empty())
        return false;
    const int fd = automation::runtime::Connect(SocketPath(folder, handle));
    if (fd < 0)
        return false;
    // Enabling a window sends 02 01 00 00 00 01: the op, a length of 1, and the flag.
    std::vector<uint8_t> message(kHeader + payload.size());
    message[0] = op;
    PutU32(message.data() + 1, uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), message.begin() + kHeader);
    size_t sent = 0;
    bool ok = true;
    while (ok && sent < message.size()) {
        // send may take only part of the message, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += size_t(n);
        else
            ok = n < 0 && errno == EINTR;
    }
    uint8_t reply[kReply];
    size_t got = 0;
    // The nine bytes may arrive in parts. A timeout leaves the loop with too few of them, which
    // the check below treats as failure.
    while (ok && got < kReply && WaitFor(fd, POLLIN)) {
        const ssize_t n = recv(fd, reply + got, kReply - got, 0);
        if (n > 0)
            got += size_t(n);
        else
            ok = n < 0 && errno == EINTR;
    }
    close(fd);
    if (!ok || got < kReply || reply[0] != 1)
        return false;
    if (nativeId) {
        *nativeId = 0;
        for (int i = 0; i < 8; ++i)
            *nativeId |= uint64_t(reply[1 + i]) << (8 * i);
    }
    return true;
}

#if KVT_HAVE_XCB
// The window manager names the active window on the root window; its own connection keeps this
// apart from the toolkit's internals.
uint64_t ActiveWindowFromX() {
    static xcb_connection_t* conn = nullptr;
    static xcb_window_t root = XCB_WINDOW_NONE;
    static xcb_atom_t active = XCB_ATOM_NONE;
    // The connection is tried once and kept for the life of the process; after a failure conn
    // stays null and later calls give 0.
    static bool tried = false;
    if (!tried) {
        tried = true;
        int screenNumber = 0;
        conn = xcb_connect(nullptr, &screenNumber);
        if (!conn || xcb_connection_has_error(conn)) {
            // xcb_connect returns an object even when it fails, and that object still has to be
            // released.
            if (conn)
                xcb_disconnect(conn);
            conn = nullptr;
            return 0;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        // The display name selects a screen by number, so the iterator advances to it before the
        // root window is taken.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        root = it.rem ? it.data->root : XCB_WINDOW_NONE;
        const char name[] = "_NET_ACTIVE_WINDOW";
        // The 1 asks only for an existing atom: if nobody has defined the name, the answer is
        // XCB_ATOM_NONE and the check below gives 0.
        if (xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, sizeof name - 1, name), nullptr)) {
            active = reply->atom;
            std::free(reply);
        }
    }
    if (!conn || root == XCB_WINDOW_NONE || active == XCB_ATOM_NONE)
        return 0;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!reply)
        return 0;
    uint64_t id = 0;
    // Type, format and length are checked before reading, since a missing property also yields a
    // reply, but without a value.
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        id = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return id;
}
#endif

} // namespace

WindowHandle PublishWindow(QWidget* window, std::string* why) {
    if (!window) {
        if (why)
            *why = "no window";
        return 0;
    }
    // Publishing a window again returns its existing handle, so it never has two sockets.
    for (auto& [handle, p] : Table())
        if (p->window == window)
            return handle;
    const std::string folder = WindowFolder(why);
    if (folder.empty())
        return 0;
    // The process id keeps handles of different processes apart; the low byte counts this
    // process's windows. The result stays below 2^31, so callers may keep it in a signed int.
    static uint32_t counter = 0;
    // Process 1000 gives its first window 1000 * 256 + 1 = 256001. The counter's low byte repeats
    // after 256 windows, so a handle still in the table is refused below instead of being
    // replaced.
    const WindowHandle handle = (uint32_t(getpid()) & 0x7FFFFF) << 8 | (++counter & 0xFF);
    if (handle == 0 || Table().count(handle)) {
        if (why)
            *why = "no free window handle";
        return 0;
    }
    auto p = std::make_unique<Published>();
    p->window = window;
    p->socketPath = SocketPath(folder, handle);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array that must also hold the closing zero; a longer path would be
    // copied past its end.
    if (p->socketPath.size() >= sizeof addr.sun_path) {
        if (why)
            *why = "the socket path " + p->socketPath + " is too long";
        return 0;
    }
    std::memcpy(addr.sun_path, p->socketPath.c_str(), p->socketPath.size() + 1);
    // A socket of this handle can only be left over from a process of this pid that is gone.
    unlink(p->socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The message is built before the close below, which could change errno.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        if (why)
            *why = "cannot listen on " + p->socketPath + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return 0;
    }
    chmod(p->socketPath.c_str(), 0600);
    p->listenFd = fd;
    // A hidden window has nothing a picker could stand in front of.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window->isVisible())
        p->nativeId = uint64_t(window->winId());
    p->listenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(p->listenNotifier.get(), &QSocketNotifier::activated, [handle] { Accept(handle); });
    // A widget deleted without being unpublished removes its socket and entry through this
    // connection.
    p->destroyed = QObject::connect(window, &QObject::destroyed, [handle] {
        auto it = Table().find(handle);
        if (it != Table().end()) {
            Close(*it->second);
            Table().erase(it);
        }
    });
    // Stored last, so the failure returns above leave the table unchanged.
    Table()[handle] = std::move(p);
    return handle;
}

void UnpublishWindow(QWidget* window) {
    for (auto it = Table().begin(); it != Table().end(); ++it) {
        if (it->second->window == window) {
            // The entry is closed while it still exists, then erased; the loop must end there
            // because the iterator is no longer valid.
            Close(*it->second);
            Table().erase(it);
            return;
        }
    }
}

bool IsWindow(WindowHandle handle) {
    // True means the publisher answered, so a process whose event loop is stuck looks like a
    // missing window once the wait runs out.
    return Request(handle, kPing, {});
}

bool EnableWindow(WindowHandle handle, bool enable) {
    const uint8_t flag = enable ? 1 : 0;
    return Request(handle, kEnable, std::span<const uint8_t>(&flag, 1));
}

uint64_t NativeWindowId(WindowHandle handle) {
    uint64_t id = 0;
    // Zero stands both for no answer and for a window that had no X11 id when it was published.
    return Request(handle, kPing, {}, &id) ? id : 0;
}

uint64_t ForegroundNativeWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
#if KVT_HAVE_XCB
    if (const uint64_t id = ActiveWindowFromX())
        return id;
#endif
    // Without a window manager that names it, only this process's own active window is known.
    QWidget* active = QApplication::activeWindow();
    return active ? uint64_t(active->winId()) : 0;
}

bool PostDropFiles(WindowHandle handle, std::vector<uint8_t> block) {
    return Request(handle, kDrop, block);
}

bool PostRegisteredMessage(WindowHandle handle, const std::string& name) {
    return Request(handle, kMessage,
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

WindowHandle ParseWindowHandle(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is. 4294967295 is accepted, 4294967296 gives 0.
        if (value > 0xFFFFFFFFu)
            return 0;
        any = true;
    }
    // Text without a digit gives 0, the same as an explicit 0, which is no window's handle.
    return any ? WindowHandle(value) : 0;
}

std::optional<std::vector<uint8_t>> MakeDropFilesBlock(const std::string& path, size_t blockSize) {
    // The size test comes before the subtraction, which would wrap around for a block smaller than
    // the header. The 2 covers the zero that ends the path and the one that ends the list.
    if (path.empty() || path.find('\0') != std::string::npos || blockSize < kDropHeader ||
        path.size() + 2 > blockSize - kDropHeader)
        return std::nullopt;
    // Zero filling already supplies both closing zeros, so only the offset and the path are
    // written.
    std::vector<uint8_t> block(blockSize, 0);
    PutU32(block.data(), uint32_t(kDropHeader)); // offset of the file list; point, flags stay 0
    std::memcpy(block.data() + kDropHeader, path.data(), path.size());
    return block;
}

std::vector<std::string> DropFilesPaths(std::span<const uint8_t> block) {
    std::vector<std::string> paths;
    if (block.size() < kDropHeader)
        return {};
    const uint32_t offset = ReadU32(block.data());
    const bool wide = ReadU32(block.data() + 16) != 0;
    // Only byte strings are read, and the list must start behind the header and inside the block.
    if (wide || offset < kDropHeader || offset >= block.size())
        return {};
    size_t pos = offset;
    // Each path ends with a zero and an empty one ends the list: "a", 0, "b", 0, 0 gives two
    // paths.
    while (pos < block.size() && block[pos] != 0) {
        const auto end = std::find(block.begin() + pos, block.end(), uint8_t(0));
        if (end == block.end())
            return {}; // a list that does not end inside the block
        paths.emplace_back(block.begin() + pos, end);
        pos = size_t(end - block.begin()) + 1;
    }
    // The last path was closed but the list was not, so the paths already collected are discarded
    // too.
    if (pos >= block.size())
        return {};
    return paths;
}

DropFilesEvent::DropFilesEvent(std::vector<uint8_t> block) : QEvent(EventType()), m_block(std::move(block)) {}

QEvent::Type DropFilesEvent::EventType() {
    // Each registration yields a new number, so it is made once and kept; otherwise the posted
    // type and the compared one would differ. The number holds within this process only, and the
    // socket carries an Op instead.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

RegisteredMessageEvent::RegisteredMessageEvent(std::string name)
    : QEvent(EventType()), m_name(std::move(name)) {}

QEvent::Type RegisteredMessageEvent::EventType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace platform::ui
