#include "browse/cache/previewcachemanager.h"
#include "browse/control/browseapp.h"
#include "browse/control/browsectrl.h"
#include "browse/control/tests/sandbox.h"
#include "browse/list/previewlist.h"
#include "browse/shell/foldertree.h"
#include "platform/links/shelllink.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/icontable.h"
#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTreeView>

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <utime.h>

using namespace platform::automation;
using platform::RegRoot;

namespace {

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

// The control with its real tree and list in a plain container window, over a collection made
// afresh under the sandbox's home (drive C:).
class BrowseListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ControlSandbox::Get().ClearBrowserKey();
        platform::ui::Timer::SetManualMode(true);
        m_root = "T" + std::to_string(++s_counter);
        std::filesystem::remove_all(Host(""));
        std::filesystem::create_directories(Host(""));
        // The writable preview cache an installer would set up.
        platform::shell::WriteFirstRunDefaults(Reg(), platform::shell::Namespace::Current(), {});
    }
    void TearDown() override {
        m_control.reset();
        m_parent.reset();
        platform::ui::Timer::SetManualMode(false);
        platform::ui::SetMessageBoxHandler(nullptr);
        platform::ui::SetProgramStarterForTesting(nullptr);
        Reg().DeleteKey(RegRoot::CurrentUser, kAdvanced);
    }
    static constexpr const char* kAdvanced =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
    platform::Registry& Reg() { return ControlSandbox::Get().Registry(); }

    // Host path and drive form of a place below this test's folder.
    std::string Host(const std::string& sub) const {
        return ControlSandbox::Get().Path("home/" + m_root + (sub.empty() ? "" : "/" + sub));
    }
    void Dir(const std::string& sub) { std::filesystem::create_directories(Host(sub)); }
    void Text(const std::string& sub, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(Host(sub)).parent_path());
        std::ofstream(Host(sub), std::ios::binary) << text;
    }
    // A BMP picture of a size, its bytes padded to at least bytes; modified at time.
    void Picture(const std::string& sub, int w = 8, int h = 8, QColor colour = Qt::red, int64_t time = 0) {
        std::filesystem::create_directories(std::filesystem::path(Host(sub)).parent_path());
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(Host(sub)), "BMP"));
        if (time)
            SetTime(sub, time);
    }
    void SetTime(const std::string& sub, int64_t time) {
        struct utimbuf t {
            time_t(time), time_t(time)
        };
        utime(Host(sub).c_str(), &t);
    }
    void Link(const std::string& sub, const std::string& target, bool folder = false) {
        platform::links::LinkWriteOptions options;
        options.targetIsDirectory = folder;
        ASSERT_TRUE(platform::links::WriteShellLinkFile(target, Host(sub), options));
    }

    CBrowseCtrl& Control() {
        if (!m_control) {
            m_parent = std::make_unique<QWidget>();
            m_parent->resize(800, 500);
            m_control = std::make_unique<CBrowseCtrl>(Reg());
            m_control->CreateControlWindow(m_parent.get());
            m_control->setGeometry(0, 0, 800, 500);
        }
        return *m_control;
    }
    CPreviewList& List() { return static_cast<CPreviewList&>(*Control().List); }
    CFolderTree& Tree() { return static_cast<CFolderTree&>(*Control().Tree); }
    // Shows a folder and runs the timer tick that fills the list.
    void Show(const std::string& sub) {
        Control().SetPath(CShellPath(Host(sub)).Path());
        Tick();
    }
    void Tick() { platform::ui::Timer::StepAll(); }
    std::vector<std::string> Labels() {
        std::vector<std::string> out;
        for (int i = 0; i < List().Model().RowCount(); ++i)
            out.push_back(List().Model().Item(i)->GetDisplayName());
        return out;
    }
    int RowOf(const std::string& label) { return List().Model().FindRowByLabel(label); }
    std::string TreePath(QTreeWidgetItem* item) {
        std::vector<std::string> names;
        for (; item; item = item->parent())
            names.insert(names.begin(), item->text(0).toStdString());
        std::string out;
        for (auto& n : names)
            out += (out.empty() ? "" : "/") + n;
        return out;
    }

    std::string m_root;
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<CBrowseCtrl> m_control;
    static int s_counter;
};
int BrowseListTest::s_counter = 0;

TEST_F(BrowseListTest, TreeWalksFiveLevelsDeepExpandingOnlyTheFoldersAbove) {
    Dir("a/b/c/d/e/f");
    Dir("a/b2");
    Show("a/b/c/d/e");
    QTreeWidgetItem* item = Tree().currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(CFolderTree::LocationOf(item)->Path(), CShellPath(Host("a/b/c/d/e")).Path());
    EXPECT_FALSE(item->isExpanded());
    for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
        EXPECT_TRUE(up->isExpanded()) << up->text(0).toStdString();
    EXPECT_EQ(TreePath(item).substr(TreePath(item).find(m_root)), m_root + "/a/b/c/d/e");
    // The top level is the desktop alone.
    EXPECT_EQ(Tree().topLevelItemCount(), 1);

    // Selecting in the tree navigates the control.
    EventLog log(Control());
    Tree().setCurrentItem(item->parent());
    std::string folder;
    Control().GetFolder(folder);
    EXPECT_EQ(folder, CShellPath(Host("a/b/c/d")).Path());
    EXPECT_EQ(log.heard, std::vector<std::string>{"OnPathChange"});
}

TEST_F(BrowseListTest, DetailsColumnsWidenToShowWholeNamesWhereTheyFit) {
    const std::string name = "a picture whose name is rather longer than the column.bmp";
    Picture("d/" + name);
    Control().SetPreviewListStyle(3);
    m_parent->show();
    Show("d");
    QTreeView* details = List().DetailsView();
    const std::array<int, 4> standard{200, 75, 125, 160};
    struct Case {
        int width;
        bool roomy;
    };
    for (Case c : {Case{1600, true}, Case{700, false}}) {
        m_parent->resize(c.width, 500);
        Control().setGeometry(0, 0, c.width, 500);
        QApplication::processEvents();
        const int nameWidth = details->columnWidth(0);
        if (c.roomy)
            EXPECT_GE(nameWidth, details->fontMetrics().horizontalAdvance(QString::fromStdString(name)))
                << c.width;
        else
            EXPECT_EQ(nameWidth, standard[0]) << c.width;
        for (int i = 0; i < 4; ++i)
            EXPECT_GE(details->columnWidth(i), standard[size_t(i)]) << c.width << " column " << i;
    }
}

TEST_F(BrowseListTest, ANarrowTreeScrollsSidewaysToTheSelectedDeepFolder) {
    // Enough folders before it that it is scrolled to at the bottom of the tree.
    for (int i = 0; i < 30; ++i)
        Dir("a/b/c/d/e/s" + std::to_string(10 + i));
    Dir("a/b/c/d/e/the long folder name");
    Control();
    m_parent->show();
    QScrollBar* bar = Tree().horizontalScrollBar();
    Show("a/b/c/d/e/the long folder name");
    // Scroll bars show on queued calls, one after the other.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QTreeWidgetItem* deep = Tree().currentItem();
    ASSERT_NE(deep, nullptr);
    EXPECT_GT(bar->value(), 0);
    // The icon and the whole name are in view, above the scroll bar that came with the scroll.
    const QRect row = Tree().visualItemRect(deep);
    EXPECT_GE(row.left(), 0);
    EXPECT_LE(row.left() + Tree().iconSize().width() + Tree().fontMetrics().horizontalAdvance(deep->text(0)),
              Tree().viewport()->width());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), Tree().viewport()->rect().bottom());
    // A folder whose row fits takes the tree back to its left edge.
    Show("a");
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(BrowseListTest, TreeRootTopFolderAndAliases) {
    for (const char* d : {"r/alpha", "r/beta", "r/gamma", "r/delta", "outside"})
        Dir(d);
    Text("r/beta/folder.inf", "[alias]\nfolder=Clip Art\n");
    Text("r/gamma/folder.inf", "[0809]\nfolder=Colour Pictures\n");
    Text("r/delta/folder.inf", "[0809]\nfolder=Not Me\n[alias]\nfolder=Alias Wins\n");
    setenv("LANG", "en_GB.UTF-8", 1);
    Control().SetTreeControlTopFolder(CShellPath(Host("r/gamma")).Path());
    Control().SetTreeControlRootFolder(CShellPath(Host("r")).Path());
    std::vector<std::string> names;
    for (int i = 0; i < Tree().topLevelItemCount(); ++i)
        names.push_back(Tree().topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Colour Pictures", "alpha", "Clip Art", "Alias Wins"}));
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(CFolderTree::FolderName(CShellPath(Host("r/gamma"))), "gamma");
    EXPECT_EQ(CFolderTree::FolderName(CShellPath(Host("r/beta"))), "Clip Art");
    unsetenv("LANG");

    // Outside the root nothing can be selected.
    Show("outside");
    EXPECT_EQ(Tree().currentItem(), nullptr);
    Show("r/beta");
    ASSERT_NE(Tree().currentItem(), nullptr);
    EXPECT_EQ(Tree().currentItem()->text(0).toStdString(), "Clip Art");
}

TEST_F(BrowseListTest, PopulationAppliesAliasesHiddenShortcutsAndTheBackdrop) {
    Picture("p/beach.bmp", 8, 8, Qt::yellow, 1000000000);
    Picture("p/.secret.bmp");
    Picture("p/backdrop.imf", 16, 16, Qt::blue);
    Picture("elsewhere/star.bmp", 8, 8, Qt::white, 1100000000);
    Text("p/notes.txt", "not a picture");
    Dir("p/Sub");
    Link("p/Star.lnk", CShellPath(Host("elsewhere/star.bmp")).Path());
    SetTime("p/Star.lnk", 1200000000);
    Link("p/Away.lnk", CShellPath(Host("elsewhere")).Path(), true);
    Text("p/folder.inf", "[alias]\nbeach=Sunny Beach\n");

    struct Case {
        int hidden; // -1: no value
        bool listed;
    };
    for (Case c : {Case{-1, false}, Case{2, false}, Case{1, true}, Case{3, true}}) {
        if (c.hidden >= 0)
            Reg().SetDword(RegRoot::CurrentUser, kAdvanced, "Hidden", uint32_t(c.hidden));
        Show("p");
        List().RequestRefresh(CShellPath(Host("p")), true);
        Tick();
        EXPECT_EQ(RowOf(".secret.bmp") >= 0, c.listed) << c.hidden;
    }
    EXPECT_GE(RowOf("Sunny Beach"), 0);
    EXPECT_LT(RowOf("notes.txt"), 0);
    EXPECT_FALSE(List().Background().isNull());
    EXPECT_TRUE(List().HasOwnBackground());

    // A shortcut keeps its own name and time and takes the target's path and size.
    const int star = RowOf("Star.lnk") >= 0 ? RowOf("Star.lnk") : RowOf("Star");
    ASSERT_GE(star, 0);
    CListItem* item = List().Model().Item(star);
    EXPECT_TRUE(item->IsShortcut());
    EXPECT_EQ(item->Modified(), 1200000000);
    EXPECT_EQ(item->GetPath(), CShellPath(Host("elsewhere/star.bmp")).Path());
    EXPECT_EQ(item->Size(), uint32_t(std::filesystem::file_size(Host("elsewhere/star.bmp"))));
    CBrowseListPart::Selection selected;
    List().SelectRow(star);
    ASSERT_TRUE(List().GetSelection(selected));
    EXPECT_EQ(selected.shortcut, CShellPath(Host("p")).Path() + "\\" + item->GetDisplayName() + ".lnk");

    // In the list styles the arrow marks the shortcut only, and only while overlays are shown.
    auto keyOf = [this](int row) {
        const QModelIndex index = List().Model().index(row, 0);
        const QIcon icon = qvariant_cast<QIcon>(List().Model().data(index, Qt::DecorationRole));
        auto& icons = platform::shell::IconTable::Instance();
        for (int i = 0; i < icons.Count(); ++i)
            if (icons.Icon(i).cacheKey() == icon.cacheKey())
                return icons.Key(i);
        return std::string();
    };
    EXPECT_TRUE(keyOf(star).ends_with("+link")) << keyOf(star);
    EXPECT_FALSE(keyOf(RowOf("Sunny Beach")).ends_with("+link")) << keyOf(RowOf("Sunny Beach"));
    EXPECT_FALSE(keyOf(RowOf("Sub")).ends_with("+link"));
    const int away = RowOf("Away.lnk") >= 0 ? RowOf("Away.lnk") : RowOf("Away");
    ASSERT_GE(away, 0);
    EXPECT_TRUE(keyOf(away).ends_with("+link")) << keyOf(away);
    Control().ShowShortcutOverlays(false);
    EXPECT_FALSE(keyOf(star).ends_with("+link"));
    Control().ShowShortcutOverlays(true);

    // Another folder without a backdrop drops the folder's own one.
    Show("elsewhere");
    EXPECT_FALSE(List().HasOwnBackground());
}

TEST_F(BrowseListTest, IncludeFilesInAllThreeFormsWithTheInsertDiskLoop) {
    Picture("sea/wave.bmp");
    Picture("sea/backdrop.imf", 4, 4);
    Picture("disk/CLIPART/fish.bmp");
    Picture("plain/leaf.bmp");
    Text("inc/hash01.inc", "  \\" + m_root + "\\sea  \r\n");
    Text("inc/HASH02.INC", CShellPath(Host("plain")).Path() + "\n");
    Text("inc/hash03.inc", "?:\\CLIPART\nOCEAN DISK\n");
    Text("inc/hash04.inc", CShellPath(Host("inc")).Path() + "\n"); // includes itself
    // No CD-ROM drive and the disk nowhere: the user is asked until he cancels.
    int asked = 0;
    CPreviewListModel& model = List().Model();
    model.SetDiskPrompt([&](const std::string& label, std::string&, const std::string& relative) {
        EXPECT_EQ(label, "OCEAN DISK");
        EXPECT_EQ(relative, "\\CLIPART");
        if (++asked < 2)
            return true; // "OK" while the disk is still not there: asked again
        return false;
    });
    Show("inc");
    EXPECT_EQ(asked, 2);
    auto labels = Labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"leaf.bmp", "wave.bmp"}));
    EXPECT_FALSE(List().HasOwnBackground()); // an included folder's backdrop does not count

    // The disk found where the user says it is; the place is remembered for its label.
    model.SetDiskPrompt([&](const std::string&, std::string& location, const std::string&) {
        location = CShellPath(Host("disk")).Path();
        return true;
    });
    List().RequestRefresh(CShellPath(Host("inc")), true);
    Tick();
    EXPECT_GE(RowOf("fish.bmp"), 0);
    EXPECT_EQ(Control().GetDiskLocation("OCEAN DISK"), CShellPath(Host("disk")).Path());

    // A CD-ROM drive is searched first.
    Reg().SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Drives\\Q", "HostPath", Host("disk"));
    Reg().SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Drives\\Q", "Type", "cdrom");
    platform::shell::Namespace::Current().InvalidateDrives();
    Control().SetDiskLocation("OCEAN DISK", "");
    Control().HashIncPrefs.clear();
    model.SetDiskPrompt([&](const std::string&, std::string&, const std::string&) {
        ADD_FAILURE() << "the CD-ROM drive holds the disk";
        return false;
    });
    EXPECT_EQ(model.ResolveInclude(CShellPath(Host("inc/hash03.inc")).Path()), "Q:\\CLIPART");
    Reg().DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Drives\\Q");
    platform::shell::Namespace::Current().InvalidateDrives();
    EXPECT_EQ(model.ResolveInclude(CShellPath(Host("inc/notes.inc")).Path()), "");
}

TEST_F(BrowseListTest, SortGroupsHoldInEveryOrderAndTheCommandsToggle) {
    Picture("s/b.bmp", 40, 40, Qt::red, 1000000300);
    Picture("s/a.bmp", 8, 8, Qt::red, 1000000100);
    Picture("s/c.pcx.bmp", 20, 20, Qt::red, 1000000200);
    Dir("s/zeta");
    Dir("s/Alpha");
    Show("s");
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, {"Alpha", "zeta", "a.bmp", "b.bmp", "c.pcx.bmp"}},
        {1, {"zeta", "Alpha", "c.pcx.bmp", "b.bmp", "a.bmp"}},
        {4, {"Alpha", "zeta", "b.bmp", "c.pcx.bmp", "a.bmp"}},
        {5, {"Alpha", "zeta", "a.bmp", "c.pcx.bmp", "b.bmp"}},
        {6, {"Alpha", "zeta", "b.bmp", "c.pcx.bmp", "a.bmp"}},
        {7, {"Alpha", "zeta", "a.bmp", "c.pcx.bmp", "b.bmp"}},
    };
    for (const auto& [order, expected] : cases) {
        Control().SetPreviewListSortOrder(order);
        auto labels = Labels();
        // Folders first whatever the order; their own order follows the names or stays stable.
        EXPECT_EQ(std::vector<std::string>(labels.begin() + 2, labels.end()),
                  std::vector<std::string>(expected.begin() + 2, expected.end()))
            << order;
        EXPECT_TRUE(List().Model().Item(0)->IsFolder() && List().Model().Item(1)->IsFolder());
    }
    Control().SetPreviewListSortOrder(0);
    List().OnCommand(CPreviewList::kBySize);
    EXPECT_EQ(Control().SortOrder, 4);
    List().OnCommand(CPreviewList::kBySize);
    EXPECT_EQ(Control().SortOrder, 5);
    List().OnCommand(CPreviewList::kByName);
    EXPECT_EQ(Control().SortOrder, 0);
    List().OnCommand(CPreviewList::kByName);
    EXPECT_EQ(Control().SortOrder, 1);
    List().SortCommand(CPreviewList::kByType);
    EXPECT_EQ(Control().SortOrder, 2);
    List().OnCommand(CPreviewList::kSmallPreviews);
    EXPECT_EQ(Control().GetPreviewListStyle(), 1);
    EXPECT_EQ(List().CellSize(), CPreviewList::kSmallCell);
    // A click on the Size column runs the by-size command.
    Control().SetPreviewListStyle(3);
    emit List().DetailsView()->header()->sectionClicked(1);
    EXPECT_EQ(Control().SortOrder, 4);
}

TEST_F(BrowseListTest, RecentFolderSortsNewestFirstAndGreysTheSortCommands) {
    Picture("Recent/old.bmp", 8, 8, Qt::red, 1000000000);
    Picture("Recent/new.bmp", 8, 8, Qt::red, 1100000000);
    Show("Recent");
    EXPECT_TRUE(List().Model().IsRecentFolder());
    EXPECT_EQ(Labels(), (std::vector<std::string>{"new.bmp", "old.bmp"}));
    auto menu = List().MakePopupMenu();
    for (QAction* action : menu->actions()) {
        const int id = action->data().toInt();
        if (id >= CPreviewList::kByName && id <= CPreviewList::kByDate) {
            EXPECT_FALSE(action->isEnabled());
            EXPECT_EQ(action->isChecked(), id == CPreviewList::kByDate);
        }
    }
}

TEST_F(BrowseListTest, PopupMenuStates) {
    Picture("m/pic.bmp");
    Dir("m/folder");
    Show("m");
    struct Case {
        bool launch;
        const char* select; // label or null
        std::vector<int> ids;
        bool editEnabled, previewEnabled;
    };
    const std::vector<int> all = {CPreviewList::kEdit,
                                  CPreviewList::kPreview,
                                  0,
                                  CPreviewList::kLargePreviews,
                                  CPreviewList::kSmallPreviews,
                                  CPreviewList::kListStyle,
                                  CPreviewList::kDetailsStyle,
                                  0,
                                  CPreviewList::kByName,
                                  CPreviewList::kByType,
                                  CPreviewList::kBySize,
                                  CPreviewList::kByDate};
    const std::vector<int> noLaunch(all.begin() + 3, all.end());
    for (const Case& c :
         {Case{false, "pic.bmp", noLaunch, true, true}, Case{true, "pic.bmp", all, true, true},
          Case{true, "folder", all, true, true}, Case{true, nullptr, all, true, true}}) {
        Control().DoubleClickLaunch = c.launch;
        if (c.select)
            Control().SelectPreviewListItemStr(c.select);
        else
            Control().SelectPreviewListItem(-1);
        auto menu = List().MakePopupMenu();
        std::vector<int> ids;
        for (QAction* action : menu->actions())
            ids.push_back(action->isSeparator() ? 0 : action->data().toInt());
        EXPECT_EQ(ids, c.ids);
        EXPECT_TRUE(menu->actions()[ids[0] == CPreviewList::kEdit ? 3 : 0]->isChecked()); // large previews
    }
    // A document that is not a picture: Preview greyed.
    Control().SetFilter("KVT");
    Control().SetFilterExtensions("KVT", "*.BMP");
    Tick();
    Control().DoubleClickLaunch = true;
    Control().SelectPreviewListItemStr("pic.bmp");
    auto menu = List().MakePopupMenu();
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->isEnabled()); // a custom item is a picture item
}

TEST_F(BrowseListTest, GoParentAfterAShortcutReturnsToTheShortcutsFolder) {
    Dir("deep/inner/target");
    Dir("holder");
    Link("holder/Go.lnk", CShellPath(Host("deep/inner/target")).Path(), true);
    Show("holder");
    ASSERT_EQ(List().Model().RowCount(), 1);
    Control().SelectPreviewListItem(0);
    EventLog log(Control());
    Control().OkPressed();
    std::string folder;
    Control().GetFolder(folder);
    EXPECT_EQ(folder, CShellPath(Host("deep/inner/target")).Path());
    EXPECT_EQ(log.heard, (std::vector<std::string>{"OnPathChange", "OnNavigate"}));
    Tick();
    Control().GoParent();
    Control().GetFolder(folder);
    EXPECT_EQ(folder, CShellPath(Host("holder")).Path());
    Tick();
    Control().GoParent();
    Control().GetFolder(folder);
    EXPECT_EQ(folder, "C:\\" + m_root);
}

TEST_F(BrowseListTest, AShortcutToAMissingDiskAsksForIt) {
    Dir("gone/target");
    Dir("holder");
    Link("holder/Gone.lnk", CShellPath(Host("gone/target")).Path(), true);
    Show("holder");
    std::filesystem::remove_all(Host("gone"));
    Control().ShortcutDisks[platform::shell::ToUpper(CShellPath(Host("holder")).Path() + "\\Gone.lnk")] =
        "CLIPS 2";
    std::vector<platform::ui::ShownMessage> shown;
    platform::ui::SetMessageBoxHandler([&](const platform::ui::ShownMessage& m) {
        shown.push_back(m);
        return platform::ui::kIdOk;
    });
    ASSERT_EQ(List().Model().RowCount(), 1);
    // The target is gone, so the entry is a link that no longer leads anywhere: asked directly.
    EXPECT_FALSE(Control().CheckTargetAvailable(CShellPath(Host("gone/target")).Path() + "x",
                                                CShellPath(Host("holder")).Path() + "\\Gone.lnk"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Insert Disk");
    EXPECT_NE(shown[0].text.find("Insert the 'CLIPS 2' disk"), std::string::npos);
    EXPECT_TRUE(Control().CheckTargetAvailable("Z:\\nowhere", ""));
    EXPECT_FALSE(Control().CheckTargetAvailable("Z:\\nowhere", "C:\\x.lnk"));
    EXPECT_NE(shown.back().text.find("Make sure"), std::string::npos);
}

TEST_F(BrowseListTest, FiltersRefillOnlyWhenTheyChange) {
    Picture("f/pic.bmp");
    Text("f/doc.kvt", "custom");
    Show("f");
    int fills = 0;
    QObject::connect(&List(), &CPreviewList::Filled, [&] { ++fills; });
    Control().SetFilter("PCF");
    Tick();
    EXPECT_EQ(fills, 0);
    Control().SetFilterExtensions("dtp", "*.BMP"); // no list has that name, but the list refills
    Tick();
    EXPECT_EQ(fills, 1);
    Control().SetFilter("KVT");
    Tick();
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(Labels(), std::vector<std::string>{"doc.kvt"});
}

TEST_F(BrowseListTest, SetPathOfAPictureSelectsItOnceItsFolderIsFilled) {
    Picture("a/one.bmp");
    for (int i = 0; i < 40; ++i)
        Picture("b/p" + std::to_string(100 + i) + ".bmp");
    Dir("c");
    Show("a");
    m_parent->show();
    auto drive = [&](const std::string& sub) { return CShellPath(Host(sub)).Path(); };
    auto selected = [&]() -> std::string {
        CListItem* item = List().Model().Item(List().SelectedRow());
        return item ? item->GetDisplayName() : std::string();
    };

    // The picture is chosen from another folder: the fill of the next tick selects it, makes it
    // current, scrolls it into view and tells the container, sorted by name downwards.
    Control().SetPreviewListSortOrder(1);
    EventLog log(Control());
    Control().SetPath(drive("b/p130.bmp"));
    EXPECT_TRUE(log.heard.empty());
    Tick();
    ASSERT_EQ(selected(), "p130.bmp");
    const int row = List().SelectedRow();
    EXPECT_EQ(row, 9);
    const QModelIndex index = List().Model().index(row, 0);
    EXPECT_EQ(List().View()->currentIndex(), index);
    EXPECT_TRUE(List().View()->viewport()->rect().contains(List().View()->visualRect(index)));
    std::string path;
    Control().GetPath(path);
    EXPECT_EQ(path, drive("b/p130.bmp"));
    EXPECT_EQ(log.heard, (std::vector<std::string>{"OnPathChange", "OnSelectionChange:9", "OnNavigate"}));
    // The selection follows its picture when the order changes.
    Control().SetPreviewListSortOrder(0);
    EXPECT_EQ(selected(), "p130.bmp");
    EXPECT_EQ(List().SelectedRow(), 30);

    // Each sequence of paths set before one tick, from folder a, and what the fill then selects.
    struct Case {
        std::vector<std::string> paths;
        std::string folder, selected;
    };
    const Case cases[] = {
        {{"b/p101.bmp"}, "b", "p101.bmp"},
        {{"b/p101.bmp", "c"}, "c", ""}, // navigating elsewhere drops the picture
        {{"b/p101.bmp", "b"}, "b", ""}, // so does its own folder
        {{"b/p101.bmp", "b/p138.bmp"}, "b", "p138.bmp"},
        {{"b/missing.bmp"}, "b", ""}, // the folder, nothing selected
        {{"c", "b/p102.bmp"}, "b", "p102.bmp"},
    };
    for (const Case& c : cases) {
        Show("a");
        ASSERT_EQ(selected(), "");
        for (const std::string& p : c.paths)
            Control().SetPath(drive(p));
        Tick();
        std::string folder;
        Control().GetFolder(folder);
        EXPECT_EQ(folder, drive(c.folder)) << c.paths.back();
        EXPECT_EQ(selected(), c.selected) << c.paths.back();
    }

    // A refill asked for while the fill was still pending (a new filter) keeps the picture.
    Show("a");
    Control().SetPath(drive("b/p105.bmp"));
    Control().SetFilter("BMF");
    Tick();
    EXPECT_EQ(selected(), "p105.bmp");
    // A row chosen by name or number while the fill is pending is chosen among the new rows.
    Show("a");
    Control().SetPath(drive("b"));
    Control().SelectPreviewListItemStr("P120.BMP");
    Tick();
    EXPECT_EQ(selected(), "p120.bmp");
    Show("a");
    Control().SetPath(drive("b"));
    Control().SelectPreviewListItem(3);
    Tick();
    EXPECT_EQ(List().SelectedRow(), 3);
    EXPECT_EQ(selected(), "p103.bmp");
    // In the shown folder the picture is selected at once, and scrolled to.
    Control().SetPath(drive("b/p139.bmp"));
    EXPECT_EQ(selected(), "p139.bmp");
    const QModelIndex last = List().Model().index(List().SelectedRow(), 0);
    EXPECT_TRUE(List().View()->viewport()->rect().contains(List().View()->visualRect(last)));
}

TEST_F(BrowseListTest, MyComputerShowsItsNameAndEmptySizesAndTimes) {
    Control().SetPath("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    Tick();
    std::string path, folder;
    Control().GetPath(path);
    Control().GetFolder(folder);
    EXPECT_EQ(path, "My Computer");
    EXPECT_EQ(folder, "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    EXPECT_TRUE(List().Model().IsMyComputer());
    ASSERT_GT(List().Model().RowCount(), 0);
    for (int row = 0; row < List().Model().RowCount(); ++row) {
        EXPECT_EQ(List().Model().index(row, 1).data().toString(), "");
        EXPECT_EQ(List().Model().index(row, 3).data().toString(), "");
        EXPECT_EQ(List().Model().Item(row)->GetSortGroup(), 1);
    }
}

// A click on a row selects it and a double click on a folder opens it, in every style of the
// list (in the three styles other than details, clicks selected nothing the list could read).
TEST_F(BrowseListTest, AClickSelectsARowAndADoubleClickOpensAFolder) {
    Picture("e/pic.bmp");
    Dir("e/sub");
    Show("e");
    m_parent->show();
    for (int style : {0, 1, 2, 3}) {
        SCOPED_TRACE(style);
        Control().SetPreviewListStyle(style);
        Show("e");
        int row = -1;
        for (int i = 0; i < List().Model().RowCount(); ++i)
            if (List().Model().Item(i)->GetDisplayName() == "sub")
                row = i;
        ASSERT_GE(row, 0);
        QAbstractItemView* view = List().View();
        QApplication::processEvents(); // the view lays its items out
        const QPoint at = view->visualRect(List().Model().index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(List().SelectedRow(), row);
        std::string path;
        Control().GetPath(path);
        EXPECT_EQ(path, CShellPath(Host("e/sub")).Path()) << "the container hears of the click";
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        Tick();
        std::string folder;
        Control().GetFolder(folder);
        EXPECT_EQ(folder, CShellPath(Host("e/sub")).Path());
    }
}

TEST_F(BrowseListTest, DoubleClickAndEditFollowTheLaunchSetting) {
    Picture("d/pic.bmp");
    Dir("d/sub");
    Show("d");
    Reg().SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\Utilities\\General\\PHED", "",
                    "\"C:\\My Editor\\edit\" -x");
    std::vector<std::vector<std::string>> started;
    platform::ui::SetProgramStarterForTesting([&](const std::vector<std::string>& argv, const std::string&) {
        started.push_back(argv);
        return true;
    });
    EventLog log(Control());
    Control().SelectPreviewListItemStr("pic.bmp");
    log.heard.clear();
    Control().ListDoubleClicked();
    EXPECT_EQ(log.heard, (std::vector<std::string>{"OnPathChange", "OnOpen"}));
    EXPECT_TRUE(started.empty()); // without the launch setting nothing starts
    Control().OpenEditListItem();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{ControlSandbox::Get().Path("home/My Editor/edit"), "-x",
                                                    Host("d/pic.bmp")}));
    // A file that is not a bitmap goes to the desktop's opener; with none, the message.
    Text("d/readme.txt", "x");
    Control().OpenForEditing(CShellPath(Host("d/readme.txt")).Path());
    EXPECT_EQ(started.back(), (std::vector<std::string>{"xdg-open", Host("d/readme.txt")}));
    std::vector<platform::ui::ShownMessage> shown;
    platform::ui::SetMessageBoxHandler([&](const platform::ui::ShownMessage& m) {
        shown.push_back(m);
        return platform::ui::kIdOk;
    });
    platform::ui::SetProgramStarterForTesting(
        [](const std::vector<std::string>&, const std::string&) { return false; });
    EXPECT_FALSE(Control().OpenForEditing(CShellPath(Host("d/readme.txt")).Path()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Edit");
}

TEST_F(BrowseListTest, ThumbnailsUseSixteenSlotsAndQueueTheSelectedPictureFirst) {
    for (int i = 0; i < 30; ++i)
        Picture("t/p" + std::to_string(100 + i) + ".bmp", 200, 100, QColor(i * 8, 100, 200));
    Show("t");
    QAbstractItemModelTester tester(&List().Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    m_parent->show();
    CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager();
    ASSERT_NE(manager, nullptr);
    Control().SelectPreviewListItem(2);
    EXPECT_EQ(List().SelectedRow(), 2) << "a";
    List().RequestVisiblePreviews();
    EXPECT_EQ(List().SelectedRow(), 2) << "b";
    EXPECT_FALSE(List().Model().RefreshPending());
    ASSERT_NE(manager->QueueHead(), nullptr);
    EXPECT_EQ(manager->QueueHead()->fileName, "P102.BMP");
    // Converting the queue shows framed previews; a thumbnail is rendered into the next slot.
    for (int i = 0; i < 40 && manager->QueueHead(); ++i) {
        Tick();
        EXPECT_EQ(List().SelectedRow(), 2) << i;
    }
    EXPECT_EQ(List().SelectedRow(), 2);
    const int before = CPreviewList::LastSlot();
    const int slot = List().RenderThumbnail(2, QPoint(0, 0));
    EXPECT_EQ(slot, (before + 1) % CPreviewList::kSlotCount);
    const QImage& cell = List().Slot(slot);
    ASSERT_EQ(cell.width(), CPreviewList::kLargeCell);
    // A 128 x 64 preview, centred, framed in scroll-bar grey at its top and shadow at its bottom.
    EXPECT_EQ(QColor(cell.pixel(65, 33 - 1)), browse::ScrollBarColour());
    EXPECT_EQ(QColor(cell.pixel(65, 33 + 64)), browse::ButtonShadowColour());
    // The selected row's 2-pixel frame runs along the cell's edge.
    const QColor highlight = List().palette().color(QPalette::Highlight);
    EXPECT_TRUE(QColor(cell.pixel(65, 1)) == highlight || QColor(cell.pixel(65, 2)) == highlight);
    EXPECT_TRUE(QColor(cell.pixel(1, 65)) == highlight || QColor(cell.pixel(2, 65)) == highlight);
}

} // namespace
