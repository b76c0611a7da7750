#pragma once

// Results of the byte-level readers of the cache files and of the compressed stream decoder.
namespace cache {

enum class Status { Ok, Truncated, BadFormat, Unsupported, Io };

inline const char* StatusText(Status status) {
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::Truncated:
        return "data ends early";
    case Status::BadFormat:
        return "malformed data";
    case Status::Unsupported:
        return "unsupported variant";
    case Status::Io:
        return "file error";
    }
    return "unknown";
}

} // namespace cache
