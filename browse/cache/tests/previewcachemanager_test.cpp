/*
 * Tests for the preview cache manager, run against a temporary folder that stands in for a small
 * machine with its own registry, home folder and CD-ROM drive. The manager takes its folders from
 * the registry when it is constructed, so a test writes the registry first, and builds another
 * manager to play a new process. The scripted picture source replaces real decoding in all tests
 * but the last, which lets them force interruptions, failures and checks in the middle of a build.
 * Results are read back through the manager, the registry, the client log, the trace and the files
 * on disk.
 */
#include "browse/cache/previewcachemanager.h"

#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"
#include "platform/trace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/time.h>

using platform::RegRoot;

namespace {

// The unnamed value of this key holds the folder of the dynamic cache; its Cache<n> subkeys hold
// the static caches.
constexpr const char* kKey = CPreviewCacheManager::kRegistryKey;

// Pictures are files whose content starts with "PIC"; a picture renders as a grey box of the size
// given after "PIC" ("PIC 200 100"). Results can be scripted per file name.
class FakePictures : public CPreviewPictureSource {
public:
    // A file that is too short or cannot be opened leaves NULs in the buffer, so the comparison
    // fails and the answer is false.
    bool IsPicture(const std::string& path) override {
        std::ifstream in(Host(path));
        std::string magic(3, '\0');
        in.read(magic.data(), 3);
        return magic == "PIC";
    }
    // The order matters: count the call, run the hook, apply a scripted result, then read the
    // file. A scripted failure therefore still counts as a load, and the hook runs before anything
    // is drawn.
    int LoadAndRender(CPreviewCacheClient*, const std::string& path, QImage& target,
                      QSize& painted) override {
        ++loads;
        std::string name = path.substr(path.rfind('\\') + 1);
        if (onLoad)
            onLoad(name);
        auto scripted = results.find(name);
        // Results are used up from the front, but the last one stays. {kInterrupted, kConverted}
        // interrupts the first call and converts from the second on, while {kFailed} fails for
        // good.
        if (scripted != results.end() && !scripted->second.empty()) {
            int r = scripted->second.front();
            if (scripted->second.size() > 1)
                scripted->second.erase(scripted->second.begin());
            // A scripted kConverted falls through to the real drawing, because the caller also
            // needs the pixels and the painted size.
            if (r != kConverted)
                return r;
        }
        std::ifstream in(Host(path));
        std::string magic;
        int w = 0, h = 0;
        // "PIC x" gets past IsPicture but fails here, since x is no number. That is how BROKEN.BMP
        // becomes a picture that cannot be converted.
        if (!(in >> magic >> w >> h) || magic != "PIC")
            return kFailed;
        for (int y = 0; y < std::min(h, target.height()); ++y)
            for (int x = 0; x < std::min(w, target.width()); ++x)
                target.setPixel(x, y, qRgb(128, 128, 128));
        // This is the size named in the file, even where the loops above stopped at the edge of
        // the target.
        painted = QSize(w, h);
        return kConverted;
    }
    // Goes through the current namespace, so the fixture has to install its own before a picture
    // is loaded. A path that cannot be mapped is used unchanged.
    std::string Host(const std::string& path) const {
        return platform::shell::Namespace::Current().ToHostPath(path).value_or(path);
    }

    // Keys are compared exactly. They are written in upper case because the entry carries the name
    // that way: a request for slow.bmp is traced as SLOW.BMP.
    std::map<std::string, std::vector<int>> results;
    std::function<void(const std::string&)> onLoad;
    // Lets a test prove that no conversion was even attempted.
    int loads = 0;
};

// Joins the feedback in the order it arrives, line ends included, so tests can check prefixes,
// endings and line counts.
class RecordingClient : public CPreviewCacheClient {
public:
    void OnFeedback(const std::string& text) override { log += text; }
    std::string log;
};

// Maps C: to <tmp>/home and D: to <tmp>/cd. The same file is thus reached as C:\Pics\A.BMP by the
// manager and as Home() + "/Pics/A.BMP" by the test.
class CacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString();
        std::filesystem::create_directories(Home());
        std::filesystem::create_directories(m_root + "/cd");
        ::setenv("XDG_CACHE_HOME", (m_root + "/xdgcache").c_str(), 1);
        // The drive settings go into the registry before the namespace is created from it.
        m_registry = std::make_unique<platform::Registry>(m_root + "/registry.db");
        // D: is a CD-ROM labelled CLIPS1 at <tmp>/cd.
        const std::string drive = "SOFTWARE\\KVT\\System\\Drives\\D";
        m_registry->SetString(RegRoot::LocalMachine, drive, "HostPath", m_root + "/cd");
        m_registry->SetString(RegRoot::LocalMachine, drive, "Label", "CLIPS1");
        m_registry->SetString(RegRoot::LocalMachine, drive, "Type", "cdrom");
        platform::shell::Namespace::Options options;
        options.registry = m_registry.get();
        options.drives.home = Home();
        // No file of this name is created, so the drives do not depend on the mounts of the
        // machine running the tests.
        options.drives.mountsFile = m_root + "/no-mounts";
        options.desktopFolder = Home();
        m_ns = platform::shell::Namespace::Create(options);
        // The current namespace is global to the process; the former one is kept so that TearDown
        // can put it back.
        m_previous = platform::shell::Namespace::SetCurrent(m_ns);
    }
    void TearDown() override { platform::shell::Namespace::SetCurrent(std::move(m_previous)); }

    std::string Home() const { return m_root + "/home"; }

    // The manager owns the fake and m_pictures only points into it, so the pointer is good just as
    // long as the newest manager lives. Calling this again redirects it to the new fake.
    std::unique_ptr<CPreviewCacheManager> Manager() {
        auto pictures = std::make_unique<FakePictures>();
        m_pictures = pictures.get();
        return std::make_unique<CPreviewCacheManager>(*m_registry, *m_ns, std::move(pictures));
    }

    // The path is relative to the temporary root: "home/..." lands on C: and "cd/..." on D:.
    // Missing parent folders are made, and an existing file is overwritten.
    void MakeFile(const std::string& relative, const std::string& contents) {
        std::filesystem::path p(m_root + "/" + relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
    }

    // Members are destroyed in reverse order, so the folder goes last, after the namespace and the
    // registry whose database lies in it.
    QTemporaryDir m_dir;
    std::string m_root;
    std::unique_ptr<platform::Registry> m_registry;
    std::shared_ptr<platform::shell::Namespace> m_ns;
    std::shared_ptr<platform::shell::Namespace> m_previous;
    FakePictures* m_pictures = nullptr;
};

} // namespace

TEST_F(CacheManagerTest, DynamicCacheFolderComesFromTheRegistry) {
    {
        // No value: the folder first run would have written, under the cache home.
        auto m = Manager();
        ASSERT_NE(m->DynamicCache(), nullptr);
        EXPECT_EQ(std::filesystem::file_size(m_root + "/xdgcache/kvt/ImgCache.pvd"), 655840u);
        // With no Cache<n> subkey registered, the dynamic cache is the sole one.
        EXPECT_EQ(m->Caches().size(), 1u);
    }
    std::filesystem::create_directories(Home() + "/Cache");
    m_registry->SetString(RegRoot::LocalMachine, kKey, "", "C:\\Cache");
    {
        auto m = Manager();
        ASSERT_NE(m->DynamicCache(), nullptr);
        EXPECT_EQ(m->DynamicCache()->IndexPath(), "C:\\Cache\\ImgCache.pvi");
        EXPECT_EQ(m->DynamicCache()->DataPath(), "C:\\Cache\\ImgCache.pvd");
        EXPECT_EQ(std::filesystem::file_size(Home() + "/Cache/ImgCache.pvd"), 655840u);
    }
    // An existing data file is left as it is.
    std::filesystem::resize_file(Home() + "/Cache/ImgCache.pvd", 100);
    // Constructing the manager is enough to make it look at the data file; the temporary is gone
    // again at the end of the statement.
    Manager();
    EXPECT_EQ(std::filesystem::file_size(Home() + "/Cache/ImgCache.pvd"), 100u);

    // A folder removed since it was chosen is made again.
    m_registry->SetString(RegRoot::LocalMachine, kKey, "", "C:\\Removed\\Cache\\");
    {
        // Neither Removed nor Cache exists here, so both levels have to be made. The trailing
        // backslash of the setting must not matter.
        auto m = Manager();
        ASSERT_NE(m->DynamicCache(), nullptr);
        EXPECT_EQ(std::filesystem::file_size(Home() + "/Removed/Cache/ImgCache.pvd"), 655840u);
    }
    // A folder where the data file cannot be made (its parent is a file) leaves the manager
    // without any cache.
    m_registry->SetString(RegRoot::LocalMachine, kKey, "", "C:\\Cache\\ImgCache.pvd\\Sub\\");
    // Cache9 names files and a root as a static cache would. It is there to show that registered
    // caches are not loaded either once the dynamic cache has failed.
    m_registry->SetString(RegRoot::LocalMachine, std::string(kKey) + "\\Cache9", "PreviewIndexFile",
                          "C:\\Cache\\ImgCache.pvi");
    m_registry->SetString(RegRoot::LocalMachine, std::string(kKey) + "\\Cache9", "PreviewDataFile",
                          "C:\\Cache\\ImgCache.pvd");
    m_registry->SetString(RegRoot::LocalMachine, std::string(kKey) + "\\Cache9", "RootFolder", "C:\\");
    auto m = Manager();
    EXPECT_EQ(m->DynamicCache(), nullptr);
    EXPECT_TRUE(m->Caches().empty());
    // Even a request that may create an entry returns null, as there is no cache to hold it.
    EXPECT_EQ(m->FindPreviewEntry("C:\\Pics", "A.BMP", true), nullptr);
}

// Follows the order of the write queue through Enqueue, Promote and ClearQueue. No picture is
// converted, and the files asked for do not exist on disk.
TEST_F(CacheManagerTest, QueueServesTheNewestRequestFirst) {
    auto m = Manager();
    CPreviewCacheEntry* a = m->FindPreviewEntry("C:\\Pics", "a.bmp", true);
    CPreviewCacheEntry* b = m->FindPreviewEntry("C:\\Pics", "b.bmp", true);
    CPreviewCacheEntry* c = m->FindPreviewEntry("C:\\Pics", "c.bmp", true);
    ASSERT_TRUE(a && b && c);
    // Case and a trailing backslash make no difference: the same entry object comes back, not a
    // second one.
    EXPECT_EQ(m->FindPreviewEntry("C:\\PICS\\", "A.BMP", false), a);
    // With false as the last argument an unknown name yields null instead of a new entry.
    EXPECT_EQ(m->FindPreviewEntry("C:\\Pics", "d.bmp", false), nullptr);
    // Creating entries does not queue them.
    EXPECT_EQ(m->QueueHead(), nullptr);
    m->Promote(a); // not queued: nothing happens
    EXPECT_EQ(m->QueueHead(), nullptr);
    for (auto* e : {a, b, c}) {
        // The state is set by hand because this test calls Enqueue directly instead of going
        // through GetPreview.
        e->state = CPreviewCacheEntry::kQueued;
        m->Enqueue(e);
    }
    EXPECT_EQ(m->QueueHead(), c);
    // Queuing an entry again moves it to the front without a duplicate: c, b, a becomes a, c, b,
    // and the size stays 3.
    m->Enqueue(a);
    EXPECT_EQ(m->QueueHead(), a);
    EXPECT_EQ(m->WriteQueue().Size(), 3u);
    // From a, c, b the order becomes b, a, c.
    m->Promote(b);
    EXPECT_EQ(m->QueueHead(), b);
    m->ClearQueue();
    EXPECT_EQ(m->QueueHead(), nullptr);
    for (auto* e : {a, b, c})
        EXPECT_EQ(e->state, CPreviewCacheEntry::kNotConverted);
}

// Takes three pictures through ProcessHead: one that converts, one that is interrupted once, and
// one that keeps failing. It then checks what a new manager finds on disk.
TEST_F(CacheManagerTest, ProcessHeadStoresRetriesAndGivesUp) {
    MakeFile("home/Pics/GOOD.BMP", "PIC 200 100");
    MakeFile("home/Pics/SLOW.BMP", "PIC 10 10");
    MakeFile("home/Pics/BAD.BMP", "PIC 10 10");
    auto m = Manager();
    m_pictures->results["SLOW.BMP"] = {CPreviewPictureSource::kInterrupted,
                                       CPreviewPictureSource::kConverted};
    m_pictures->results["BAD.BMP"] = {CPreviewPictureSource::kFailed};
    std::vector<std::string> trace;
    // The sink writes into the local vector, so the old sink has to be back in place before the
    // test ends.
    platform::TraceSink old = platform::SetTraceSink([&](const std::string& l) { trace.push_back(l); });
    RecordingClient client;
    QImage image;

    CPreviewCacheEntry* good = m->FindPreviewEntry("C:\\Pics", "good.bmp", true);
    EXPECT_FALSE(m->DynamicCache()->GetPreview(good, image)); // queues it
    EXPECT_EQ(m->ProcessHead(&client), good);
    EXPECT_EQ(good->state, CPreviewCacheEntry::kStored);
    EXPECT_EQ(m->QueueHead(), nullptr);
    EXPECT_EQ(trace.back(), "Writen GOOD.BMP, Index " + std::to_string(good->slot) + ", SeqId " +
                                std::to_string(good->stamp) + "\n");
    ASSERT_TRUE(m->DynamicCache()->GetPreview(good, image));
    // Previews are stored at half the rendered size, so 200 x 100 gives 100 x 50.
    EXPECT_EQ(image.size(), QSize(100, 50));
    // Grey 128 lies between the palette's greys 102 (index 106) and 153 (index 149).
    for (int x = 0; x < 100; ++x)
        ASSERT_TRUE(image.pixelIndex(x, 20) == 106 || image.pixelIndex(x, 20) == 149) << x;
    EXPECT_EQ(image.pixelIndex(0, 0), 106);

    CPreviewCacheEntry* slow = m->FindPreviewEntry("C:\\Pics", "slow.bmp", true);
    EXPECT_FALSE(m->DynamicCache()->GetPreview(slow, image));
    EXPECT_EQ(m->ProcessHead(&client), slow);
    EXPECT_EQ(trace.back(), "Retry SLOW.BMP\n");
    // An interruption is no failure: the entry stays at the head with its count at 0, and the next
    // call converts it.
    EXPECT_EQ(m->QueueHead(), slow);
    EXPECT_EQ(slow->failures, 0);
    EXPECT_EQ(m->ProcessHead(&client), slow);
    EXPECT_EQ(slow->state, CPreviewCacheEntry::kStored);

    CPreviewCacheEntry* bad = m->FindPreviewEntry("C:\\Pics", "bad.bmp", true);
    EXPECT_FALSE(m->DynamicCache()->GetPreview(bad, image));
    // Five failures in a row leave the entry at the head, each adding one to the count.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(m->ProcessHead(&client), bad);
        EXPECT_EQ(bad->failures, i);
        EXPECT_EQ(m->QueueHead(), bad);
    }
    EXPECT_EQ(m->ProcessHead(&client), bad); // the sixth failure gives up
    EXPECT_EQ(trace.back(), "Bad BAD.BMP\n");
    EXPECT_EQ(m->QueueHead(), nullptr);
    // The state stays kQueued although the entry has left the queue. It differs from the
    // kNotConverted that ClearQueue leaves behind.
    EXPECT_EQ(bad->state, CPreviewCacheEntry::kQueued);
    EXPECT_EQ(bad->failures, 6);
    const int loads = m_pictures->loads;
    // While the file is unchanged it is neither shown nor queued again.
    EXPECT_FALSE(m->DynamicCache()->GetPreview(bad, image));
    EXPECT_EQ(m->QueueHead(), nullptr);
    EXPECT_EQ(m->ProcessHead(&client), nullptr);
    EXPECT_EQ(m_pictures->loads, loads);
    // A change of the file queues it again.
    struct timeval times[2] = {{2000000, 0}, {2000000, 0}};
    // The new time lies in 1970, before the file's real one, so a difference in either direction
    // has to count, not just a later time.
    ASSERT_EQ(::utimes((Home() + "/Pics/BAD.BMP").c_str(), times), 0);
    EXPECT_FALSE(m->DynamicCache()->GetPreview(bad, image));
    EXPECT_EQ(m->QueueHead(), bad);
    platform::SetTraceSink(old);

    // What was stored survives the control closing and a new process.
    m->SaveDynamicCache();
    m.reset();
    auto again = Manager();
    CPreviewCacheEntry* back = again->FindPreviewEntry("C:\\Pics", "GOOD.BMP", false);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(again->DynamicCache()->GetPreview(back, image));
    // BAD.BMP never got a stored preview, so the saved index does not list it.
    EXPECT_EQ(again->FindPreviewEntry("C:\\Pics", "BAD.BMP", false), nullptr);
}

// Builds a static cache from the CD-ROM and checks its log, its registration and its lookups. A
// second manager does the lookups, so the answers come from the files and the registry.
TEST_F(CacheManagerTest, StaticCacheBuildReportsEveryStepAndAnswersForItsTree) {
    MakeFile("cd/ANIMALS/CAT.BMP", "PIC 256 256");
    MakeFile("cd/ANIMALS/birds/OWL.FPX", "PIC 40 60");
    MakeFile("cd/ANIMALS/README.TXT", "not a picture");
    MakeFile("cd/BROKEN.BMP", "PIC x");
    MakeFile("cd/LOGO.WMF", "PIC 30 30");
    MakeFile("home/Pics/OTHER.BMP", "PIC 30 30");
    auto m = Manager();
    RecordingClient client;
    // The second argument is a path without extension, to which .pvi and .pvd are added; the third
    // is the root of the tree to import.
    ASSERT_TRUE(m->CreateStaticCache(&client, "C:\\StaticCache", "D:\\"));
    // Every picture has its own line; the order within a folder is the file system's.
    const std::string& log = client.log;
    EXPECT_EQ(log.rfind("Creating static cache - C:\\StaticCache\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("Importing D:\\ANIMALS\\CAT.BMP - Success\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Importing D:\\ANIMALS\\birds\\OWL.FPX - Success\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Importing D:\\LOGO.WMF - Success\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Importing D:\\BROKEN.BMP - Failure\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("README"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 10), "Finished\r\n");
    // One heading, four pictures and the closing line make six; README.TXT gets no line because
    // IsPicture turns it down.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);

    // Registered as Cache<n> with the three paths.
    auto keys = m_registry->EnumSubkeys(RegRoot::LocalMachine, kKey);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].rfind("Cache", 0), 0u);
    std::string value;
    const std::string sub = std::string(kKey) + "\\" + keys[0];
    EXPECT_TRUE(m_registry->GetString(RegRoot::LocalMachine, sub, "PreviewIndexFile", value));
    EXPECT_EQ(value, "C:\\StaticCache.pvi");
    EXPECT_TRUE(m_registry->GetString(RegRoot::LocalMachine, sub, "PreviewDataFile", value));
    EXPECT_EQ(value, "C:\\StaticCache.pvd");
    EXPECT_TRUE(m_registry->GetString(RegRoot::LocalMachine, sub, "RootFolder", value));
    EXPECT_EQ(value, "D:\\");

    // A new process finds the previews in the static cache, for any folder under its root.
    m.reset();
    auto next = Manager();
    // The dynamic cache and the static one just registered.
    ASSERT_EQ(next->Caches().size(), 2u);
    QImage image;
    CPreviewCacheEntry* cat = next->FindPreviewEntry("D:\\Animals", "cat.bmp", false);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(next->Caches().front().get(), cat->folder->cache); // the cache that answered comes first
    EXPECT_TRUE(cat->folder->cache->IsStatic());
    ASSERT_TRUE(cat->folder->cache->GetPreview(cat, image));
    EXPECT_EQ(image.size(), QSize(128, 128));
    CPreviewCacheEntry* owl = next->FindPreviewEntry("D:\\ANIMALS\\BIRDS", "OWL.FPX", false);
    ASSERT_NE(owl, nullptr);
    // A time of 0 does not stop the preview from being served, as the GetPreview call below shows.
    // CAT.BMP carries its file's time cut to 32 bits.
    EXPECT_EQ(owl->modified, 0u);
    struct stat st;
    ASSERT_EQ(::stat((m_root + "/cd/ANIMALS/CAT.BMP").c_str(), &st), 0);
    EXPECT_EQ(cat->modified, uint32_t(st.st_mtime));
    ASSERT_TRUE(owl->folder->cache->GetPreview(owl, image));
    EXPECT_EQ(image.size(), QSize(20, 30));
    // OTHER.BMP lies outside the static root and was never requested from the dynamic cache, so
    // neither cache knows it.
    EXPECT_EQ(next->FindPreviewEntry("C:\\Pics", "OTHER.BMP", false), nullptr);
    EXPECT_EQ(next->FindPreviewEntry("D:\\", "BROKEN.BMP", false), nullptr);

    // Building it again replaces the registration instead of adding one.
    RecordingClient second;
    // The lower-case path must be recognised as the cache already registered; otherwise a second
    // key and a third cache would appear.
    ASSERT_TRUE(next->CreateStaticCache(&second, "c:\\staticcache", "D:\\"));
    keys = m_registry->EnumSubkeys(RegRoot::LocalMachine, kKey);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(next->Caches().size(), 2u);
    EXPECT_NE(next->FindPreviewEntry("D:\\ANIMALS", "CAT.BMP", false), nullptr);
}

TEST_F(CacheManagerTest, AStaticCacheWhoseIndexIsGoneIsIgnoredAndKeepsItsKey) {
    MakeFile("cd/A.BMP", "PIC 8 8");
    {
        auto m = Manager();
        RecordingClient client;
        ASSERT_TRUE(m->CreateStaticCache(&client, "C:\\Gone", "D:\\"));
    }
    // Only the index is removed; the data file and the registry key remain.
    std::filesystem::remove(Home() + "/Gone.pvi");
    auto m = Manager();
    EXPECT_EQ(m->Caches().size(), 1u);
    EXPECT_EQ(m_registry->EnumSubkeys(RegRoot::LocalMachine, kKey).size(), 1u);
    // Without a data file nothing is built, registered or reported.
    RecordingClient client;
    // Unlike the folder of the dynamic cache, a missing folder for a static cache is not made; the
    // build fails before its first line of feedback.
    EXPECT_FALSE(m->CreateStaticCache(&client, "C:\\NoSuchFolder\\X", "D:\\"));
    EXPECT_TRUE(client.log.empty());
    EXPECT_EQ(m_registry->EnumSubkeys(RegRoot::LocalMachine, kKey).size(), 1u);
}

TEST_F(CacheManagerTest, ARebuildKeepsTheOldCacheOnDiskUntilTheNewOneIsComplete) {
    MakeFile("cd/A.BMP", "PIC 80 40");
    MakeFile("cd/B.BMP", "PIC 60 60");
    {
        auto m = Manager();
        RecordingClient client;
        ASSERT_TRUE(m->CreateStaticCache(&client, "C:\\Stat", "D:\\"));
    }
    MakeFile("cd/C.BMP", "PIC 20 20");
    // What a reader of the files would find if the rebuild died at any picture: the old pair,
    // whole, with every preview it lists.
    auto old = [&](const std::string& when) {
        SCOPED_TRACE(when);
        // Opens the pair afresh from disk on each call, so the check sees the files and not what
        // the rebuilding manager holds in memory.
        CPreviewCache snapshot("C:\\Stat.pvi", "C:\\Stat.pvd", "D:\\", true, [this](const std::string& p) {
            return m_ns->ToHostPath(p).value_or(std::string());
        });
        QImage image;
        // The sizes are half of those in the files: 80 x 40 gives 40 x 20, and 60 x 60 gives 30 x
        // 30.
        for (const auto& [name, size] :
             {std::pair{"A.BMP", QSize(40, 20)}, std::pair{"B.BMP", QSize(30, 30)}}) {
            // CLIPS1 is the label SetUp gave to drive D:.
            CPreviewCacheEntry* e = snapshot.Lookup("CLIPS1", "D:\\", name);
            // A failed ASSERT leaves just this lambda, and the rebuild goes on.
            ASSERT_NE(e, nullptr) << name;
            ASSERT_TRUE(snapshot.ReadSlot(e, image)) << name;
            EXPECT_EQ(image.size(), size) << name;
        }
    };
    auto m = Manager();
    int seen = 0;
    m_pictures->onLoad = [&](const std::string& name) {
        ++seen;
        old("while converting " + name);
    };
    RecordingClient client;
    ASSERT_TRUE(m->CreateStaticCache(&client, "C:\\Stat", "D:\\"));
    // Proves that the hook ran for A, B and C; without it the checks inside could have been
    // skipped unnoticed.
    EXPECT_EQ(seen, 3);
    m_pictures->onLoad = nullptr;
    // Then the new pair, and nothing of the build left beside it.
    CPreviewCacheEntry* c = m->FindPreviewEntry("D:\\", "C.BMP", false);
    ASSERT_NE(c, nullptr);
    QImage image;
    EXPECT_TRUE(c->folder->cache->GetPreview(c, image));
    EXPECT_FALSE(std::filesystem::exists(Home() + "/Stat.pvi.new"));
    EXPECT_FALSE(std::filesystem::exists(Home() + "/Stat.pvd.new"));

    // An index that cannot be written: the old pair stays, the build fails and is not registered.
    MakeFile("cd/D.BMP", "PIC 20 20");
    // A folder that already has the name of the temporary index makes writing that index fail,
    // after the pictures have been converted.
    std::filesystem::create_directories(Home() + "/Stat.pvi.new");
    RecordingClient failing;
    EXPECT_FALSE(m->CreateStaticCache(&failing, "C:\\Stat", "D:\\"));
    EXPECT_NE(failing.log.find("Preview Index: Write failure\r"), std::string::npos);
    EXPECT_EQ(failing.log.find("Finished"), std::string::npos);
    // A new manager reads the pair on disk: C.BMP from the last good build is there, D.BMP from
    // the failed one is not.
    auto next = Manager();
    EXPECT_NE(next->FindPreviewEntry("D:\\", "C.BMP", false), nullptr);
    EXPECT_EQ(next->FindPreviewEntry("D:\\", "D.BMP", false), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Home() + "/Stat.pvd.new"));
}

TEST_F(CacheManagerTest, WhatCannotBeReadIsReportedAsAFailure) {
    MakeFile("cd/A.BMP", "PIC 8 8");
    // The link's target does not exist. The name shows up in the folder but cannot be opened, and
    // it must be reported rather than passed over like a text file.
    std::filesystem::create_symlink(m_root + "/nowhere.bmp", m_root + "/cd/GONE.BMP");
    ::mkfifo((m_root + "/cd/PIPE.BMP").c_str(), 0644);
    // Opening a pipe for reading blocks until a writer appears, so a build that tried it would
    // hang here.
    auto m = Manager();
    RecordingClient client;
    // One unreadable picture does not fail the build as a whole.
    ASSERT_TRUE(m->CreateStaticCache(&client, "C:\\Stat", "D:\\"));
    EXPECT_NE(client.log.find("Importing D:\\A.BMP - Success\r\n"), std::string::npos) << client.log;
    EXPECT_NE(client.log.find("Importing D:\\GONE.BMP - Failure\r\n"), std::string::npos) << client.log;
    // A pipe is no file to read at all; it is passed over without being opened.
    EXPECT_EQ(client.log.find("PIPE"), std::string::npos) << client.log;
}

TEST_F(CacheManagerTest, PathsOnADriveThatDoesNotExistAreNeverUsedAsFileNames) {
    MakeFile("cd/A.BMP", "PIC 8 8");
    // The working folder is where such a path would land as a file name.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directories(m_root + "/work");
    std::filesystem::current_path(m_root + "/work");
    // Puts the working folder back when the test body ends, before the temporary folder around it
    // is deleted. Being declared ahead of the manager, it is destroyed after it.
    struct Restore {
        std::filesystem::path cwd;
        ~Restore() { std::filesystem::current_path(cwd); }
    } restore{cwd};
    m_registry->SetString(RegRoot::LocalMachine, kKey, "", "Q:\\Nowhere");
    auto m = Manager();
    EXPECT_EQ(m->DynamicCache(), nullptr);
    // A.BMP does exist on D:, so the null comes from the missing cache and not from the path.
    EXPECT_EQ(m->FindPreviewEntry("D:\\", "A.BMP", true), nullptr);
    RecordingClient client;
    struct Case {
        const char *cache, *root;
    };
    // In turn: a cache on an unknown drive, a root on an unknown drive, and a cache path with no
    // drive at all.
    for (const Case& c : {Case{"Q:\\Stat2", "D:\\"}, Case{"C:\\Stat3", "E:\\Sub"}, Case{"Stat4", "D:\\"}}) {
        SCOPED_TRACE(std::string(c.cache) + " " + c.root);
        EXPECT_FALSE(m->CreateStaticCache(&client, c.cache, c.root));
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_root + "/work"));
    // The unnamed value set above is not a subkey, so the list has to be empty.
    EXPECT_TRUE(m_registry->EnumSubkeys(RegRoot::LocalMachine, kKey).empty());
}

TEST_F(CacheManagerTest, ThePictureServicesMakeThePreviews) {
    // A real PNG through the module's loader and renderer: a 300 x 150 picture, red on the left
    // half and blue on the right, fits the 256 box as 256 x 128 and is stored at 128 x 64.
    QImage picture(300, 150, QImage::Format_RGB32);
    picture.fill(qRgb(255, 0, 0));
    for (int y = 0; y < 150; ++y)
        for (int x = 150; x < 300; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    std::filesystem::create_directories(m_root + "/cd/REAL");
    ASSERT_TRUE(picture.save(QString::fromStdString(m_root + "/cd/REAL/HALVES.PNG"), "PNG"));
    MakeFile("cd/REAL/NOTES.TXT", "plain text, no picture");
    // Uses the module's own picture source instead of the fake, so m_pictures stays null in this
    // test.
    CPreviewCacheManager m(*m_registry, *m_ns, MakeModulePictureSource());
    RecordingClient client;
    // The root is a folder below the drive here, not the drive itself.
    ASSERT_TRUE(m.CreateStaticCache(&client, "C:\\Real", "D:\\REAL"));
    EXPECT_NE(client.log.find("Importing D:\\REAL\\HALVES.PNG - Success\r\n"), std::string::npos)
        << client.log;
    EXPECT_EQ(client.log.find("NOTES"), std::string::npos);
    CPreviewCacheEntry* e = m.FindPreviewEntry("D:\\REAL", "halves.png", false);
    ASSERT_NE(e, nullptr);
    QImage preview;
    ASSERT_TRUE(e->folder->cache->GetPreview(e, preview));
    EXPECT_EQ(preview.size(), QSize(128, 64));
    // Red counts 36 per level and blue 1, starting at index 20, so full red at level 5 is 200 and
    // full blue is 25. Both colours are in the palette exactly, so no dithering mixes in other
    // indexes. The columns 10 and 120 lie well away from the border at 64, where scaling could
    // blend the halves.
    EXPECT_EQ(preview.pixelIndex(10, 30), 20 + 36 * 5);
    EXPECT_EQ(preview.pixelIndex(120, 30), 20 + 5);
    EXPECT_EQ(preview.pixel(10, 30), qRgb(255, 0, 0));
}
