#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

bool DebugEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("KVT_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

} // namespace

void TraceV(const char* format, va_list args) {
    if (!Sink() && !DebugEnabled())
        return;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    std::string line(buf.data(), static_cast<size_t>(n));
    if (Sink())
        Sink()(line);
    if (DebugEnabled()) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

void Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(format, args);
    va_end(args);
}

TraceSink SetTraceSink(TraceSink sink) {
    TraceSink old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}

void ReportFailedCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "kvt: check failed: %s (%s:%d)\n", condition, file, line);
    const char* fatal = std::getenv("KVT_FATAL_FAILS");
    if (fatal && std::strcmp(fatal, "1") == 0)
        std::abort();
}

} // namespace platform
