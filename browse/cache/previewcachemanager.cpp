#include "browse/cache/previewcachemanager.h"

#include "browse/cache/reducebitmap.h"
#include "platform/files.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"
#include "platform/trace.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::RegRoot;

// Registry values are read into buffers of this many bytes, the terminating zero included.
constexpr size_t kRegistryText = 260;
// Deeper folder trees than this are not walked (a guard against runaway recursion).
constexpr int kMaxWalkDepth = 64;

bool SameTextNoCase(const std::string& a, const std::string& b) {
    return platform::shell::CompareNoCase(a, b) == 0;
}

int s_cacheKeyCounter = 1;

} // namespace

CPreviewCacheManager::CPreviewCacheManager(platform::Registry& registry, platform::shell::Namespace& ns,
                                           std::unique_ptr<CPreviewPictureSource> pictures)
    : m_registry(registry), m_ns(ns), m_pictures(std::move(pictures)) {
    m_registry.CreateKey(RegRoot::LocalMachine, kRegistryKey);
    std::string folder;
    if (!m_registry.GetString(RegRoot::LocalMachine, kRegistryKey, "", folder, kRegistryText))
        folder.clear();
    if (folder.empty()) {
        // First run writes the default; should it be missing, the same folder serves.
        std::string host = platform::shell::DefaultCacheFolder();
        QDir().mkpath(QString::fromStdString(host));
        folder = m_ns.ToDriveForm(host).value_or("C:\\");
    }
    if (folder.back() != '\\')
        folder += '\\';
    const std::string base = folder + "ImgCache";

    const std::string data = HostPath(base + ".pvd");
    struct stat st;
    if (::stat(data.c_str(), &st) != 0) {
        // A cache folder removed since it was chosen (a cleared ~/.cache) is made again: without
        // it no picture would ever get its preview.
        if (!data.empty())
            QDir().mkpath(QFileInfo(QString::fromStdString(data)).absolutePath());
        int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ::ftruncate(fd, off_t(kInitialDataFileBytes)) == 0;
        if (fd >= 0)
            ok = ::close(fd) == 0 && ok;
        if (!ok) {
            // Without its data file the manager keeps no caches at all, not even the static ones.
            if (fd >= 0)
                ::unlink(data.c_str());
            return;
        }
    }

    for (const std::string& name : m_registry.EnumSubkeys(RegRoot::LocalMachine, kRegistryKey)) {
        const std::string key = std::string(kRegistryKey) + "\\" + name;
        std::string index, dataFile, root;
        if (!m_registry.GetString(RegRoot::LocalMachine, key, "PreviewIndexFile", index, kRegistryText) ||
            !m_registry.GetString(RegRoot::LocalMachine, key, "PreviewDataFile", dataFile, kRegistryText) ||
            !m_registry.GetString(RegRoot::LocalMachine, key, "RootFolder", root, kRegistryText))
            continue;
        if (::stat(HostPath(index).c_str(), &st) != 0)
            continue; // the medium or the file is gone; the registration stays
        auto c = std::make_unique<CPreviewCache>(index, dataFile, root, true, Resolver());
        c->SetWriteQueue(&m_writeQueue);
        m_caches.push_back(std::move(c));
    }

    auto dynamic = std::make_unique<CPreviewCache>(base + ".pvi", base + ".pvd", "", false, Resolver());
    dynamic->SetWriteQueue(&m_writeQueue);
    m_dynamicCache = dynamic.get();
    m_caches.insert(m_caches.begin(), std::move(dynamic));
}

CPreviewCacheManager::~CPreviewCacheManager() {
    // Caches go first: their entries leave the queue as they are deleted.
    m_caches.clear();
}

// A path that does not resolve (a drive that does not exist, a relative name) is never used as it
// stands: it would name a file in the working folder. The empty path opens nothing.
std::string CPreviewCacheManager::HostPath(const std::string& path) const {
    return m_ns.ToHostPath(path).value_or(std::string());
}

cache::PathResolver CPreviewCacheManager::Resolver() const {
    platform::shell::Namespace* ns = &m_ns;
    return [ns](const std::string& path) { return ns->ToHostPath(path).value_or(std::string()); };
}

std::string CPreviewCacheManager::VolumeLabel(const std::string& path) {
    if (path.size() < 2 || path[1] != ':')
        return {};
    return m_ns.VolumeLabel(path.substr(0, 2) + "\\");
}

CPreviewCacheEntry* CPreviewCacheManager::FindPreviewEntry(const std::string& folder, const std::string& name,
                                                           bool create) {
    const std::string label = VolumeLabel(folder);
    for (size_t i = 0; i < m_caches.size(); ++i) {
        if (CPreviewCacheEntry* e = m_caches[i]->Lookup(label, folder, name)) {
            if (i != 0)
                std::rotate(m_caches.begin(), m_caches.begin() + std::ptrdiff_t(i),
                            m_caches.begin() + std::ptrdiff_t(i) + 1);
            return e;
        }
    }
    if (create && m_dynamicCache)
        return m_dynamicCache->CreateEntry(label, folder, name);
    return nullptr;
}

void CPreviewCacheManager::Enqueue(CPreviewCacheEntry* entry) {
    m_writeQueue.Remove(entry);
    m_writeQueue.PushFront(entry);
}

void CPreviewCacheManager::Promote(CPreviewCacheEntry* entry) {
    if (CPreviewWriteQueue::IsLinked(entry))
        m_writeQueue.MoveToFront(entry);
}

void CPreviewCacheManager::ClearQueue() {
    while (CPreviewCacheEntry* e = m_writeQueue.PopFront())
        e->state = CPreviewCacheEntry::kNotConverted;
}

CPreviewCacheEntry* CPreviewCacheManager::ProcessHead(CPreviewCacheClient* client) {
    m_workingControl = client;
    CPreviewCacheEntry* entry = m_writeQueue.Front();
    if (!entry)
        return nullptr;
    QSize size;
    const int result = MakePreview(entry->FullPath(), m_pixels, size);
    if (result == kReady) {
        if (m_dynamicCache && m_dynamicCache->WriteSlot(entry->slot, entry->stamp, uint32_t(size.width()),
                                                        uint32_t(size.height()), m_pixels)) {
            m_writeQueue.Remove(entry);
            entry->state = CPreviewCacheEntry::kStored;
            entry->width = uint32_t(size.width());
            entry->height = uint32_t(size.height());
            platform::Trace("Writen %s, Index %d, SeqId %d\n", entry->fileName.c_str(), int(entry->slot),
                            int(entry->stamp));
        }
    } else if (result == kTryLater) {
        platform::Trace("Retry %s\n", entry->fileName.c_str());
    } else if (++entry->failures > kMaxFailures) {
        // The entry stays in state 2, so it is neither shown nor queued again until its file changes.
        m_writeQueue.Remove(entry);
        platform::Trace("Bad %s\n", entry->fileName.c_str());
    }
    return entry;
}

void CPreviewCacheManager::SaveDynamicCache() {
    if (m_dynamicCache)
        m_dynamicCache->SaveIndex();
}

void CPreviewCacheManager::ReduceBitmap(const QImage& bitmap, uint8_t* out, int& depth) {
    cache::ReduceBitmap(bitmap, out, depth);
}

int CPreviewCacheManager::MakePreview(const std::string& path,
                                      std::span<uint8_t, cache::kPreviewBytes> pixels, QSize& size) {
    QImage bitmap(2 * cache::kPreviewSide, 2 * cache::kPreviewSide, QImage::Format_RGB32);
    if (bitmap.isNull() || !m_pictures)
        return kFailed;
    bitmap.fill(Qt::white);
    QSize painted;
    const int result = m_pictures->LoadAndRender(m_workingControl, path, bitmap, painted);
    if (result == CPreviewPictureSource::kInterrupted)
        return kTryLater;
    if (result != CPreviewPictureSource::kConverted)
        return kFailed;
    size = QSize(std::clamp(painted.width(), 0, 2 * cache::kPreviewSide) / 2,
                 std::clamp(painted.height(), 0, 2 * cache::kPreviewSide) / 2);
    int depth = 8;
    cache::ReduceBitmap(bitmap, pixels.data(), depth);
    return kReady;
}

bool CPreviewCacheManager::CreateStaticCache(CPreviewCacheClient* client, const std::string& cachePath,
                                             const std::string& rootFolder) {
    const std::string indexPath = cachePath + ".pvi";
    const std::string dataPath = cachePath + ".pvd";
    // The pair is built beside the targets and replaces them only when both are complete, so
    // that a build that dies part-way leaves the old cache as it was.
    const std::string newIndexPath = indexPath + ".new";
    const std::string newDataPath = dataPath + ".new";
    const std::string newDataHost = HostPath(newDataPath);
    const std::string newIndexHost = HostPath(newIndexPath);
    if (HostPath(rootFolder).empty())
        return false;
    {
        int fd = ::open(newDataHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    m_workingControl = client;
    auto feedback = [client](const std::string& text) {
        if (client)
            client->OnFeedback(text);
    };
    auto built = std::make_unique<CPreviewCache>(newIndexPath, newDataPath, rootFolder, true, Resolver());
    built->SetWriteQueue(&m_writeQueue);
    built->StartEmpty();
    feedback("Creating static cache - ");
    feedback(cachePath);
    feedback("\r\n");

    std::string root = rootFolder;
    while (root.size() > 3 && root.back() == '\\')
        root.pop_back();
    std::vector<std::pair<uint64_t, uint64_t>> visited;
    Walk(*built, client, root, 0, visited);

    const bool saved = built->SaveIndex();
    built.reset();
    // Old index first: between the two renames there is no index, never one over other data.
    const std::string indexHost = HostPath(indexPath);
    const bool replaced = saved && (::unlink(indexHost.c_str()) == 0 || errno == ENOENT) &&
                          ::rename(newDataHost.c_str(), HostPath(dataPath).c_str()) == 0 &&
                          ::rename(newIndexHost.c_str(), indexHost.c_str()) == 0;
    if (!replaced) {
        ::unlink(newIndexHost.c_str());
        ::unlink(newDataHost.c_str());
        feedback("Preview Index: Write failure\r");
        return false;
    }
    auto installed = std::make_unique<CPreviewCache>(indexPath, dataPath, rootFolder, true, Resolver());
    installed->SetWriteQueue(&m_writeQueue);
    // A cache built again replaces the one this process already had for the same index.
    std::erase_if(m_caches, [&](const std::unique_ptr<CPreviewCache>& c) {
        return c.get() != m_dynamicCache && SameTextNoCase(c->IndexPath(), indexPath);
    });
    m_caches.insert(m_caches.begin(), std::move(installed));
    RegisterStaticCache(indexPath, dataPath, rootFolder);
    feedback("Finished\r\n");
    return true;
}

void CPreviewCacheManager::Walk(CPreviewCache& cache, CPreviewCacheClient* client, const std::string& folder,
                                int depth, std::vector<std::pair<uint64_t, uint64_t>>& visited) {
    const std::string host = HostPath(folder);
    struct stat st;
    if (depth > kMaxWalkDepth || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    // A folder reached twice (through a link to one of its parents) is walked once.
    const std::pair<uint64_t, uint64_t> id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (std::find(visited.begin(), visited.end(), id) != visited.end())
        return;
    visited.push_back(id);
    // What cannot be read is reported as a failure, so that the log shows what the cache lacks.
    auto failure = [client](const std::string& path) {
        if (client) {
            client->OnFeedback("Importing ");
            client->OnFeedback(path);
            client->OnFeedback(" - Failure\r\n");
        }
    };
    DIR* dir = ::opendir(host.c_str());
    if (!dir) {
        failure(folder);
        return;
    }
    const std::string prefix = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
    const std::string hostPrefix = host.empty() || host.back() == '/' ? host : host + "/";
    while (dirent* d = ::readdir(dir)) {
        const std::string hostName = d->d_name;
        if (hostName == "." || hostName == "..")
            continue;
        // Keys carry the namespace's name of the file, which is UTF-8 whatever the disk holds.
        const auto shown = platform::shell::EntryName(host, hostName);
        if (!shown)
            continue;
        const std::string& name = *shown;
        const std::string path = prefix + name;
        const std::string hostPath = hostPrefix + hostName;
        if (::stat(hostPath.c_str(), &st) != 0) {
            failure(path);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Walk(cache, client, path, depth + 1, visited);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !m_pictures)
            continue;
        if (const int fd = platform::OpenRegularFile(hostPath); fd >= 0) {
            ::close(fd);
        } else {
            failure(path);
            continue;
        }
        if (!m_pictures->IsPicture(path))
            continue;
        if (client) {
            client->OnFeedback("Importing ");
            client->OnFeedback(path);
        }
        QSize size;
        bool success = false;
        if (MakePreview(path, m_pixels, size) == kReady) {
            const std::string label = VolumeLabel(path);
            cache.Lookup(label, folder, name);
            if (CPreviewCacheEntry* entry = cache.CreateEntry(label, folder, name)) {
                entry->state = CPreviewCacheEntry::kStored;
                entry->modified = cache::EndsWithFpx(name) ? 0 : uint32_t(st.st_mtime);
                entry->width = uint32_t(size.width());
                entry->height = uint32_t(size.height());
                success = cache.WriteSlot(entry->slot, entry->stamp, entry->width, entry->height, m_pixels);
                // An entry whose preview did not reach the data file must not reach the index.
                if (!success)
                    entry->state = CPreviewCacheEntry::kNotConverted;
            }
        }
        // A picture that could not be converted is reported too, so that every line of the log ends.
        if (client)
            client->OnFeedback(success ? " - Success\r\n" : " - Failure\r\n");
    }
    ::closedir(dir);
}

void CPreviewCacheManager::RegisterStaticCache(const std::string& indexPath, const std::string& dataPath,
                                               const std::string& root) {
    m_registry.CreateKey(RegRoot::LocalMachine, kRegistryKey);
    for (const std::string& name : m_registry.EnumSubkeys(RegRoot::LocalMachine, kRegistryKey)) {
        const std::string key = std::string(kRegistryKey) + "\\" + name;
        std::string index;
        if (m_registry.GetString(RegRoot::LocalMachine, key, "PreviewIndexFile", index, kRegistryText) &&
            SameTextNoCase(index, indexPath)) {
            m_registry.DeleteKey(RegRoot::LocalMachine, key);
            break;
        }
    }
    std::string key;
    do {
        key = std::string(kRegistryKey) + "\\Cache" + std::to_string(s_cacheKeyCounter++);
    } while (m_registry.KeyExists(RegRoot::LocalMachine, key));
    m_registry.CreateKey(RegRoot::LocalMachine, key);
    m_registry.SetString(RegRoot::LocalMachine, key, "PreviewIndexFile", indexPath);
    m_registry.SetString(RegRoot::LocalMachine, key, "PreviewDataFile", dataPath);
    m_registry.SetString(RegRoot::LocalMachine, key, "RootFolder", root);
    m_registry.Flush();
}
