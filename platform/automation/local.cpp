#include "platform/automation/local.h"

#include "platform/automation/runtime.h"
#include "platform/automation/server.h"
#include "platform/automation/wire.h"
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace platform::automation {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> s_callTimeoutMs{30000};
constexpr int kStartTimeoutMs = 15000;
// Most calls are answered within this; longer ones are waited for asleep.
constexpr std::chrono::microseconds kAnswerSpin{100};

HRESULT Fail(ErrorInfo* error, HRESULT hr, std::string text) {
    return detail::Fail(error, hr, std::move(text));
}

class Proxy;

// One client's connection to one server process. Calls are strictly request and answer; an
// answer that comes after its call timed out is recognised by its call id and dropped.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    ~Connection() {
        if (m_fd >= 0)
            close(m_fd);
    }

    pid_t Pid() const { return m_pid; }
    bool Alive() const { return m_fd >= 0; }

    // Sends a request whose call id is filled in here and waits for its answer.
    HRESULT Request(wire::Writer& request, std::vector<uint8_t>& answer, ErrorInfo* error) {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return Fail(error, RPC_E_DISCONNECTED,
                        "the server (process " + std::to_string(m_pid) + ") is gone");
        uint32_t callId = ++m_lastCallId;
        auto& bytes = request.Bytes();
        for (int i = 0; i < 4; ++i)
            bytes[1 + i] = static_cast<uint8_t>(callId >> (8 * i));
        if (wire::SendAll(m_fd, request.Frame()) != wire::IoResult::Ok)
            return Lost(error);
        auto deadline = Clock::now() + std::chrono::milliseconds(s_callTimeoutMs.load());
        for (;;) {
            std::vector<uint8_t> frame;
            wire::IoResult r = ReadFrame(frame, deadline);
            if (r == wire::IoResult::TimedOut)
                return Fail(error, RPC_E_TIMEOUT,
                            "the server (process " + std::to_string(m_pid) + ") did not answer in time");
            if (r == wire::IoResult::Closed)
                return Lost(error);
            wire::Reader reader(frame.data(), frame.size());
            if (reader.U8() != wire::kReply)
                return Invalid(error);
            if (reader.U32() != callId)
                continue;
            answer.assign(frame.begin() + 5, frame.end());
            return S_OK;
        }
    }

    void Send(const wire::Writer& message) {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0 && wire::SendAll(m_fd, message.Frame()) != wire::IoResult::Ok)
            Drop();
    }

    // Proxies of this connection by remote id, so an object that comes back twice is one proxy.
    std::shared_ptr<Proxy> ProxyFor(uint32_t remoteId);
    void Forget(uint32_t remoteId) {
        std::lock_guard lock(m_proxyMutex);
        m_proxies.erase(remoteId);
    }
    const TypeInfo* CachedInfo(const std::string& key) {
        std::lock_guard lock(m_proxyMutex);
        auto it = m_infos.find(key);
        return it == m_infos.end() ? nullptr : it->second.get();
    }
    const TypeInfo* KeepInfo(const std::string& key, TypeInfo info) {
        std::lock_guard lock(m_proxyMutex);
        auto& slot = m_infos[key];
        if (!slot)
            slot = std::make_unique<TypeInfo>(std::move(info));
        return slot.get();
    }

private:
    HRESULT Lost(ErrorInfo* error) {
        Drop();
        return Fail(error, RPC_E_DISCONNECTED,
                    "the server (process " + std::to_string(m_pid) + ") disconnected");
    }
    HRESULT Invalid(ErrorInfo* error) {
        Drop();
        return Fail(error, RPC_E_INVALID_DATA, "the server sent a malformed answer");
    }
    void Drop() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }

    wire::IoResult ReadFrame(std::vector<uint8_t>& frame, Clock::time_point deadline) {
        for (;;) {
            if (m_buffer.size() >= 4) {
                uint32_t len = 0;
                for (int i = 0; i < 4; ++i)
                    len |= uint32_t(m_buffer[i]) << (8 * i);
                if (len > wire::kMaxFrame)
                    return wire::IoResult::Closed;
                if (m_buffer.size() >= 4 + size_t(len)) {
                    frame.assign(m_buffer.begin() + 4, m_buffer.begin() + 4 + len);
                    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 4 + len);
                    return wire::IoResult::Ok;
                }
            }
            if (!m_spinner.Wait(m_fd)) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    return wire::IoResult::TimedOut;
                pollfd p{m_fd, POLLIN, 0};
                int n = poll(&p, 1, static_cast<int>(left));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0)
                    return wire::IoResult::TimedOut;
            }
            uint8_t chunk[65536];
            ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return wire::IoResult::Closed;
            m_buffer.insert(m_buffer.end(), chunk, chunk + got);
        }
    }

    std::mutex m_mutex;
    int m_fd;
    pid_t m_pid;
    uint32_t m_lastCallId = 0;
    std::vector<uint8_t> m_buffer;
    wire::Spinner m_spinner{kAnswerSpin};
    std::mutex m_proxyMutex;
    std::map<uint32_t, std::weak_ptr<Proxy>> m_proxies;
    std::map<std::string, std::unique_ptr<TypeInfo>> m_infos;
};

// A server's object as the client sees it. It releases the server's object when it goes.
class Proxy : public Dispatch {
public:
    Proxy(std::shared_ptr<Connection> connection, uint32_t remoteId)
        : m_connection(std::move(connection)), m_remoteId(remoteId) {}
    ~Proxy() override {
        m_connection->Forget(m_remoteId);
        wire::Writer release;
        release.U8(wire::kRelease);
        release.U32(m_remoteId);
        release.U32(m_received);
        m_connection->Send(release);
    }

    void Received() { ++m_received; }
    uint32_t RemoteId() const { return m_remoteId; }
    const Connection* Owner() const { return m_connection.get(); }

    const TypeInfo& GetTypeInfo() const override {
        if (m_info)
            return *m_info;
        static const TypeInfo kUnknown{"(unavailable)", {}, {}, {}};
        wire::Writer request;
        request.U8(wire::kGetTypeInfo);
        request.U32(0);
        request.U32(m_remoteId);
        std::vector<uint8_t> answer;
        if (FAILED(m_connection->Request(request, answer, nullptr)))
            return kUnknown;
        wire::Reader reader(answer.data(), answer.size());
        HRESULT hr = reader.I32();
        reader.Str();
        TypeInfo info = reader.Info();
        if (!reader.Ok() || FAILED(hr))
            return kUnknown;
        // Objects of one class share one description per connection.
        std::string key = info.name + "\n" + info.iid.ToString() + "\n" + std::to_string(info.members.size());
        const TypeInfo* kept = m_connection->CachedInfo(key);
        m_info = kept ? kept : m_connection->KeepInfo(key, std::move(info));
        return *m_info;
    }

    HRESULT Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                   ErrorInfo* error) override;

private:
    std::shared_ptr<Connection> m_connection;
    uint32_t m_remoteId;
    uint32_t m_received = 0;
    mutable const TypeInfo* m_info = nullptr;
};

std::shared_ptr<Proxy> Connection::ProxyFor(uint32_t remoteId) {
    std::lock_guard lock(m_proxyMutex);
    auto& slot = m_proxies[remoteId];
    auto proxy = slot.lock();
    if (!proxy) {
        proxy = std::make_shared<Proxy>(shared_from_this(), remoteId);
        slot = proxy;
    }
    proxy->Received();
    return proxy;
}

bool WriteVariant(wire::Writer& out, const Variant& v, const Connection& connection, std::string* why) {
    if (wire::WriteScalar(out, v, true))
        return true;
    if (v.Type() != VarType::Object) {
        if (why)
            *why = "a value of this type cannot be passed";
        return false;
    }
    auto proxy = std::dynamic_pointer_cast<Proxy>(v.Object());
    if (v.Object() && (!proxy || proxy->Owner() != &connection)) {
        if (why)
            *why = "only objects of the same server can be passed to it";
        return false;
    }
    out.U8(uint8_t(VarType::Object));
    out.U32(proxy ? proxy->RemoteId() : 0);
    return true;
}

Variant ReadResult(wire::Reader& in, Connection& connection) {
    auto type = static_cast<VarType>(in.U8());
    switch (type) {
    case VarType::Empty:
        return {};
    case VarType::Int:
        return Variant(in.I32());
    case VarType::Bool:
        return Variant(in.U8() != 0);
    case VarType::Double:
        return Variant(in.F64());
    case VarType::String:
    case VarType::StringRef:
        return Variant(in.Str());
    case VarType::Object: {
        uint32_t id = in.U32();
        if (id == 0)
            return Variant(DispatchPtr());
        return Variant(DispatchPtr(connection.ProxyFor(id)));
    }
    default:
        in.Fail();
        return {};
    }
}

// Sends a request and reads the server's answer: its result code and words, its value, and the
// strings passed by reference as they came back. Transport failures come back as they are.
HRESULT Ask(Connection& connection, wire::Writer& request, Variant& value,
            std::vector<std::pair<uint32_t, std::string>>& refs, ErrorInfo* error) {
    std::vector<uint8_t> answer;
    HRESULT hr = connection.Request(request, answer, error);
    if (FAILED(hr))
        return hr;
    wire::Reader reader(answer.data(), answer.size());
    hr = reader.I32();
    std::string text = reader.Str();
    value = ReadResult(reader, connection);
    uint32_t count = reader.U32();
    for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
        uint32_t index = reader.U32();
        refs.emplace_back(index, reader.Str());
    }
    if (!reader.Ok())
        return Fail(error, RPC_E_INVALID_DATA, "the server sent a malformed answer");
    if (FAILED(hr))
        return Fail(error, hr, text);
    return hr;
}

HRESULT Proxy::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                      ErrorInfo* error) {
    wire::Writer request;
    request.U8(wire::kInvoke);
    request.U32(0);
    request.U32(m_remoteId);
    request.I32(id);
    request.U8(static_cast<uint8_t>(kind));
    request.U32(static_cast<uint32_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
        std::string why;
        if (!WriteVariant(request, args[i], *m_connection, &why))
            return Fail(error, DISP_E_TYPEMISMATCH, "argument " + std::to_string(i + 1) + ": " + why);
    }
    Variant value;
    std::vector<std::pair<uint32_t, std::string>> refs;
    HRESULT hr = Ask(*m_connection, request, value, refs, error);
    if (FAILED(hr))
        return hr;
    for (auto& [index, back] : refs)
        if (index < args.size() && args[index].Ref())
            *args[index].Ref() = std::move(back);
    if (result)
        *result = std::move(value);
    return hr;
}

std::mutex s_connectionsMutex;
std::map<pid_t, std::weak_ptr<Connection>> s_connections;

std::shared_ptr<Connection> ConnectTo(const std::string& folder, pid_t pid) {
    std::lock_guard lock(s_connectionsMutex);
    if (auto existing = s_connections[pid].lock(); existing && existing->Alive())
        return existing;
    int fd = runtime::Connect(runtime::SocketPathFor(folder, pid));
    if (fd < 0)
        return nullptr;
    auto connection = std::make_shared<Connection>(fd, pid);
    s_connections[pid] = connection;
    return connection;
}

// Asks a server for an object (a new one, or its running instance).
HRESULT RequestObject(const std::shared_ptr<Connection>& connection, wire::Message what, const Guid& clsid,
                      DispatchPtr& out, ErrorInfo* error) {
    wire::Writer request;
    request.U8(what);
    request.U32(0);
    request.Id(clsid);
    Variant value;
    std::vector<std::pair<uint32_t, std::string>> refs;
    HRESULT hr = Ask(*connection, request, value, refs, error);
    if (FAILED(hr))
        return hr;
    out = value.Object();
    return out ? S_OK : Fail(error, E_UNEXPECTED, "the server returned no object");
}

bool ProcessAlive(pid_t pid) {
    if (kill(pid, 0) != 0)
        return false;
    // A server whose parent is gone may linger as a zombie where nobody reaps it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Starts the server detached from this process (so that it is never left as our zombie) and
// returns its pid, or 0 with errno's reason when the program could not be run.
pid_t StartServer(const std::vector<std::string>& argv, std::string& why) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return 0;
    }
    pid_t middle = fork();
    if (middle < 0) {
        why = std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return 0;
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on. Each end writes one tagged record, small
        // enough for the pipe to keep it whole: 'P' and the server's pid, or 'E' and errno.
        setsid();
        pid_t server = fork();
        if (server == 0) {
            execv(args[0], args.data());
            char record[1 + sizeof(int)] = {'E'};
            int err = errno;
            std::memcpy(record + 1, &err, sizeof err);
            (void)!write(pipeFds[1], record, sizeof record);
            _exit(127);
        }
        char record[1 + sizeof(pid_t)] = {'P'};
        std::memcpy(record + 1, &server, sizeof server);
        (void)!write(pipeFds[1], record, sizeof record);
        _exit(0);
    }
    close(pipeFds[1]);
    int status = 0;
    waitpid(middle, &status, 0);
    // The pipe reaches its end when the server has run its program (close-on-exec) or failed.
    pid_t server = 0;
    int err = 0;
    char record[1 + sizeof(int)];
    static_assert(sizeof(int) == sizeof(pid_t));
    while (read(pipeFds[0], record, sizeof record) == sizeof record) {
        if (record[0] == 'P')
            std::memcpy(&server, record + 1, sizeof server);
        else if (record[0] == 'E')
            std::memcpy(&err, record + 1, sizeof err);
    }
    close(pipeFds[0]);
    if (err || server <= 0) {
        why = err ? std::strerror(err) : "cannot start";
        return 0;
    }
    return server;
}

} // namespace

void SetCallTimeout(int milliseconds) {
    s_callTimeoutMs = milliseconds > 0 ? milliseconds : 1;
}
int CallTimeout() {
    return s_callTimeoutMs;
}

HRESULT CreateLocalObject(Registry&, const ClassRegistration& cls, DispatchPtr& out, ErrorInfo* error) {
    out.reset();
    std::string why;
    std::string folder = RuntimeFolder(&why);
    if (folder.empty())
        return Fail(error, E_ACCESSDENIED, why);
    std::vector<std::string> argv{cls.server};
    argv.insert(argv.end(), cls.serverArgs.begin(), cls.serverArgs.end());
    argv.push_back(kEmbeddingArgument);
    pid_t pid = StartServer(argv, why);
    if (pid <= 0)
        return Fail(error, CO_E_SERVER_EXEC_FAILURE, "cannot start '" + cls.server + "': " + why);
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    std::shared_ptr<Connection> connection;
    while (!(connection = ConnectTo(folder, pid))) {
        if (!ProcessAlive(pid))
            return Fail(error, CO_E_SERVER_EXEC_FAILURE,
                        "'" + cls.server + "' ended before it served any object");
        if (Clock::now() > deadline)
            return Fail(error, CO_E_SERVER_EXEC_FAILURE,
                        "'" + cls.server + "' did not open its socket in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return RequestObject(connection, wire::kCreateInstance, cls.clsid, out, error);
}

HRESULT GetActiveObject(const Guid& clsid, DispatchPtr& out, ErrorInfo* error) {
    out.reset();
    std::string why;
    std::string folder = RuntimeFolder(&why);
    if (folder.empty())
        return Fail(error, E_ACCESSDENIED, why);
    pid_t pid = runtime::ReadRotRecord(folder, clsid);
    if (pid == 0)
        return Fail(error, MK_E_UNAVAILABLE, "no running instance of " + clsid.ToString());
    // The record may outlive its server: nothing listens, or the socket goes down as it is asked.
    auto connection = ConnectTo(folder, pid);
    HRESULT hr = connection ? RequestObject(connection, wire::kGetActiveObject, clsid, out, error)
                            : RPC_E_DISCONNECTED;
    if (hr == RPC_E_DISCONNECTED) {
        runtime::RemoveRotRecord(folder, clsid, pid);
        return Fail(error, MK_E_UNAVAILABLE, "no running instance of " + clsid.ToString());
    }
    return hr;
}

HRESULT GetOrCreateObject(Registry& registry, std::string_view progIdOrClsid, DispatchPtr& out,
                          ErrorInfo* error) {
    if (auto clsid = ClsidFromProgId(registry, progIdOrClsid))
        if (SUCCEEDED(GetActiveObject(*clsid, out, nullptr)))
            return S_OK;
    return CreateObject(registry, progIdOrClsid, out, error);
}

} // namespace platform::automation
