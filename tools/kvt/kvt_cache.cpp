// kvt cache: builds static preview caches and looks into cache files.
#include "commands.h"

#include "browse/cache/cachefiles.h"
#include "browse/cache/implode.h"
#include "browse/cache/previewcache.h"
#include "browse/cache/previewcachemanager.h"
#include "platform/profile/windowstext.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"

#include <QImage>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace kvt {
namespace {

using platform::shell::Namespace;

// Prints the feedback of a build as it comes: the same text the Picture Browser logs.
// A fragment ending in a bare carriage return ends its line here, so that a terminal does not
// write the next line over it.
class PrintingClient : public CPreviewCacheClient {
public:
    // Fragments go out by length with no newline added, since one fragment need not be a whole
    // line. The flush after each one shows progress at once, even when stdout is a pipe.
    void OnFeedback(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (!text.empty() && text.back() == '\r')
            std::fputc('\n', stdout);
        std::fflush(stdout);
        // CreateStaticCache answers only true or false, so the feedback text is what tells a
        // failed write of the cache files from a data file that could not be created. The phrase
        // must arrive whole within one fragment and match the builder's wording, or Create reports
        // the other failure.
        if (text.find("Write failure") != std::string::npos)
            indexFailed = true;
    }
    // Once set it stays set, so a client serves one build; Create makes a new one for each run.
    bool indexFailed = false;
};

// Looks at the second character only, so "C:", "C:Clips" and "C:\Clips" all pass. Callers that
// need a full path must test for the separator after the colon themselves, as CheckFolder and
// Create do.
bool IsDriveForm(const std::string& path) {
    return path.size() >= 2 && path[1] == ':';
}

// A folder given in either form, absolute or relative, that exists, in its drive form (what the
// caches and the registry keep); else a message saying why not.
bool CheckFolder(const std::string& path, std::string& driveForm, std::string& why) {
    // Stays empty when a drive path has no host path; the existence test below then reports it
    // like a missing folder.
    std::string host;
    if (IsDriveForm(path)) {
        // "C:" and "C:Clips" are refused here, because on Windows they mean a place relative to
        // the drive's current folder. The length test comes first so that path[2] is read only
        // when it exists.
        if (path.size() < 3 || (path[2] != '\\' && path[2] != '/')) {
            why = path + " is not a full drive path (" + path.substr(0, 2) + "\\...)";
            return false;
        }
        host = Namespace::Current().ToHostPath(path).value_or(std::string());
    } else {
        std::error_code ec;
        // With /home/u as the current folder, "../x/" becomes "/home/x/" and then "/home/x" once
        // the slash is taken off; the root "/" keeps its only character. If absolute() fails it
        // gives an empty path, which ends in the "does not exist" message instead of an exception.
        host = std::filesystem::absolute(path, ec).lexically_normal().string();
        if (host.size() > 1 && host.back() == '/')
            host.pop_back();
    }
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) {
        why = path + " does not exist";
        return false;
    }
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (!S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    // A folder can exist on the host and still lie under no drive. It is refused, because there
    // would be no drive form to hand to the cache builder.
    auto form = Namespace::Current().ToDriveForm(host);
    if (!form) {
        why = path + " is on no drive";
        return false;
    }
    driveForm = *form;
    return true;
}

// The pair of cache files is named without its extensions: "x.pvi" or "x.pvd" names "x".
std::string CacheBase(const std::string& given) {
    // A name that is nothing but an extension, such as ".pvi", is kept whole. The comparison
    // ignores case but the rest of the name keeps its own: "Clips.PvI" gives "Clips".
    if (given.size() > 4) {
        const std::string extension = platform::UpperCase(given.substr(given.size() - 4));
        if (extension == ".PVI" || extension == ".PVD")
            return given.substr(0, given.size() - 4);
    }
    return given;
}

// Checks the root folder first, then the cache name and its folder, and only then starts the
// application and the build, so a refused command has written nothing. The manager gets both paths
// in drive form, whatever form the user typed.
int Create(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 2, 2, p))
        return kUsageError;
    const std::string cachePath = CacheBase(p.words[0]), &root = p.words[1];
    std::string rootForm, why;
    if (!CheckFolder(root, rootForm, why))
        return cmd.Fail("cannot build: the root folder " + why);
    // Without this test "C:Clips" would pass as a plain file name: it holds no separator, so the
    // split below would put it in the current folder under the name "C:Clips".
    if (IsDriveForm(cachePath) && (cachePath.size() < 3 || (cachePath[2] != '\\' && cachePath[2] != '/')))
        return cmd.Fail("cannot build: " + cachePath + " is not a full drive path (" +
                        cachePath.substr(0, 2) + "\\...)");
    // The folder part keeps its separator: "C:\Clips" splits into "C:\" and "Clips", where a bare
    // "C:" would be refused by CheckFolder. A name without a separator belongs to the current
    // folder.
    const size_t cut = cachePath.find_last_of("\\/");
    const std::string cacheFolder = cut == std::string::npos ? "." : cachePath.substr(0, cut + 1);
    const std::string cacheName = cut == std::string::npos ? cachePath : cachePath.substr(cut + 1);
    // Reached by "C:\Caches\" and also by "C:\Caches\.pvi", since CacheBase has already taken the
    // extension off.
    if (cacheName.empty())
        return cmd.UsageError("'" + p.words[0] + "' names a folder, not the cache files in it");
    std::string cacheFolderForm;
    if (!CheckFolder(cacheFolder, cacheFolderForm, why))
        return cmd.Fail("cannot build: the folder of the cache " + why);
    // A drive form that already ends in a backslash, as a drive root does, must not get a second
    // one.
    const std::string cacheForm = cacheFolderForm + (cacheFolderForm.back() == '\\' ? "" : "\\") + cacheName;
    EnsureApplication(AppKind::Gui);
    CPreviewCacheManager manager(platform::Registry::Default(), Namespace::Current(),
                                 MakeModulePictureSource());
    PrintingClient client;
    if (!manager.CreateStaticCache(&client, cacheForm, rootForm))
        return cmd.Fail(client.indexFailed ? "cannot write the cache files " + cacheForm + ".pvi and .pvd"
                                           : "cannot create the data file " + cacheForm + ".pvd");
    return 0;
}

// Formats seconds since 1970 in UTC, so a listing reads the same in every time zone: 86400 gives
// "1970-01-02 00:00:00". Zero is shown as "-" instead of the first second of 1970.
std::string Time(uint32_t t) {
    if (t == 0)
        return "-";
    std::time_t tt = std::time_t(t);
    char buf[32];
    std::tm tm;
    gmtime_r(&tt, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int List(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, 1, p))
        return kUsageError;
    const std::string& indexPath = p.words[0];
    auto host = cmd.InputFile(indexPath);
    if (!host)
        return kFailure;
    std::vector<uint8_t> bytes;
    if (cache::ReadWholeFile(*host, bytes) != cache::Status::Ok)
        return cmd.Fail("cannot read " + indexPath);
    cache::IndexFile index;
    // The status is kept rather than acted on at once, because ParseIndex can fail and still leave
    // folders in index. Those are listed first and the damage is reported after them.
    cache::Status status = cache::ParseIndex(bytes, index);
    // A format error counts as "not an index" only when no folder was read; with at least one
    // folder the file is treated as a damaged index.
    if (status == cache::Status::BadFormat && index.folders.empty())
        return cmd.Fail(indexPath + " is not a preview cache index");
    // The header goes out before the version is judged, so an unsupported index still shows its
    // version and compression.
    std::printf("version %d\ncompressed %d\nfolders %zu\n", int(index.version), index.compressed ? 1 : 0,
                index.folders.size());
    if (status == cache::Status::Unsupported)
        return cmd.Fail("version " + std::to_string(index.version) + " is not read");
    for (const auto& folder : index.folders) {
        std::printf("folder \"%s\" label \"%s\" entries %zu\n", folder.folder.c_str(), folder.label.c_str(),
                    folder.entries.size());
        for (const auto& e : folder.entries)
            std::printf("  %-24s slot %-10u stamp %-5u time %u (%s)\n", e.name.c_str(), e.slot, e.stamp,
                        e.time, Time(e.time).c_str());
    }
    if (status != cache::Status::Ok)
        return cmd.Fail(std::string("the index is damaged after the records shown: ") +
                        platform::StatusReason(status));
    return 0;
}

// The root a static cache was registered with, found by its index file; empty when it is not
// registered here.
std::string RegisteredRoot(const std::string& indexHost) {
    // Both sides are compared as host paths, since the registry keeps the index in drive form
    // while the caller has a host path. A registered path that cannot be mapped is compared as it
    // stands. The comparison is exact, so letter case counts.
    auto& reg = platform::Registry::Default();
    auto& ns = Namespace::Current();
    const std::string key = CPreviewCacheManager::kRegistryKey;
    for (const std::string& name : reg.EnumSubkeys(platform::RegRoot::LocalMachine, key)) {
        // Both values must be readable for a subkey to match; one that lacks either is passed over
        // and the search goes on.
        std::string index, root;
        if (reg.GetString(platform::RegRoot::LocalMachine, key + "\\" + name, "PreviewIndexFile", index,
                          1024) &&
            reg.GetString(platform::RegRoot::LocalMachine, key + "\\" + name, "RootFolder", root, 1024) &&
            ns.ToHostPath(index).value_or(index) == indexHost)
            return root;
    }
    return {};
}

// Static caches key folders relative to their root. The folder may be given as stored, or as
// the user knows it (a drive or host path): then the registered root is taken off, or, for a
// cache not registered here, the shortest tail of the path that the cache holds the file under.
CPreviewCacheEntry* FindEntry(const std::string& indexHost, const std::string& dataHost,
                              const std::string& folder, const std::string& file,
                              std::unique_ptr<CPreviewCache>& cache) {
    // Each call replaces the cache and destroys the one before it, so an entry must be used
    // together with the cache that gave it. FindEntry therefore returns as soon as a lookup
    // succeeds, and every way out has opened a cache, which lets Show use the pointer without a
    // null test.
    auto open = [&](const std::string& root) {
        cache = std::make_unique<CPreviewCache>(indexHost, dataHost, root, true);
        return cache.get();
    };
    // A host folder (absolute, or relative to the current folder) that exists is taken in its
    // drive form; other text is a stored key.
    std::string full = folder;
    // The error code form keeps is_directory from throwing on an odd path. A stored key such as
    // ANIMALS may also be the name of a folder here; it is then tried in drive form first, and the
    // last lookup still tries it as typed.
    std::error_code ec;
    if (!IsDriveForm(folder) && !folder.empty() && std::filesystem::is_directory(folder, ec))
        full = Namespace::Current()
                   .ToDriveForm(std::filesystem::absolute(folder, ec).lexically_normal().string())
                   .value_or(folder);
    // Stops at three characters so that a drive root "C:\" keeps its backslash.
    while (full.size() > 3 && (full.back() == '\\' || full.back() == '/'))
        full.pop_back();
    if (IsDriveForm(full)) {
        // With the registered root the cache can take the full path as it is. When the root is
        // unknown, or the lookup under it finds nothing, the search by tails follows.
        if (const std::string root = RegisteredRoot(indexHost); !root.empty())
            if (CPreviewCacheEntry* e = open(root)->Lookup("", full, file))
                return e;
        // For "C:\Clips\Animals" the list is "", "Clips\Animals", "Animals", and it is walked
        // backwards: "Animals", "Clips\Animals", then "". The empty key comes last because it
        // drops the folder altogether, and a file of the same name at the top of the cache would
        // otherwise win over a closer match.
        std::vector<std::string> tails{""};
        for (size_t at = full.find('\\'); at != std::string::npos; at = full.find('\\', at + 1))
            tails.push_back(full.substr(at + 1));
        for (auto tail = tails.rbegin(); tail != tails.rend(); ++tail)
            if (CPreviewCacheEntry* e = open("")->Lookup("", *tail, file))
                return e;
    }
    return open("")->Lookup("", folder, file);
}

int Show(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 4, 4, p))
        return kUsageError;
    const std::string &indexPath = p.words[0], &folder = p.words[1], &file = p.words[2], &out = p.words[3];
    auto indexHost = cmd.InputFile(indexPath);
    if (!indexHost)
        return kFailure;
    auto outHost = cmd.HostPath(out);
    if (!outHost)
        return kFailure;
    // The data file sits beside the index: X.pvi -> X.pvd, keeping the letter case.
    std::string dataHost = *indexHost;
    // Only the last letter differs between the two extensions, so ".PVI" becomes ".PVD" and ".pvi"
    // becomes ".pvd". An index with another ending gets ".pvd" added to its whole name.
    if (dataHost.size() > 4 && platform::UpperCase(dataHost.substr(dataHost.size() - 4)) == ".PVI")
        dataHost.back() = dataHost.back() == 'I' ? 'D' : 'd';
    else
        dataHost += ".pvd";
    std::unique_ptr<CPreviewCache> cache;
    CPreviewCacheEntry* e = FindEntry(*indexHost, dataHost, folder, file, cache);
    // This comes before the test of the entry, so that an index that did not load, or has no
    // folders, is reported as such and not as one missing preview.
    if (!cache->IsLoaded() || cache->Folders().Empty())
        return cmd.Fail("no entries in " + indexPath);
    if (!e)
        return cmd.Fail("no entry for " + folder + "\\" + file +
                        " (kvt cache list shows the folders as stored)");
    EnsureApplication(AppKind::Gui);
    QImage image;
    // Reading the slot and having a picture are separate outcomes: the read can succeed and still
    // leave a null image, which gets its own message.
    if (!cache->ReadSlot(e, image))
        return cmd.Fail("the stored preview of " + file + " cannot be read from " + dataHost);
    if (image.isNull())
        return cmd.Fail("the stored preview is empty");
    // RGB32 carries no transparency, so the PNG is opaque. The format is named outright and does
    // not depend on the ending of the output path.
    if (!image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(*outHost), "PNG"))
        return cmd.Fail("cannot write " + out);
    std::printf("%s: %ux%u\n", out.c_str(), e->width, e->height);
    return 0;
}

// Empty data is a success and gives an empty file. After a failed write the partial file stays in
// place.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// The whole input is read and converted in memory before the output is opened. Input that does not
// decompress therefore leaves an existing OUT untouched, and IN and OUT may be the same file.
int Compress(Command& cmd, const Args& args, bool implode) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 2, 2, p))
        return kUsageError;
    const std::string &in = p.words[0], &out = p.words[1];
    auto inHost = cmd.InputFile(in);
    if (!inHost)
        return kFailure;
    auto outHost = cmd.HostPath(out);
    if (!outHost)
        return kFailure;
    std::vector<uint8_t> bytes;
    if (cache::ReadWholeFile(*inHost, bytes) != cache::Status::Ok)
        return cmd.Fail("cannot read " + in);
    std::vector<uint8_t> result;
    if (implode) {
        result = cache::Implode(bytes);
    } else {
        cache::Status s = cache::Explode(bytes, result);
        if (s != cache::Status::Ok)
            return cmd.Fail(in + ": " + platform::StatusReason(s));
    }
    if (!WriteFile(*outHost, result))
        return cmd.Fail("cannot write " + out);
    std::printf("%zu -> %zu bytes\n", bytes.size(), result.size());
    return 0;
}

// The command table takes functions of a command and its arguments, so this and Explode only fix
// the direction. They share their names with the functions in cache, which is why Compress calls
// those with the namespace in front.
int Implode(Command& cmd, const Args& args) {
    return Compress(cmd, args, true);
}

int Explode(Command& cmd, const Args& args) {
    return Compress(cmd, args, false);
}

} // namespace

const Group& CacheGroup() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Group group{
        "cache",
        "builds static preview caches and looks into cache files",
        {
            {"create", "CACHE ROOT",
             "builds the static cache CACHE.pvi and CACHE.pvd of every picture under ROOT, and registers it",
             Create,
             "  CACHE names the pair of files with or without an extension (C:\\Caches\\Clips, or\n"
             "  C:\\Caches\\Clips.pvi). Each picture is logged as 'Importing PATH - Success' (or Failure);\n"
             "  the last line is 'Finished'. The Picture Browser then shows the previews of ROOT from\n"
             "  this cache, also when ROOT is on a CD that is not in the drive."},
            {"list", "INDEX.pvi", "the folders and entries of a cache index", List},
            {"show", "INDEX.pvi FOLDER FILE OUT.png",
             "writes the preview a cache keeps for FOLDER\\FILE as PNG", Show,
             "  FOLDER is the folder as you know it (C:\\Clips\\Animals, or its host path), or as\n"
             "  'kvt cache list' shows it stored (ANIMALS: static caches key folders below their root)."},
            {"implode", "IN OUT", "compresses a file the way cache data is compressed", Implode,
             "  Implode and explode are the compression of the cache files' previews (a dictionary\n"
             "  coder of old Windows tools); these two commands apply it to any file, to look into one."},
            {"explode", "IN OUT", "decompresses what implode made", Explode},
        },
        "Paths are drive paths or host paths, absolute or relative.",
        true,
    };
    return group;
}

} // namespace kvt
