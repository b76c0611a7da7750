#pragma once

#include "platform/automation/dispatch.h"
#include "platform/bytes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The byte format of calls between a client and a local server. Every message is a frame: a
// 32-bit little-endian length, then that many bytes. Readers check every length before use.
namespace platform::automation::wire {

enum Message : uint8_t {
    kCreateInstance = 1,  // callId, clsid
    kGetActiveObject = 2, // callId, clsid
    kInvoke = 3,          // callId, objectId, dispId, kind, argc, args
    kGetTypeInfo = 4,     // callId, objectId
    kRelease = 5,         // objectId, count (no answer)
    kReply = 100,         // callId, hr, error text, result, byref count, (index, string)..., [type info]
};

constexpr uint32_t kMaxFrame = 64u << 20;

class Writer {
public:
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F64(double v);
    void Str(const std::string& s);
    void Id(const Guid& g);
    void Info(const TypeInfo& info);
    /// Frames the bytes written so far.
    std::vector<uint8_t> Frame() const;
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

/// Reads a frame's payload on top of the checked byte reader: after the first short or malformed
/// read every read fails and Ok() stays false, so a message is checked once at its end.
class Reader : public platform::Reader {
public:
    Reader(const uint8_t* data, size_t size) : platform::Reader(std::span<const uint8_t>(data, size)) {}
    double F64();
    std::string Str();
    Guid Id();
    TypeInfo Info();
    bool AtEnd() const { return Remaining() == 0; }
};

/// Writes a value that is not an object: its type, then its bytes. A string reference is written
/// as one (so that the answer brings it back) when keepRefs, else as a plain string. False for
/// objects and for types that do not travel.
bool WriteScalar(Writer& out, const Variant& value, bool keepRefs);

/// Blocking helpers on a socket; false when the peer is gone or the deadline passed.
enum class IoResult { Ok, Closed, TimedOut };
IoResult SendAll(int fd, const std::vector<uint8_t>& bytes);

/// Waits awake for a socket to become readable, for a short while. Calls come in bursts, and an
/// answer or the next call usually arrives within microseconds: polling for it saves the wake-up
/// of an idle processor, which on a virtual machine costs more than the whole call. On a busy
/// machine the peer is not running and polling only takes its processor, so a spin that comes to
/// nothing makes the next ones wait asleep (1, 3, 7, ... up to 1023 times) until one succeeds
/// again. Never spins with a single processor.
class Spinner {
public:
    explicit Spinner(std::chrono::microseconds budget) : m_budget(budget) {}
    /// True as soon as the socket is readable (or closed); false when the caller should sleep.
    bool Wait(int fd);

private:
    std::chrono::microseconds m_budget;
    uint32_t m_skip = 0;
    uint32_t m_penalty = 0;
};

} // namespace platform::automation::wire
