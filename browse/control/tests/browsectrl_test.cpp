#include "browse/control/browseapp.h"
#include "browse/control/browsectrl.h"
#include "browse/control/browseproppage.h"
#include "browse/control/placeholders.h"
#include "browse/control/tests/sandbox.h"
#include "browse/list/documentextensions.h"
#include "platform/ui/ui.h"

#include <QImage>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>
#include <ostream>

using namespace platform::automation;
using platform::RegRoot;

namespace {

const std::string kBrowser = CBrowseCtrl::kRegistryKey;
const std::string kPrefs = kBrowser + "\\FolderPrefs";

int TwoInches() {
    int dpi = qRound(QApplication::primaryScreen()->logicalDotsPerInchX());
    return 2 * dpi;
}

// Records every event of a control by name.
struct EventLog {
    explicit EventLog(CBrowseCtrl& control) : sink(std::make_shared<EventSink>(CBrowseCtrl::EventInfo())) {
        for (const MemberInfo& m : CBrowseCtrl::EventInfo().members)
            sink->On(m.name, [this, name = m.name](std::span<Variant> args) {
                std::string arg;
                if (!args.empty())
                    args[0].ToString(arg);
                heard.push_back(args.empty() ? name : name + ":" + arg);
            });
        control.Events().Advise(sink);
    }
    std::shared_ptr<EventSink> sink;
    std::vector<std::string> heard;
};

class BrowseCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ControlSandbox::Get().ClearBrowserKey();
        platform::ui::Timer::SetManualMode(true);
        // The control's own behaviour, with plain windows where the tree and the list go.
        CBrowseCtrl::SetPartFactory([](CBrowseCtrl& c) {
            c.Tree = std::make_unique<CPlaceholderTree>(&c);
            c.List = std::make_unique<CPlaceholderList>(&c);
        });
    }
    void TearDown() override {
        platform::ui::Timer::SetManualMode(false);
        CBrowseCtrl::SetPartFactory(nullptr);
    }
    platform::Registry& Reg() { return ControlSandbox::Get().Registry(); }

    // A control with its window in a top-level parent of 640 x 400.
    std::unique_ptr<CBrowseCtrl> Windowed() {
        m_parent = std::make_unique<QWidget>();
        m_parent->resize(640, 400);
        auto control = std::make_unique<CBrowseCtrl>(Reg());
        control->CreateControlWindow(m_parent.get());
        control->setGeometry(0, 0, 640, 400);
        return control;
    }
    static CPlaceholderList& ListOf(CBrowseCtrl& c) { return static_cast<CPlaceholderList&>(*c.List); }

    void WritePrefs(const std::string& sub, const std::string& path,
                    std::initializer_list<std::pair<const char*, int>> numbers) {
        Reg().SetString(RegRoot::LocalMachine, kPrefs + "\\" + sub, "", path);
        for (auto& [name, value] : numbers)
            Reg().SetDword(RegRoot::LocalMachine, kPrefs + "\\" + sub, name, static_cast<uint32_t>(value));
    }
    // Drive form of a folder made under the sandbox.
    std::string Folder(const std::string& name) {
        std::string host = ControlSandbox::Get().Path("home/" + name);
        std::filesystem::create_directories(host);
        return CShellPath(host).Path();
    }

    std::unique_ptr<QWidget> m_parent;
};

TEST_F(BrowseCtrlTest, ConstructionSetsEveryFieldAndResetsTheSharedFilters) {
    CBrowseCtrl first(Reg());
    EXPECT_TRUE(Reg().KeyExists(RegRoot::LocalMachine, kBrowser));
    EXPECT_EQ(first.TreeWidth, TwoInches());
    EXPECT_EQ(first.RestoreTreeWidth, TwoInches());
    EXPECT_EQ(first.Resolution, -1);
    EXPECT_EQ(first.ListStyle, 0);
    EXPECT_EQ(first.SortOrder, 0);
    EXPECT_EQ(first.FilterName, "PCF");
    EXPECT_TRUE(first.TreeEnabled && first.FolderOverlays && first.ShortcutOverlays &&
                first.PopupMenuEnabled && first.ShowExtensions && first.TreeButtons);
    EXPECT_FALSE(first.DragAndDropEnabled || first.FixedTreeWidth || first.DoubleClickLaunch ||
                 first.SplitterTracking);
    EXPECT_EQ(first.BusyCount, 0);
    EXPECT_TRUE(first.FirstPath.empty() && first.CurrentLocation.IsEmpty() && first.ShownFolder.IsEmpty());
    EXPECT_NE(first.SmallIcons, nullptr);
    EXPECT_FALSE(first.HasWindow());
    EXPECT_EQ(first.Tree, nullptr);

    // Method calls before the window exists only change fields.
    first.SetTreeControlWidth(250);
    EXPECT_EQ(first.TreeWidth, 250);

    first.SetSumInfoKeywordFilter("cats");
    first.SetFilterExtensions("ART", "*.XYZ");
    first.SetFilterExtensions("art", "*.ABC"); // letter case matters: no list is named "art"
    EXPECT_EQ(CBrowseCtrl::KeywordFilter(), "cats");
    EXPECT_TRUE(ProcessFilterExtensions().Get("ART").Contains(".XYZ"));
    CBrowseCtrl second(Reg());
    EXPECT_EQ(CBrowseCtrl::KeywordFilter(), "");
    EXPECT_FALSE(ProcessFilterExtensions().Get("ART").Contains(".XYZ"));
    EXPECT_TRUE(ProcessFilterExtensions().Get("ART").Contains(".TEM"));

    // Two controls share the palette and the cache manager of the module.
    EXPECT_EQ(first.GetPalette(), second.GetPalette());
    EXPECT_NE(first.GetPalette(), 0u);
    CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(CBrowseApp::Instance().CacheManager(), manager);
}

TEST_F(BrowseCtrlTest, TreeWidthsCollapseRestoreAndFix) {
    auto c = Windowed();
    const int initial = c->GetTreeControlWidth();
    struct Step {
        void (CBrowseCtrl::*call)(int32_t);
        int arg;
        int width;
        bool fixed;
    };
    const Step steps[] = {
        {&CBrowseCtrl::SetTreeControlWidth, 3, 6, false}, // 0 to 6 collapse to exactly 6
        {&CBrowseCtrl::SetTreeControlWidth, 0, 6, false},
        {&CBrowseCtrl::SetTreeControlWidth, -1, initial, false}, // the last dragged width
        {&CBrowseCtrl::SetTreeControlFixedWidth, 200, 200, true},
        {&CBrowseCtrl::SetTreeControlWidth, 180, 180, false}, // dragging allowed again
        {&CBrowseCtrl::SetTreeControlFixedWidth, 2, 6, true},
    };
    for (const Step& s : steps) {
        (c.get()->*s.call)(s.arg);
        EXPECT_EQ(c->GetTreeControlWidth(), s.width) << s.arg;
        EXPECT_EQ(c->FixedTreeWidth, s.fixed) << s.arg;
        EXPECT_EQ(c->Tree->Widget()->geometry(), QRect(0, 0, s.width, 400)) << s.arg;
        EXPECT_EQ(c->List->Widget()->geometry(), QRect(s.width + 3, 0, 640 - s.width - 3, 400)) << s.arg;
        EXPECT_EQ(c->cursor().shape(), s.fixed ? Qt::ArrowCursor : Qt::SplitHCursor);
    }
    EXPECT_EQ(c->RestoreTreeWidth, initial);

    c->EnableTreeControl(0);
    EXPECT_EQ(c->Tree->Widget()->geometry().width(), 0);
    EXPECT_EQ(c->List->Widget()->geometry(), QRect(0, 0, 640, 400));
    c->EnableTreeControl(1);
    EXPECT_EQ(c->List->Widget()->geometry().left(), 9);
}

void Mouse(QWidget* w, QEvent::Type type, int x) {
    QPointF pos(x, 50);
    QMouseEvent event(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

TEST_F(BrowseCtrlTest, SplitterDragShowsABandClampsAndCollapses) {
    auto c = Windowed();
    EventLog log(*c);
    c->SetTreeControlWidth(150);
    Mouse(c.get(), QEvent::MouseButtonPress, 151);
    ASSERT_TRUE(c->SplitterTracking);
    ASSERT_TRUE(c->DragBand()->isVisibleTo(c.get()));
    EXPECT_EQ(c->DragBand()->geometry(), QRect(148, 0, 5, 400));
    Mouse(c.get(), QEvent::MouseMove, 300);
    EXPECT_EQ(c->DragBand()->geometry(), QRect(298, 0, 5, 400));
    EXPECT_EQ(c->List->Widget()->x(), 153); // the children wait for the button to come up
    Mouse(c.get(), QEvent::MouseButtonRelease, 300);
    EXPECT_FALSE(c->SplitterTracking);
    EXPECT_FALSE(c->DragBand()->isVisibleTo(c.get()));
    EXPECT_EQ(c->TreeWidth, 300);
    EXPECT_EQ(c->RestoreTreeWidth, 300);
    EXPECT_EQ(c->List->Widget()->x(), 303);
    EXPECT_EQ(log.heard, std::vector<std::string>{"OnTreeControlWidthChange"});

    // Far right is clamped 3 pixels short of the edge; far left collapses and keeps the width
    // to restore.
    Mouse(c.get(), QEvent::MouseButtonPress, 301);
    Mouse(c.get(), QEvent::MouseMove, 5000);
    EXPECT_EQ(c->TreeWidth, 637);
    Mouse(c.get(), QEvent::MouseMove, -40);
    EXPECT_EQ(c->TreeWidth, 3);
    Mouse(c.get(), QEvent::MouseButtonRelease, -40);
    EXPECT_EQ(c->TreeWidth, 6);
    EXPECT_EQ(c->RestoreTreeWidth, 300);
    EXPECT_EQ(log.heard.size(), 2u);

    c->SetTreeControlFixedWidth(120);
    Mouse(c.get(), QEvent::MouseButtonPress, 121);
    EXPECT_FALSE(c->SplitterTracking);
    Mouse(c.get(), QEvent::MouseButtonRelease, 121);
    EXPECT_EQ(c->TreeWidth, 120);
    EXPECT_EQ(log.heard.size(), 2u);
}

TEST_F(BrowseCtrlTest, DisplayOptionsChangeOnlyOnADifferentValue) {
    auto c = Windowed();
    CPlaceholderList& list = ListOf(*c);
    int before = list.relayouts;
    c->SetPreviewListStyle(0x12);
    EXPECT_EQ(c->GetPreviewListStyle(), 2);
    c->SetPreviewListStyle(0x12);
    c->SetPreviewListSortOrder(0);
    c->ShowFolderOverlays(1);
    c->ShowShortcutOverlays(0x101); // the low byte counts
    c->ShowFileExtensions(1);
    EXPECT_EQ(list.relayouts, before + 1);
    c->ShowFolderOverlays(0x100);
    EXPECT_FALSE(c->FolderOverlays);
    c->SetPreviewListSortOrder(6);
    EXPECT_EQ(c->GetPreviewListSortOrder(), 6);
    EXPECT_EQ(list.relayouts, before + 3);

    c->EnablePopupMenu(0x100);
    EXPECT_FALSE(c->PopupMenuEnabled);
    c->ShowTreeControlButtons(0);
    c->ShowTreeControlButtons(0);
    EXPECT_FALSE(c->TreeButtons);
    c->EnableDragAndDrop();
    c->EnableDoubleClickLaunch();
    c->SetResolution(300);
    EXPECT_TRUE(c->DragAndDropEnabled && c->DoubleClickLaunch);
    EXPECT_EQ(c->Resolution, 300);
    EXPECT_EQ(c->QryGoBack() + c->QryGoForward() + c->QryEnableOk() + c->QryEnableExport() +
                  c->QryPreviewListItem() + c->QryOpenEditListItem(),
              0);
}

TEST_F(BrowseCtrlTest, NavigationRecordsTheShownFolderAndGoesToTheParent) {
    const std::string folder = Folder("Clips");
    auto c = Windowed();
    EventLog log(*c);
    c->SetPath(folder + "\\cat.bmp");
    std::string path, shown;
    c->GetPath(path);
    c->GetFolder(shown);
    EXPECT_EQ(path, folder + "\\cat.bmp");
    EXPECT_EQ(shown, folder);
    EXPECT_EQ(ListOf(*c).requested, folder);
    EXPECT_EQ(c->QryGoParent(), 1);
    EXPECT_TRUE(log.heard.empty()); // SetPath itself says nothing
    c->GoParent();
    c->GetFolder(shown);
    EXPECT_EQ(shown, "C:\\");
    EXPECT_EQ(log.heard, std::vector<std::string>{"OnPathChange"});
}

TEST_F(BrowseCtrlTest, ListReportsBecomeTheContainersEvents) {
    const std::string folder = Folder("Reports");
    auto c = Windowed();
    EventLog log(*c);
    c->SetPath(folder);
    CBrowseControlSite& site = *c;
    site.ListFilled();
    site.ListSelectionChanged(CShellPath(folder + "\\cat.bmp"), 3);
    std::string path;
    c->GetPath(path);
    EXPECT_EQ(path, folder + "\\cat.bmp");
    site.ListSelectionChanged(CShellPath(), -1);
    c->GetPath(path);
    EXPECT_EQ(path, folder);
    site.OnListItemDropped();
    EXPECT_EQ(log.heard, (std::vector<std::string>{"OnNavigate", "OnPathChange", "OnSelectionChange:3",
                                                   "OnPathChange", "OnSelectionChange:-1", "OnOpen"}));
}

TEST_F(BrowseCtrlTest, TimerRefreshesTheListAndStopsWithTheWindow) {
    auto c = Windowed();
    CPlaceholderList& list = ListOf(*c);
    platform::ui::Timer::StepAll();
    platform::ui::Timer::StepAll();
    EXPECT_EQ(list.refreshes, 2);
    c->DestroyControlWindow();
    platform::ui::Timer::StepAll();
    EXPECT_EQ(list.refreshes, 2);
}

TEST_F(BrowseCtrlTest, EachTickConvertsAtMostTheQueueHead) {
    std::string host = ControlSandbox::Get().Path("home/Queue");
    std::filesystem::create_directories(host);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    for (const char* name : {"a.bmp", "b.bmp"})
        ASSERT_TRUE(image.save(QString::fromStdString(host + "/" + name), "BMP"));
    auto c = Windowed();
    CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager();
    ASSERT_NE(manager->DynamicCache(), nullptr);
    const std::string folder = CShellPath(host).Path();
    CPreviewCacheEntry* a = manager->FindPreviewEntry(folder, "a.bmp", true);
    CPreviewCacheEntry* b = manager->FindPreviewEntry(folder, "b.bmp", true);
    ASSERT_TRUE(a && b);
    manager->Enqueue(a);
    manager->Enqueue(b);
    platform::ui::Timer::StepAll();
    EXPECT_EQ(ListOf(*c).converted, 1);
    EXPECT_EQ((a->state == CPreviewCacheEntry::kStored) + (b->state == CPreviewCacheEntry::kStored), 1);
    EXPECT_EQ(manager->QueueHead(), a->state == CPreviewCacheEntry::kStored ? b : a);
    EXPECT_EQ(CBrowseCtrl::ConvertingEntry(), nullptr);
    platform::ui::Timer::StepAll();
    EXPECT_EQ(ListOf(*c).converted, 2);
    EXPECT_EQ(a->state, CPreviewCacheEntry::kStored);
    EXPECT_EQ(b->state, CPreviewCacheEntry::kStored);
    EXPECT_EQ(manager->QueueHead(), nullptr);
}

TEST_F(BrowseCtrlTest, BusyNestsTheHourglass) {
    CBrowseCtrl c(Reg());
    c.SetBusy(true);
    c.SetBusy(true);
    EXPECT_EQ(platform::ui::WaitCursorDepth(), 1);
    c.SetBusy(false);
    EXPECT_EQ(platform::ui::WaitCursorDepth(), 1);
    c.SetBusy(false);
    c.SetBusy(false); // one too many changes nothing
    EXPECT_EQ(platform::ui::WaitCursorDepth(), 0);
    EXPECT_EQ(c.BusyCount, 0);
}

TEST_F(BrowseCtrlTest, StaticCacheBuildFiresFeedback) {
    std::string host = ControlSandbox::Get().Path("home/Pictures");
    std::filesystem::create_directories(host);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(host + "/red.bmp"), "BMP"));
    CBrowseCtrl c(Reg());
    EventLog log(c);
    std::string cache = CShellPath(ControlSandbox::Get().Path("home")).Path() + "\\Static";
    EXPECT_EQ(c.CreateStaticCache(cache, CShellPath(host).Path()), 1);
    ASSERT_FALSE(log.heard.empty());
    std::string all;
    for (const auto& h : log.heard) {
        EXPECT_EQ(h.rfind("OnFeedback:", 0), 0u) << h;
        all += h;
    }
    EXPECT_NE(all.find("red.bmp"), std::string::npos) << all;
}

struct FirstRunCase {
    const char* label;
    const char* shown; // what SetPath is given, under the folder
    bool secondRecord;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const FirstRunCase& c, std::ostream* os) {
    *os << c.label;
}

class FirstRun : public BrowseCtrlTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRun, WritesDefaultsForTheShownFolderAndTheFirstPath) {
    const std::string folder = Folder("First");
    const std::string given = folder + GetParam().shown;
    {
        auto c = Windowed();
        c->SetPath(given);
    }
    std::string path;
    uint32_t width = 0, style = 9, sort = 9;
    ASSERT_TRUE(Reg().GetString(RegRoot::LocalMachine, kPrefs + "\\Preference 1", "", path));
    EXPECT_TRUE(path == folder || path == given) << path;
    EXPECT_TRUE(Reg().GetDword(RegRoot::LocalMachine, kPrefs + "\\Preference 1", "Tree Width", width));
    EXPECT_TRUE(Reg().GetDword(RegRoot::LocalMachine, kPrefs + "\\Preference 1", "List Style", style));
    EXPECT_TRUE(Reg().GetDword(RegRoot::LocalMachine, kPrefs + "\\Preference 1", "Sort By", sort));
    EXPECT_EQ(int(width), TwoInches());
    EXPECT_EQ(style, 0u);
    EXPECT_EQ(sort, 0u);
    EXPECT_EQ(Reg().KeyExists(RegRoot::LocalMachine, kPrefs + "\\Preference 2"), GetParam().secondRecord);
    EXPECT_FALSE(Reg().KeyExists(RegRoot::LocalMachine, kPrefs + "\\Preference 3"));
}

INSTANTIATE_TEST_SUITE_P(Prefs, FirstRun,
                         ::testing::Values(FirstRunCase{"folder", "", false},
                                           FirstRunCase{"fileInFolder", "\\cat.bmp", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(BrowseCtrlTest, StoredPreferencesAreRestoredAtTheFirstPath) {
    const std::string folder = Folder("Stored");
    const std::string other = Folder("Other");
    WritePrefs("Preference 1", folder, {{"List Style", 2}, {"Sort By", 5}}); // no "Tree Width"
    WritePrefs("Preference 7", other, {{"Tree Width", 300}, {"List Style", 1}});
    WritePrefs("Preference 9", other, {{"Tree Width", 320}, {"List Style", 3}}); // same path, later
    {
        auto c = Windowed();
        c->SetPath(folder);
        EXPECT_EQ(c->ListStyle, 2);
        EXPECT_EQ(c->SortOrder, 5);
        EXPECT_EQ(c->TreeWidth, TwoInches());
        c->SetPath(other); // only the first call restores
        EXPECT_EQ(c->ListStyle, 2);
    }
    {
        auto c = Windowed();
        c->SetTreeControlFixedWidth(150);
        c->SetPath(other);
        EXPECT_EQ(c->TreeWidth, 150);
        EXPECT_EQ(c->ListStyle, 3);
    }
    {
        auto c = Windowed();
        c->SetPath(other);
        EXPECT_EQ(c->TreeWidth, 320);
        int width = -5;
        EXPECT_FALSE(c->LookupFolderPrefs(folder + "\\nothing", &width, nullptr, nullptr));
        EXPECT_EQ(width, -5);
    }
}

TEST_F(BrowseCtrlTest, StyleBit0x10LeavesFolderPrefsExactlyAsTheyWere) {
    const std::string folder = Folder("Untouched");
    WritePrefs("Preference 4", folder, {{"Tree Width", 90}});
    Reg().SetString(RegRoot::LocalMachine, kPrefs + "\\Preference 4", "Default Selection", "cat.bmp");
    auto before = Reg().EnumValues(RegRoot::LocalMachine, kPrefs + "\\Preference 4");
    {
        auto c = Windowed();
        c->SetPreviewListStyle(0x10);
        c->SetPath(folder);
        EXPECT_EQ(c->TreeWidth, TwoInches()); // not restored either
    }
    EXPECT_EQ(Reg().EnumSubkeys(RegRoot::LocalMachine, kPrefs), std::vector<std::string>{"Preference 4"});
    auto after = Reg().EnumValues(RegRoot::LocalMachine, kPrefs + "\\Preference 4");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].data, before[i].data) << after[i].name;

    // Without the bit the record is written back with its Default Selection carried through.
    {
        auto c = Windowed();
        c->SetPath(folder);
        EXPECT_EQ(c->TreeWidth, 90);
    }
    std::string selection;
    Reg().GetString(RegRoot::LocalMachine, kPrefs + "\\Preference 1", "Default Selection", selection);
    EXPECT_EQ(selection, "cat.bmp");
}

TEST_F(BrowseCtrlTest, DropAppsDiskLocationsAndShortcutsRoundTrip) {
    Reg().SetString(RegRoot::LocalMachine, kBrowser + "\\AppDropPrefs", "Quarnel", "Generic");
    Reg().SetString(RegRoot::LocalMachine, kBrowser + "\\HashIncPrefs", "CLIPS DISC", "E:");
    Reg().SetString(RegRoot::LocalMachine, kBrowser + "\\ShortCuts", "1", " c:\\clips\\cat.lnk , Clips Disc");
    Reg().SetString(RegRoot::LocalMachine, kBrowser + "\\ShortCuts", "2", "c:\\no comma here");
    {
        CBrowseCtrl c(Reg());
        EXPECT_EQ(c.ShortcutDisks,
                  (std::map<std::string, std::string>{{"C:\\CLIPS\\CAT.LNK", "CLIPS DISC"}}));
        EXPECT_EQ(c.ShortcutDisk("c:\\Clips\\Cat.lnk"), "CLIPS DISC");
        EXPECT_TRUE(c.IsGenericDropApp("Quarnel"));
        EXPECT_FALSE(c.IsGenericDropApp("quarnel")); // exact keys
        EXPECT_EQ(c.GetDiskLocation("CLIPS DISC"), "E:");
        EXPECT_EQ(c.GetDiskLocation("OTHER"), "");
        c.AddGenericDropApp("Vellumo");
        c.SetDiskLocation("ART DISC", "F:\\Art");
        c.SetDiskLocation("CLIPS DISC", "G:");
    }
    std::string text;
    EXPECT_TRUE(Reg().GetString(RegRoot::LocalMachine, kBrowser + "\\AppDropPrefs", "Vellumo", text));
    EXPECT_EQ(text, "Generic");
    EXPECT_TRUE(Reg().GetString(RegRoot::LocalMachine, kBrowser + "\\HashIncPrefs", "ART DISC", text));
    EXPECT_EQ(text, "F:\\Art");
    EXPECT_TRUE(Reg().GetString(RegRoot::LocalMachine, kBrowser + "\\HashIncPrefs", "CLIPS DISC", text));
    EXPECT_EQ(text, "G:");
    EXPECT_EQ(Reg().EnumValues(RegRoot::LocalMachine, kBrowser + "\\ShortCuts").size(), 2u); // never written
}

TEST_F(BrowseCtrlTest, PropertyPageIsDialog100CaptionedGeneral) {
    CBrowseApp::Instance();
    CBrowsePropPage page;
    EXPECT_EQ(page.windowTitle(), "General");
    EXPECT_EQ(page.objectName(), "100");
    EXPECT_GT(page.width(), page.height() * 2);
}

} // namespace
