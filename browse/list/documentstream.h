#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ByteSource;
class Storage;
class StorageStream;
} // namespace platform

// A read-only byte source over a document of the maker's formats: the whole file when it is a
// plain file, or one stream (normally "Contents") when it is a compound file. Every read is
// complete or fails; nothing is read past the end.
class CDocumentStream {
public:
    CDocumentStream();
    ~CDocumentStream();
    CDocumentStream(const CDocumentStream&) = delete;
    CDocumentStream& operator=(const CDocumentStream&) = delete;

    /// Opens path: a compound file through its stream streamName, any other file as it is.
    bool Open(const std::string& path, const char* streamName = "Contents");
    /// The same over bytes already in memory or any other source.
    bool Open(std::shared_ptr<platform::ByteSource> source, const char* streamName = "Contents");
    /// Opens only when the source is a compound file (for the formats that are never plain).
    bool OpenCompound(std::shared_ptr<platform::ByteSource> source, const char* streamName);
    void Close();

    bool IsCompound() const { return m_storage != nullptr; }
    /// The compound file's root storage, while open; nullptr for a plain file.
    const platform::Storage* GetStorage() const { return m_storage.get(); }
    /// Bytes of the file or stream.
    uint64_t GetSize() const;
    /// Bytes left after the current position.
    uint64_t GetRemaining() const;

    bool ReadBE32(uint32_t& value);
    bool ReadBE16(int16_t& value);
    bool Read(void* out, size_t size);
    bool Skip(uint64_t count);
    /// Reads a ReadBE16 count and skips that many bytes (a negative count fails).
    bool SkipBlock();

private:
    bool OpenSource(std::shared_ptr<platform::ByteSource> source, const char* streamName, bool compoundOnly);

    std::shared_ptr<platform::ByteSource> m_plain;
    uint64_t m_pos = 0;
    std::unique_ptr<platform::Storage> m_storage;
    std::unique_ptr<platform::StorageStream> m_stream;
};
