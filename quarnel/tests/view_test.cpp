/*
 * Drives the main window with simulated mouse and key input and checks the outcome in the
 * document, on the canvas, in the colour bar and in the settings file. Each test gets a new
 * application, document and window, with a single unselected square on the page, while the
 * settings folder is shared by the whole run. Page positions are turned into canvas pixels before
 * each click on the drawing. Several tests switch the pilot on and off to tell what the user may
 * do from what is held back while a pilot drives.
 */
#include "quarnel/view/mainwindow.h"

#include "platform/profile/profile.h"
#include "tvg/tests/guienvironment.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The window keeps a preference in the settings file of the Windows folder: a folder of this
// program's own, set before the application is made.
class PrivateConfig : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", m_config.path().toUtf8().constData(), 1);
        unsetenv("KVTTEMP");
    }

private:
    QTemporaryDir m_config;
};
// GoogleTest sets environments up in the order they were registered, and variables in one file are
// initialised from top to bottom. Keeping this line above the next one is what puts the private
// folder in place before the application exists.
const auto* const kConfig = ::testing::AddGlobalTestEnvironment(new PrivateConfig);
const auto* const kWidgets =
    ::testing::AddGlobalTestEnvironment(new tvgtest::ApplicationEnvironment<QApplication>);

using quarnel::Canvas;
using quarnel::Document;

class QuarnelView : public ::testing::Test {
protected:
    void SetUp() override {
        m_document = m_application.PictureNew("");
        m_document->SetPageSize(4000, 4000);
        m_window = std::make_unique<quarnel::MainWindow>(m_application);
        m_window->resize(600, 700);
        m_window->show();
        // Clicks and paint counts mean nothing until the window is really shown, so a failure here
        // ends the test before its body runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_canvas = m_window->GetCanvas();
        m_canvas->WholePage();
        m_square = m_document->ShapeDraw(1000, 1000, 2000, 2000, 1, 0, 0);
        // A newly drawn shape is selected, while the tests count on starting with nothing
        // selected.
        m_document->ObjDeselectAll();
    }

    // Rounds to whole pixels. With 4000 page units across at most 600 pixels, one pixel is 6.7
    // units or more, which is why positions reached with the mouse are compared with a tolerance.
    QPoint At(double x, double y) const { return m_canvas->PageToWidget().map(QPointF(x, y)).toPoint(); }

    // Declared before the window, which is built on it, so that the window is destroyed first.
    quarnel::Application m_application;
    Document* m_document = nullptr;
    std::unique_ptr<quarnel::MainWindow> m_window;
    Canvas* m_canvas = nullptr;
    quarnel::ObjectId m_square = 0;
};

TEST_F(QuarnelView, ClickSelectsDragMovesDeleteAndUndo) {
    QTest::mouseClick(m_canvas, Qt::LeftButton, {}, At(3000, 3000));
    EXPECT_EQ(m_document->NumSelected(), 0) << "empty paper selects nothing";
    QTest::mousePress(m_canvas, Qt::LeftButton, {}, At(1500, 1500));
    EXPECT_EQ(m_document->GetSelectedItem(0), m_square);
    QTest::mouseMove(m_canvas, At(2000, 1500));
    // The release lies further on than the last move, and its position counts: from 1500 to 2500
    // is 1000 units, which takes the left edge from 1000 to 2000.
    QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, At(2500, 1500));
    EXPECT_NEAR(m_document->ExtLeft(), 2000, 20);
    QTest::keyClick(m_canvas, Qt::Key_Delete);
    EXPECT_TRUE(m_document->Objects().empty());
    QTest::keyClick(m_canvas, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(m_document->Objects().size(), 1u);
    // The first undo brought back the deleted square; this one takes back the whole drag as a
    // single step.
    QTest::keyClick(m_canvas, Qt::Key_Z, Qt::ControlModifier);
    // The left edge is read from the selection, so the restored square has to be selected first.
    m_document->ObjSelectAll();
    EXPECT_NEAR(m_document->ExtLeft(), 1000, 0.5) << "the move is taken back too";
}

TEST_F(QuarnelView, APilotLeavesTheDrawingAlone) {
    m_application.SetPilotAware(4242);
    QTest::mouseClick(m_canvas, Qt::LeftButton, {}, At(1500, 1500));
    EXPECT_EQ(m_document->NumSelected(), 0);
    m_application.SetPilotAware(0);
    QTest::mouseClick(m_canvas, Qt::LeftButton, {}, At(1500, 1500));
    EXPECT_EQ(m_document->NumSelected(), 1);
}

TEST_F(QuarnelView, UpdatesOffHoldRepaintsAndOnRepaintsOnce) {
    // Lets paints still pending from the window's opening happen now, so that they are not counted
    // below.
    QApplication::processEvents();
    m_document->EnableUpdate(false);
    const int before = m_canvas->PaintCount();
    for (int i = 0; i < 20; ++i)
        m_document->ShapeDraw(100 * i, 0, 100 * i + 90, 90, 3, 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(m_canvas->PaintCount(), before);
    m_document->EnableUpdate(true);
    // No events are processed in between, so the one repaint for all twenty shapes has to happen
    // inside EnableUpdate itself.
    EXPECT_EQ(m_canvas->PaintCount(), before + 1) << "switching on repaints at once";
    m_document->EnableUpdate(false);
    QApplication::processEvents();
    EXPECT_EQ(m_canvas->PaintCount(), before + 1);
}

// A pilot hides the colour bar and shows the page from just above its top-left corner; the
// drawing keeps its colours all the while.
TEST_F(QuarnelView, APilotsViewKeepsTheColoursHidesTheBarAndScrollsToTheCorner) {
    m_document->SelectObject(m_square);
    m_document->FIllStartColour("6", 100);
    m_document->FillApply("");
    m_document->ObjDeselectAll();
    quarnel::ColourBar* bar = m_window->GetColourBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GE(bar->Names().size(), 30u);
    EXPECT_EQ(bar->Names().front(), "1");
    m_document->ViewColours(false);
    EXPECT_FALSE(bar->isVisible());
    const QImage shown = m_canvas->grab().toImage();
    EXPECT_EQ(shown.pixelColor(At(1500, 1500)), m_document->Colours().Lookup("6")) << "colours, not outlines";

    m_document->ViewWholePage();
    m_document->ViewScrollTo(-250, -250);
    const double zoom = m_canvas->PageToWidget().m11();
    // Page point (-250, -250) now sits in the canvas corner, so the page's own corner appears 250
    // units further in, or 250 * zoom pixels.
    EXPECT_NEAR(m_canvas->PageToWidget().map(QPointF(0, 0)).x(), 250 * zoom, 1);
    EXPECT_NEAR(m_canvas->PageToWidget().map(QPointF(0, 0)).y(), 250 * zoom, 1);
    m_window->resize(700, 800);
    QApplication::processEvents();
    EXPECT_NEAR(m_canvas->PageToWidget().map(QPointF(0, 0)).x(), 250 * zoom, 1) << "the corner stays put";
    m_document->ViewWholePage();
    // Showing the whole page drops the scrolled corner and centres the page again: its middle,
    // 2000 of 4000, falls at half the canvas width.
    EXPECT_NEAR(m_canvas->PageToWidget().map(QPointF(2000, 2000)).x(), m_canvas->width() / 2.0, 1);
}

// The user's choice of the colour bar is kept in the settings file the pilots read (bit 0x4000
// of Preferences/Preferences) and holds for the next drawings; a pilot's choice is not kept.
TEST_F(QuarnelView, TheColourBarChoiceIsKeptWhereThePilotsReadIt) {
    const std::string ini = platform::profile::WindowsFolder() + "/qrn35.ini";
    // Reads the file anew at each call, so a check sees what has been written up to that moment.
    auto preferences = [&] {
        return std::atoi(platform::profile::GetString("Preferences", "Preferences", "", ini).c_str());
    };
    EXPECT_TRUE(preferences() & 0x4000) << "a first run shows the bar";
    QAction* bar = nullptr;
    // The menu entry is found by its text, including the ampersand that marks its shortcut letter,
    // so renaming the entry breaks this search.
    for (QAction* a : m_window->findChildren<QAction*>())
        if (a->text() == "&Colour Bar")
            bar = a;
    ASSERT_NE(bar, nullptr);
    m_document->ViewColours(false);
    EXPECT_TRUE(preferences() & 0x4000) << "the pilot's choice is its own";
    // The pilot has hidden the bar, so the first trigger shows it and only the second one hides it
    // by the user's own choice.
    bar->trigger(); // on again
    bar->trigger(); // off
    EXPECT_FALSE(preferences() & 0x4000);
    Document* next = m_application.PictureNew("");
    EXPECT_FALSE(next->View().colourBar);
    EXPECT_FALSE(m_window->GetColourBar()->isVisible());
    // This also leaves the stored choice as a first run has it. The settings folder outlives the
    // single test, and another test expects the bar to be visible at the start.
    bar->trigger();
    EXPECT_TRUE(preferences() & 0x4000);
    EXPECT_TRUE(m_window->GetColourBar()->isVisible());
}

// A swatch lays its colour on the selection while the user edits, and does nothing for a pilot.
TEST_F(QuarnelView, TheColourBarColoursTheSelection) {
    quarnel::ColourBar* bar = m_window->GetColourBar();
    const auto names = bar->Names();
    const int red = int(std::find(names.begin(), names.end(), "6") - names.begin());
    // If the name is missing, the search yields the size of the list, and there would be no such
    // cell to click.
    ASSERT_LT(red, int(names.size()));
    m_document->SelectObject(m_square);
    m_application.SetPilotAware(4242);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->Cell(red).center());
    // The pilot is on, so the click must leave the fill at its initial black.
    EXPECT_EQ(m_document->Find(m_square)->fill.start.Resolve(m_document->Colours()), QColor(Qt::black));
    m_application.SetPilotAware(0);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->Cell(red).center());
    EXPECT_EQ(m_document->Find(m_square)->fill.start.Resolve(m_document->Colours()),
              m_document->Colours().Lookup("6"));
    // The left button sets the fill and the right button the line.
    QTest::mouseClick(bar, Qt::RightButton, {}, bar->Cell(red).center());
    EXPECT_EQ(m_document->Find(m_square)->line.colour.Resolve(m_document->Colours()),
              m_document->Colours().Lookup("6"));
    // Takes back only the latest step, the line colour.
    QTest::keyClick(m_canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(m_document->Find(m_square)->line.colour.Resolve(m_document->Colours()),
              m_document->Colours().Lookup("6"))
        << "a swatch's colour is undone like any edit";
}

TEST_F(QuarnelView, ANewDocumentReplacesTheShownOne) {
    Document* next = m_application.PictureNew("");
    EXPECT_EQ(m_canvas->GetDocument(), next);
    // A template that cannot be opened gives no document, and the canvas must go on showing the
    // one it had.
    EXPECT_EQ(m_application.PictureNew("/no/such.tem"), nullptr);
    EXPECT_EQ(m_canvas->GetDocument(), next);
}

} // namespace
