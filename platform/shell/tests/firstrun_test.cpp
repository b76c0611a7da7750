#include "platform/shell/firstrun.h"
#include "platform/shell/tests/shellsandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace platform::shell;
using platform::RegRoot;
using platform::shell::testing::ShellSandbox;

namespace {

std::string Read(platform::Registry& reg, const char* key, const char* name) {
    std::string out;
    return reg.GetString(RegRoot::LocalMachine, key, name, out) ? out : std::string("<absent>");
}

class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(box.IsValid());
        options.cacheFolder = box.Home() + "/.cache/kvt";
        options.homeFolder = box.MakeDir("home/Clip Art");
        options.browserProgram = box.MakeFile("home/bin/browser", "#!/bin/sh\n");
        ::chmod(options.browserProgram.c_str(), 0755);
        const std::string editor = box.MakeFile("home/tools/krita", "#!/bin/sh\n");
        ::chmod(editor.c_str(), 0755);
        // Not executable: never chosen.
        box.MakeFile("home/tools/gimp", "text");
        options.searchPath = {box.Home() + "/missing", box.Home() + "/tools"};
    }
    ShellSandbox box;
    FirstRunOptions options;
};

TEST_F(FirstRunTest, WritesWhatAnInstallerWouldIntoAnEmptyRegistry) {
    ASSERT_TRUE(WriteFirstRunDefaults(box.Registry(), box.Shell(), options));
    platform::Registry& reg = box.Registry();
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser"));
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\System\\PreviewCaches", ""), "C:\\.cache\\kvt");
    EXPECT_TRUE(std::filesystem::is_directory(options.cacheFolder));
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\System\\Browser", "HomePath"), "C:\\Clip Art");
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\Utilities\\General\\CLBR", ""), "C:\\bin\\browser");
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\Utilities\\General\\PHED", ""), "C:\\tools\\krita");
}

TEST_F(FirstRunTest, NeverOverwritesWhatIsThere) {
    platform::Registry& reg = box.Registry();
    reg.SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\PreviewCaches", "", "D:\\Mine");
    reg.SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\Utilities\\General\\PHED", "", "");
    reg.SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\PreviewCaches\\Cache1", "RootFolder",
                  "C:\\x");
    ASSERT_TRUE(WriteFirstRunDefaults(box.Registry(), box.Shell(), options));

    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\System\\PreviewCaches", ""), "D:\\Mine");
    // An empty value is the user's choice too.
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\Utilities\\General\\PHED", ""), "");
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\System\\PreviewCaches\\Cache1", "RootFolder"), "C:\\x");

    // A second run with other options changes nothing that the first one wrote.
    FirstRunOptions other = options;
    other.homeFolder = box.MakeDir("home/Elsewhere");
    ASSERT_TRUE(WriteFirstRunDefaults(box.Registry(), box.Shell(), other));
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\System\\Browser", "HomePath"), "C:\\Clip Art");
}

TEST_F(FirstRunTest, LeavesOutWhatHasNoRealValue) {
    options.homeFolder.clear();
    options.browserProgram = box.Home() + "/bin/missing";
    options.searchPath = {box.Home() + "/nothing-here"};
    ASSERT_TRUE(WriteFirstRunDefaults(box.Registry(), box.Shell(), options));
    platform::Registry& reg = box.Registry();
    EXPECT_EQ(Read(reg, "SOFTWARE\\KVT\\System\\Browser", "HomePath"), "<absent>");
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVT\\Utilities\\General\\CLBR"));
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVT\\Utilities\\General\\PHED"));
    EXPECT_NE(Read(reg, "SOFTWARE\\KVT\\System\\PreviewCaches", ""), "<absent>");
}

} // namespace
