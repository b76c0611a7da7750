#include "platform/ui/ui.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ui = platform::ui;

namespace {

// Widgets and cursors need an application object; tests that need one make it once.
QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qApp ? qobject_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

TEST(MessageBox, TheHandlerAnswersAndSeesWhatWouldBeShown) {
    std::vector<ui::ShownMessage> shown;
    auto previous = ui::SetMessageBoxHandler([&](const ui::ShownMessage& m) {
        shown.push_back(m);
        return m.style & ui::kMbYesNo ? ui::kIdNo : ui::kIdOk;
    });
    EXPECT_EQ(ui::MessageBox(nullptr, "Insert the disk", "Browse", ui::kMbOkCancel | ui::kMbIconExclamation),
              ui::kIdOk);
    EXPECT_EQ(ui::MessageBox(nullptr, "Replace the file?", "Export",
                             ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2),
              ui::kIdNo);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Insert the disk");
    EXPECT_EQ(shown[0].caption, "Browse");
    EXPECT_EQ(shown[0].style, ui::kMbOkCancel | ui::kMbIconExclamation);
    EXPECT_EQ(shown[1].style, ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);

    // Handlers nest: installing one hands back the one before, which answers again once restored.
    auto inner = ui::SetMessageBoxHandler([](const ui::ShownMessage&) { return ui::kIdRetry; });
    EXPECT_EQ(ui::MessageBox(nullptr, "x", "y", ui::kMbRetryCancel), ui::kIdRetry);
    ui::SetMessageBoxHandler(std::move(inner));
    EXPECT_EQ(ui::MessageBox(nullptr, "z", "y", ui::kMbOk), ui::kIdOk);
    EXPECT_EQ(shown.size(), 3u);
    ui::SetMessageBoxHandler(std::move(previous));
}

TEST(MessageBox, WithoutAnApplicationNothingIsShownAndTheAnswerIsCancel) {
    ASSERT_EQ(qApp, nullptr);
    ui::SetMessageBoxHandler({});
    EXPECT_EQ(ui::MessageBox(nullptr, "text", "caption", ui::kMbYesNoCancel), ui::kIdCancel);
}

TEST(WaitCursor, NestsAndOnlyTheOutermostEndRestoresTheCursor) {
    App();
    ASSERT_EQ(ui::WaitCursorDepth(), 0);
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    ui::BeginWaitCursor();
    {
        ui::WaitCursor inner;
        EXPECT_EQ(ui::WaitCursorDepth(), 2);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(ui::WaitCursorDepth(), 1);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    ui::EndWaitCursor();
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // An unmatched end is harmless and the next begin shows the cursor again.
    ui::EndWaitCursor();
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
    ui::WaitCursor again;
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
}

TEST(StringResources, LoadByNumberLaterTablesWinMissingIsEmpty) {
    ui::AddStrings({{102, "Picture"}, {222, "Insert disk"}});
    ui::AddStrings({{222, "Please insert the disk"}, {2000, "Erreur"}});
    EXPECT_EQ(ui::LoadString(102), "Picture");
    EXPECT_EQ(ui::LoadString(222), "Please insert the disk");
    EXPECT_EQ(ui::LoadString(2000), "Erreur");
    EXPECT_EQ(ui::LoadString(9999), "");
}

TEST(Timer, ManualModeFiresOnlyWhenSteppedAndOnlyWhileStarted) {
    App();
    ui::Timer::SetManualMode(true);
    int a = 0, b = 0;
    ui::Timer ta([&] { ++a; });
    auto tb = std::make_unique<ui::Timer>([&] { ++b; });
    ta.Step();
    EXPECT_EQ(a, 0);
    ta.Start(250);
    tb->Start(50);
    EXPECT_TRUE(ta.IsActive());
    EXPECT_EQ(ta.Period(), 250);
    ta.Step();
    ui::Timer::StepAll();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    // No real clock runs in manual mode, however long the event loop turns.
    QTest::qWait(120);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);

    ta.Stop();
    EXPECT_FALSE(ta.IsActive());
    ui::Timer::StepAll();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    // A destroyed timer leaves the set StepAll walks.
    tb.reset();
    ui::Timer::StepAll();
    EXPECT_EQ(b, 2);
}

TEST(Timer, ATickMayStopAnotherTimerDuringStepAll) {
    ui::Timer::SetManualMode(true);
    int firstTicks = 0, secondTicks = 0;
    ui::Timer second([&] { ++secondTicks; });
    ui::Timer first([&] {
        ++firstTicks;
        second.Stop();
    });
    first.Start(10);
    second.Start(10);
    ui::Timer::StepAll();
    EXPECT_EQ(firstTicks, 1);
    EXPECT_EQ(secondTicks, 0);
    EXPECT_FALSE(second.IsActive());
}

TEST(Timer, WithTheRealClockItFiresFromTheEventLoop) {
    App();
    ui::Timer::SetManualMode(false);
    int ticks = 0;
    ui::Timer t([&] { ++ticks; });
    t.Start(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 10000));
    t.Stop();
    const int after = ticks;
    QTest::qWait(50);
    EXPECT_EQ(ticks, after);
}

TEST(LeftButton, AnInjectedPressIsSeenUntilCleared) {
    EXPECT_FALSE(ui::IsLeftButtonPressPending());
    ui::SetLeftButtonPressPendingForTesting(true);
    EXPECT_TRUE(ui::IsLeftButtonPressPending());
    ui::SetLeftButtonPressPendingForTesting(false);
    EXPECT_FALSE(ui::IsLeftButtonPressPending());
}

} // namespace
