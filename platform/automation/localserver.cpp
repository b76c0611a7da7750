#include "platform/automation/local.h"
#include "platform/automation/runtime.h"
#include "platform/automation/server.h"
#include "platform/automation/wire.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

namespace platform::automation {

namespace {

constexpr std::chrono::microseconds kNextCallSpin{100};
constexpr std::chrono::milliseconds kBurstLimit{8};

// One connected client: the objects handed to it, each with the number of times it was handed
// out, so that the client's releases balance.
struct Client {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<uint8_t> buffer;
    wire::Spinner spinner{kNextCallSpin};
    struct Export {
        DispatchPtr object;
        uint32_t count = 0;
    };
    std::map<uint32_t, Export> exports;
    std::map<const Dispatch*, uint32_t> ids;
    uint32_t nextId = 1;

    uint32_t ExportObject(const DispatchPtr& object) {
        auto it = ids.find(object.get());
        uint32_t id = it != ids.end() ? it->second : nextId++;
        ids[object.get()] = id;
        auto& e = exports[id];
        e.object = object;
        ++e.count;
        return id;
    }
    void Release(uint32_t id, uint32_t count) {
        auto it = exports.find(id);
        if (it == exports.end())
            return;
        if (it->second.count <= count) {
            ids.erase(it->second.object.get());
            exports.erase(it);
        } else {
            it->second.count -= count;
        }
    }
};

void WriteValue(wire::Writer& out, const Variant& v, Client& client) {
    if (wire::WriteScalar(out, v, false))
        return;
    if (v.Type() == VarType::Object) {
        out.U8(uint8_t(VarType::Object));
        out.U32(v.Object() ? client.ExportObject(v.Object()) : 0);
    } else {
        out.U8(uint8_t(VarType::Empty));
    }
}

} // namespace

struct LocalServer::Impl {
    std::string folder;
    std::string socketPath;
    int listenFd = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier;
    std::map<int, std::unique_ptr<Client>> clients;
    std::map<Guid, ClassFactory*> factories;
    std::map<Guid, DispatchPtr> active;
    std::function<void()> onLastClientGone;

    ~Impl() {
        clients.clear();
        for (auto& [clsid, object] : active)
            runtime::RemoveRotRecord(folder, clsid, getpid());
        if (listenFd >= 0) {
            listenNotifier.reset();
            close(listenFd);
            unlink(socketPath.c_str());
        }
    }

    void Accept() {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!runtime::PeerIsSameUser(fd)) {
            close(fd);
            return;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(client->notifier.get(), &QSocketNotifier::activated, [this, fd] { Readable(fd); });
        clients[fd] = std::move(client);
    }

    void Disconnect(int fd) {
        auto it = clients.find(fd);
        if (it == clients.end())
            return;
        it->second->notifier->setEnabled(false);
        close(fd);
        // The objects go after the entry, since their destructors may call back into the server.
        auto gone = std::move(it->second);
        clients.erase(it);
        gone.reset();
        if (clients.empty() && onLastClientGone)
            onLastClientGone();
    }

    // Reads what the client sent; false when it hung up or broke the framing.
    static bool Receive(Client& client) {
        uint8_t chunk[65536];
        for (;;) {
            ssize_t got = recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                client.buffer.insert(client.buffer.end(), chunk, chunk + got);
                if (size_t(got) < sizeof chunk)
                    return true; // a short read emptied the socket
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Handles the whole frames received so far; false when the client is to be dropped.
    bool HandleBuffered(Client& client) {
        size_t used = 0;
        bool ok = true;
        while (client.buffer.size() - used >= 4) {
            const uint8_t* head = client.buffer.data() + used;
            uint32_t len = 0;
            for (int i = 0; i < 4; ++i)
                len |= uint32_t(head[i]) << (8 * i);
            if (len > wire::kMaxFrame) {
                ok = false;
                break;
            }
            if (client.buffer.size() - used < 4 + size_t(len))
                break;
            std::vector<uint8_t> frame(head + 4, head + 4 + len);
            used += 4 + len;
            if (!Handle(client, frame)) {
                ok = false;
                break;
            }
        }
        client.buffer.erase(client.buffer.begin(), client.buffer.begin() + used);
        return ok;
    }

    void Readable(int fd) {
        auto it = clients.find(fd);
        if (it == clients.end())
            return;
        Client& client = *it->second;
        // A call may run an event loop of its own (a dialog); the client is not read meanwhile.
        client.notifier->setEnabled(false);
        // A client making calls in a row sends the next one right after our answer: take it
        // here, within a bound, so that a burst neither sleeps between calls nor starves the
        // event loop.
        auto until = std::chrono::steady_clock::now() + kBurstLimit;
        do {
            if (!Receive(client) || !HandleBuffered(client)) {
                Disconnect(fd);
                return;
            }
        } while (std::chrono::steady_clock::now() < until && client.spinner.Wait(fd));
        client.notifier->setEnabled(true);
    }

    // False when the message is malformed or the answer cannot be sent: the client is dropped.
    bool Handle(Client& client, const std::vector<uint8_t>& frame) {
        wire::Reader in(frame.data(), frame.size());
        uint8_t kind = in.U8();
        if (kind == wire::kRelease) {
            uint32_t id = in.U32();
            uint32_t count = in.U32();
            if (!in.Ok())
                return false;
            client.Release(id, count);
            return true;
        }
        uint32_t callId = in.U32();
        wire::Writer out;
        out.U8(wire::kReply);
        out.U32(callId);
        switch (kind) {
        case wire::kCreateInstance:
        case wire::kGetActiveObject: {
            Guid clsid = in.Id();
            if (!in.Ok() || !in.AtEnd())
                return false;
            DispatchPtr object;
            ErrorInfo error;
            HRESULT hr = S_OK;
            if (kind == wire::kCreateInstance) {
                auto f = factories.find(clsid);
                hr = f == factories.end() ? detail::Fail(&error, CLASS_E_CLASSNOTAVAILABLE,
                                                         "this server does not make " + clsid.ToString())
                                          : f->second->CreateInstance(object, &error);
            } else {
                auto a = active.find(clsid);
                if (a != active.end())
                    object = a->second;
                else
                    hr = detail::Fail(&error, MK_E_UNAVAILABLE, "no running instance of " + clsid.ToString());
            }
            out.I32(hr);
            out.Str(error.description);
            WriteValue(out, SUCCEEDED(hr) ? Variant(object) : Variant(), client);
            out.U32(0);
            break;
        }
        case wire::kGetTypeInfo: {
            uint32_t id = in.U32();
            if (!in.Ok() || !in.AtEnd())
                return false;
            auto e = client.exports.find(id);
            out.I32(e == client.exports.end() ? E_INVALIDARG : S_OK);
            out.Str({});
            out.Info(e == client.exports.end() ? TypeInfo{} : e->second.object->GetTypeInfo());
            break;
        }
        case wire::kInvoke:
            if (!Invoke(client, in, out))
                return false;
            break;
        default:
            return false;
        }
        return wire::SendAll(client.fd, out.Frame()) == wire::IoResult::Ok;
    }

    bool Invoke(Client& client, wire::Reader& in, wire::Writer& out) {
        uint32_t id = in.U32();
        DispId dispId = in.I32();
        auto kind = static_cast<InvokeKind>(in.U8());
        uint32_t argc = in.U32();
        if (!in.Ok() || argc > 4096)
            return false;
        std::vector<Variant> args;
        std::deque<std::string> refs;
        std::string badObject;
        for (uint32_t i = 0; i < argc && in.Ok(); ++i) {
            auto type = static_cast<VarType>(in.U8());
            switch (type) {
            case VarType::Empty:
                args.emplace_back();
                break;
            case VarType::Int:
                args.emplace_back(in.I32());
                break;
            case VarType::Bool:
                args.emplace_back(in.U8() != 0);
                break;
            case VarType::Double:
                args.emplace_back(in.F64());
                break;
            case VarType::String:
                args.emplace_back(in.Str());
                break;
            case VarType::StringRef:
                refs.push_back(in.Str());
                args.push_back(Variant::Ref(refs.back()));
                break;
            case VarType::Object: {
                uint32_t objectId = in.U32();
                auto e = client.exports.find(objectId);
                if (objectId != 0 && e == client.exports.end())
                    badObject =
                        "argument " + std::to_string(i + 1) + " names an object this server does not know";
                args.emplace_back(objectId && e != client.exports.end() ? e->second.object : DispatchPtr());
                break;
            }
            default:
                return false;
            }
        }
        if (!in.Ok() || !in.AtEnd())
            return false;
        auto e = client.exports.find(id);
        ErrorInfo error;
        Variant result;
        HRESULT hr;
        if (e == client.exports.end())
            hr = detail::Fail(&error, RPC_E_DISCONNECTED, "the object was released");
        else if (!badObject.empty())
            hr = detail::Fail(&error, DISP_E_TYPEMISMATCH, badObject);
        else
            hr = e->second.object->Invoke(dispId, kind, args, &result, &error);
        out.I32(hr);
        out.Str(FAILED(hr) ? error.description : std::string());
        WriteValue(out, result, client);
        std::vector<std::pair<uint32_t, std::string>> back;
        for (uint32_t i = 0; i < args.size(); ++i)
            if (args[i].Ref())
                back.emplace_back(i, *args[i].Ref());
        out.U32(static_cast<uint32_t>(back.size()));
        for (auto& [index, text] : back) {
            out.U32(index);
            out.Str(text);
        }
        return true;
    }
};

LocalServer::LocalServer() : m_impl(std::make_unique<Impl>()) {}
LocalServer::~LocalServer() = default;

bool LocalServer::Listen(std::string* why) {
    if (m_impl->listenFd >= 0)
        return true;
    m_impl->folder = RuntimeFolder(why);
    if (m_impl->folder.empty())
        return false;
    m_impl->socketPath = runtime::SocketPathFor(m_impl->folder, getpid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_impl->socketPath.size() >= sizeof addr.sun_path) {
        if (why)
            *why = "the socket path " + m_impl->socketPath + " is too long";
        return false;
    }
    std::memcpy(addr.sun_path, m_impl->socketPath.c_str(), m_impl->socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket of this pid can only be left over from a process that is gone.
    unlink(m_impl->socketPath.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        if (why)
            *why = "cannot listen on " + m_impl->socketPath + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    chmod(m_impl->socketPath.c_str(), 0600);
    m_impl->listenFd = fd;
    m_impl->listenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_impl->listenNotifier.get(), &QSocketNotifier::activated,
                     [impl = m_impl.get()] { impl->Accept(); });
    return true;
}

const std::string& LocalServer::SocketPath() const {
    return m_impl->socketPath;
}

void LocalServer::RegisterClassObject(const Guid& clsid, ClassFactory& factory) {
    m_impl->factories[clsid] = &factory;
}

bool LocalServer::RegisterActiveObject(const Guid& clsid, DispatchPtr object) {
    if (m_impl->folder.empty() || !object)
        return false;
    m_impl->active[clsid] = std::move(object);
    return runtime::WriteRotRecord(m_impl->folder, clsid, getpid());
}

void LocalServer::RevokeActiveObject(const Guid& clsid) {
    if (m_impl->active.erase(clsid))
        runtime::RemoveRotRecord(m_impl->folder, clsid, getpid());
}

size_t LocalServer::ClientCount() const {
    return m_impl->clients.size();
}

void LocalServer::OnLastClientGone(std::function<void()> handler) {
    m_impl->onLastClientGone = std::move(handler);
}

} // namespace platform::automation
