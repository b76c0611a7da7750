#include "platform/profile/profile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace profile = platform::profile;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_oldConfig); }

    std::string Write(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path.toStdString();
    }
    static QByteArray Read(const std::string& path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
};

constexpr const char* kIni = "; settings\r\n"
                             "[Logo]\r\n"
                             "Font = Arial Black \r\n"
                             "Quoted=\"  padded  \"\r\n"
                             "Single='x'\r\n"
                             "Count=42 pages\r\n"
                             "Negative=-7\r\n"
                             "Word=abc\r\n"
                             "Empty=\r\n"
                             "Long=\xC3\xA9t\xC3\xA9 long\r\n"
                             "novalue\r\n"
                             "\r\n"
                             "[\xC3\x89TAT ]\r\n"
                             "Caf\xC3\xA9=1\r\n"
                             "[logo]\r\n"
                             "Font=shadowed by the first section\r\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* defaultValue;
    size_t size;
    const char* expected;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << "[" << c.section << "] " << c.key << " in " << c.size << " bytes";
}

class ProfileReadTest : public ProfileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileReadTest, ReadsLikePrivateProfileStrings) {
    const ReadCase& c = GetParam();
    const std::string path = Write("settings.ini", kIni);
    char buffer[64];
    std::memset(buffer, 'X', sizeof buffer);
    const size_t n = profile::GetString(c.section, c.key, c.defaultValue, buffer, c.size, path);
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(n, std::strlen(c.expected));
    EXPECT_EQ(buffer[n + 1], 'X') << "wrote past the terminating NUL";
    EXPECT_EQ(profile::GetString(c.section, c.key, c.defaultValue, path, c.size), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadTest,
    ::testing::Values(
        ReadCase{"Logo", "Font", "", 64, "Arial Black"}, ReadCase{"LOGO", "font", "", 64, "Arial Black"},
        ReadCase{"Logo", "Quoted", "", 64, "  padded  "}, ReadCase{"Logo", "Single", "", 64, "x"},
        ReadCase{"Logo", "Empty", "default", 64, ""},
        ReadCase{"Logo", "Missing", "fallback  ", 64, "fallback"}, ReadCase{"Nowhere", "Font", "d", 64, "d"},
        ReadCase{"Logo", "novalue", "d", 64, "d"}, ReadCase{"Logo", "Font", "", 6, "Arial"},
        ReadCase{"Logo", "Font", "", 1, ""}, ReadCase{"Logo", "Missing", "abcdef", 4, "abc"},
        // A two-byte character that does not fit whole is left out.
        ReadCase{"Logo", "Long", "", 5, "\xC3\xA9t"}, ReadCase{"Logo", "Long", "", 6, "\xC3\xA9t\xC3\xA9"},
        ReadCase{"\xC3\xA9tat", "CAF\xC3\x89", "", 64, "1"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(ProfileTest, IntegersTakeTheLeadingNumber) {
    const std::string path = Write("settings.ini", kIni);
    EXPECT_EQ(profile::GetInt("Logo", "Count", 5, path), 42);
    EXPECT_EQ(profile::GetInt("Logo", "Negative", 5, path), -7);
    EXPECT_EQ(profile::GetInt("Logo", "Word", 5, path), 0);
    EXPECT_EQ(profile::GetInt("Logo", "Empty", 5, path), 5);
    EXPECT_EQ(profile::GetInt("Logo", "Missing", 5, path), 5);
    EXPECT_EQ(profile::GetInt("Logo", "Count", 5, m_dir.filePath("missing.ini").toStdString()), 5);
    char buffer[8] = "zz";
    EXPECT_EQ(profile::GetString("Logo", "Font", "d", buffer, 0, path), 0u);
    EXPECT_STREQ(buffer, "zz");
}

TEST_F(ProfileTest, ReadsWindows1252AndUtf16Files) {
    const std::string ansi = Write("ansi.ini", "[Pr\xE9"
                                               "f\xE9rences]\r\nTitre=\x93Logo\x94 \x80\r\n");
    EXPECT_EQ(profile::GetString("Pr\xC3\xA9"
                                 "f\xC3\xA9rences",
                                 "titre", "", ansi),
              "\xE2\x80\x9CLogo\xE2\x80\x9D \xE2\x82\xAC");
    QByteArray utf16("\xFF\xFE", 2);
    for (char c : std::string("[A]\r\nk=v\r\n")) {
        utf16.append(c);
        utf16.append('\0');
    }
    EXPECT_EQ(profile::GetString("a", "K", "", Write("wide.ini", utf16)), "v");
    EXPECT_EQ(profile::GetSectionNames(ansi), std::vector<std::string>{"Pr\xC3\xA9"
                                                                       "f\xC3\xA9rences"});
}

TEST_F(ProfileTest, WritesCreateReplaceAndDeleteKeepingTheRest) {
    const std::string path =
        Write("edit.ini", "; keep me\r\n[First]\r\nA=1\r\nB=2\r\n\r\n[Second]\r\nC=3\r\n");
    ASSERT_TRUE(profile::WriteString("FIRST", "a", "one", path)); // In place, spelled as in the file.
    ASSERT_TRUE(profile::WriteString("First", "New", "n", path)); // After the last key of the section.
    ASSERT_TRUE(profile::WriteString("Third", "D", "4", path));   // A new section at the end.
    ASSERT_TRUE(profile::WriteString("first", "B", std::nullopt, path));
    ASSERT_TRUE(profile::WriteString("second", std::nullopt, std::nullopt, path));
    ASSERT_TRUE(profile::WriteString("Nowhere", "x", std::nullopt, path));
    ASSERT_TRUE(profile::WriteString("Nowhere", std::nullopt, std::nullopt, path));
    EXPECT_EQ(Read(path).toStdString(), "; keep me\r\n[First]\r\nA=one\r\nNew=n\r\n\r\n[Third]\r\nD=4\r\n");
    EXPECT_EQ(profile::GetKeyNames("first", path), (std::vector<std::string>{"A", "New"}));
    EXPECT_EQ(profile::GetSectionNames(path), (std::vector<std::string>{"First", "Third"}));

    // Text that would change the file's structure is refused and the file left as it was.
    const QByteArray before = Read(path);
    EXPECT_FALSE(profile::WriteString("First", "A", "two\nlines", path));
    EXPECT_FALSE(profile::WriteString("First", "A=B", "x", path));
    EXPECT_FALSE(profile::WriteString("Fir]st", "A", "x", path));
    EXPECT_FALSE(profile::WriteString("First", "", "x", path));
    EXPECT_EQ(Read(path), before);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(ProfileTest, BareNamesLiveInTheWindowsFolder) {
    const std::string folder = profile::WindowsFolder();
    EXPECT_EQ(folder, m_dir.filePath("config/kvt/windows").toStdString());
    EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
    ASSERT_TRUE(profile::WriteString("Pilot", "Last", "7", "qrn35.ini"));
    EXPECT_EQ(Read(folder + "/qrn35.ini").toStdString(), "[Pilot]\nLast=7\n");
    // Windows file names ignore case; an existing file is found whatever the case asked for.
    EXPECT_EQ(profile::GetInt("PILOT", "last", 0, "QRN35.INI"), 7);
    ASSERT_TRUE(profile::WriteString("Pilot", "Next", "8", "Qrn35.Ini"));
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files), QStringList{"qrn35.ini"});
    EXPECT_EQ(profile::ResolvePath("/abs/x.ini"), "/abs/x.ini");

    // Without a resolver a drive path names no file, rather than one in the current folder.
    auto none = profile::SetPathResolver({});
    EXPECT_EQ(profile::ResolvePath("C:\\Logos\\emblemo.ini"), "");
    EXPECT_FALSE(profile::WriteString("S", "k", "v", "C:\\Logos\\emblemo.ini"));
    EXPECT_EQ(profile::GetString("S", "k", "dflt", "C:\\Logos\\emblemo.ini"), "dflt");

    auto old = profile::SetPathResolver([&](std::string_view p) {
        return p == "C:\\Logos\\emblemo.ini" ? m_dir.filePath("emblemo.ini").toStdString() : std::string();
    });
    ASSERT_TRUE(profile::WriteString("S", "k", "v", "C:\\Logos\\emblemo.ini"));
    EXPECT_EQ(profile::GetString("S", "k", "", m_dir.filePath("emblemo.ini").toStdString()), "v");
    EXPECT_FALSE(profile::WriteString("S", "k", "v", "D:\\unmapped.ini"));
    profile::SetPathResolver(old);
}

} // namespace
