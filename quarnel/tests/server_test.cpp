/*
 * Runs the drawing program as a separate process and drives it through the automation layer by its
 * program name, as an outside caller would. The fixture points the configuration and runtime
 * folders at a temporary directory, lets the program register itself there, and afterwards checks
 * that a server it attached to ends by itself. One test does without the fixture and checks which
 * existing registrations a plain start replaces. The programs are found through
 * KVT_TEST_BINARY_DIR, and the template through KVT_SOURCE_DIR, so both must be set.
 */
#include "platform/automation/automation.h"
#include "platform/automation/local.h"
#include "platform/registry/registry.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace automation = platform::automation;
using automation::DispatchPtr;
using automation::Variant;

constexpr const char* kProgId = "rivaze350.qrnauto";
constexpr const char* kClsid = "{5C1E9A40-7D21-4B8E-9F36-2A0C4E71B350}";

// A failed call is reported with the callee's error text but does not stop the test. Where a
// failure is the expected outcome, CallByName has to be used directly.
Variant Call(automation::Dispatch& object, const char* name, std::vector<Variant> args = {}) {
    Variant result;
    automation::ErrorInfo error;
    EXPECT_EQ(automation::CallByName(object, name, std::move(args), &result, &error), automation::S_OK)
        << name << ": " << error.description;
    return result;
}

// Polls up to 500 times with pauses of 10 ms, so for about five seconds. Signal 0 only asks
// whether the process exists, and that still succeeds for a zombie its parent has not reaped; the
// state letter Z after the closing bracket in the stat line makes a zombie count as gone.
bool ProcessGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (kill(pid, 0) != 0 || line.find(") Z") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The drawing program registered by itself in a registry and runtime folder of the test's own,
// started by the automation layer as a caller would start it.
class QuarnelServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Child processes inherit the environment, so both folders must be set before the program
        // is started to register itself.
        setenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8().constData(), 1);
        const std::string runtime = m_dir.filePath("run").toStdString();
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const QString program = qEnvironmentVariable("KVT_TEST_BINARY_DIR") + "/quarnel/quarnel";
        ASSERT_EQ(QProcess::execute(program, {"--regserver"}), 0);
        m_registry = std::make_unique<platform::Registry>(platform::Registry::DefaultPath());
    }
    // The references go first, because the server is expected to end only once its last caller
    // lets go. A pid of 0 means none was read, and it must not reach kill, where 0 addresses the
    // whole process group.
    void TearDown() override {
        m_doc.reset();
        m_app.reset();
        if (m_pid > 0 && !ProcessGone(m_pid)) {
            kill(m_pid, SIGKILL);
            ADD_FAILURE() << "the server did not end with its last caller";
        }
    }
    DispatchPtr Attach() {
        DispatchPtr app;
        automation::ErrorInfo error;
        EXPECT_EQ(automation::GetOrCreateObject(*m_registry, kProgId, app, &error), automation::S_OK)
            << error.description;
        // The running server's entry under kvt/rot begins with its pid. If it cannot be read,
        // m_pid stays 0 and TearDown skips its check.
        if (app && m_pid == 0) {
            std::ifstream rot(m_dir.filePath("run").toStdString() + "/kvt/rot/" + kClsid);
            rot >> m_pid;
        }
        return app;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<platform::Registry> m_registry;
    DispatchPtr m_app, m_doc;
    pid_t m_pid = 0;
};

// Started by hand, the program registers itself where no working registration is, and leaves a
// working one (another copy's) alone.
TEST(QuarnelRegistration, StartedByHandItRegistersWhereNoWorkingRegistrationIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8().constData(), 1);
    const std::string runtime = dir.filePath("run").toStdString();
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const QString program = qEnvironmentVariable("KVT_TEST_BINARY_DIR") + "/quarnel/quarnel";
    const auto clsid = automation::Guid::Parse(kClsid);
    ASSERT_TRUE(clsid);
    // A missing entry and one whose program does not exist are both taken over. /bin/true does
    // exist, so that entry must survive although it is no drawing program.
    const struct {
        const char* before; // the server registered before the start, "" for none
        bool replaced;
    } kCases[] = {{"", true}, {"/nonexistent/quarnel", true}, {"/bin/true", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.before);
        {
            platform::Registry registry(platform::Registry::DefaultPath());
            // Clears what the previous case left behind, so that each case starts from its own
            // registration.
            automation::UnregisterClass(registry, *clsid);
            if (*c.before) {
                automation::ClassRegistration other;
                other.clsid = *clsid;
                other.progId = kProgId;
                other.kind = automation::ServerKind::Local;
                other.server = c.before;
                ASSERT_TRUE(automation::RegisterClass(registry, other));
            }
        }
        // execute waits for the program to finish, so the screenshot run has to end by itself
        // before the registry is read again.
        ASSERT_EQ(QProcess::execute(program, {"--screenshot", dir.filePath("shot.png")}), 0);
        platform::Registry registry(platform::Registry::DefaultPath());
        const auto now = automation::ReadClass(registry, *clsid);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->server, c.replaced ? QFileInfo(program).canonicalFilePath().toStdString() : c.before);
        EXPECT_EQ(automation::ClsidFromProgId(registry, kProgId), clsid);
    }
}

TEST_F(QuarnelServer, APilotDrivesTheRunningProgramByName) {
    m_app = Attach();
    ASSERT_TRUE(m_app);
    EXPECT_GT(m_pid, 0);
    const QString tem = qEnvironmentVariable("KVT_SOURCE_DIR") + "/quarnel/templates/logo.tem";
    m_doc = Call(*m_app, "PictureNew", {tem.toStdString()}).Object();
    ASSERT_TRUE(m_doc);
    Call(*m_app, "SetPilotAware", {77});
    // Written in lower case here and in mixed case below: both must succeed, so member names are
    // matched without regard to case.
    Call(*m_doc, "enableupdate", {false});
    const int32_t id = Call(*m_doc, "TextDraw", {0, 0, 8000, 8000, "DejaVu Sans", 40, 1, 0, "Dupont"}).Int();
    EXPECT_GT(id, 0);
    Call(*m_doc, "TransformScale", {0, 0, 200, 100, false});
    // At 40 points the em is 40 * 1000 / 72 = 556 units, so six letters of about 0.6 em run to
    // some 2000; scaling to 200 per cent across takes that past 4000.
    EXPECT_GT(Call(*m_doc, "ExtWidth").Double(), 2 * 2000);
    Call(*m_doc, "ObjAlign", {2, 2, true});
    Call(*m_doc, "EnableUpdate", {true});
    Call(*m_doc, "EnableUpdate", {false});

    // A second caller attaches to the same program and sees the same drawing.
    DispatchPtr second = Attach();
    ASSERT_TRUE(second);
    DispatchPtr shown = Call(*second, "ActiveDocument").Object();
    ASSERT_TRUE(shown);
    Call(*shown, "ObjSelectAll");
    EXPECT_EQ(Call(*shown, "GetSelectedItem", {0}).Int(), id);

    const QString svg = m_dir.filePath("logo.svg");
    Call(*m_doc, "ExportTo", {svg.toStdString(), 0, 0});
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("<path id=\"obj"));

    Variant result;
    automation::ErrorInfo error;
    // Called without the Call helper, which would report the expected failure as an error. The
    // description must name the file that could not be opened.
    EXPECT_EQ(automation::CallByName(*m_app, "PictureNew", {"/no/such/logo.tem"}, &result, &error),
              automation::DISP_E_EXCEPTION);
    EXPECT_NE(error.description.find("logo.tem"), std::string::npos) << error.description;
    Call(*m_app, "SetPilotAware", {0});
    // These references count as callers too, so they must be gone before TearDown waits for the
    // server to end.
    second.reset();
    shown.reset();
}

TEST_F(QuarnelServer, AShellScriptDrawsAndExports) {
    const QString svg = m_dir.filePath("logo.svg");
    const QString script = m_dir.filePath("logo.txt");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("doc = PictureNew \"\"\n"
            "doc.FillStyle 5\n"
            "doc.FIllStartColour \"White\" 100\n"
            "doc.FillEndColour \"6\" 100\n"
            "disc = doc.ShapeDraw 1000 1000 3000 3000 3 0 0\n"
            "doc.TextDraw 1000 3200 2000 800 \"DejaVu Sans\" 24 1 1 \"Dupont\"\n"
            "doc.SelectObject disc\n"
            "doc.ObjAlign 2 0 False\n"
            "doc.ExportTo \"" +
            svg.toUtf8() + "\" 400 0\n");
    // Closing writes out the buffered script, which the other process would otherwise find empty
    // or cut short.
    f.close();
    QProcess kvt;
    kvt.start(qEnvironmentVariable("KVT_TEST_BINARY_DIR") + "/tools/kvt/kvt",
              {"com", "run", kProgId, script});
    ASSERT_TRUE(kvt.waitForFinished(60000));
    EXPECT_EQ(kvt.exitCode(), 0) << kvt.readAllStandardError().toStdString();
    QFile out(svg);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray text = out.readAll();
    EXPECT_TRUE(text.contains("<radialGradient"));
    // One path for the disc and one for the whole word: the text is exported as a single outline,
    // not as a path for each letter.
    EXPECT_EQ(text.count("<path id=\"obj"), 2);
}

} // namespace
