// The pilot's window driven as a person would, against the real drawing application (its model,
// in this process): start-up and its failures, settings, navigation, hints and the graphic page.
#include "emblemo/logo/text.h"
#include "emblemo/wizard/pilot.h"
#include "emblemo/wizard/wizard.h"
#include "platform/automation/local.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"
#include "quarnel/model/application.h"
#include "quarnel/server/automation.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace automation = platform::automation;
namespace ui = platform::ui;
using emblemo::Wiz;

// Gives the whole test process one QApplication, which must exist before any widget is made.
// Timers are put in manual mode, so a test advances them with Step instead of waiting.
class WidgetEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps using argc and argv for as long as it lives, so they are static and
        // not locals of this call.
        static int argc = 1;
        static char name[] = "emblemo_wizard_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            m_app = new QApplication(argc, argv);
        ui::Timer::SetManualMode(true);
    }

private:
    QApplication* m_app = nullptr; // left to the process's end, as the other GUI tests do
};
// Registered during static initialisation, before the tests run. googletest takes ownership of the
// environment object.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

// A file that cannot be opened reads as empty, so a search in the result fails with a plain test
// message.
std::string FileText(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Counts groups and their members: one group of three objects gives 4. The top-level size alone
// would not show a change inside a group.
int CountObjects(const std::vector<quarnel::Object>& objects) {
    int n = 0;
    for (const auto& o : objects)
        n += 1 + CountObjects(o.children);
    return n;
}

// Writes a host path as a path on drive Z: "/tmp/a" becomes "Z:\tmp\a".
std::string DriveForm(const QString& hostPath) {
    return "Z:" + QDir::toNativeSeparators(hostPath).replace('/', '\\').toStdString();
}

// Each test has its own settings folder; the program's folder is the build's emblemo folder,
// where the template and the data files are copied.
class Pilot : public ::testing::Test {
public:
    // Surrounds the window with replaceable parts: a settings folder in the scratch directory, a
    // drawing application living in this process, a fake environment and a recorder for message
    // boxes. The tests change these fields first and then call Start, which hands the environment
    // to a new window.
    void SetUp() override {
        ASSERT_TRUE(m_scratch.isValid());
        // Profile files land below this folder, which is where Ini() looks for them, so the
        // settings of the person running the tests are not touched.
        qputenv("XDG_CONFIG_HOME", m_scratch.filePath("config").toUtf8());
        QDir().mkpath(m_scratch.filePath("config"));
        m_env.programFolder = qEnvironmentVariable("KVT_TEST_BINARY_DIR").toStdString() + "/emblemo";
        m_env.programFolderDrive = DriveForm(QString::fromStdString(m_env.programFolder));
        m_env.programName = "emblemo";
        // Records the program id asked for, and returns null when drawingAvailable is false to
        // play a drawing program that does not start.
        m_env.connect = [this](const std::string& progId) -> automation::DispatchPtr {
            connectedTo = progId;
            if (!drawingAvailable)
                return nullptr;
            automation::DispatchPtr app;
            m_factory.CreateInstance(app, nullptr);
            return app;
        };
        // One variable is known, and it is empty unless a test fills kvttemp.
        m_env.getenv = [this](const std::string& name) {
            return name == "KVTTEMP" ? kvttemp : std::string();
        };
        // A path the namespace cannot translate is passed on unchanged.
        m_env.hostPath = [](const std::string& path) {
            return platform::shell::Namespace::Current().ToHostPath(path).value_or(path);
        };
        // Message boxes are recorded and answered at once; a real one would wait for a person. The
        // answer is read at each call, so a test can change it between two questions.
        m_previous = ui::SetMessageBoxHandler([this](const ui::ShownMessage& m) {
            shown.push_back(m);
            return answer;
        });
    }
    // The earlier handler is put back, and the window is destroyed while the application and the
    // other members of the fixture still exist.
    void TearDown() override {
        ui::SetMessageBoxHandler(m_previous);
        wiz.reset();
    }
    // May be called several times in a test; each call replaces the window. The result is
    // InitPilot's, so false stands for a start-up that gave up.
    bool Start(std::vector<std::string> arguments = {}) {
        m_env.arguments = std::move(arguments);
        wiz = std::make_unique<Wiz>(strings, m_env);
        return wiz->InitPilot();
    }
    std::string Ini() const { return m_scratch.filePath("config/kvt/windows/qrn35.ini").toStdString(); }
    // The unchecked cast holds because the drawing application runs in this process. The local
    // server test asks through automation calls instead.
    quarnel::Document& Doc() {
        auto doc = std::static_pointer_cast<quarnel::DocumentObject>(wiz->GetLogo()->GetDrawing().Document());
        return *doc->Target();
    }
    emblemo::Choices& C() { return wiz->GetLogo()->Record(); }
    // Next from the welcome page with a text and a style, as a person would.
    void ChooseTextAndStyle(const QString& text, int style) {
        wiz->NextPage();
        wiz->Company->setPlainText(text);
        wiz->NextPage();
        wiz->P2_Opt[size_t(style)]->SetValue(true);
    }
    // The page it starts from is part of the list. The loop relies on NextPage reaching page 8 in
    // the end.
    std::vector<int> PagesToTheEnd() {
        std::vector<int> pages{wiz->CurrentPage()};
        while (wiz->CurrentPage() != 8) {
            wiz->NextPage();
            pages.push_back(wiz->CurrentPage());
        }
        return pages;
    }

    QTemporaryDir m_scratch;
    emblemo::StringTable strings = emblemo::StringTable::Shipped();
    emblemo::PilotEnvironment m_env;
    quarnel::Application m_application;
    quarnel::ApplicationFactory m_factory{m_application};
    ui::MessageBoxHandler m_previous;
    std::unique_ptr<Wiz> wiz;
    std::vector<ui::ShownMessage> shown;
    int answer = ui::kIdOk;
    bool drawingAvailable = true;
    std::string kvttemp, connectedTo;
};

TEST_F(Pilot, StartsOnTheWelcomePage) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(connectedTo, "rivaze350.qrnauto");
    // The streamed text is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(shown.empty()) << shown.front().text; // every font of the styles is found
    EXPECT_EQ(wiz->CurrentPage(), emblemo::kWelcome);
    EXPECT_EQ(wiz->sFrameTitle->text(), "Bienvenue");
    EXPECT_EQ(wiz->sFrameTitleShad->text(), "Bienvenue");
    EXPECT_EQ(wiz->sHint->text(), "Cliquez sur le bouton pointant vers la droite pour poursuivre...");
    EXPECT_EQ(wiz->Company->toPlainText(), "Société");
    EXPECT_EQ(wiz->bGraphic->text(), "Pas de graphique");
    EXPECT_EQ(wiz->btNext->tag, "Poursuivre");
    // Faces: Quit and Next normal, Previous and Start disabled.
    EXPECT_EQ(wiz->btQuit->Face(), 0);
    EXPECT_EQ(wiz->btStart->Face(), 9);
    EXPECT_EQ(wiz->btPrev->Face(), 10);
    EXPECT_EQ(wiz->btNext->Face(), 3);
    EXPECT_FALSE(wiz->QuitNeedsConfirmation());
    // The fake environment leaves the folder empty, so DrawingIniPath returns the bare file name.
    EXPECT_EQ(wiz->DrawingIni(), "qrn35.ini");
    EXPECT_EQ(wiz->Messages().size(), 11u);
    EXPECT_EQ(wiz->Messages()[9], "Création...");
    // A missing RealTimeMove reads as on, a missing bPrefTooltips as off.
    EXPECT_TRUE(wiz->RealTimeMove());
    EXPECT_FALSE(wiz->TooltipsOn());
    // Set-up drew nothing: page changes never rebuild.
    EXPECT_TRUE(Doc().Objects().empty());
    EXPECT_TRUE(C().PreviewSuspended);
}

// Each case breaks one thing, and start-up must then end with exactly one message. settingsWritten
// tells the failures that come before the settings file is written from the one that comes after.
TEST_F(Pilot, StartUpFailures) {
    struct Case {
        const char* name;
        std::function<void(Pilot&)> arrange;
        std::string text, title;
        bool settingsWritten;
    };
    const Case cases[] = {
        {"no drawing application", [](Pilot& p) { p.drawingAvailable = false; },
         "Impossible de lancer Pictal", "Erreur OLE du pilote", false},
        {"out-of-date table", [](Pilot& p) { p.strings.Set(2, "0"); },
         "ERROR: File " + m_env.programFolder + "/emblemo.INI is out of date", "KVT Pilots", false},
        {"missing data files",
         [](Pilot& p) {
             // Of the three names listed, scheme1.col exists in the program folder, so the message
             // names the other two, in table order.
             p.strings.Set(3000, "3");
             p.strings.Set(3001, "scheme1.col");
             p.strings.Set(3002, "absent.plt");
             p.strings.Set(3003, "clipart\\nowhere.gem");
         },
         "Les fichiers ci-dessous n'ont pas pû être localisés sur votre système.\nVeuillez réinstaller ce "
         "pilote.\n\nabsent.plt, clipart\\nowhere.gem",
         "Erreur du pilote", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so messages, strings and the drawing application are put
        // back before each of them.
        shown.clear();
        strings = emblemo::StringTable::Shipped();
        drawingAvailable = true;
        // Without this, a file left by an earlier case would make the check on settingsWritten
        // meaningless.
        QFile::remove(QString::fromStdString(Ini()));
        c.arrange(*this);
        EXPECT_FALSE(Start());
        EXPECT_TRUE(wiz->Ended());
        // ASSERT rather than EXPECT, because the next lines read element 0.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, c.title);
        EXPECT_EQ(QFile::exists(QString::fromStdString(Ini())), c.settingsWritten);
    }
}

TEST_F(Pilot, MissingFontsWarnAndGoOn) {
    // Strings 1100 and 1101 are the fonts of letters 'a' and 'b'. The first has no installed match
    // and must be reported, while the second is found by its prefix and must not be.
    strings.Set(1100, "Nowhere Sans");
    strings.Set(1101, "Brushwoo"); // a prefix of an installed name counts as installed
    ASSERT_TRUE(Start());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Ce pilote utilise les polices ci-dessous.\nSans celles-ci, les logos ne "
                             "s'afficheront peut-être pas correctement.\n\nNowhere Sans");
    EXPECT_EQ(shown[0].caption, "Attention");
    EXPECT_FALSE(wiz->Ended());
}

// Follows SuggestFonts through its fallback: button 0 takes the missing name and is greyed, the
// check mark passes to button 1, and the main font is read from the first enabled button.
TEST_F(Pilot, AStyleFontThatIsMissingIsGreyedAndNeverChosen) {
    strings.Set(1101, "Nowhere Sans"); // "b", the first suggestion of style 0
    ASSERT_TRUE(Start());
    EXPECT_FALSE(wiz->Font[0]->isEnabled());
    EXPECT_EQ(wiz->Font[0]->text(), "Nowhere Sans");
    EXPECT_TRUE(wiz->Font[1]->isChecked());
    EXPECT_EQ(C().MainFont, "Brushwood");
}

TEST_F(Pilot, SettingsAreReadAndWrittenWithTheirLeadingSpace) {
    namespace profile = platform::profile;
    // The settings have to be in the file before Start, because start-up is when they are read.
    ASSERT_TRUE(profile::WriteString("Preferences", "bPrefTooltips", std::string_view("1"), "qrn35.ini"));
    ASSERT_TRUE(profile::WriteString("PilotSettings", "RealTimeMove", std::string_view("0"), "qrn35.ini"));
    ASSERT_TRUE(profile::WriteString("Preferences", "Preferences", std::string_view("16384"), "qrn35.ini"));
    ASSERT_TRUE(Start());
    EXPECT_TRUE(wiz->TooltipsOn());
    EXPECT_FALSE(wiz->RealTimeMove());
    EXPECT_TRUE(wiz->ColoursBackAtEnd());
    wiz->Quit(); // on the welcome page: no question
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(wiz->Ended());
    const std::string written = FileText(Ini());
    // The value was stored as "0" and comes back as " 0", which shows that quitting rewrites it
    // through WriteIniInt.
    EXPECT_NE(written.find("RealTimeMove= 0"), std::string::npos) << written;
    EXPECT_NE(written.find("background= 0"), std::string::npos) << written;

    // A missing key is written back as it was read.
    QFile::remove(QString::fromStdString(Ini()));
    // With the file gone, RealTimeMove reads as the default -1. Quitting writes that number back,
    // and as it is negative it gets no leading space.
    ASSERT_TRUE(Start());
    wiz->Quit();
    EXPECT_NE(FileText(Ini()).find("RealTimeMove=-1"), std::string::npos);
}

TEST_F(Pilot, QuitAsksOnceTheTextPageWasReached) {
    ASSERT_TRUE(Start());
    // Showing the text page is what sets the flag; on the welcome page Quit asks nothing.
    wiz->NextPage();
    EXPECT_TRUE(wiz->QuitNeedsConfirmation());
    // With No the window has to stay usable, so the same window is asked to quit a second time,
    // with Yes.
    answer = ui::kIdNo;
    wiz->Quit();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Etes-vous sûr de vouloir quitter le pilote ?");
    EXPECT_EQ(shown[0].style, ui::kMbYesNo | ui::kMbIconExclamation);
    EXPECT_FALSE(wiz->Ended());
    answer = ui::kIdYes;
    wiz->Quit();
    EXPECT_TRUE(wiz->Ended());
}

// Which pages appear depends on the number of words and on the style together: style 1 has four
// stops with one word and six with four words. Going back must visit the same pages in reverse.
TEST_F(Pilot, NextAndPreviousSkipThePagesTheStyleHasNot) {
    struct Case {
        const char* text;
        int style;
        std::vector<int> pages; // from the style page to the last
    } cases[] = {
        {"Dupont", 1, {2, 3, 4, 8}},
        {"Dupont Frères", 4, {2, 3, 4, 8}},
        {"Dupont", 0, {2, 3, 4, 5, 6, 8}},
        {"Dupont Frères", 2, {2, 3, 4, 5, 7, 8}},
        {"Boulangerie Dupont et Fils", 1, {2, 3, 4, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.style));
        // Every case starts a new window, so the choices of the previous case have no influence.
        ASSERT_TRUE(Start());
        // Style 0 is the delicate case here: if the style page already shows it pressed, pressing
        // it again reports nothing.
        ChooseTextAndStyle(c.text, c.style);
        EXPECT_EQ(PagesToTheEnd(), c.pages);
        EXPECT_EQ(wiz->btNext->Face(), 11);
        std::vector<int> back{wiz->CurrentPage()};
        // Stops at the style page, where the forward list began, so that the two lists can be
        // compared whole.
        while (wiz->CurrentPage() != 2) {
            wiz->PreviousPage();
            back.push_back(wiz->CurrentPage());
        }
        EXPECT_EQ(back, std::vector<int>(c.pages.rbegin(), c.pages.rend()));
        // The way back ended on the style page, so this jump passes over the text page as well.
        wiz->StartPage();
        EXPECT_EQ(wiz->CurrentPage(), 0);
        EXPECT_EQ(wiz->btPrev->Face(), 10);
        EXPECT_EQ(C().StyleIndex, c.style); // Start changes no choice
    }
}

TEST_F(Pilot, StylePageRebuildsAndReappliesDefaultsAfterATextChange) {
    ASSERT_TRUE(Start());
    // One word with style 3 leads to bank 12; the two-word name further down leads to bank 6.
    ChooseTextAndStyle("Dupont", 3);
    EXPECT_EQ(C().StyleBank, 12);
    EXPECT_FALSE(Doc().Objects().empty());
    EXPECT_EQ(C().PatternFill, "1");
    C().BackgroundIndex = 2;
    // Back to the text: a two-word name moves to bank 6; the style page applies its defaults once.
    wiz->PreviousPage();
    // Setting the text counts as an edit and marks the style defaults as due. NextPage then shows
    // the style page, which applies them and clears the mark.
    wiz->Company->setPlainText("Dupont Frères");
    wiz->NextPage();
    EXPECT_EQ(C().StyleBank, 6);
    // The style itself survives the change of bank; what changes is the set of defaults found for
    // it, such as graphic 7.
    EXPECT_EQ(C().StyleIndex, 3);
    EXPECT_TRUE(C().GraphicEnabled);
    EXPECT_EQ(C().GraphicIndex, 7);
    EXPECT_FALSE(C().StyleDefaultsPending);
    EXPECT_TRUE(wiz->P2_Opt[3]->Value());
    // Pages that only show change nothing in the document.
    const size_t before = Doc().Objects().size();
    wiz->NextPage();
    wiz->PreviousPage();
    EXPECT_EQ(Doc().Objects().size(), before);
}

TEST_F(Pilot, TypingStopsAtFourWords) {
    ASSERT_TRUE(Start());
    wiz->NextPage();
    auto type = [this](const QString& text) {
        wiz->Company->setPlainText(text);
        // setPlainText leaves the cursor at the start, and the typed keys are meant to follow the
        // last word.
        wiz->Company->moveCursor(QTextCursor::End);
    };
    type("Boulangerie Dupont et Fils");
    // At four words a space is refused because it would begin a fifth, while the letter typed next
    // still joins the last word.
    QTest::keyClick(wiz->Company, Qt::Key_Space);
    EXPECT_EQ(wiz->Company->toPlainText(), "Boulangerie Dupont et Fils");
    QTest::keyClick(wiz->Company, Qt::Key_S);
    EXPECT_EQ(wiz->Company->toPlainText(), "Boulangerie Dupont et Filss");
    // Text set by the program is not limited, so five words can be put in. From there even a
    // letter is refused.
    type("Boulangerie Dupont et Fils Frères");
    QTest::keyClick(wiz->Company, Qt::Key_X);
    EXPECT_EQ(wiz->Company->toPlainText(), "Boulangerie Dupont et Fils Frères");
    QTest::keyClick(wiz->Company, Qt::Key_Backspace); // control keys pass
    EXPECT_EQ(wiz->Company->toPlainText(), "Boulangerie Dupont et Fils Frère");
    type("Dupont et");
    // Two words leave room, so here the space is accepted.
    QTest::keyClick(wiz->Company, Qt::Key_Space);
    EXPECT_EQ(wiz->Company->toPlainText(), "Dupont et ");
}

TEST_F(Pilot, HintsAppearAfterTheirDelay) {
    // Written ahead of Start, since a missing setting reads as hints off.
    ASSERT_TRUE(
        platform::profile::WriteString("Preferences", "bPrefTooltips", std::string_view("1"), "qrn35.ini"));
    ASSERT_TRUE(Start());
    // Asking for a hint fills in the text and starts the timer, but the popup stays hidden until
    // the timer fires.
    wiz->ShowHint(wiz->btNext, QPoint(10, 10));
    EXPECT_FALSE(wiz->PopupMsg->isVisible());
    EXPECT_TRUE(wiz->MsgTimer->IsActive());
    EXPECT_EQ(wiz->MsgTimer->Period(), 750);
    EXPECT_EQ(wiz->PopupMsg->text(), "Poursuivre");
    // Plays the 750 ms delay without waiting. The timer must stop itself after this one step.
    wiz->MsgTimer->Step();
    EXPECT_TRUE(wiz->PopupMsg->isVisible());
    EXPECT_FALSE(wiz->MsgTimer->IsActive());
    // Its right edge stays inside the window; its top is the button's bottom.
    EXPECT_LE(wiz->PopupMsg->geometry().right(), wiz->width() - emblemo::Twips(50));
    // QRect::bottom() is the last row inside the button, so one is added to reach the first row
    // below it.
    EXPECT_EQ(wiz->PopupMsg->y(), wiz->btNext->geometry().bottom() + 1);
    EXPECT_TRUE(wiz->MsgBorder->geometry().contains(wiz->PopupMsg->geometry()));
    // Moving over the strip round the buttons hides it.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers the move at once, so the popup can be checked on the next line.
    QApplication::sendEvent(wiz->MoveMask, &move);
    EXPECT_FALSE(wiz->PopupMsg->isVisible());

    // Hints off: nothing starts.
    QFile::remove(QString::fromStdString(Ini()));
    // Removing the file took the hint setting with it, and the new window must therefore start no
    // timer.
    ASSERT_TRUE(Start());
    wiz->ShowHint(wiz->btNext, QPoint(10, 10));
    EXPECT_FALSE(wiz->MsgTimer->IsActive());
}

TEST_F(Pilot, RoundButtonActsOnlyWhenReleasedInside) {
    ASSERT_TRUE(Start());
    // Face 7 is the pressed face of Next and face 3 its normal one.
    QTest::mousePress(wiz->btNext, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(wiz->btNext->Face(), 7);
    // Built by hand because the move must carry the held left button; without it the button would
    // take the move for hovering.
    QMouseEvent away(QEvent::MouseMove, QPointF(-20, 5), QPointF(-20, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(wiz->btNext, &away);
    EXPECT_EQ(wiz->btNext->Face(), 3);
    // The release is sent to the button although the pointer is outside. The position check in
    // mouseReleaseEvent then holds Action back, so the page stays 0.
    QTest::mouseRelease(wiz->btNext, Qt::LeftButton, {}, QPoint(-20, 5));
    EXPECT_EQ(wiz->CurrentPage(), 0);
    QTest::mouseClick(wiz->btNext, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(wiz->CurrentPage(), 1);
    // A disabled button does nothing.
    wiz->StartPage();
    // On the first page Previous is inactive: the press is still announced through PressedDown,
    // but neither the face nor the page changes.
    QTest::mouseClick(wiz->btPrev, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(wiz->CurrentPage(), 0);
    EXPECT_EQ(wiz->btPrev->Face(), 10);
}

TEST_F(Pilot, TheLastButtonOfARowScrollsIntoView) {
    ASSERT_TRUE(Start());
    ChooseTextAndStyle("Dupont", 0);
    wiz->GoToPage(emblemo::kGraphic);
    ASSERT_EQ(wiz->CurrentPage(), emblemo::kGraphic);
    // Showing the page may have scrolled to another graphic, so the strip is brought to a known
    // position first.
    wiz->P6_HScroll->setValue(0);
    // Button 11 stands in the last column, at 360 + 1560 * 5 = 8160 twips, far beyond the visible
    // width of 3615.
    wiz->P6_Opt[11]->SetValue(true);
    EXPECT_EQ(C().GraphicIndex, 11);
    // The sum is 5685, which is below the bar's maximum of 7000 and so is not cut.
    EXPECT_EQ(wiz->P6_HScroll->value(), 8160 + 1140 - 3615);
    // Position and width are rounded to pixels separately, so the edge may be off by one.
    EXPECT_NEAR(wiz->P6_Opt[11]->geometry().right() + 1, emblemo::Twips(3615), 1);
    // Buttons 5 and 11 are the two rows of one column and have to move together.
    EXPECT_NEAR(wiz->P6_Opt[5]->x(), wiz->P6_Opt[11]->x(), 0);
    EXPECT_NE(C().GraphicObject, 0);
    // A button left of the page comes back to its edge.
    wiz->P6_Opt[0]->SetValue(true);
    // At scroll 5685 button 0 lies at 360 - 5685 = -5325. Adding that to the scroll value gives
    // 360 and puts the button at 0.
    EXPECT_EQ(wiz->P6_HScroll->value(), 360);
    EXPECT_EQ(wiz->P6_Opt[0]->x(), 0);
}

TEST_F(Pilot, NoGraphicBoxRemovesAndBringsBackTheGraphic) {
    ASSERT_TRUE(Start());
    ChooseTextAndStyle("Dupont", 0);
    wiz->GoToPage(emblemo::kGraphic);
    ASSERT_NE(C().GraphicObject, 0);
    // Counted with group members, since the logo's parts may lie inside a group.
    const int withGraphic = CountObjects(Doc().Objects());
    // click() acts as a person's click does and emits clicked, which setChecked alone would not.
    wiz->bGraphic->click();
    EXPECT_FALSE(C().GraphicWanted);
    EXPECT_LT(CountObjects(Doc().Objects()), withGraphic); // rebuilt at once without it
    // Button 9 is the graphic in use here. It is released while GraphicIndex keeps its number, and
    // that is how the second click finds it again.
    EXPECT_FALSE(wiz->P6_Opt[9]->Value());
    wiz->bGraphic->click();
    EXPECT_TRUE(C().GraphicWanted);
    EXPECT_TRUE(wiz->P6_Opt[9]->Value());
    // The same count as at the start shows that the graphic came back once and left no duplicate.
    EXPECT_EQ(CountObjects(Doc().Objects()), withGraphic);
}

TEST_F(Pilot, DroppedPictures) {
    ASSERT_TRUE(Start());
    ChooseTextAndStyle("Dupont", 0);
    // A name with spaces, quotes and accents stays one path all the way to the import.
    const QString picture = m_scratch.filePath("Logo \"d'été\" 2.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture, "PNG"));
    const QString other = m_scratch.filePath("second.png");
    ASSERT_TRUE(image.save(other, "PNG"));
    // Several files are dropped together, and the first one alone is taken.
    wiz->FilesDropped({picture.toStdString(), other.toStdString(), other.toStdString()});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(C().GraphicFile, picture.toStdString());
    EXPECT_NE(C().GraphicObject, 0);

    // A file the pilot cannot show but whose kind it accepts is taken; others are refused.
    const QString lot = m_scratch.filePath("plan.lot");
    QFile(lot).open(QIODevice::WriteOnly);
    const QString unknown = m_scratch.filePath("notes.xy");
    QFile(unknown).open(QIODevice::WriteOnly);
    // The file is empty, so Qt cannot read it as a picture, and its two-letter extension is too
    // short for the kind check. That leaves the refusal message.
    wiz->FilesDropped({unknown.toStdString()});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "'" + unknown.toStdString() + "' n'est pas un format de fichier valide.");
    EXPECT_EQ(shown[0].caption, "Pilote Emblemo");
    // The refusal must not cost the user the picture accepted before.
    EXPECT_EQ(C().GraphicFile, picture.toStdString());

    // Clicking a built-in graphic forgets the dropped file.
    wiz->GoToPage(emblemo::kGraphic);
    // Pressing a ribbon runs GraphicClicked, which empties GraphicFile before the rebuild.
    wiz->P6_Opt[2]->SetValue(true);
    EXPECT_TRUE(C().GraphicFile.empty());
}

TEST_F(Pilot, BrowserButtonReportsThatNoneIsRegistered) {
    QTemporaryDir dir;
    platform::Registry registry((dir.path() + "/registry.db").toStdString());
    // The environment goes to the window in Start, so the registry has to be set before that call.
    m_env.registry = &registry;
    ASSERT_TRUE(Start());
    // A hidden window would hand over 0 as its handle, and the call would fail for that reason
    // before it looked into the registry.
    wiz->show();
    EXPECT_FALSE(wiz->LaunchBrowser("Emblemo"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("no clip-art browser is registered"), std::string::npos);

    std::vector<std::string> started;
    const auto previous =
        ui::SetProgramStarterForTesting([&](const std::vector<std::string>& argv, const std::string&) {
            started = argv;
            return true;
        });
    const QString program = dir.path() + "/browser";
    // An empty file is enough, because BrowserCommand checks that the program is a file and not
    // that it can run.
    QFile(program).open(QIODevice::WriteOnly);
    // The two trailing spaces have to be trimmed, or the file would not be found; the first
    // argument below shows the trimmed path.
    ASSERT_TRUE(registry.SetString(platform::RegRoot::LocalMachine, "SOFTWARE\\KVT\\Utilities\\General\\CLBR",
                                   "", program.toStdString() + "  "));
    // An empty title is replaced by string 3, which appears below as the second argument.
    EXPECT_TRUE(wiz->LaunchBrowser(""));
    ui::SetProgramStarterForTesting(previous);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0], program.toStdString());
    // The quotes are characters of the argument itself and are not there for a shell.
    EXPECT_EQ(started[1], "\"Pilote Emblemo\"");
    EXPECT_EQ(started[2], std::to_string(wiz->WindowHandle()));
}

// The whole road as on a desktop: the drawing program registered, started by the pilot as a
// local server in a private runtime folder, the logo built in it, the program given back.
TEST_F(Pilot, DrivesTheDrawingProgramAsALocalServer) {
    const QByteArray runtime = m_scratch.filePath("run").toUtf8();
    // Mode 0700 keeps the folder to its owner, as a runtime directory is required to be.
    ASSERT_EQ(mkdir(runtime.constData(), 0700), 0);
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime);
    ASSERT_EQ(QProcess::execute(KVT_QUARNEL, {"--regserver"}), 0);
    platform::Registry registry(platform::Registry::DefaultPath());
    // Replaces the in-process connection of the fixture with the real one, and turns any failing
    // result into null, which the pilot takes as no drawing program.
    m_env.connect = [&registry](const std::string& progId) {
        automation::DispatchPtr application;
        if (automation::GetOrCreateObject(registry, progId, application) != automation::S_OK)
            application.reset();
        return application;
    };
    ASSERT_TRUE(Start());
    // Stays 0 when the file of the running server is missing or unreadable, so the check after the
    // read also covers that.
    pid_t pid = 0;
    std::ifstream(runtime.toStdString() + "/kvt/rot/{5C1E9A40-7D21-4B8E-9F36-2A0C4E71B350}") >> pid;
    EXPECT_GT(pid, 0);

    ChooseTextAndStyle("Dupont Frères", 5);
    emblemo::Drawing& d = wiz->GetLogo()->GetDrawing();
    // Everything is selected first, because the count and the width asked for next describe the
    // selection.
    d("ObjSelectAll");
    EXPECT_EQ(d.Num("NumSelected"), 1); // the logo, grouped
    EXPECT_GT(d.Num("ExtWidth"), 1000);
    wiz->GoToPage(emblemo::kFinish);
    wiz->MakeButton->click();
    // Making the logo ends the pilot, yet the window object still exists, so its button can be
    // examined.
    EXPECT_TRUE(wiz->Ended());
    EXPECT_EQ(wiz->MakeButton->text(), "Création...");
    EXPECT_FALSE(wiz->MakeButton->isEnabled());

    // Destroyed here and not in TearDown, because the connect function refers to the registry, a
    // local that is gone by then.
    wiz.reset();
    // The test on pid matters: kill with 0 would signal the test's own process group.
    if (pid > 0 && kill(pid, SIGTERM) == 0)
        waitpid(pid, nullptr, 0); // the pilot started it: it is ours to reap
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
}

TEST(PilotRules, FoldersAndSettingsFiles) {
    QTemporaryDir dir;
    const std::string ini = (dir.path() + "/emblemo.INI").toStdString();
    // The ini file does not exist yet, so there is no override, and the program folder gets its
    // backslash and is lower-cased.
    EXPECT_EQ(emblemo::ResolveDataFolder("C:\\Pilotes\\Emblemo", ini), "c:\\pilotes\\emblemo\\");
    ASSERT_TRUE(
        platform::profile::WriteString("Startup", "PathOverride", std::string_view("D:\\Logo\\Data"), ini));
    // The override is lower-cased too but gets no backslash.
    EXPECT_EQ(emblemo::ResolveDataFolder("C:\\Pilotes\\Emblemo", ini), "d:\\logo\\data");

    const emblemo::StringTable& s = emblemo::StringTable::Shipped();
    std::string asked;
    auto env = [](std::string value) { return [value](const std::string&) { return value; }; };
    // Gives a fixed answer and keeps the path it was asked about, so a test can tell which file
    // was looked for even when the result is the bare name.
    auto exists = [&asked](bool answer) {
        return [&asked, answer](const std::string& path) {
            asked = path;
            return answer;
        };
    };
    EXPECT_EQ(emblemo::DrawingIniPath(s, env(""), exists(true)), "qrn35.ini");
    EXPECT_EQ(emblemo::DrawingIniPath(s, env("C:\\Temp"), exists(true)), "C:\\Temp\\qrn35.ini");
    // The folder already ends with a backslash, which must not be doubled. As the file is said to
    // be missing, the bare name comes back.
    EXPECT_EQ(emblemo::DrawingIniPath(s, env("C:\\Temp\\"), exists(false)), "qrn35.ini");
    EXPECT_EQ(asked, "C:\\Temp\\qrn35.ini");

    EXPECT_EQ(emblemo::ReadIniInt("PilotSettings", "RealTimeMove", ini), -1);
    // The expected text starts at the equals sign, so the check sees whether a space follows it.
    // Reading the value back shows that the space does no harm.
    for (auto [value, text] : {std::pair{0, "= 0"}, {1, "= 1"}, {-1, "=-1"}, {25, "= 25"}}) {
        ASSERT_TRUE(emblemo::WriteIniInt("PilotSettings", "background", value, ini));
        EXPECT_NE(FileText(ini).find(std::string("background") + text), std::string::npos) << text;
        EXPECT_EQ(emblemo::ReadIniInt("PilotSettings", "background", ini), value);
    }
}

TEST(PilotRules, DataFilesFontsAndPictureKinds) {
    emblemo::StringTable s = emblemo::StringTable::Shipped();
    int asked = 0;
    auto none = [&asked](const std::string&) {
        ++asked;
        return false;
    };
    // The shipped table lists no data files, so the file check must not be called at all.
    EXPECT_EQ(emblemo::MissingDataFiles(s, "c:\\x\\", none), "");
    EXPECT_EQ(asked, 0);
    s.Set(3000, "3");
    s.Set(3001, "a.plt");
    s.Set(3003, "b.col");
    // String 3002 was not set and is empty, so it is passed over without leaving a stray comma.
    EXPECT_EQ(emblemo::MissingDataFiles(s, "c:\\x\\", none), "a.plt, b.col");

    EXPECT_EQ(emblemo::FontNameOfLetter(s, 'a'), "Autumn");
    // A name with an accented letter must come through the table unchanged.
    EXPECT_EQ(emblemo::FontNameOfLetter(s, 'h'), "Mañana");
    EXPECT_EQ(emblemo::FontNameOfLetter(s, 'u'), "Brushwood");
    // The case differs and the entry goes on after the name, and both are allowed. The next check
    // turns it round: a name longer than the entry does not match.
    EXPECT_TRUE(emblemo::ListHasPrefix({"Arial", "Elegance Light Italic"}, "elegance light"));
    EXPECT_FALSE(emblemo::ListHasPrefix({"Arial"}, "Arial Black"));

    struct Case {
        const char* path;
        // further stands for allowFurther: "plan.lot" is accepted with it and refused without it,
        // so that kind comes from the second list.
        bool further, accepted;
    } cases[] = {
        {"c:\\a\\photo.bmp", false, true}, {"/home/ana/scan.TIFF", false, true},
        {"plan.lot", true, true},          {"plan.lot", false, false},
        {"dessin.sld", true, true},        {"x.ps", true, false},
        {"sans extension", true, false},   {"", true, false},
        {"a.b.c.gem", false, true},        {"carte.doc", true, false},
        {"image.jpg", true, false},
    };
    // The table covers an extension of four letters, one of two, none at all, an empty path and a
    // name with several dots, where the part after the last one counts.
    for (const Case& c : cases)
        EXPECT_EQ(emblemo::AcceptedPictureFile(s, c.path, c.further), c.accepted) << c.path;
}

} // namespace
