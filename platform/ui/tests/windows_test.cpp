/*
 * Exercises window handles from both sides of a process boundary, and the byte block that carries
 * a dropped path. The first test publishes a widget here, runs a peer program once per request and
 * compares its exit status with what reached the widget. The peer gets its answer only while this
 * process serves its event loop, so the helper that runs it does both. The other tests need no
 * window: they check handle parsing and the building and reading of drop blocks, damaged ones
 * included.
 */
#include "platform/ui/windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui = platform::ui;

namespace {

// Qt allows one application object per process, so an existing one is reused. argc and argv are
// static because QApplication refers to them for its whole life.
QApplication& WindowsApp() {
    static int argc = 1;
    static char name[] = "windows_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qApp ? qobject_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

// A window that keeps what arrives on its handle.
class Receiver : public QWidget {
public:
    std::vector<std::vector<std::string>> drops;
    std::vector<std::string> messages;

protected:
    // Both types are registered at run time, so they cannot be case labels.
    bool event(QEvent* e) override {
        if (e->type() == ui::DropFilesEvent::EventType()) {
            drops.push_back(static_cast<ui::DropFilesEvent*>(e)->Paths());
            return true;
        }
        if (e->type() == ui::RegisteredMessageEvent::EventType()) {
            messages.push_back(static_cast<ui::RegisteredMessageEvent*>(e)->Name());
            return true;
        }
        return QWidget::event(e);
    }
};

// Runs the peer program while this process keeps serving its windows; its exit status.
int Peer(const std::vector<std::string>& args) {
    QProcess peer;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    peer.start(KVT_WINDOW_PEER, list);
    QElapsedTimer clock;
    clock.start();
    // The peer blocks on a reply this process must send, so a plain wait for its exit would leave
    // both sides waiting for each other.
    while (peer.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        WindowsApp().processEvents(QEventLoop::AllEvents, 10);
        peer.waitForFinished(5);
    }
    // Drops and messages are posted, not delivered directly; one more pass hands over what is
    // still queued before the caller looks.
    WindowsApp().processEvents();
    // A crashed peer gives -1, which is none of its own statuses 0, 1 and 2.
    return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
}

TEST(WindowHandles, AnotherProcessNamesDisablesDropsOnAndMessagesAWindow) {
    WindowsApp();
    auto window = std::make_unique<Receiver>();
    std::string why;
    const ui::WindowHandle handle = ui::PublishWindow(window.get(), &why);
    ASSERT_NE(handle, 0u) << why;
    EXPECT_EQ(ui::PublishWindow(window.get()), handle);
    const std::string h = std::to_string(handle);

    EXPECT_EQ(Peer({"is", h}), 0);
    EXPECT_EQ(Peer({"is", std::to_string(handle + 1)}), 1);
    EXPECT_EQ(Peer({"disable", h}), 0);
    EXPECT_FALSE(window->isEnabled());
    EXPECT_EQ(Peer({"enable", h}), 0);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(Peer({"drop", h, "/home/ana/Bilder/Katze.bmp"}), 0);
    EXPECT_EQ(Peer({"message", h, "VMSourceWindowClosed"}), 0);
    ASSERT_EQ(window->drops.size(), 1u);
    EXPECT_EQ(window->drops[0], std::vector<std::string>{"/home/ana/Bilder/Katze.bmp"});
    EXPECT_EQ(window->messages, std::vector<std::string>{"VMSourceWindowClosed"});

    // The same calls from the publishing process itself go straight to the window.
    EXPECT_TRUE(ui::IsWindow(handle));
    EXPECT_TRUE(ui::EnableWindow(handle, false));
    EXPECT_FALSE(window->isEnabled());

    window.reset();
    EXPECT_FALSE(ui::IsWindow(handle));
    EXPECT_EQ(Peer({"is", h}), 1);
    EXPECT_FALSE(ui::PostRegisteredMessage(handle, "VMSourceWindowClosed"));
}

TEST(WindowHandles, DecimalHandlesReadAsTheCommandLineWritesThem) {
    const struct {
        const char* text;
        ui::WindowHandle handle;
    } cases[] = {{"12345", 12345}, {"  42 -nosplash", 42}, {"7x", 7}, {"", 0},
                 {" x12", 0},      {"99999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ui::ParseWindowHandle(c.text), c.handle) << c.text;
}

TEST(DropFilesBlock, HoldsOnePathAndRefusesOneThatDoesNotFit) {
    // A 280-byte block less the 20-byte header and two closing zeros leaves 258 bytes for the
    // path.
    const std::string fits(258, 'a'), tooLong(259, 'a');
    for (const std::string& path : {std::string("C:\\Bilder\\Katze.bmp"), fits}) {
        auto block = ui::MakeDropFilesBlock(path);
        ASSERT_TRUE(block) << path.size();
        ASSERT_EQ(block->size(), 280u);
        EXPECT_EQ((*block)[0], 20);
        EXPECT_EQ(ui::DropFilesPaths(*block), std::vector<std::string>{path});
    }
    EXPECT_FALSE(ui::MakeDropFilesBlock(tooLong));
    EXPECT_FALSE(ui::MakeDropFilesBlock(""));
    EXPECT_FALSE(ui::MakeDropFilesBlock(std::string("a\0b", 3)));
}

TEST(DropFilesBlock, MalformedBlocksGiveNoPaths) {
    // The 8-byte path fills bytes 20 to 27 of 40. Offset 200 lies past the end, offset 4 inside
    // the header, and byte 16 belongs to the wide-character flag; cutting at 24 bytes leaves
    // "/x/y" without its closing zero.
    auto good = *ui::MakeDropFilesBlock("/x/y.png", 40);
    auto offsetBeyond = good;
    offsetBeyond[0] = 200;
    auto offsetInHeader = good;
    offsetInHeader[0] = 4;
    auto wide = good;
    wide[16] = 1;
    std::vector<uint8_t> unterminated(good.begin(), good.begin() + 24);
    std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 10);
    for (const auto& block : {offsetBeyond, offsetInHeader, wide, unterminated, shortHeader})
        EXPECT_TRUE(ui::DropFilesPaths(block).empty());
}

} // namespace
