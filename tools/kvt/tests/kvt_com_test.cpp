// The automation commands of the built kvt program: a server program and the browse module
// registered, described, called and scripted, with no display.
#include "tools/kvt/tests/kvtfixture.h"

using kvt::testing::KvtRun;

namespace {

class KvtComTest : public kvt::testing::KvtTest {
protected:
    KvtRun Kvt(const QStringList& args) { return Run(QStringList{"com"} + args); }
    QString Script(const char* text) { return File("script.txt", text); }
};

TEST_F(KvtComTest, HelpAndUsageErrors) {
    struct Case {
        QStringList args;
        int exit;
        const char* where; // "out" or "err"
        const char* text;
    };
    const Case cases[] = {
        {{"--help"}, 0, "out", "  register MODULE|PROGRAM"},
        {{"call", "--help"}, 0, "out", "usage: kvt com call PROGID METHOD [ARG...]"},
        {{}, 2, "err", "no command given"},
        {{"frobnicate"}, 2, "err", "unknown command 'frobnicate'"},
        {{"call", "Test.Server"},
         2,
         "err",
         "kvt com call: a class and a member to call are needed\nusage: kvt com call"},
        {{"register", "no/such/module.so"}, 1, "err", "cannot find 'no/such/module.so'"},
        {{"describe", "No.Such.Class"}, 1, "err", "'No.Such.Class' is not a registered class"},
    };
    for (const Case& c : cases) {
        KvtRun r = Kvt(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args.join(' ').toStdString();
        const std::string& stream = std::string(c.where) == "out" ? r.out : r.err;
        EXPECT_NE(stream.find(c.text), std::string::npos) << c.args.join(' ').toStdString() << ": " << r.err;
    }
}

TEST_F(KvtComTest, ProgramRegistersDescribesAndIsCalledAndScripted) {
    KvtRun r = Kvt({"register", KVT_TEST_SERVER});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Kvt({"list"});
    EXPECT_NE(r.out.find("{8A1C2F51-5B6D-4E7F-9A0B-1C2D3E4F5A60}  Test.Server.1"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("program"), std::string::npos);
    r = Kvt({"describe", "Test.Server"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("int Add(int a, int b)  -- a + b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("void Decorate(string& text)"), std::string::npos) << r.out;

    r = Kvt({"call", "Test.Server", "add", "2", "40"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "42\n");
    r = Kvt({"call", "Test.Server", "Decorate", "cat"});
    EXPECT_EQ(r.out, "text = [cat]\n");
    r = Kvt({"call", "Test.Server", "Add", "2", "two"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("argument 2 (b) must be int"), std::string::npos) << r.err;

    r = Kvt({"run", "Test.Server",
             Script("# a document made, renamed and read back\n"
                    "doc = NewItem \"my doc\"\n"
                    "DOC.Rename logo\n"
                    "doc.Name\n"
                    "NameOf doc\n"
                    "Half 5\n")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "logo\nlogo\n2.5\n");
    r = Kvt({"run", "Test.Server", Script("Add 1 2\nnothing.Name\n")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "3\n");
    EXPECT_NE(r.err.find("line 2: no object named 'nothing'"), std::string::npos) << r.err;

    r = Kvt({"unregister", KVT_TEST_SERVER});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Kvt({"list"}).out, "");
}

TEST_F(KvtComTest, ModuleRegistersAndItsControlAnswersWithoutADisplay) {
    KvtRun r = Kvt({"register", KVT_BROWSE_MODULE});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Kvt({"describe", "BROWSE.BrowseCtrl.1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("interface _DBrowse: Dispatch interface for KVT Browse Control"), std::string::npos);
    EXPECT_NE(r.out.find("   42  void OpenEditListItem()"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    1  void OnFeedback(string& Text)"), std::string::npos) << r.out;
    r = Kvt({"call", "BROWSE.BrowseCtrl", "GetPreviewListStyle"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "");
    r = Kvt(
        {"run", "BROWSE.BrowseCtrl", Script("SetTreeControlWidth 3\nGetTreeControlWidth\nGetFolder x\n")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "6\nszFolder = \n");
}

} // namespace
