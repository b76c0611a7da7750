/*
 * Drives CBrowserDlg with a registered browse control inside a private home, registry and runtime
 * folder. The fixture prepares the shared Sandbox, Make builds a dialog, and a test then acts
 * through widgets or public methods and checks the widgets, the stored recent paths or what a
 * CallerWindow received. The sandbox and its QApplication last for the whole process, so files and
 * the control's registration carry over from test to test, while the recent paths are cleared
 * before each one. Timers are advanced by hand, which makes delays testable without waiting for
 * them.
 */
#include "browser/browserdlg.h"
#include "browser/resources.h"
#include "platform/automation/automation.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"
#include "platform/ui/windows.h"
#include "tvg/filterlist.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace platform::automation;
namespace ui = platform::ui;
using platform::RegRoot;

namespace {

// The named values under this key are the recent folders; the unnamed value is the dialog's saved
// size, so the two must be told apart when reading.
constexpr const char* kRecentPathsKey = "Software\\kvt\\system\\browser\\RecentPaths";

// A private home (C:), registry and runtime folder, and a small collection made here:
// C:\Bilder\Neu\katze.bmp and C:\Bilder\hund.bmp.
class Sandbox {
public:
    // The static object is built on the first call, which also creates the QApplication, so this
    // must run before a test makes a widget.
    static Sandbox& Get() {
        static Sandbox sandbox;
        return sandbox;
    }
    // Gives the host path behind drive C:, so Home("Bilder/hund.bmp") is the file the dialog calls
    // C:\Bilder\hund.bmp.
    std::string Home(const std::string& sub = {}) const {
        return m_dir.path().toStdString() + "/home" + (sub.empty() ? "" : "/" + sub);
    }
    platform::Registry& Registry() { return platform::Registry::Default(); }

private:
    // The order matters: folders and environment variables come first so that nothing started
    // later looks in the real user's folders, then the application object, then the files and
    // registry entries the dialogs depend on.
    Sandbox() {
        const std::string base = m_dir.path().toStdString();
        for (const char* sub : {"home/Bilder/Neu", "config", "cache", "run", "tmp"})
            std::filesystem::create_directories(base + "/" + sub);
        // This replaces the existing rights and leaves none for group or others, as the XDG rules
        // demand of a runtime folder.
        std::filesystem::permissions(base + "/run", std::filesystem::perms::owner_all);
        setenv("HOME", (base + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
        setenv("TMPDIR", (base + "/tmp").c_str(), 1);
        // QApplication keeps references to argc and argv, so both need static storage to last as
        // long as it does.
        static int argc = 1;
        static char name[] = "browser_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv); // kept for the process, as the control's artwork needs it
        AddBrowserStrings();
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(QString::fromStdString(Home("Bilder/Neu/katze.bmp")), "BMP");
        picture.save(QString::fromStdString(Home("Bilder/hund.bmp")), "BMP");
        // Makes C:\Bilder the home folder, which is the start path the tests expect when there are
        // no recent folders.
        platform::shell::FirstRunOptions options;
        options.homeFolder = Home("Bilder");
        platform::shell::WriteFirstRunDefaults(Registry(), platform::shell::Namespace::Current(), options);
        // A failed load is not reported here; it surfaces in Make, where creating the control then
        // fails its expectation.
        ServerModule module;
        if (LoadServerModule(KVT_BROWSE_MODULE, module) == S_OK && module.registerServer)
            module.registerServer();
    }
    // Deletes the whole tree when the static sandbox is destroyed at process exit.
    QTemporaryDir m_dir;
};

// A caller's window: keeps what arrives on its handle.
class CallerWindow : public QWidget {
public:
    // Host paths rather than C: paths, one entry per dropped file in order of arrival.
    std::vector<std::string> drops;
    std::vector<std::string> messages;

protected:
    // The type is compared before each cast, because static_cast checks nothing itself. Other
    // events must still reach QWidget, or the window would stop working as a widget.
    bool event(QEvent* e) override {
        if (e->type() == ui::DropFilesEvent::EventType()) {
            for (const auto& p : static_cast<ui::DropFilesEvent*>(e)->Paths())
                drops.push_back(p);
            return true;
        }
        if (e->type() == ui::RegisteredMessageEvent::EventType()) {
            messages.push_back(static_cast<ui::RegisteredMessageEvent*>(e)->Name());
            return true;
        }
        return QWidget::event(e);
    }
};

class BrowserDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sandbox::Get();
        // From here on the tests step the timers themselves, so the two-second name delay costs no
        // real time.
        ui::Timer::SetManualMode(true);
        // Folders or a size left by an earlier test would otherwise decide the next dialog's start
        // path and geometry.
        Reg().DeleteKey(RegRoot::CurrentUser, kRecentPathsKey);
    }
    // The handlers capture test variables by reference, so one left installed would refer to
    // variables that are gone.
    void TearDown() override { ui::SetMessageBoxHandler(nullptr); }

    platform::Registry& Reg() { return Sandbox::Get().Registry(); }

    // Builds and initialises a dialog with real services, except that the held modifier keys come
    // from the argument instead of the keyboard. The dialog is not shown; tests that need a
    // visible window call show themselves.
    std::unique_ptr<CBrowserDlg> Make(CBrowserCommandLine line = {},
                                      Qt::KeyboardModifiers held = Qt::NoModifier) {
        CBrowserDlg::Services s;
        s.registry = &Reg();
        ErrorInfo error;
        EXPECT_EQ(CreateObject(Reg(), "BROWSE.BrowseCtrl.1", s.control, &error), S_OK) << error.description;
        // A path the namespace cannot map becomes an empty string.
        s.hostPath = [](const std::string& p) {
            return platform::shell::Namespace::Current().ToHostPath(p).value_or(std::string());
        };
        // Captured by value, because the dialog keeps calling this after Make has returned.
        s.modifiers = [held] { return held; };
        auto dlg = std::make_unique<CBrowserDlg>(line, s);
        dlg->Initialise();
        return dlg;
    }
    static std::string Path(CBrowserDlg& dlg) {
        std::string p;
        QWidget* control = dlg.Item(CBrowserDlg::IDC_BROWSE);
        (void)control;
        return dlg.NameText();
    }
    // Lets the control's own timer fill the list and select what the path names.
    static void Settle(CBrowserDlg&) {
        for (int i = 0; i < 10; ++i) {
            ui::Timer::StepAll();
            QApplication::processEvents();
        }
    }
    // The order is the one EnumValues delivers, and the tests read the first entry as the newest.
    std::vector<std::string> Recent() {
        std::vector<std::string> list;
        for (const auto& v : Reg().EnumValues(RegRoot::CurrentUser, kRecentPathsKey))
            if (!v.name.empty())
                list.push_back(v.AsString());
        return list;
    }
};

// Pass only the ids of combo boxes, since the cast is unchecked.
QComboBox* Combo(CBrowserDlg& dlg, int id) {
    return static_cast<QComboBox*>(dlg.Item(id));
}

TEST_F(BrowserDlgTest, FileTypeListsFollowTheSwitches) {
    // Each row pairs the two switches with the expected first entry, which stands for all allowed
    // kinds together. With both switches off there are no entries at all, marked by null.
    const struct {
        bool lineArt, bitmaps;
        const char* first;
        const char* code;
    } cases[] = {{true, true, "Alle Bilddateitypen", "PCF"},
                 {true, false, "Alle Vektorgrafiken", "LAF"},
                 {false, true, "Alle Bitmap-Grafiken", "BMF"},
                 {false, false, nullptr, nullptr}};
    for (const auto& c : cases) {
        CBrowserCommandLine line;
        line.allowLineArt = c.lineArt;
        line.allowBitmaps = c.bitmaps;
        auto dlg = Make(line);
        const auto& codes = dlg->FileTypeCodes();
        QComboBox* types = Combo(*dlg, CBrowserDlg::IDC_TYPE);
        // Rows and codes belong together by index, so their counts must match before codes are
        // looked up by row.
        ASSERT_EQ(types->count(), int(codes.size()));
        if (!c.first) {
            EXPECT_TRUE(codes.empty());
            continue;
        }
        EXPECT_EQ(types->itemText(0).toStdString(), c.first);
        EXPECT_EQ(codes[0], c.code);
        for (size_t i = 1; i < codes.size(); ++i) {
            const oFILTER_INFO* info = oFILTERLIST::InfoFor(codes[i].c_str());
            ASSERT_TRUE(info) << codes[i];
            // EPS filters get no row of their own, even when both line art and bitmaps are
            // allowed.
            EXPECT_NE(info->type, oFILTER_EPS);
            EXPECT_TRUE((info->type == oFILTER_LINEART && c.lineArt) ||
                        (info->type == oFILTER_BITMAP && c.bitmaps))
                << codes[i];
        }
        const auto infos = oFILTERLIST::Infos();
        const auto listed = std::count_if(infos.begin(), infos.end(), [&](const oFILTER_INFO& i) {
            return (i.type == oFILTER_LINEART && c.lineArt) || (i.type == oFILTER_BITMAP && c.bitmaps);
        });
        // The extra one is the combined first entry: five matching filters, for instance, would
        // give six codes.
        EXPECT_EQ(codes.size(), size_t(listed) + 1);
    }
}

TEST_F(BrowserDlgTest, TheModesShowTheirOwnButtonsAndHints) {
    auto standalone = Make();
    // The dialog has not been shown, so isVisible would be false for everything; isVisibleTo tells
    // whether the button would appear along with its parent.
    EXPECT_FALSE(standalone->Item(CBrowserDlg::IDOK)->isVisibleTo(standalone.get()));
    EXPECT_TRUE(standalone->Item(CBrowserDlg::IDC_SAVEAS)->isVisibleTo(standalone.get()));
    EXPECT_FALSE(standalone->Item(CBrowserDlg::IDC_SAVEAS)->isEnabled());
    EXPECT_EQ(static_cast<QPushButton*>(standalone->Item(CBrowserDlg::IDCANCEL))->text().toStdString(),
              "Schließen");
    EXPECT_TRUE(standalone->Item(CBrowserDlg::IDC_HINTSTANDALONE)->isVisibleTo(standalone.get()));
    EXPECT_FALSE(standalone->Item(CBrowserDlg::IDC_HINTHANDBACK)->isVisibleTo(standalone.get()));
    EXPECT_FALSE(standalone->Item(CBrowserDlg::IDC_CREATECACHE)->isVisibleTo(standalone.get()));
    // No recent folders: the name box starts at the home folder.
    EXPECT_EQ(Combo(*standalone, CBrowserDlg::IDC_NAME)->count(), 1);
    EXPECT_EQ(standalone->NameText(), "C:\\Bilder");
    EXPECT_FALSE(standalone->Item(CBrowserDlg::IDC_HOME)->isEnabled());
}

TEST_F(BrowserDlgTest, CreateCacheShowsOnlyWithCtrlShiftAndAltHeld) {
    const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    for (auto held :
         {Qt::KeyboardModifiers(all), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::NoModifier)}) {
        auto dlg = Make({}, held);
        // All three keys are needed; Ctrl and Shift without Alt must leave the button hidden.
        EXPECT_EQ(dlg->Item(CBrowserDlg::IDC_CREATECACHE)->isVisibleTo(dlg.get()), held == all);
    }
}

TEST_F(BrowserDlgTest, CreateCacheWritesTheStaticCacheAndItsLogWithCarriageReturns) {
    auto dlg = Make({}, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const std::string log = Sandbox::Get().Home("StaticCache.log");
    // Starts without a log, so that its absence after AppendFeedback proves that feedback did not
    // create one.
    std::filesystem::remove(log);
    dlg->AppendFeedback("lost\n");
    EXPECT_FALSE(std::filesystem::exists(log)) << "feedback never creates the log";

    std::vector<std::string> shown;
    // The handler reads this by reference, so changing it later changes the reply to the following
    // message boxes.
    int answer = ui::kIdCancel;
    ui::SetMessageBoxHandler([&](const ui::ShownMessage& m) {
        shown.push_back(m.text);
        return answer;
    });
    dlg->CreateCache();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Create a cache for all the picture files within\nC:\\Bilder");
    EXPECT_FALSE(std::filesystem::exists(log));

    answer = ui::kIdOk;
    dlg->CreateCache();
    // The cancelled question was the first box; accepting adds the question again and then the
    // closing report, which makes three.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[2].find("StaticCache.pvi"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Sandbox::Get().Home("StaticCache.pvi")));
    // Binary mode keeps the line ends as written, which the two searches below depend on.
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find('\n'), std::string::npos);
    EXPECT_NE(text.str().find('\r'), std::string::npos) << text.str();
    EXPECT_TRUE(dlg->Item(CBrowserDlg::IDC_CREATECACHE)->isEnabled());
}

TEST_F(BrowserDlgTest, TypingNavigatesTwoSecondsLaterAndReturnAtOnce) {
    auto dlg = Make();
    QComboBox* name = Combo(*dlg, CBrowserDlg::IDC_NAME);
    // The keys extend the start path C:\Bilder to C:\Bilder\Neu.
    QTest::keyClicks(name->lineEdit(), "\\Neu");
    EXPECT_TRUE(dlg->NameTimer().IsActive());
    EXPECT_EQ(dlg->NameTimer().Period(), 2000);
    // One step stands for the two seconds; the timer must stop after it, or the same path would be
    // opened again and again.
    dlg->NameTimer().Step();
    EXPECT_FALSE(dlg->NameTimer().IsActive());
    EXPECT_EQ(dlg->NameText(), "C:\\Bilder\\Neu");
    EXPECT_TRUE(dlg->Item(CBrowserDlg::IDC_HOME)->isEnabled());

    // setText emits textChanged but not textEdited, so this also shows that a change made by code
    // starts the delay.
    name->lineEdit()->setText("C:\\Bilder");
    EXPECT_TRUE(dlg->NameTimer().IsActive());
    // Return opens the path now and has to cancel the pending delay as well.
    QTest::keyClick(name->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(dlg->NameTimer().IsActive());
    EXPECT_FALSE(dlg->Item(CBrowserDlg::IDC_HOME)->isEnabled()) << "back at the home folder";
}

TEST_F(BrowserDlgTest, RecentFoldersPutTheNewestFirstWithoutCopies) {
    auto dlg = Make();
    // Nine folders go into a list that holds eight, so folder 0 drops out, 8 leads and 1 is last.
    // The trailing backslash is removed before storing.
    for (int i = 0; i < 9; ++i)
        dlg->AddRecentFolder("C:\\Clips\\" + std::to_string(i) + "\\");
    auto list = Recent();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front(), "C:\\Clips\\8");
    EXPECT_EQ(list.back(), "C:\\Clips\\1");
    // Folders are compared without regard to case: entry 5 moves to the front in its new spelling
    // and the count stays at eight.
    dlg->AddRecentFolder("c:\\clips\\5\\");
    list = Recent();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0], "c:\\clips\\5");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& s) { return s == "C:\\Clips\\5"; }), 0);
    dlg->AddRecentFolder("D:\\");
    EXPECT_EQ(Recent().front(), "D:\\") << "a drive root keeps its backslash";

    // A new dialog offers them, newest first, and opens the first.
    auto next = Make();
    EXPECT_EQ(Combo(*next, CBrowserDlg::IDC_NAME)->itemText(0).toStdString(), "D:\\");
    EXPECT_EQ(Combo(*next, CBrowserDlg::IDC_NAME)->count(), 8);
}

TEST_F(BrowserDlgTest, TheSizeIsSavedAndRestoredWithinTheScreen) {
    {
        // Leaving the block destroys this dialog, after which its size must be in the registry as
        // width, height and a maximised flag.
        auto dlg = Make();
        dlg->resize(700, 520);
    }
    std::string saved;
    ASSERT_TRUE(Reg().GetString(RegRoot::CurrentUser, kRecentPathsKey, "", saved));
    EXPECT_EQ(saved, "700, 520, 0");
    EXPECT_EQ(Make()->size(), QSize(700, 520));

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A width 900 beyond the screen must be cut back to the screen's width and start at its left
    // edge; the final 1 asks for a maximised start.
    Reg().SetString(RegRoot::CurrentUser, kRecentPathsKey, "",
                    std::to_string(screen.width() + 900) + ", 500, 1");
    auto wide = Make();
    EXPECT_EQ(wide->width(), screen.width());
    EXPECT_EQ(wide->x(), screen.x());
    EXPECT_TRUE(wide->StartMaximised());
}

TEST_F(BrowserDlgTest, ShrinkingMovesTheRightHandControlsAndNarrowsTheNameBoxAndControl) {
    auto dlg = Make();
    // Qt holds back resize events for hidden widgets, so the dialog must be visible for each
    // resize to move the controls at once.
    dlg->show();
    dlg->resize(800, 600);
    const int moved[] = {CBrowserDlg::IDC_PARENT, CBrowserDlg::IDC_HOME,   CBrowserDlg::IDC_VIEW,
                         CBrowserDlg::IDCANCEL,   CBrowserDlg::IDC_SAVEAS, CBrowserDlg::IDC_CREATECACHE,
                         CBrowserDlg::IDC_GRIP};
    // Keeps copies of the geometry at 800 by 600 as the baseline for both later resizes.
    std::map<int, QRect> before;
    for (int id :
         {CBrowserDlg::IDC_PARENT, CBrowserDlg::IDC_HOME, CBrowserDlg::IDC_VIEW, CBrowserDlg::IDCANCEL,
          CBrowserDlg::IDC_SAVEAS, CBrowserDlg::IDC_CREATECACHE, CBrowserDlg::IDC_GRIP, CBrowserDlg::IDC_NAME,
          CBrowserDlg::IDC_BROWSE, CBrowserDlg::IDC_TYPE})
        before[id] = dlg->Item(id)->geometry();
    // Taking 20 from the width moves the right-hand controls left by 20 and takes 20 off the name
    // box and the browse control, while the type box stays put.
    dlg->resize(780, 600);
    for (int id : moved)
        EXPECT_EQ(dlg->Item(id)->geometry(), before[id].translated(-20, 0)) << id;
    EXPECT_EQ(dlg->Item(CBrowserDlg::IDC_NAME)->width(), before[CBrowserDlg::IDC_NAME].width() - 20);
    EXPECT_EQ(dlg->Item(CBrowserDlg::IDC_BROWSE)->width(), before[CBrowserDlg::IDC_BROWSE].width() - 20);
    EXPECT_EQ(dlg->Item(CBrowserDlg::IDC_TYPE)->geometry(), before[CBrowserDlg::IDC_TYPE]);
    // The extra 40 in height goes to the browse control, which pushes the type box down by the
    // same amount.
    dlg->resize(780, 640);
    EXPECT_EQ(dlg->Item(CBrowserDlg::IDC_TYPE)->geometry(), before[CBrowserDlg::IDC_TYPE].translated(0, 40));
    EXPECT_EQ(dlg->Item(CBrowserDlg::IDC_BROWSE)->height(), before[CBrowserDlg::IDC_BROWSE].height() + 40);
}

TEST_F(BrowserDlgTest, HelpTopicsFollowTheControlUnderTheRequest) {
    auto dlg = Make();
    auto* name = Combo(*dlg, CBrowserDlg::IDC_NAME);
    // The request arrives at the line edit inside the combo box, yet must lead to the combo box's
    // topic.
    EXPECT_EQ(dlg->HelpRequest(name->lineEdit()), "browser:3000");
    EXPECT_EQ(dlg->HelpRequest(dlg->Item(CBrowserDlg::IDCANCEL)), "windows:28444");
    EXPECT_EQ(dlg->HelpRequest(dlg->Item(CBrowserDlg::IDC_CREATECACHE)), "browser:2997");
    EXPECT_EQ(dlg->HelpRequest(dlg->Item(CBrowserDlg::IDOK)), "browser:3008");
    EXPECT_EQ(dlg->HelpRequest(nullptr), "");
    // Help mode lets the disabled OK button be picked, and ends with the next click.
    CBrowserCommandLine line;
    // Declared before the dialog, so it is destroyed after it and the published handle stays valid
    // throughout.
    CallerWindow caller;
    line.callingWindow = ui::PublishWindow(&caller);
    auto handBack = Make(line);
    handBack->show();
    QWidget* ok = handBack->Item(CBrowserDlg::IDOK);
    EXPECT_FALSE(ok->isEnabled());
    // Qt delivers no mouse clicks to a disabled widget, so OK has to be enabled for the time of
    // the help mode.
    handBack->EnterHelpMode();
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(handBack->InHelpMode());
    EXPECT_FALSE(ok->isEnabled()) << "the refresh after help undoes the enabling";
    handBack->reject();
}

TEST_F(BrowserDlgTest, TheViewMenuSetsTheListStyleAndFoldsTheTree) {
    auto dlg = Make();
    dlg->OnViewCommand(CBrowserDlg::ID_DETAILS);
    QMenu* menu = dlg->ViewMenu();
    // Looks an entry up by the command id kept in its data. A missing entry also gives false, so
    // only a true result proves that the entry exists.
    auto checked = [&](int id) {
        for (QAction* a : menu->actions())
            if (a->data().toInt() == id)
                return a->isChecked();
        return false;
    };
    EXPECT_TRUE(checked(CBrowserDlg::ID_DETAILS));
    EXPECT_FALSE(checked(CBrowserDlg::ID_LARGE));
    EXPECT_TRUE(checked(CBrowserDlg::ID_TREE));
    dlg->OnViewCommand(CBrowserDlg::ID_TREE);
    // Called for its effect: it brings the check marks up to date, and checked reads them through
    // the pointer taken earlier.
    dlg->ViewMenu();
    EXPECT_FALSE(checked(CBrowserDlg::ID_TREE));
    dlg->OnViewCommand(CBrowserDlg::ID_TREE);
    dlg->ViewMenu();
    EXPECT_TRUE(checked(CBrowserDlg::ID_TREE)) << "the tree comes back at its remembered width";
}

// Types katze.bmp into the name box and lets the control select it, as a person would.
// The control fills its list on its own timer and selects the picture among the new rows; the
// dialog enables its button when the control reports the selection.
void WaitUntilEnabled(QWidget* button) {
    QElapsedTimer clock;
    clock.start();
    // Running into the 20 second limit is not reported as a failure, so the caller has to check
    // the button afterwards.
    while (!button->isEnabled() && clock.elapsed() < 20000) {
        ui::Timer::StepAll();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void TypeKatze(CBrowserDlg& dlg) {
    auto* name = Combo(dlg, CBrowserDlg::IDC_NAME);
    name->lineEdit()->setText("C:\\Bilder\\Neu\\katze.bmp");
    // Stands in for the two seconds after typing, so the path is opened now.
    dlg.NameTimer().Step();
    WaitUntilEnabled(dlg.Item(CBrowserDlg::IDOK));
}

TEST_F(BrowserDlgTest, HandBackDropsThePictureOnTheCallerAndAlwaysSaysTheDialogClosed) {
    const std::string katze = Sandbox::Get().Home("Bilder/Neu/katze.bmp");
    // The order counts: the two ways that choose a picture come last, because the comparison with
    // ChosenWithOk below decides whether a drop is expected.
    enum Way { Cancel, CloseBox, Escape, ChosenWithOk, ChosenWithReturn };
    for (Way way : {Cancel, CloseBox, Escape, ChosenWithOk, ChosenWithReturn}) {
        // A fresh caller in each round starts with empty lists, so nothing from the round before
        // can satisfy the checks.
        CallerWindow caller;
        CBrowserCommandLine line;
        line.callingWindow = ui::PublishWindow(&caller);
        ASSERT_NE(line.callingWindow, 0u);
        auto dlg = Make(line);
        dlg->show();
        // The caller is locked while the picker is open and must be released again whichever way
        // it closes.
        EXPECT_FALSE(caller.isEnabled()) << way;
        EXPECT_TRUE(dlg->Item(CBrowserDlg::IDOK)->isVisible());
        EXPECT_TRUE(dlg->Item(CBrowserDlg::IDC_HINTHANDBACK)->isVisible());
        EXPECT_TRUE(dlg->FrontTimer().IsActive());
        switch (way) {
        case Cancel:
            static_cast<QPushButton*>(dlg->Item(CBrowserDlg::IDCANCEL))->click();
            break;
        case CloseBox:
            dlg->close();
            break;
        case Escape:
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            break;
        case ChosenWithOk:
            TypeKatze(*dlg);
            EXPECT_TRUE(dlg->Item(CBrowserDlg::IDOK)->isEnabled());
            static_cast<QPushButton*>(dlg->Item(CBrowserDlg::IDOK))->click();
            break;
        case ChosenWithReturn:
            TypeKatze(*dlg);
            QTest::keyClick(Combo(*dlg, CBrowserDlg::IDC_NAME)->lineEdit(), Qt::Key_Return);
            break;
        }
        // The drop and the closing message can still be queued when the dialog hides; a few rounds
        // deliver them.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_FALSE(dlg->isVisible()) << way;
        EXPECT_TRUE(caller.isEnabled()) << way;
        EXPECT_FALSE(dlg->FrontTimer().IsActive());
        // Comparing whole lists also catches a closing message sent twice.
        EXPECT_EQ(caller.messages, std::vector<std::string>{"VMSourceWindowClosed"}) << way;
        EXPECT_EQ(caller.drops,
                  way >= ChosenWithOk ? std::vector<std::string>{katze} : std::vector<std::string>{})
            << way;
    }
    // The folder is recorded without the picture's name.
    EXPECT_EQ(Recent().front(), "C:\\Bilder\\Neu");
}

TEST_F(BrowserDlgTest, APathTooLongForTheDropBlockIsRefusedWithAMessage) {
    CallerWindow caller;
    CBrowserCommandLine line;
    line.callingWindow = ui::PublishWindow(&caller);
    auto dlg = Make(line);
    std::vector<std::string> shown;
    ui::SetMessageBoxHandler([&](const ui::ShownMessage& m) {
        shown.push_back(m.text);
        return ui::kIdOk;
    });
    // The C: form alone is 314 characters long: 10 for the folder, 300 for the name and 4 for the
    // extension.
    const std::string longName = "C:\\Bilder\\" + std::string(300, 'x') + ".bmp";
    Combo(*dlg, CBrowserDlg::IDC_NAME)->setEditText(QString::fromStdString(longName));
    EXPECT_FALSE(dlg->HandBackPicture());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("zu lang"), std::string::npos);
    // Without this a drop that had been queued despite the refusal would go unnoticed.
    QApplication::processEvents();
    EXPECT_TRUE(caller.drops.empty());
    dlg->reject();
}

TEST_F(BrowserDlgTest, APictureAtTheHeadOfTheNameBoxComesUpSelected) {
    // Folder0 is the head of the stored list, so the new dialog starts with a picture's path
    // instead of a folder's.
    Reg().SetString(RegRoot::CurrentUser, kRecentPathsKey, "Folder0", "C:\\Bilder\\Neu\\katze.bmp");
    auto dlg = Make();
    dlg->show();
    QWidget* saveAs = dlg->Item(CBrowserDlg::IDC_SAVEAS);
    EXPECT_FALSE(saveAs->isEnabled()) << "the list is filled on the control's next tick";
    WaitUntilEnabled(saveAs);
    // The fill selected the picture and the control said so: the dialog follows on its own.
    EXPECT_TRUE(saveAs->isEnabled());
    EXPECT_EQ(dlg->NameText(), "C:\\Bilder\\Neu\\katze.bmp");
    dlg->reject();
}

TEST_F(BrowserDlgTest, StandaloneOpenRecordsTheFolderButHandsNothingBack) {
    auto dlg = Make();
    // The sandbox puts no such file in C:\, so the folder recorded comes from the text alone.
    Combo(*dlg, CBrowserDlg::IDC_NAME)->setEditText("C:\\hund.bmp");
    // There is no calling window to take the picture, hence false even though the folder is
    // stored.
    EXPECT_FALSE(dlg->HandBackPicture());
    EXPECT_EQ(Recent().front(), "C:\\");
}

} // namespace
