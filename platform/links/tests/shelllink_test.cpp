#include "platform/links/shelllink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using platform::links::LinkItem;
using platform::links::LinkWriteOptions;
using platform::links::ShellLink;
using platform::links::Status;
using Kind = LinkItem::Kind;

namespace {

std::vector<uint8_t> Write(std::string_view target, const LinkWriteOptions& options = {}) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(platform::links::WriteShellLink(target, bytes, options)) << target;
    return bytes;
}

struct Expected {
    Kind kind;
    std::string name; // drive, or long name of a file entry
    std::string shortName;
    bool isDirectory;
};

struct RoundTrip {
    const char* target;
    LinkWriteOptions options;
    std::vector<Expected> items;
    const char* localBasePath;
    const char* targetPath;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.target;
}

class ShellLinkRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ShellLinkRoundTrip, WriterOutputReadsBack) {
    const RoundTrip& c = GetParam();
    ShellLink link;
    const char* reason = nullptr;
    ASSERT_EQ(platform::links::ReadShellLink(Write(c.target, c.options), link, &reason), Status::Ok)
        << reason;
    EXPECT_EQ(link.hasIdList, c.options.writeIdList);
    ASSERT_EQ(link.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
        const LinkItem& item = link.items[i];
        EXPECT_EQ(item.kind, c.items[i].kind) << i;
        if (item.kind == Kind::Drive) {
            EXPECT_EQ(item.drive, c.items[i].name);
        }
        if (item.kind == Kind::FileEntry) {
            EXPECT_EQ(item.longName, c.items[i].name);
            EXPECT_EQ(item.shortName, c.items[i].shortName);
            EXPECT_EQ(item.isDirectory, c.items[i].isDirectory) << item.longName;
        }
        EXPECT_FALSE(item.raw.empty());
    }
    EXPECT_EQ(link.localBasePath, c.localBasePath);
    EXPECT_EQ(link.TargetPath(), c.targetPath);
    EXPECT_EQ(link.name, c.options.name);
    EXPECT_EQ(link.arguments, c.options.arguments);
    EXPECT_EQ(link.workingDir, c.options.workingDir);
    EXPECT_EQ(link.relativePath, c.options.relativePath);
}

LinkWriteOptions Options(std::function<void(LinkWriteOptions&)> change) {
    LinkWriteOptions o;
    change(o);
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellLinkRoundTrip,
    ::testing::Values(
        RoundTrip{"C:\\Clips\\cat.bmp",
                  {},
                  {{Kind::MyComputer, "", "", false},
                   {Kind::Drive, "C:\\", "", false},
                   {Kind::FileEntry, "Clips", "Clips", true},
                   {Kind::FileEntry, "cat.bmp", "cat.bmp", false}},
                  "C:\\Clips\\cat.bmp",
                  "C:\\Clips\\cat.bmp"},
        RoundTrip{"e:\\Clip Art\\Tr\xC3\xA8s longue image.jpeg",
                  Options([](auto& o) {
                      o.name = "Une image";
                      o.arguments = "-nosplash";
                      o.workingDir = "E:\\";
                      o.relativePath = ".\\Tr\xC3\xA8s longue image.jpeg";
                  }),
                  {{Kind::MyComputer, "", "", false},
                   {Kind::Drive, "E:\\", "", false},
                   {Kind::FileEntry, "Clip Art", "CLIPAR~1", true},
                   {Kind::FileEntry, "Tr\xC3\xA8s longue image.jpeg", "TRSLON~1.JPE", false}},
                  "E:\\Clip Art\\Tr\xC3\xA8s longue image.jpeg",
                  "E:\\Clip Art\\Tr\xC3\xA8s longue image.jpeg"},
        RoundTrip{"D:\\Photos",
                  Options([](auto& o) { o.targetIsDirectory = true; }),
                  {{Kind::MyComputer, "", "", false},
                   {Kind::Drive, "D:\\", "", false},
                   {Kind::FileEntry, "Photos", "Photos", true}},
                  "D:\\Photos",
                  "D:\\Photos"},
        RoundTrip{
            "F:", {}, {{Kind::MyComputer, "", "", false}, {Kind::Drive, "F:\\", "", false}}, "F:\\", "F:\\"},
        // Without the item list the local base path is the target.
        RoundTrip{"C:\\Only\\Info.txt",
                  Options([](auto& o) { o.writeIdList = false; }),
                  {},
                  "C:\\Only\\Info.txt",
                  "C:\\Only\\Info.txt"},
        RoundTrip{"C:\\Only\\Items.txt",
                  Options([](auto& o) { o.writeLinkInfo = false; }),
                  {{Kind::MyComputer, "", "", false},
                   {Kind::Drive, "C:\\", "", false},
                   {Kind::FileEntry, "Only", "Only", true},
                   {Kind::FileEntry, "Items.txt", "Items.txt", false}},
                  "",
                  "C:\\Only\\Items.txt"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ShellLinkWriter, RefusesPathsWithoutADrive) {
    std::vector<uint8_t> bytes;
    for (const char* bad : {"", "C", "\\\\server\\share\\x", "/home/x", "1:\\x"})
        EXPECT_FALSE(platform::links::WriteShellLink(bad, bytes)) << bad;
}

// Builds a file-entry item by hand, the way newer systems write them.
std::vector<uint8_t> FileEntryItem(uint8_t type, const std::vector<uint8_t>& primaryName, uint16_t version,
                                   const std::u16string& longName) {
    std::vector<uint8_t> item = {0, 0, type, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0};
    item.insert(item.end(), primaryName.begin(), primaryName.end());
    if (item.size() % 2)
        item.push_back(0);
    const size_t ext = item.size();
    const size_t nameAt = version >= 9 ? 42 : version >= 7 ? 38 : 20;
    item.resize(ext + nameAt, 0);
    item[ext + 2] = static_cast<uint8_t>(version);
    item[ext + 4] = 0x04;
    item[ext + 5] = 0x00;
    item[ext + 6] = 0xEF;
    item[ext + 7] = 0xBE;
    for (char16_t u : longName + u'\0') {
        item.push_back(static_cast<uint8_t>(u));
        item.push_back(static_cast<uint8_t>(u >> 8));
    }
    item.push_back(static_cast<uint8_t>(ext));
    item.push_back(0);
    item[ext] = static_cast<uint8_t>(item.size() - ext);
    item[0] = static_cast<uint8_t>(item.size());
    return item;
}

std::vector<uint8_t> LinkWithItems(const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> link = Write("C:\\x", Options([](auto& o) {
                                          o.writeIdList = false;
                                          o.writeLinkInfo = false;
                                      }));
    link[20] |= 0x01; // has an item list
    std::vector<uint8_t> list;
    for (const auto& item : items)
        list.insert(list.end(), item.begin(), item.end());
    list.push_back(0);
    list.push_back(0);
    std::vector<uint8_t> out(link.begin(), link.begin() + 0x4C);
    out.push_back(static_cast<uint8_t>(list.size()));
    out.push_back(static_cast<uint8_t>(list.size() >> 8));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), link.begin() + 0x4C, link.end());
    return out;
}

TEST(ShellLinkReader, ReadsLongNamesOfEveryExtensionVersionAndKeepsUnknownItems) {
    const std::vector<uint8_t> ansi = {'P', 'I', 'C', 'T', 'U', 'R', '~', '1', 0};
    const std::vector<uint8_t> wide = {'W', 0, 'i', 0, 'd', 0, 'e', 0, 0, 0};
    const std::vector<uint8_t> controlPanel = {6, 0, 0x71, 1, 2, 3};
    ShellLink link;
    ASSERT_EQ(
        platform::links::ReadShellLink(
            LinkWithItems({FileEntryItem(0x31, ansi, 3, u"Pictures v3"),
                           FileEntryItem(0x32, ansi, 7, u"v7.bmp"), FileEntryItem(0x32, ansi, 8, u"v8.bmp"),
                           FileEntryItem(0x32, ansi, 9, u"v9 \u00e9.bmp"),
                           FileEntryItem(0x36, wide, 9, u"Wide name"),
                           FileEntryItem(0x32, ansi, 2, u"ignored"), controlPanel}),
            link),
        Status::Ok);
    ASSERT_EQ(link.items.size(), 7u);
    const char* longNames[] = {"Pictures v3", "v7.bmp", "v8.bmp", "v9 \xC3\xA9.bmp", "Wide name", ""};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(link.items[i].kind, Kind::FileEntry) << i;
        EXPECT_EQ(link.items[i].longName, longNames[i]) << i;
    }
    EXPECT_TRUE(link.items[0].isDirectory);
    EXPECT_FALSE(link.items[1].isDirectory);
    EXPECT_EQ(link.items[1].shortName, "PICTUR~1");
    EXPECT_EQ(link.items[4].shortName, "Wide");
    EXPECT_EQ(link.items[5].Name(), "PICTUR~1");
    EXPECT_EQ(link.items[6].kind, Kind::Unknown);
    EXPECT_EQ(link.items[6].raw, controlPanel);
    // No drive first, no base path: no target path either.
    EXPECT_EQ(link.TargetPath(), "");
}

struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    Status status;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.what;
}

class ShellLinkDamage : public ::testing::TestWithParam<size_t> {};

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> damages = {
        {"header size", [](auto& b) { b[0] = 0x4D; }, Status::BadFormat},
        {"class id", [](auto& b) { b[4] ^= 1; }, Status::BadFormat},
        {"item list longer than the file", [](auto& b) { b[0x4C] = 0xFF, b[0x4D] = 0xFF; },
         Status::Truncated},
        {"item size of one", [](auto& b) { b[0x4E] = 1, b[0x4F] = 0; }, Status::BadFormat},
        {"item past its list", [](auto& b) { b[0x4E] = 0xF0, b[0x4F] = 0x00; }, Status::BadFormat},
        {"list without terminator",
         [](auto& b) {
             const size_t end = 0x4E + (b[0x4C] | (b[0x4D] << 8));
             b[end - 2] = 2; // the terminator becomes an empty item, and the list ends after it
         },
         Status::BadFormat},
        {"link info longer than the file",
         [](auto& b) {
             const size_t info = 0x4E + (b[0x4C] | (b[0x4D] << 8));
             b[info + 1] = 0x7F;
         },
         Status::Truncated},
        {"link info header size",
         [](auto& b) {
             const size_t info = 0x4E + (b[0x4C] | (b[0x4D] << 8));
             b[info + 4] = 0x20;
         },
         Status::BadFormat},
        {"base path offset outside",
         [](auto& b) {
             const size_t info = 0x4E + (b[0x4C] | (b[0x4D] << 8));
             b[info + 16] = 0xF0;
         },
         Status::BadFormat},
        {"wide base path without terminator",
         [](auto& b) {
             const size_t info = 0x4E + (b[0x4C] | (b[0x4D] << 8));
             const size_t size = b[info] | (b[info + 1] << 8);
             b[info + size - 2] = 'x'; // the wide suffix's NUL goes, so the path runs on to the end
             b[info + size - 4] = 'x';
             b[info + size - 6] = 'x';
         },
         Status::BadFormat},
        {"string longer than the file",
         [](auto& b) {
             b[20] |= 0x04; // a name that is not there: its count is the extra-data terminator
             b[b.size() - 4] = 0x10;
         },
         Status::Truncated},
    };
    return damages;
}

TEST_P(ShellLinkDamage, FailsCleanly) {
    const Damage& d = Damages()[GetParam()];
    std::vector<uint8_t> bytes = Write("C:\\Clips\\Sea\\fish.png");
    d.apply(bytes);
    ShellLink link;
    link.name = "stale";
    const char* reason = nullptr;
    EXPECT_EQ(platform::links::ReadShellLink(bytes, link, &reason), d.status) << d.what << ": " << reason;
    EXPECT_TRUE(link.items.empty() && link.name.empty() && link.localBasePath.empty()) << d.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellLinkDamage, ::testing::Range<size_t>(0, 11));

TEST(ShellLinkReader, EveryTruncationFails) {
    const std::vector<uint8_t> bytes =
        Write("C:\\Clips\\Sea\\fish.png", Options([](auto& o) { o.name = "Fish"; }));
    ShellLink link;
    // The last four bytes close the extra data, which is not read.
    for (size_t n = 0; n + 4 < bytes.size(); ++n)
        EXPECT_NE(platform::links::ReadShellLink(std::span(bytes.data(), n), link), Status::Ok) << n;
    EXPECT_EQ(platform::links::ReadShellLink(bytes, link), Status::Ok);
}

TEST(ShellLinkFiles, WriteAndReadFiles) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("cat.lnk").toStdString();
    ASSERT_TRUE(platform::links::WriteShellLinkFile("C:\\Clips\\cat.bmp", path));
    ShellLink link;
    ASSERT_EQ(platform::links::ReadShellLinkFile(path, link), Status::Ok);
    EXPECT_EQ(link.TargetPath(), "C:\\Clips\\cat.bmp");
    const char* reason = nullptr;
    EXPECT_EQ(platform::links::ReadShellLinkFile(dir.filePath("missing.lnk").toStdString(), link, &reason),
              Status::Io);
    EXPECT_STREQ(reason, "cannot open the file");
    EXPECT_FALSE(
        platform::links::WriteShellLinkFile("C:\\x", dir.filePath("no/such/dir/x.lnk").toStdString()));
}

} // namespace
