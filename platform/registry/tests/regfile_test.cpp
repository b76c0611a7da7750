#include "platform/registry/regfile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using platform::RegFileError;
using platform::RegFileOp;
using platform::Registry;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

namespace {

std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

RegFileOp Op(RegFileOp::Kind kind, RegRoot root, std::string key, RegValue value = {}) {
    RegFileOp op;
    op.kind = kind;
    op.root = root;
    op.key = std::move(key);
    op.value = std::move(value);
    return op;
}

TEST(RegFileParse, ReadsEveryStatementKind) {
    const std::string text = "\xEF\xBB\xBFREGEDIT4\r\n"
                             "\r\n"
                             "; a comment\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVT\\System\\Browser]\r\n"
                             "@=\"default\"\r\n"
                             "\"Path\"=\"C:\\\\Clips\\\\\\\"Sea\\\"\"\r\n"
                             "\"Count\"=dword:0000001A\r\n"
                             "  \"Blob\" = hex:01,02,\\\r\n"
                             "    ff,\\\r\n"
                             "    7f\r\n"
                             "\"Empty\"=hex:\r\n"
                             "\"Raw\"=hex(1):61,62,00\r\n"
                             "\"Num\"=hex(4):01,00,00,00\r\n"
                             "\"Old\"=-\r\n"
                             "[-hkcu\\Software\\Gone]\r\n"
                             "[HKCR]\r\n";
    std::vector<RegFileOp> ops;
    RegFileError error;
    ASSERT_TRUE(platform::ParseRegText(text, ops, error)) << error.Describe();
    const std::string key = "SOFTWARE\\KVT\\System\\Browser";
    const std::vector<RegFileOp> expected = {
        Op(RegFileOp::CreateKey, RegRoot::LocalMachine, key),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key, {"", RegType::String, Bytes("default")}),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key,
           {"Path", RegType::String, Bytes("C:\\Clips\\\"Sea\"")}),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key, {"Count", RegType::Dword, {0x1A, 0, 0, 0}}),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key, {"Blob", RegType::Binary, {1, 2, 0xFF, 0x7F}}),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key, {"Empty", RegType::Binary, {}}),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key, {"Raw", RegType::String, Bytes("ab")}),
        Op(RegFileOp::SetValue, RegRoot::LocalMachine, key, {"Num", RegType::Dword, {1, 0, 0, 0}}),
        Op(RegFileOp::DeleteValue, RegRoot::LocalMachine, key, {"Old", RegType::String, {}}),
        Op(RegFileOp::DeleteKey, RegRoot::CurrentUser, "Software\\Gone"),
        Op(RegFileOp::CreateKey, RegRoot::ClassesRoot, ""),
    };
    ASSERT_EQ(ops.size(), expected.size());
    for (size_t i = 0; i < ops.size(); ++i)
        EXPECT_TRUE(ops[i] == expected[i])
            << "statement " << i << " key " << ops[i].key << " value " << ops[i].value.name;
    EXPECT_EQ(ops[4].line, 8); // A continued statement reports the line it starts on.
    EXPECT_EQ(ops[5].line, 11);
}

TEST(RegFileParse, ReadsWindows1252AndUtf16Text) {
    std::vector<RegFileOp> ops;
    RegFileError error;
    ASSERT_TRUE(platform::ParseRegText("REGEDIT4\n[HKCU\\Caf\xE9]\n\"\x80\"=\"\x93q\x94\"\n", ops, error))
        << error.Describe();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].key, "Caf\xC3\xA9");
    EXPECT_EQ(ops[1].value.name, "\xE2\x82\xAC");
    EXPECT_EQ(ops[1].value.AsString(), "\xE2\x80\x9Cq\xE2\x80\x9D");

    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("Windows Registry Editor Version 5.00\r\n[HKLM\\A]\r\n\"n\"=\"v\"\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    ASSERT_TRUE(platform::ParseRegText(utf16, ops, error)) << error.Describe();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].value.AsString(), "v");
    EXPECT_FALSE(platform::ParseRegText(utf16 + "x", ops, error));
}

struct BadCase {
    const char* text;
    int line;
    const char* message;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << "line " << c.line << ": " << c.message;
}

class RegFileBadText : public ::testing::TestWithParam<BadCase> {};

TEST_P(RegFileBadText, FailsWithTheLineAndReason) {
    std::vector<RegFileOp> ops;
    RegFileError error;
    EXPECT_FALSE(platform::ParseRegText(GetParam().text, ops, error));
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(error.line, GetParam().line) << error.Describe();
    EXPECT_NE(error.message.find(GetParam().message), std::string::npos) << error.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileBadText,
    ::testing::Values(BadCase{"", 0, "empty"}, BadCase{"\n\nREGEDIT5\n", 3, "REGEDIT4"},
                      BadCase{"REGEDIT4\n\"a\"=\"b\"\n", 2, "before the first"},
                      BadCase{"REGEDIT4\n[HKEY_NOWHERE\\A]\n", 2, "unknown root"},
                      BadCase{"REGEDIT4\n[HKLM\\A\n", 2, "closing ]"},
                      BadCase{"REGEDIT4\n[HKLM\\A] junk\n", 2, "after the key"},
                      BadCase{"REGEDIT4\n[-HKCU]\n", 2, "root key cannot"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=\"unterminated\n", 3, "closing quote"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=\"bad \\n escape\"\n", 3, "unknown escape"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=\"x\" y\n", 3, "after the closing quote"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\" \"b\"\n", 3, "expected ="},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=dword:123456789\n", 3, "1 to 8 hex"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=dword:\n", 3, "1 to 8 hex"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=hex:01,2g\n", 3, "two hex digits"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=hex:01,,02\n", 3, "two hex digits"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=hex:01,\\\n", 3, "past the end"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\n\"a\"=hex:01,\\\n 02,\\\n 0x3\n", 4, "two hex digits"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=hex(2):41,00\n", 3, "hex(2) is not supported"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=hex(4):01\n", 3, "exactly 4 bytes"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=hex(zz):01\n", 3, "hex type"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\n\"a\"=word:1\n", 3, "value data"},
                      BadCase{"REGEDIT4\n[-HKLM\\A]\n\"a\"=\"b\"\n", 3, "being deleted"},
                      BadCase{"REGEDIT4\n[HKLM\\A]\nstray text\n", 3, "expected a [key]"}));

class RegFileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string DbPath(const char* name) const { return m_dir.filePath(name).toStdString(); }
    QTemporaryDir m_dir;
};

TEST_F(RegFileRegistryTest, ExportWritesRegedit4TextThatImportsBackUnchanged) {
    Registry reg(DbPath("a.db"));
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Software\\KVT", "", "top"));
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Software\\KVT", "Path", "C:\\Clips \"new\""));
    ASSERT_TRUE(reg.SetDword(RegRoot::CurrentUser, "Software\\KVT", "Count", 0xDEADBEEF));
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Software\\KVT\\zeta", "Lines", "one\r\ntwo"));
    ASSERT_TRUE(
        reg.SetBinary(RegRoot::CurrentUser, "Software\\KVT\\Alpha", "Blob", std::vector<uint8_t>(30, 0xAB)));
    ASSERT_TRUE(reg.CreateKey(RegRoot::CurrentUser, "Software\\KVT\\Alpha\\Empty"));
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Software\\Other", "x", "not exported"));

    std::string text;
    RegFileError error;
    ASSERT_TRUE(platform::ExportRegText(reg, RegRoot::CurrentUser, "software\\kvt\\", text, error))
        << error.Describe();
    EXPECT_EQ(text, "REGEDIT4\n"
                    "\n[HKEY_CURRENT_USER\\software\\kvt]\n"
                    "@=\"top\"\n"
                    "\"Path\"=\"C:\\\\Clips \\\"new\\\"\"\n"
                    "\"Count\"=dword:deadbeef\n"
                    "\n[HKEY_CURRENT_USER\\software\\kvt\\Alpha]\n"
                    "\"Blob\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
                    "  ab,ab,ab,ab,ab,ab,ab,ab\n"
                    "\n[HKEY_CURRENT_USER\\software\\kvt\\Alpha\\Empty]\n"
                    "\n[HKEY_CURRENT_USER\\software\\kvt\\zeta]\n"
                    "\"Lines\"=hex(1):6f,6e,65,0d,0a,74,77,6f,00\n"
                    "\n");

    Registry copy(DbPath("b.db"));
    ASSERT_TRUE(platform::ImportRegText(copy, text, error)) << error.Describe();
    std::string again;
    ASSERT_TRUE(platform::ExportRegText(copy, RegRoot::CurrentUser, "software\\kvt", again, error));
    EXPECT_EQ(again, text);
    EXPECT_TRUE(copy.KeyExists(RegRoot::CurrentUser, "Software\\KVT\\Alpha\\Empty"));
    EXPECT_FALSE(copy.KeyExists(RegRoot::CurrentUser, "Software\\Other"));

    EXPECT_FALSE(platform::ExportRegText(reg, RegRoot::CurrentUser, "Software\\Missing", text, error));
    EXPECT_NE(error.message.find("no such key"), std::string::npos);
}

TEST_F(RegFileRegistryTest, ImportDeletesAndChangesNothingWhenTheTextIsBad) {
    Registry reg(DbPath("a.db"));
    ASSERT_TRUE(reg.SetString(RegRoot::LocalMachine, "Keep", "v", "old"));
    ASSERT_TRUE(reg.SetString(RegRoot::LocalMachine, "Drop\\Deep", "v", "x"));
    ASSERT_TRUE(reg.SetString(RegRoot::LocalMachine, "Keep", "gone", "x"));

    RegFileError error;
    EXPECT_FALSE(
        platform::ImportRegText(reg, "REGEDIT4\n[HKLM\\Keep]\n\"v\"=\"new\"\n[-HKLM\\Drop]\nstray\n", error));
    EXPECT_EQ(error.Describe(), "line 5: expected a [key] or a \"name\"=value line");
    std::string s;
    ASSERT_TRUE(reg.GetString(RegRoot::LocalMachine, "Keep", "v", s));
    EXPECT_EQ(s, "old");
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "Drop\\Deep"));

    ASSERT_TRUE(platform::ImportRegText(
        reg,
        "REGEDIT4\n[HKLM\\Keep]\n\"v\"=\"new\"\n\"gone\"=-\n\"never\"=-\n[-HKLM\\Drop]\n[-HKLM\\NotThere]\n",
        error))
        << error.Describe();
    ASSERT_TRUE(reg.GetString(RegRoot::LocalMachine, "Keep", "v", s));
    EXPECT_EQ(s, "new");
    EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, "Keep", "gone").has_value());
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "Drop"));
}

TEST_F(RegFileRegistryTest, KeyNamesWithBracketsExportAndImportBack) {
    // The key line ends at its last "]", so brackets anywhere in a name can be said.
    Registry reg(DbPath("a.db"));
    for (const char* name : {"ends]", "a]b", "[both]", "]]"})
        ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, std::string("Br\\") + name, "v", name)) << name;
    std::string text;
    RegFileError error;
    ASSERT_TRUE(platform::ExportRegText(reg, RegRoot::CurrentUser, "Br", text, error)) << error.Describe();
    Registry copy(DbPath("b.db"));
    ASSERT_TRUE(platform::ImportRegText(copy, text, error)) << error.Describe();
    EXPECT_EQ(copy.EnumSubkeys(RegRoot::CurrentUser, "Br"), reg.EnumSubkeys(RegRoot::CurrentUser, "Br"));
    std::string value;
    ASSERT_TRUE(copy.GetString(RegRoot::CurrentUser, "Br\\ends]", "v", value));
    EXPECT_EQ(value, "ends]");
}

TEST_F(RegFileRegistryTest, AnImportIsAppliedWholeOrNotAtAll) {
    Registry reg(DbPath("a.db"));
    ASSERT_TRUE(reg.SetString(RegRoot::LocalMachine, "Keep", "v", "old"));
    // The last key is longer than a key name may be: the registry refuses it, and with it the file.
    const std::string text =
        "REGEDIT4\n[HKLM\\Keep]\n\"v\"=\"new\"\n[HKLM\\Made]\n[HKLM\\" + std::string(300, 'x') + "]\n";
    RegFileError error;
    EXPECT_FALSE(platform::ImportRegText(reg, text, error));
    EXPECT_EQ(error.line, 5);
    std::string s;
    ASSERT_TRUE(reg.GetString(RegRoot::LocalMachine, "Keep", "v", s));
    EXPECT_EQ(s, "old");
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "Made"));
}

TEST(RegFileFormat, RefusesNamesNoLineCanHold) {
    std::string text;
    RegFileError error;
    EXPECT_FALSE(
        platform::FormatRegText({Op(RegFileOp::CreateKey, RegRoot::LocalMachine, "a\nb")}, text, error));
    EXPECT_FALSE(platform::FormatRegText(
        {Op(RegFileOp::SetValue, RegRoot::LocalMachine, "k", {"two\nlines", RegType::String, {}})}, text,
        error));
    EXPECT_FALSE(platform::FormatRegText({Op(RegFileOp::DeleteKey, RegRoot::LocalMachine, "")}, text, error));
    EXPECT_TRUE(text.empty());
}

TEST(RegFileRoots, AcceptFullAndShortNamesInAnyCase) {
    RegRoot root;
    std::string path;
    ASSERT_TRUE(platform::SplitRegPath("hkey_classes_root\\.bmp\\", root, path));
    EXPECT_EQ(root, RegRoot::ClassesRoot);
    EXPECT_EQ(path, ".bmp");
    ASSERT_TRUE(platform::SplitRegPath("HKcu", root, path));
    EXPECT_EQ(root, RegRoot::CurrentUser);
    EXPECT_EQ(path, "");
    EXPECT_FALSE(platform::SplitRegPath("HKEY_USERS\\x", root, path));
    EXPECT_FALSE(platform::SplitRegPath("", root, path));
}

} // namespace
