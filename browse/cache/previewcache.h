#pragma once

#include "browse/cache/cachefiles.h"
#include "browse/cache/intrusivelist.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class CPreviewCache;
class CPreviewCacheFolder;

/// One picture known to a cache. Entries belong to their folder record; the manager's write queue
/// links them without owning them.
class CPreviewCacheEntry {
public:
    enum State : int { kNotConverted = 0, kStored = 1, kQueued = 2 };

    CPreviewCacheEntry() = default;
    ~CPreviewCacheEntry();
    CPreviewCacheEntry(const CPreviewCacheEntry&) = delete;
    CPreviewCacheEntry& operator=(const CPreviewCacheEntry&) = delete;

    CPreviewCacheFolder* folder = nullptr;
    std::string fileName;  ///< upper case, without folder
    uint32_t modified = 0; ///< modification time of the picture when its preview was made
    int state = kNotConverted;
    uint32_t slot = 0;  ///< slot index (uncompressed) or byte offset (compressed) in the data file
    uint32_t stamp = 0; ///< 0..32767, written in front of the stored preview
    uint32_t width = 0;
    uint32_t height = 0;
    int failures = 0;

    /// Folder path, "\", file name.
    std::string FullPath() const;

    cache::ListLink<CPreviewCacheEntry> folderLink;
    cache::ListLink<CPreviewCacheEntry> queueLink;
};

using CPreviewEntryList = cache::IntrusiveList<CPreviewCacheEntry, &CPreviewCacheEntry::folderLink>;
/// The manager's conversion queue, most recently queued first.
using CPreviewWriteQueue = cache::IntrusiveList<CPreviewCacheEntry, &CPreviewCacheEntry::queueLink>;

/// One folder of a cache with its entries, most recently used first. Owns its entries.
class CPreviewCacheFolder {
public:
    CPreviewCacheFolder(CPreviewCache* cache, std::string folder, std::string label)
        : cache(cache), folderText(std::move(folder)), volumeLabel(std::move(label)) {}
    ~CPreviewCacheFolder();
    CPreviewCacheFolder(const CPreviewCacheFolder&) = delete;
    CPreviewCacheFolder& operator=(const CPreviewCacheFolder&) = delete;

    CPreviewCache* cache;
    std::string folderText;  ///< upper case, no trailing "\"; relative to the root in a static cache
    std::string volumeLabel; ///< compared exactly
    CPreviewEntryList entries;
    cache::ListLink<CPreviewCacheFolder> link;
};

using CPreviewFolderList = cache::IntrusiveList<CPreviewCacheFolder, &CPreviewCacheFolder::link>;

namespace cache {

/// Turns a path of the system's form ("C:\Clips\CAT.BMP") into a host path for file access.
using PathResolver = std::function<std::string(const std::string&)>;

/// Folder texts: upper case without one trailing "\". File names: upper case.
std::string NormaliseFolder(std::string_view folder);
std::string UpperCase(std::string_view text);
bool EndsWithFpx(std::string_view name);

/// A new stamp, 0..32767, from the process's pseudo-random sequence.
uint32_t NewStamp();

/// The colours of the shared palette: index 20 + 36r + 6g + b is (51r, 51g, 51b).
const QList<QRgb>& PreviewColorTable();

/// The modification time of a host file in seconds, 0 when it cannot be read.
uint32_t FileTime(const std::string& hostPath);

} // namespace cache

/// One preview cache: an index file mapping (volume label, folder, file name) to a slot of a data
/// file. The writable cache holds at most 250 previews and recycles the least recently used; a
/// static cache is keyed relative to its root folder and compressed. No file stays open.
class CPreviewCache {
public:
    static constexpr int kWritableCapacity = 250;
    static constexpr int kInitialSlots = 40;

    /// Nothing is read until the first Lookup. resolver maps the paths of this cache (its files
    /// and the pictures it examines) to host paths; without one they are used as they are.
    CPreviewCache(std::string indexPath, std::string dataPath, std::string rootFolder, bool isStatic,
                  cache::PathResolver resolver = {});
    ~CPreviewCache();
    CPreviewCache(const CPreviewCache&) = delete;
    CPreviewCache& operator=(const CPreviewCache&) = delete;

    CPreviewCacheEntry* Lookup(std::string_view volume, std::string_view folder, std::string_view name);
    /// A new or recycled entry in state 0 with its slot assigned; null for texts too long to be
    /// stored or when nothing can be allocated.
    CPreviewCacheEntry* CreateEntry(std::string_view volume, std::string_view folder, std::string_view name);
    std::string GetFolderPath(const CPreviewCacheFolder* folder) const;
    /// True when the stored preview was read into bitmap; otherwise queues the entry when needed.
    bool GetPreview(CPreviewCacheEntry* entry, QImage& bitmap);
    /// Reads the entry's stored preview into bitmap (width x height, 8-bit on the shared palette).
    bool ReadSlot(CPreviewCacheEntry* entry, QImage& bitmap);
    /// Reads the entry's stored preview as 128 x 128 palette indices.
    bool ReadSlotPixels(CPreviewCacheEntry* entry, std::span<uint8_t, cache::kPreviewBytes> pixels);
    bool WriteSlot(uint32_t slot, uint32_t stamp, uint32_t width, uint32_t height,
                   std::span<const uint8_t, cache::kPreviewBytes> pixels);
    /// State 2, a new stamp, the given time, and the front of the write queue.
    void QueueEntry(CPreviewCacheEntry* entry, uint32_t time);
    void LoadIndex();
    bool SaveIndex();
    /// LoadIndex over index bytes already in memory.
    void LoadIndexBytes(std::span<const uint8_t> bytes);
    /// The index as SaveIndex writes it: folders most recently used first, stored entries only.
    std::vector<uint8_t> IndexBytes() const;
    /// Marks the index as read without reading it: a static cache being rebuilt starts empty
    /// instead of carrying the records of the index it replaces.
    void StartEmpty();
    /// Takes the entry out of the write queue when it is there.
    void Unqueue(CPreviewCacheEntry* entry);

    /// The queue that QueueEntry puts entries in, and that recycling takes them out of.
    void SetWriteQueue(CPreviewWriteQueue* queue) { m_queue = queue; }

    const std::string& IndexPath() const { return m_indexPath; }
    const std::string& DataPath() const { return m_dataPath; }
    const std::string& RootFolder() const { return m_rootFolder; }
    bool IsStatic() const { return m_static; }
    bool IsCompressed() const { return m_compressed; }
    bool IsLoaded() const { return m_loaded; }
    int EntryCount() const { return m_entryCount; }
    int Capacity() const { return m_capacity; }
    int Version() const { return m_version; }
    const CPreviewFolderList& Folders() const { return m_folders; }
    std::string HostPath(const std::string& path) const;

private:
    // The folder as this cache keys it; false when a static cache does not hold it.
    bool KeyFolder(std::string_view folder, std::string& key, bool requireRoot) const;
    CPreviewCacheEntry* LeastRecentlyUsed() const;
    void Recycle(CPreviewCacheEntry* entry, CPreviewCacheFolder* target);
    void DeleteFolder(CPreviewCacheFolder* folder);

    std::string m_indexPath;
    std::string m_dataPath;
    std::string m_rootFolder;
    bool m_static;
    bool m_compressed;
    int m_entryCount = 0;
    int m_capacity;
    bool m_loaded = false;
    int m_version = cache::kIndexVersion;
    CPreviewFolderList m_folders;
    CPreviewWriteQueue* m_queue = nullptr;
    cache::PathResolver m_resolver;
};
