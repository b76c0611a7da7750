#pragma once

#include <cstdint>

// Results inside the format parsers, and the filter status codes the callers see.
namespace tvg {

enum class Status : uint8_t { Ok, Interrupted, Truncated, BadFormat, Unsupported, Io, TooLarge };

/// A short static text for diagnostics.
const char* StatusReason(Status status);

} // namespace tvg

/// The status a filter conversion returns: 0 done, 8 interrupted, anything else failed.
using oFILTER_STATUS = int;
constexpr oFILTER_STATUS oFILTER_OK = 0;
constexpr oFILTER_STATUS oFILTER_INTERRUPTED = 8;

namespace tvg {
/// Maps a parser status to the filter status (Ok -> 0, Interrupted -> 8, failures -> 1..7 but never 8).
oFILTER_STATUS ToFilterStatus(Status status);
} // namespace tvg
