#include "platform/automation/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::automation::wire {

void Writer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U32(static_cast<uint32_t>(bits));
    U32(static_cast<uint32_t>(bits >> 32));
}

void Writer::Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
}

void Writer::Id(const Guid& g) {
    m_bytes.insert(m_bytes.end(), g.bytes.begin(), g.bytes.end());
}

void Writer::Info(const TypeInfo& info) {
    Str(info.name);
    Str(info.doc);
    Id(info.iid);
    U32(static_cast<uint32_t>(info.members.size()));
    for (const MemberInfo& m : info.members) {
        I32(m.id);
        Str(m.name);
        U8(static_cast<uint8_t>(m.kind));
        U8(static_cast<uint8_t>(m.result));
        Str(m.doc);
        U32(static_cast<uint32_t>(m.params.size()));
        for (const ParamInfo& p : m.params) {
            Str(p.name);
            U8(static_cast<uint8_t>(p.type));
        }
    }
}

std::vector<uint8_t> Writer::Frame() const {
    Writer frame;
    frame.U32(static_cast<uint32_t>(m_bytes.size()));
    frame.m_bytes.insert(frame.m_bytes.end(), m_bytes.begin(), m_bytes.end());
    return std::move(frame.m_bytes);
}

double Reader::F64() {
    uint64_t low = U32();
    uint64_t high = U32();
    uint64_t bits = low | (high << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

std::string Reader::Str() {
    uint32_t n = U32();
    return std::string(Chars(n));
}

Guid Reader::Id() {
    Guid g;
    auto bytes = Bytes(16);
    if (bytes.size() == 16)
        std::memcpy(g.bytes.data(), bytes.data(), 16);
    return g;
}

TypeInfo Reader::Info() {
    TypeInfo info;
    info.name = Str();
    info.doc = Str();
    info.iid = Id();
    uint32_t count = U32();
    for (uint32_t i = 0; i < count && Ok(); ++i) {
        MemberInfo m;
        m.id = I32();
        m.name = Str();
        m.kind = static_cast<InvokeKind>(U8());
        uint8_t result = U8();
        m.result = result <= uint8_t(VarType::Void) ? static_cast<VarType>(result) : VarType::Any;
        m.doc = Str();
        uint32_t params = U32();
        for (uint32_t p = 0; p < params && Ok(); ++p) {
            ParamInfo param;
            param.name = Str();
            uint8_t type = U8();
            param.type = type <= uint8_t(VarType::Void) ? static_cast<VarType>(type) : VarType::Any;
            m.params.push_back(std::move(param));
        }
        info.members.push_back(std::move(m));
    }
    return info;
}

bool WriteScalar(Writer& out, const Variant& v, bool keepRefs) {
    switch (v.Type()) {
    case VarType::Empty:
        out.U8(uint8_t(VarType::Empty));
        return true;
    case VarType::Int:
        out.U8(uint8_t(VarType::Int));
        out.I32(v.Int());
        return true;
    case VarType::Bool:
        out.U8(uint8_t(VarType::Bool));
        out.U8(v.Bool() ? 1 : 0);
        return true;
    case VarType::Double:
        out.U8(uint8_t(VarType::Double));
        out.F64(v.Double());
        return true;
    case VarType::String:
    case VarType::StringRef:
        out.U8(uint8_t(keepRefs ? v.Type() : VarType::String));
        out.Str(v.String());
        return true;
    default:
        return false;
    }
}

IoResult SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return IoResult::Closed;
        sent += static_cast<size_t>(n);
    }
    return IoResult::Ok;
}

bool Spinner::Wait(int fd) {
    static const bool kSeveralProcessors = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    if (!kSeveralProcessors || m_budget.count() <= 0)
        return false;
    if (m_skip > 0) {
        --m_skip;
        return false;
    }
    auto until = std::chrono::steady_clock::now() + m_budget;
    do {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            m_penalty = 0;
            return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    m_penalty = std::min<uint32_t>(m_penalty * 2 + 1, 1023);
    m_skip = m_penalty;
    return false;
}

} // namespace platform::automation::wire
