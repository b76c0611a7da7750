#include "platform/shell/icontable.h"
#include "platform/shell/itemidlist.h"
#include "platform/shell/namespace.h"
#include "platform/shell/tests/shellsandbox.h"
#include "platform/ui/ui.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

using namespace platform::shell;
using platform::shell::testing::ShellSandbox;

namespace {

std::vector<std::string> ChildNames(Namespace& ns, const std::string& path, unsigned flags) {
    std::vector<std::string> names;
    auto items = ns.ParseDisplayName(path);
    if (!items)
        return {"<unparsed>"};
    auto folder = ns.BindToFolder(*items);
    if (!folder)
        return {"<unbound>"};
    auto children = folder->Enum(flags, nullptr);
    if (!children)
        return {"<no enumeration>"};
    ItemIdList child;
    while (children->Next(child))
        names.push_back(folder->GetDisplayNameOf(child, kNameNormal));
    return names;
}

// ---- Item-identifier lists --------------------------------------------------------------------

TEST(ItemIdListTest, BuildsCountsSlicesAndComparesByteForByte) {
    const ItemIdList desktop;
    EXPECT_TRUE(desktop.IsDesktop());
    EXPECT_EQ(desktop.Count(), 0);
    EXPECT_EQ(desktop.Bytes(), (std::vector<uint8_t>{0, 0}));

    const ItemIdList path = ItemIdList::MyComputer()
                                .Concat(*ItemIdList::Drive('c'))
                                .Concat(*ItemIdList::Entry("Clips", true))
                                .Concat(*ItemIdList::Entry("cat.bmp", false));
    EXPECT_EQ(path.Count(), 4);
    EXPECT_EQ(path.Prefix(1), ItemIdList::MyComputer());
    EXPECT_EQ(path.Prefix(0), desktop);
    EXPECT_EQ(path.Prefix(9), path);
    EXPECT_EQ(path.Last(), *ItemIdList::Entry("cat.bmp", false));
    EXPECT_EQ(path.ItemAt(1), *ItemIdList::Drive('C'));
    EXPECT_NE(*ItemIdList::Entry("A", true), *ItemIdList::Entry("a", true));

    const auto items = path.Decode();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, ItemKind::Root);
    EXPECT_EQ(items[1].driveLetter, 'C');
    EXPECT_EQ(items[2].kind, ItemKind::Folder);
    EXPECT_EQ(items[3].name, "cat.bmp");

    auto copy = ItemIdList::FromBytes(path.Bytes());
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, path);
    // Bytes after the terminator are not part of the list.
    std::vector<uint8_t> longer = path.Bytes();
    longer.push_back(0x55);
    EXPECT_EQ(*ItemIdList::FromBytes(longer), path);
}

TEST(ItemIdListTest, RefusesNamesTheNamespaceCannotHold) {
    for (const char* name : {"", ".", "..", "a\\b", "a/b"})
        EXPECT_FALSE(ItemIdList::Entry(name, false)) << name;
    EXPECT_FALSE(ItemIdList::Entry(std::string("a\0b", 3), false));
    EXPECT_FALSE(ItemIdList::Drive('1'));
}

struct MalformedList {
    const char* what;
    std::vector<uint8_t> bytes;
};

class MalformedItemIdListTest : public ::testing::TestWithParam<MalformedList> {};

TEST_P(MalformedItemIdListTest, IsRefused) {
    EXPECT_FALSE(ItemIdList::FromBytes(GetParam().bytes)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedItemIdListTest,
    ::testing::Values(MalformedList{"empty", {}}, MalformedList{"half a terminator", {0}},
                      MalformedList{"no terminator", {7, 0, 0x2F, 'C', ':', '\\', 0}},
                      MalformedList{"count past the end", {40, 0, 0x32, 'a', 0, 0, 0}},
                      MalformedList{"count below the header", {2, 0, 0x32, 0, 0}},
                      MalformedList{"unknown kind", {5, 0, 0x77, 'a', 0, 0, 0}},
                      MalformedList{"unknown class id", {19, 0,  0x1F, 1,  2,  3,  4,  5,  6, 7, 8,
                                                         9,  10, 11,   12, 13, 14, 15, 16, 0, 0}},
                      MalformedList{"bad drive letter", {7, 0, 0x2F, '1', ':', '\\', 0, 0, 0}},
                      MalformedList{"name without NUL", {5, 0, 0x32, 'a', 'b', 0, 0}},
                      MalformedList{"name with a slash", {7, 0, 0x32, 'a', '/', 'b', 0, 0, 0}},
                      MalformedList{"dot-dot name", {6, 0, 0x31, '.', '.', 0, 0, 0}}),
    [](const auto& info) { return std::to_string(info.index); });

// ---- Drive table ------------------------------------------------------------------------------

TEST(DriveTableTest, DefaultsMountedMediaAndRegistryOverrides) {
    ShellSandbox box;
    ASSERT_TRUE(box.IsValid());
    box.SetMounts("/dev/sr0 /media/tester/CLIPART1 iso9660 ro 0 0\n"
                  "/dev/sdb1 /media/tester/My\\040Stick vfat rw 0 0\n"
                  "/dev/sdc1 /run/media/tester/DVD udf ro 0 0\n"
                  "/dev/sdd1 /media/someone/Other vfat rw 0 0\n"
                  "/dev/sde1 /media/tester/deep/er vfat rw 0 0\n"
                  "garbage\n");
    // D: is taken by the registry, so the media start at E:; Z: is removed.
    box.AddDrive('D', box.MakeDir("data"), "fixed", "DATA");
    box.Registry().SetString(platform::RegRoot::LocalMachine, std::string(kDrivesKey) + "\\Z:", "HostPath",
                             "");
    box.Shell().InvalidateDrives();

    const auto drives = box.Shell().Drives();
    ASSERT_EQ(drives.size(), 5u);
    EXPECT_EQ(drives[0].letter, 'C');
    EXPECT_EQ(drives[0].hostPath, box.Home());
    EXPECT_EQ(drives[0].type, kDriveFixed);
    EXPECT_EQ(drives[1].letter, 'D');
    EXPECT_EQ(drives[1].label, "DATA");
    EXPECT_EQ(drives[2].letter, 'E');
    EXPECT_EQ(drives[2].hostPath, "/media/tester/CLIPART1");
    EXPECT_EQ(drives[2].type, kDriveCdRom);
    EXPECT_EQ(drives[2].label, "CLIPART1");
    EXPECT_EQ(drives[3].letter, 'F');
    EXPECT_EQ(drives[3].hostPath, "/media/tester/My Stick");
    EXPECT_EQ(drives[3].type, kDriveRemovable);
    EXPECT_EQ(drives[4].letter, 'G');
    EXPECT_EQ(drives[4].type, kDriveCdRom);

    // The registry can also change one field of a default drive.
    box.Registry().SetDword(platform::RegRoot::LocalMachine, std::string(kDrivesKey) + "\\c", "Type",
                            kDriveRemote);
    box.Shell().InvalidateDrives();
    EXPECT_EQ(box.Shell().FindDrive('c')->type, kDriveRemote);
    EXPECT_EQ(box.Shell().FindDrive('C')->hostPath, box.Home());
}

// ---- Paths ------------------------------------------------------------------------------------

class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(box.IsValid());
        box.MakeFile("home/clips/Sea/wave.png", "png");
        box.MakeFile("home/clips/pic.bmp", "BM");
        box.MakeDir("home/clips/Animals");
        box.MakeDir("home/clips/.thumbs");
        box.MakeFile("home/clips/.hidden.gif", "GIF");
        box.MakeFile("home/clips/Zebra.txt", "z");
        box.MakeFile("desktop/note.txt", "n");
        box.AddDrive('D', box.MakeDir("cd"), "cdrom", "CLIPART1");
        box.AddDrive('E', box.Root() + "/no-medium", "removable");
    }
    ShellSandbox box;
};

struct ParseCase {
    const char* input;       // "~" stands for the sandbox root
    const char* parsingName; // nullptr: parsing fails
    int count;
};

class ParseTest : public NamespaceTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, GivesTheParsingNameFoundOnDisk) {
    std::string input = GetParam().input;
    if (!input.empty() && input[0] == '~')
        input = box.Root() + input.substr(1);
    auto items = box.Shell().ParseDisplayName(input);
    if (!GetParam().parsingName) {
        EXPECT_FALSE(items) << input;
        return;
    }
    ASSERT_TRUE(items) << input;
    EXPECT_EQ(box.Shell().ParsingNameOf(*items), GetParam().parsingName);
    EXPECT_EQ(items->Count(), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"C:", "C:\\", 2}, ParseCase{"c:\\", "C:\\", 2},
        ParseCase{"C:\\clips\\Sea", "C:\\clips\\Sea", 4}, ParseCase{"C:\\CLIPS\\SEA", "C:\\clips\\Sea", 4},
        ParseCase{"c:/Clips/sea/WAVE.PNG", "C:\\clips\\Sea\\wave.png", 5},
        ParseCase{"C:\\clips\\\\Sea\\", "C:\\clips\\Sea", 4},
        ParseCase{"C:\\clips\\.\\Sea", "C:\\clips\\Sea", 4},
        ParseCase{"~/home/clips/Sea", "C:\\clips\\Sea", 4}, ParseCase{"~/cd", "D:\\", 2},
        ParseCase{"~/home/clips/../clips", "C:\\clips", 3}, ParseCase{"/", "Z:\\", 2},
        ParseCase{"::{20d04fe0-3aea-1069-a2d8-08002b30309d}", kMyComputerParsingName, 1},
        ParseCase{"E:", "E:\\", 2}, ParseCase{"C:\\clips\\Missing", nullptr, 0},
        ParseCase{"C:\\clips\\pic.bmp\\x", nullptr, 0}, ParseCase{"C:\\clips\\..\\clips", nullptr, 0},
        ParseCase{"Q:\\", nullptr, 0}, ParseCase{"clips\\Sea", nullptr, 0}, ParseCase{"", nullptr, 0},
        ParseCase{"C:clips", nullptr, 0}, ParseCase{"::{00000000-0000-0000-0000-000000000000}", nullptr, 0},
        ParseCase{"E:\\anything", nullptr, 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(NamespaceTest, TurnsHostPathsIntoDriveFormAndBack) {
    EXPECT_EQ(box.Shell().ToDriveForm(box.Home() + "/clips/Sea/"), "C:\\clips\\Sea");
    EXPECT_EQ(box.Shell().ToDriveForm(box.Home()), "C:\\");
    EXPECT_EQ(box.Shell().ToDriveForm("/usr/share"), "Z:\\usr\\share");
    EXPECT_FALSE(box.Shell().ToDriveForm("relative/path"));
    EXPECT_EQ(box.Shell().ToHostPath("C:\\CLIPS\\sea\\New.png"), box.Home() + "/clips/Sea/New.png");
    EXPECT_EQ(box.Shell().ToHostPath("d:"), box.Root() + "/cd");
    EXPECT_FALSE(box.Shell().ToHostPath("C:\\clips\\..\\.."));
}

TEST_F(NamespaceTest, EnumeratesByFlagsInNameOrder) {
    Namespace& ns = box.Shell();
    EXPECT_EQ(ChildNames(ns, "C:\\clips", kEnumFolders), (std::vector<std::string>{"Animals", "Sea"}));
    EXPECT_EQ(ChildNames(ns, "C:\\clips", kEnumNonFolders),
              (std::vector<std::string>{"pic.bmp", "Zebra.txt"}));
    EXPECT_EQ(ChildNames(ns, "C:\\clips", kEnumFolders | kEnumNonFolders | kEnumIncludeHidden),
              (std::vector<std::string>{".hidden.gif", ".thumbs", "Animals", "pic.bmp", "Sea", "Zebra.txt"}));
    EXPECT_EQ(ChildNames(ns, kMyComputerParsingName, kEnumFolders),
              (std::vector<std::string>{"Local Disk (C:)", "CLIPART1 (D:)", "Removable Disk (E:)",
                                        "Local Disk (Z:)"}));
    EXPECT_EQ(ChildNames(ns, kMyComputerParsingName, kEnumNonFolders), std::vector<std::string>{});

    auto desktop = ns.Desktop();
    auto children = desktop->Enum(kEnumFolders | kEnumNonFolders, nullptr);
    ASSERT_TRUE(children);
    std::vector<std::string> names;
    ItemIdList child;
    while (children->Next(child))
        names.push_back(desktop->GetDisplayNameOf(child, kNameForParsing));
    EXPECT_EQ(names, (std::vector<std::string>{kMyComputerParsingName,
                                               *ns.ToDriveForm(box.Desktop() + "/note.txt")}));
}

TEST_F(NamespaceTest, AnEmptyDriveCannotBeEnumeratedAndSaysSoOnlyWithAWindow) {
    platform::shell::testing::EnsureApplication();
    std::vector<std::string> shown;
    auto previous = platform::ui::SetMessageBoxHandler([&](const platform::ui::ShownMessage& m) {
        shown.push_back(m.text);
        return platform::ui::kIdOk;
    });
    auto drive = box.Shell().ParseDisplayName("E:");
    ASSERT_TRUE(drive);
    auto folder = box.Shell().BindToFolder(*drive);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->Enum(kEnumFolders, nullptr));
    EXPECT_TRUE(shown.empty());
    QWidget owner;
    EXPECT_FALSE(folder->Enum(kEnumFolders, &owner));
    EXPECT_EQ(shown, std::vector<std::string>{"E:\\ is not accessible.\n\nThe device is not ready."});
    platform::ui::SetMessageBoxHandler(previous);
}

struct AttributeCase {
    const char* path;
    uint32_t attributes;
};

class AttributeTest : public NamespaceTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, AreReportedForTheItem) {
    auto items = box.Shell().ParseDisplayName(GetParam().path);
    ASSERT_TRUE(items) << GetParam().path;
    const uint32_t all =
        kAttrFolder | kAttrHasSubfolder | kAttrFileSystem | kAttrFileSysAncestor | kAttrHidden;
    EXPECT_EQ(box.Shell().AttributesOf(*items, all), GetParam().attributes) << GetParam().path;
    // Only what is asked for is answered.
    EXPECT_EQ(box.Shell().AttributesOf(*items, kAttrFolder), GetParam().attributes & kAttrFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeTest,
    ::testing::Values(
        AttributeCase{kMyComputerParsingName, kAttrFolder | kAttrHasSubfolder | kAttrFileSysAncestor},
        AttributeCase{"C:\\", kAttrFolder | kAttrHasSubfolder | kAttrFileSystem | kAttrFileSysAncestor},
        AttributeCase{"C:\\clips", kAttrFolder | kAttrHasSubfolder | kAttrFileSystem | kAttrFileSysAncestor},
        AttributeCase{"C:\\clips\\Animals", kAttrFolder | kAttrFileSystem | kAttrFileSysAncestor},
        AttributeCase{"C:\\clips\\.thumbs",
                      kAttrFolder | kAttrFileSystem | kAttrFileSysAncestor | kAttrHidden},
        AttributeCase{"C:\\clips\\pic.bmp", kAttrFileSystem},
        AttributeCase{"C:\\clips\\.hidden.gif", kAttrFileSystem | kAttrHidden},
        // An empty removable drive shows as expandable; an empty CD folder has no subfolders.
        AttributeCase{"E:", kAttrFolder | kAttrHasSubfolder | kAttrFileSystem | kAttrFileSysAncestor},
        AttributeCase{"D:", kAttrFolder | kAttrFileSystem | kAttrFileSysAncestor}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(NamespaceTest, NamesTypesAndOrderOfItems) {
    Namespace& ns = box.Shell();
    auto wave = *ns.ParseDisplayName("C:\\clips\\sea\\wave.png");
    EXPECT_EQ(ns.DisplayNameOf(wave, kNameNormal), "wave.png");
    EXPECT_EQ(ns.DisplayNameOf(wave, kNameForParsing), "C:\\clips\\Sea\\wave.png");
    EXPECT_EQ(ns.DisplayNameOf(wave, kNameForParsing | kNameInFolder), "wave.png");
    EXPECT_EQ(ns.DisplayNameOf(ItemIdList(), kNameNormal), "Desktop");
    EXPECT_EQ(ns.DisplayNameOf(ItemIdList::MyComputer(), kNameNormal), "My Computer");
    EXPECT_EQ(ns.DisplayNameOf(*ns.ParseDisplayName("D:"), kNameNormal), "CLIPART1 (D:)");

    EXPECT_NE(ns.TypeNameOf(wave).find("PNG"), std::string::npos) << ns.TypeNameOf(wave);
    EXPECT_EQ(ns.TypeNameOf(*ns.ParseDisplayName("C:\\clips")), "File Folder");
    EXPECT_EQ(ns.TypeNameOf(*ns.ParseDisplayName("D:")), "CD Drive");
    EXPECT_EQ(ns.TypeNameOf(ItemIdList::MyComputer()), "System Folder");
    box.MakeFile("home/clips/data.zq9", "\x01\x02");
    EXPECT_EQ(ns.TypeNameOf(*ns.ParseDisplayName("C:\\clips\\data.zq9")), "ZQ9 File");

    auto folder = *ItemIdList::Entry("zoo", true);
    auto file = *ItemIdList::Entry("Apple.bmp", false);
    EXPECT_EQ(ns.CompareItems(folder, file), -1);
    EXPECT_EQ(ns.CompareItems(file, folder), 1);
    EXPECT_EQ(ns.CompareItems(*ItemIdList::Entry("apple.BMP", false), file), 0);
    EXPECT_EQ(ns.CompareItems(*ItemIdList::Entry("b", false), file), 1);
    EXPECT_EQ(ns.CompareItems(*ItemIdList::Drive('C'), *ItemIdList::Drive('D')), -1);
    EXPECT_EQ(ns.CompareItems(ItemIdList::MyComputer(), folder), -1);
}

TEST_F(NamespaceTest, IconIndicesShareOneProcessWideTable) {
    Namespace& ns = box.Shell();
    auto folder = *ns.ParseDisplayName("C:\\clips");
    auto other = *ns.ParseDisplayName("C:\\clips\\Sea");
    auto png = *ns.ParseDisplayName("C:\\clips\\Sea\\wave.png");
    const int closed = ns.IconIndexOf(folder, kIconSmall);
    EXPECT_EQ(closed, ns.IconIndexOf(other, kIconLarge));
    EXPECT_NE(closed, ns.IconIndexOf(folder, kIconSmall | kIconOpen));
    EXPECT_NE(ns.IconIndexOf(png, kIconSmall), closed);
    // The arrow only on links themselves: a shortcut file or a symbolic link, not a picture.
    EXPECT_EQ(ns.IconIndexOf(png, kIconSmall | kIconLinkOverlay), ns.IconIndexOf(png, kIconSmall));
    box.MakeFile("home/clips/Sea/wave.LNK", "L");
    auto lnk = *ns.ParseDisplayName("C:\\clips\\Sea\\wave.LNK");
    EXPECT_NE(ns.IconIndexOf(lnk, kIconSmall | kIconLinkOverlay), ns.IconIndexOf(lnk, kIconSmall));
    ASSERT_EQ(::symlink((box.Home() + "/clips/Sea/wave.png").c_str(),
                        (box.Home() + "/clips/Sea/alias.png").c_str()),
              0);
    auto symlinked = *ns.ParseDisplayName("C:\\clips\\Sea\\alias.png");
    EXPECT_NE(ns.IconIndexOf(symlinked, kIconSmall | kIconLinkOverlay),
              ns.IconIndexOf(symlinked, kIconSmall));
    EXPECT_NE(ns.IconIndexOf(*ns.ParseDisplayName("D:"), 0), ns.IconIndexOf(*ns.ParseDisplayName("C:"), 0));
    EXPECT_EQ(IconTable::Instance().Key(closed), "folder");

    platform::shell::testing::EnsureApplication();
    const int link = IconTable::Instance().IndexOf("folder+link");
    EXPECT_EQ(IconTable::Instance().Pixmap(link, true).width(), 16);
    // The arrow is drawn at both sizes, also on icons that come in one size only.
    for (bool small : {true, false})
        EXPECT_NE(
            IconTable::Instance().Pixmap(link, small).toImage().convertToFormat(QImage::Format_ARGB32),
            IconTable::Instance().Pixmap(closed, small).toImage().convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(IconTable::Instance().Pixmap(closed, false).width(), 32);
    EXPECT_TRUE(IconTable::Instance().Icon(9999).isNull());
}

TEST_F(NamespaceTest, FileStatusVolumesAndTemporaryFolder) {
    Namespace& ns = box.Shell();
    FileStatus status;
    ASSERT_TRUE(ns.GetStatus("c:\\CLIPS\\sea\\WAVE.png", status));
    EXPECT_EQ(status.fullName, "C:\\clips\\Sea\\wave.png");
    EXPECT_EQ(status.size, 3u);
    EXPECT_GT(status.modified, 0);
    EXPECT_EQ(status.attribute & kFileDirectory, 0);
    ASSERT_TRUE(ns.GetStatus(box.Home() + "/clips/.thumbs", status));
    EXPECT_EQ(status.attribute & (kFileDirectory | kFileHidden), kFileDirectory | kFileHidden);
    EXPECT_EQ(status.fullName, "C:\\clips\\.thumbs");
    EXPECT_FALSE(ns.GetStatus("C:\\clips\\missing.bmp", status));
    EXPECT_FALSE(ns.GetStatus("E:\\x", status));
    EXPECT_FALSE(ns.GetStatus("nonsense", status));

    EXPECT_EQ(ns.VolumeLabel("D:\\CLIPS\\x.bmp"), "CLIPART1");
    EXPECT_EQ(ns.VolumeLabel(box.Root() + "/cd/x"), "CLIPART1");
    EXPECT_EQ(ns.VolumeLabel("C:\\"), "");
    EXPECT_EQ(ns.GetDriveType("D:"), kDriveCdRom);
    EXPECT_EQ(ns.GetDriveType("e:\\"), kDriveRemovable);
    EXPECT_EQ(ns.GetDriveType("C:\\clips"), kDriveFixed);
    EXPECT_EQ(ns.GetDriveType("Q:\\"), kDriveNoRootDir);
    EXPECT_EQ(ns.GetDriveType("\\\\server\\share"), kDriveNoRootDir);

    const char* saved = std::getenv("TMPDIR");
    const std::string savedText = saved ? saved : "";
    setenv("TMPDIR", (box.Home() + "/tmp").c_str(), 1);
    EXPECT_EQ(ns.TempFolder(), "C:\\tmp\\");
    unsetenv("TMPDIR");
    EXPECT_EQ(ns.TempFolder(), "Z:\\tmp\\");
    if (saved)
        setenv("TMPDIR", savedText.c_str(), 1);
}

TEST(LocaleTest, LocaleIdsComeFromTheLocaleName) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"en_GB.UTF-8", 0x0809}, {"fr_FR.UTF-8", 0x040c}, {"fr_CA", 0x0c0c}, {"de_AT.utf8@euro", 0x0c07},
        {"fr_XX.UTF-8", 0x040c}, {"en", 0x0409},          {"C", 0},          {"", 0},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(LocaleIdFromName(name), id) << name;

    const char* savedAll = std::getenv("LC_ALL");
    const char* savedLang = std::getenv("LANG");
    const std::string all = savedAll ? savedAll : "", lang = savedLang ? savedLang : "";
    unsetenv("LC_ALL");
    setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(UserDefaultLocaleId(), 0x0809);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(UserDefaultLocaleId(), 0x040c);
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(UserDefaultLocaleId(), 0x0409);
    savedAll ? setenv("LC_ALL", all.c_str(), 1) : unsetenv("LC_ALL");
    savedLang ? setenv("LANG", lang.c_str(), 1) : unsetenv("LANG");
}

} // namespace
