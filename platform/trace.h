#pragma once

#include <cstdarg>
#include <functional>
#include <string>

// The system's debugger output. Lines go to standard error when KVT_DEBUG is set, and to the
// capture sink when a test installed one; otherwise nowhere.
namespace platform {

/// printf-style; the format strings are the system's own debugger texts (they end in "\n").
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceV(const char* format, va_list args);

/// Installs a sink that receives every traced line, or removes it when given an empty function.
/// For tests; returns the previous sink.
using TraceSink = std::function<void(const std::string&)>;
TraceSink SetTraceSink(TraceSink sink);

/// Reports a failed invariant: logs it and, when KVT_FATAL_FAILS=1 (as under ctest), aborts.
void ReportFailedCheck(const char* condition, const char* file, int line);

} // namespace platform

// Checks an invariant; on failure logs it and returns from the calling function (with the given
// value in the second form). Tests run with KVT_FATAL_FAILS=1, which turns a failure into an abort.
#define KVT_RETURN_IF_FAIL(cond)                                                                             \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            ::platform::ReportFailedCheck(#cond, __FILE__, __LINE__);                                        \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

#define KVT_RETURN_VAL_IF_FAIL(cond, val)                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            ::platform::ReportFailedCheck(#cond, __FILE__, __LINE__);                                        \
            return (val);                                                                                    \
        }                                                                                                    \
    } while (0)
