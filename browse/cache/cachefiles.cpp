#include "browse/cache/cachefiles.h"

#include "browse/cache/implode.h"
#include "platform/profile/windowstext.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cache {
namespace {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    bool U16(uint32_t& v) {
        if (m_bytes.size() - m_pos < 2)
            return false;
        v = uint32_t(m_bytes[m_pos]) | uint32_t(m_bytes[m_pos + 1]) << 8;
        m_pos += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (m_bytes.size() - m_pos < 4)
            return false;
        v = uint32_t(m_bytes[m_pos]) | uint32_t(m_bytes[m_pos + 1]) << 8 |
            uint32_t(m_bytes[m_pos + 2]) << 16 | uint32_t(m_bytes[m_pos + 3]) << 24;
        m_pos += 4;
        return true;
    }
    bool Bytes(size_t n, std::string_view& out) {
        if (m_bytes.size() - m_pos < n)
            return false;
        out = std::string_view(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
        m_pos += n;
        return true;
    }
    // A text record: 16-bit length, then the bytes.
    Status Text(std::string& out) {
        uint32_t len;
        if (!U16(len))
            return Status::Truncated;
        if (len > kMaxText)
            return Status::BadFormat;
        std::string_view bytes;
        if (!Bytes(len, bytes))
            return Status::Truncated;
        out = TextFromFile(bytes);
        return Status::Ok;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
};

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

void PutText(std::vector<uint8_t>& out, std::string_view text) {
    PutU16(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool Close() {
        int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, const uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off_t(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
        offset += uint64_t(w);
    }
    return true;
}

} // namespace

std::string TextFromFile(std::string_view bytes) {
    return platform::TextFromWindows(bytes);
}

Status ParseIndex(std::span<const uint8_t> bytes, IndexFile& index) {
    index = IndexFile{};
    Reader r(bytes);
    std::string_view magic;
    if (!r.Bytes(4, magic))
        return Status::Truncated;
    if (magic != "ImgC")
        return Status::BadFormat;
    uint32_t version;
    if (!r.U32(version))
        return Status::Truncated;
    index.version = int32_t(version);
    if (index.version > kIndexVersion)
        return Status::Unsupported;
    index.compressed = false;
    if (index.version == kIndexVersion) {
        uint32_t flag;
        if (!r.U32(flag))
            return Status::Truncated;
        index.compressed = flag != 0;
    }
    uint32_t folderCount;
    if (!r.U32(folderCount))
        return Status::Truncated;
    for (uint32_t f = 0; f < folderCount; ++f) {
        IndexFolderRecord folder;
        Status s = r.Text(folder.folder);
        if (s == Status::Ok)
            s = r.Text(folder.label);
        uint32_t entryCount = 0;
        if (s == Status::Ok && !r.U32(entryCount))
            s = Status::Truncated;
        if (s != Status::Ok)
            return s;
        for (uint32_t e = 0; e < entryCount; ++e) {
            IndexEntryRecord entry;
            s = r.Text(entry.name);
            if (s == Status::Ok && !(r.U32(entry.slot) && r.U32(entry.stamp) && r.U32(entry.time)))
                s = Status::Truncated;
            if (s != Status::Ok) {
                index.folders.push_back(std::move(folder));
                return s;
            }
            folder.entries.push_back(std::move(entry));
        }
        index.folders.push_back(std::move(folder));
    }
    return Status::Ok;
}

void AppendIndexHeader(std::vector<uint8_t>& out, bool compressed, uint32_t folderCount) {
    out.insert(out.end(), {'I', 'm', 'g', 'C'});
    PutU32(out, uint32_t(kIndexVersion));
    PutU32(out, compressed ? 1 : 0);
    PutU32(out, folderCount);
}

void AppendFolderRecord(std::vector<uint8_t>& out, std::string_view folder, std::string_view label,
                        uint32_t entryCount) {
    PutText(out, folder);
    PutText(out, label);
    PutU32(out, entryCount);
}

void AppendEntryRecord(std::vector<uint8_t>& out, std::string_view name, uint32_t slot, uint32_t stamp,
                       uint32_t time) {
    PutText(out, name);
    PutU32(out, slot);
    PutU32(out, stamp);
    PutU32(out, time);
}

std::vector<uint8_t> SerializeIndex(const IndexFile& index) {
    std::vector<uint8_t> out;
    AppendIndexHeader(out, index.compressed, uint32_t(index.folders.size()));
    for (const auto& folder : index.folders) {
        AppendFolderRecord(out, folder.folder, folder.label, uint32_t(folder.entries.size()));
        for (const auto& e : folder.entries)
            AppendEntryRecord(out, e.name, e.slot, e.stamp, e.time);
    }
    return out;
}

Status ParseSlotHeader(std::span<const uint8_t> bytes, SlotHeader& header) {
    if (bytes.size() < kSlotHeaderBytes)
        return Status::Truncated;
    header.stamp = GetU32(bytes.data());
    header.width = GetU32(bytes.data() + 4);
    header.height = GetU32(bytes.data() + 8);
    return Status::Ok;
}

Status ParseSlotPixels(std::span<const uint8_t> bytes, bool compressed, const SlotHeader& header,
                       std::span<uint8_t, kPreviewBytes> pixels) {
    if (header.width > uint32_t(kPreviewSide) || header.height > uint32_t(kPreviewSide))
        return Status::BadFormat;
    if (bytes.size() < kSlotHeaderBytes)
        return Status::Truncated;
    std::span<const uint8_t> body = bytes.subspan(kSlotHeaderBytes);
    if (!compressed) {
        if (body.size() < kPreviewBytes)
            return Status::Truncated;
        std::memcpy(pixels.data(), body.data(), kPreviewBytes);
        return Status::Ok;
    }
    if (body.size() > kPreviewBytes)
        body = body.first(kPreviewBytes);
    std::vector<uint8_t> out;
    Status s = Explode(body, out, kPreviewBytes);
    if (s != Status::Ok)
        return s;
    if (out.size() != kPreviewBytes)
        return Status::BadFormat;
    std::memcpy(pixels.data(), out.data(), kPreviewBytes);
    return Status::Ok;
}

std::vector<uint8_t> BuildSlot(const SlotHeader& header, std::span<const uint8_t, kPreviewBytes> pixels,
                               bool compressed) {
    std::vector<uint8_t> out;
    out.reserve(kSlotBytes);
    PutU32(out, header.stamp);
    PutU32(out, header.width);
    PutU32(out, header.height);
    if (!compressed) {
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
    std::vector<uint8_t> stream = Implode(pixels);
    // A reader takes at most 16384 bytes of stream; a longer one could never be read back.
    if (stream.size() > kPreviewBytes)
        return {};
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

namespace {

// Reads up to n bytes at offset; fewer only when the file ends.
bool ReadAll(int fd, uint8_t* p, size_t n, uint64_t offset, size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, p + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return true;
}

} // namespace

Status ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Status::Io;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::Io;
    out.resize(size_t(st.st_size));
    size_t got = 0;
    if (!ReadAll(fd.get(), out.data(), out.size(), 0, got))
        return Status::Io;
    out.resize(got);
    return Status::Ok;
}

Status ReadFileAt(const std::string& path, uint64_t offset, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Status::Io;
    out.resize(maxBytes);
    size_t got = 0;
    if (!ReadAll(fd.get(), out.data(), maxBytes, offset, got))
        return Status::Io;
    out.resize(got);
    return Status::Ok;
}

Status WriteFileAt(const std::string& path, uint64_t offset, std::span<const uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Status::Io;
    if (!WriteAll(fd.get(), bytes.data(), bytes.size(), offset))
        return Status::Io;
    return fd.Close() ? Status::Ok : Status::Io;
}

int64_t FileLength(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

Status GrowFile(const std::string& path, uint64_t length) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Status::Io;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Status::Io;
    if (uint64_t(st.st_size) < length && ::ftruncate(fd.get(), off_t(length)) != 0)
        return Status::Io;
    return fd.Close() ? Status::Ok : Status::Io;
}

Status ReplaceFile(const std::string& path, const std::string& tempPath, std::span<const uint8_t> bytes) {
    Fd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return Status::Io;
    bool ok = WriteAll(fd.get(), bytes.data(), bytes.size(), 0) && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    // Renaming over the old index is atomic: there is never a moment without a valid index.
    if (!ok || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return Status::Io;
    }
    return Status::Ok;
}

} // namespace cache
