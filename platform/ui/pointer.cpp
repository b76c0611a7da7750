#include "platform/ui/ui.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

#if KVT_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform::ui {
namespace {

PointerProbe& Probe() {
    static PointerProbe probe;
    return probe;
}

#if KVT_HAVE_XCB

// One connection of our own for the lifetime of the process: asking through it needs nothing
// of the toolkit's internals, and the questions are rare (one per drop).
class XConnection {
public:
    static XConnection* Get() {
        static XConnection connection;
        return connection.m_conn ? &connection : nullptr;
    }
    ~XConnection() {
        if (m_conn)
            xcb_disconnect(m_conn);
    }

    PointerInfo Query() {
        PointerInfo info;
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_root), nullptr);
        if (!pointer)
            return info;
        info.leftButtonDown = (pointer->mask & XCB_BUTTON_MASK_1) != 0;
        const xcb_window_t topLevel = pointer->child;
        std::free(pointer);
        if (topLevel == XCB_WINDOW_NONE)
            return info;
        // A window manager puts the application's window inside a frame of its own; the
        // application's is the one carrying WM_STATE. Without a manager it is the top level.
        xcb_window_t client = FindClient(topLevel, 3);
        if (client == XCB_WINDOW_NONE)
            client = topLevel;
        if (!Property(client, m_netWmName, m_utf8String, info.topLevelTitle))
            Property(client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, info.topLevelTitle);
        return info;
    }

private:
    XConnection() {
        int screenNumber = 0;
        xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
        if (!conn || xcb_connection_has_error(conn)) {
            if (conn)
                xcb_disconnect(conn);
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(conn);
            return;
        }
        m_conn = conn;
        m_root = it.data->root;
        m_wmState = Atom("WM_STATE");
        m_netWmName = Atom("_NET_WM_NAME");
        m_utf8String = Atom("UTF8_STRING");
    }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    bool HasProperty(xcb_window_t window, xcb_atom_t atom) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool has = reply && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        return has;
    }

    bool Property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, std::string& out) {
        if (atom == XCB_ATOM_NONE)
            return false;
        // Titles longer than 4 KiB are cut; the application name is taken from the start.
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, window, atom, type, 0, 1024), nullptr);
        if (!reply)
            return false;
        const bool found = reply->type != XCB_ATOM_NONE && reply->format == 8;
        if (found)
            out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return found;
    }

    xcb_window_t FindClient(xcb_window_t window, int depth) {
        if (m_wmState != XCB_ATOM_NONE && HasProperty(window, m_wmState))
            return window;
        if (depth == 0)
            return XCB_WINDOW_NONE;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr);
        if (!tree)
            return XCB_WINDOW_NONE;
        xcb_window_t found = XCB_WINDOW_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // The topmost child first, as stacking order puts it last.
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && found == XCB_WINDOW_NONE; --i)
            found = FindClient(children[i], depth - 1);
        std::free(tree);
        return found;
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_wmState = XCB_ATOM_NONE, m_netWmName = XCB_ATOM_NONE, m_utf8String = XCB_ATOM_NONE;
};

#endif

} // namespace

PointerProbe SetPointerProbeForTesting(PointerProbe probe) {
    PointerProbe old = std::move(Probe());
    Probe() = std::move(probe);
    return old;
}

PointerInfo QueryPointer() {
    if (Probe())
        return Probe()();
    PointerInfo info;
    // Only a program shown through the X server asks it; an offscreen one has no windows there.
    const bool onX = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                     QGuiApplication::platformName() == QLatin1String("xcb");
#if KVT_HAVE_XCB
    if (onX)
        if (XConnection* x = XConnection::Get())
            return x->Query();
#endif
    (void)onX;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        info.leftButtonDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
    return info;
}

} // namespace platform::ui
