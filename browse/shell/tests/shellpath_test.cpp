#include "browse/shell/shellpath.h"
#include "platform/links/shelllink.h"
#include "platform/profile/profile.h"
#include "platform/shell/tests/shellsandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::shell::ItemIdList;
using platform::shell::testing::ShellSandbox;

namespace {

class ShellPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(box.IsValid());
        box.MakeFile("home/Clips/pic.bmp", "BM1234");
        box.MakeFile("home/Clips/Animals/cat.wmf", "wmf");
        box.MakeDir("home/Clips/Animals/Big");
        box.MakeDir("home/A/B");
        box.MakeDir("home/clips2/Sea");
        box.MakeDir("home/OnlyHidden/.one");
        box.MakeDir("home/OnlyHidden/.two");
        box.MakeFile("home/OnlyHidden/visible.txt");
        box.AddDrive('E', box.MakeDir("cdrom"), "cdrom", "CLIPART1");
    }
    std::vector<std::string> Children(CShellPath folder, bool all) {
        std::vector<std::string> names;
        if (!(all ? folder.EnumAll(nullptr) : folder.EnumFolders(nullptr)))
            return {"<failed>"};
        CShellPath child;
        while (folder.NextChild(child))
            names.push_back(child.Path());
        return names;
    }
    ShellSandbox box;
};

TEST_F(ShellPathTest, ConstructionFromPathsAndItemLists) {
    CShellPath empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Items(), nullptr);
    EXPECT_EQ(empty.ItemCount(), 0);

    // A bare drive names the root while Path stays as given; blanks go, a trailing "\" stays.
    CShellPath drive("  E: ");
    EXPECT_EQ(drive.Path(), "E:");
    ASSERT_NE(drive.Items(), nullptr);
    EXPECT_EQ(drive.ItemCount(), 2);
    EXPECT_EQ(*drive.Items(), *CShellPath("E:\\").Items());
    EXPECT_EQ(CShellPath("C:\\Clips\\").Path(), "C:\\Clips\\");
    EXPECT_EQ(CShellPath("C:\\Clips\\").ItemCount(), 3);

    // Case-insensitive resolution: the typed Path stays, the list names what is on disk.
    box.MakeDir("home/clips2/sea2");
    CShellPath sea("C:\\CLIPS2\\SEA");
    ASSERT_NE(sea.Items(), nullptr);
    EXPECT_EQ(sea.Path(), "C:\\CLIPS2\\SEA");
    EXPECT_EQ(sea.GetDisplayName(CShellPath::kForParsing), "C:\\clips2\\Sea");
    EXPECT_EQ(sea.DisplayName(), "Sea");

    // A host path is taken in its drive form.
    CShellPath host(box.Home() + "/clips2/Sea");
    EXPECT_EQ(host.Path(), "C:\\clips2\\Sea");
    EXPECT_EQ(*host.Items(), *sea.Items());

    // From a list: the path is the parsing name.
    CShellPath fromList(sea.Items());
    EXPECT_EQ(fromList.Path(), "C:\\clips2\\Sea");
    EXPECT_TRUE(CShellPath(static_cast<const ItemIdList*>(nullptr)).IsEmpty());
    CShellPath desktop(ItemIdList{});
    EXPECT_EQ(desktop.Path(), "Desktop");
    EXPECT_EQ(desktop.DisplayName(), "Desktop");

    // Unparsable: Path only; the display name is the file title.
    CShellPath missing("C:\\Clips\\Missing\\lost.bmp");
    EXPECT_EQ(missing.Items(), nullptr);
    EXPECT_EQ(missing.DisplayName(), "lost.bmp");
    EXPECT_EQ(missing.GetDisplayName(CShellPath::kNormal), "lost.bmp");
    EXPECT_EQ(missing.TypeName(), "");
    EXPECT_EQ(missing.IconIndex(0), -1);
    EXPECT_TRUE(missing.IsFolder());
    EXPECT_FALSE(missing.HasSubfolders());
}

TEST_F(ShellPathTest, CopiesAreDeepAndShareTheBoundFolders) {
    CShellPath original("C:\\Clips\\Animals");
    ASSERT_TRUE(original.IsFolder());
    ASSERT_TRUE(original.SelfFolder());
    EXPECT_EQ(original.TypeName(), "File Folder");
    CShellPath copy(original);
    EXPECT_EQ(copy.Path(), original.Path());
    EXPECT_NE(copy.Items(), original.Items());
    EXPECT_EQ(*copy.Items(), *original.Items());
    EXPECT_EQ(copy.ParentFolder(), original.ParentFolder());
    EXPECT_EQ(copy.TypeName(), "File Folder");

    CShellPath assigned("C:\\A");
    assigned = original;
    EXPECT_EQ(assigned.Path(), "C:\\Clips\\Animals");
    EXPECT_EQ(assigned.SelfFolder(), original.SelfFolder());
    original = CShellPath();
    EXPECT_EQ(assigned.DisplayName(), "Animals");
}

TEST_F(ShellPathTest, StatusIsAskedOnceAndMarkedFilled) {
    const std::string file = box.MakeFile("home/Clips/grow.bmp", "12345");
    CShellPath location("C:\\clips\\GROW.BMP");
    EXPECT_EQ(location.Size(), 5);
    EXPECT_GT(location.ModifiedTime(), 0);
    EXPECT_EQ(location.Status().fullName, "C:\\Clips\\grow.bmp");
    EXPECT_TRUE(location.Status().attribute & 0x80);
    box.MakeFile("home/Clips/grow.bmp", "1234567890");
    EXPECT_EQ(location.Size(), 5);
    EXPECT_EQ(CShellPath("C:\\Clips\\grow.bmp").Size(), 10);

    CShellPath missing("C:\\Clips\\nothing.bmp");
    EXPECT_EQ(missing.Size(), 0);
    EXPECT_EQ(missing.ModifiedTime(), 0);
    EXPECT_EQ(missing.Status().attribute, 0x80);
    EXPECT_EQ(CShellPath().Status().attribute, 0x80);
}

TEST_F(ShellPathTest, FolderAndSubfolderAttributes) {
    const std::pair<const char*, std::pair<bool, bool>> cases[] = {
        {"C:\\Clips", {true, true}},
        {"C:\\Clips\\Animals\\Big", {true, false}},
        {"C:\\Clips\\pic.bmp", {false, false}},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", {true, true}},
        {"C:", {true, true}},
        {"C:\\OnlyHidden", {true, false}},
    };
    for (const auto& [path, expected] : cases) {
        CShellPath location(path);
        ASSERT_NE(location.Items(), nullptr) << path;
        EXPECT_EQ(location.IsFolder(), expected.first) << path;
        EXPECT_EQ(location.HasSubfolders(), expected.second) << path;
    }
    CShellPath desktop(ItemIdList{});
    EXPECT_TRUE(desktop.IsFolder());
    EXPECT_FALSE(desktop.HasSubfolders());
}

TEST_F(ShellPathTest, AncestorsParentsAndMyComputer) {
    CShellPath cat("C:\\Clips\\Animals\\cat.wmf");
    ASSERT_EQ(cat.ItemCount(), 5);
    CShellPath up;
    ASSERT_TRUE(cat.Ancestor(0, up));
    EXPECT_EQ(up.ItemCount(), 0);
    EXPECT_EQ(up.DisplayName(), "Desktop");
    ASSERT_TRUE(cat.Ancestor(3, up));
    EXPECT_EQ(up.Path(), "C:\\Clips");
    ASSERT_TRUE(cat.Ancestor(5, up));
    EXPECT_EQ(up.Path(), "C:\\Clips\\Animals\\cat.wmf");
    EXPECT_FALSE(cat.Ancestor(6, up));
    EXPECT_FALSE(cat.Ancestor(-1, up));
    EXPECT_FALSE(CShellPath("C:\\nowhere").Ancestor(0, up));

    // Drive root -> My Computer -> desktop -> empty.
    CShellPath root("C:\\");
    CShellPath myComputer = root.Parent();
    EXPECT_TRUE(myComputer.IsMyComputer());
    EXPECT_EQ(myComputer.Path(), "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    EXPECT_EQ(myComputer.DisplayName(), "My Computer");
    CShellPath desktop = myComputer.Parent();
    EXPECT_EQ(desktop.ItemCount(), 0);
    ASSERT_NE(desktop.Items(), nullptr);
    EXPECT_FALSE(desktop.IsMyComputer());
    CShellPath none = desktop.Parent();
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(none.Parent().IsEmpty());
    EXPECT_FALSE(root.IsMyComputer());
    EXPECT_TRUE(CShellPath("::{20d04fe0-3aea-1069-a2d8-08002b30309d}").IsMyComputer());
}

TEST_F(ShellPathTest, NearestFolderWalksUpToWhatExists) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Clips\\Missing\\pic.bmp", "C:\\Clips"},
        {"C:\\Clips\\pic.bmp", "C:\\Clips"},
        {"C:\\Clips\\Animals", "C:\\Clips\\Animals"},
        {"c:\\clips\\animals\\gone\\", "C:\\Clips\\Animals"},
        {"C:\\nothing", "C:\\"},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
        {"Q:\\nothing\\here", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"}, // no drive Q:: the drives
        {"q:", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
    };
    for (const auto& [path, expected] : cases) {
        CShellPath nearest;
        ASSERT_TRUE(CShellPath(path).NearestFolder(nearest)) << path;
        EXPECT_EQ(nearest.Path(), expected) << path;
    }
    CShellPath nearest;
    EXPECT_FALSE(CShellPath("no-backslash-here").NearestFolder(nearest));
}

TEST_F(ShellPathTest, CompareOrdersByDepthThenShellOrderThenPath) {
    box.MakeFile("home/A/file.txt");
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"C:\\A", "C:\\A\\B", -1},
        {"C:\\A\\B", "C:\\A", 1},
        {"C:\\a", "C:\\A", 0},
        {"C:\\A", "C:\\Clips", -1},
        {"C:\\A\\file.txt", "C:\\A\\B", 1}, // folders first
        {"C:\\", "E:\\", -1},
        {"C:\\Missing\\x", "c:\\missing\\X", 0}, // no lists: paths ignoring case
        {"C:\\A", "C:\\Missing", -1},            // one without a list: paths
        {"C:\\Zzz", "C:\\A", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CShellPath::Compare(CShellPath(c.a), CShellPath(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST_F(ShellPathTest, EnumeratesChildrenWithTheirParentFolder) {
    EXPECT_EQ(Children(CShellPath("C:\\Clips"), false), (std::vector<std::string>{"C:\\Clips\\Animals"}));
    EXPECT_EQ(Children(CShellPath("C:\\Clips"), true),
              (std::vector<std::string>{"C:\\Clips\\Animals", "C:\\Clips\\pic.bmp"}));
    // Hidden subfolders are not listed as folders, so this ends at once.
    EXPECT_EQ(Children(CShellPath("C:\\OnlyHidden"), false), std::vector<std::string>{});
    EXPECT_EQ(Children(CShellPath("C:\\OnlyHidden"), true),
              (std::vector<std::string>{"C:\\OnlyHidden\\.one", "C:\\OnlyHidden\\.two",
                                        "C:\\OnlyHidden\\visible.txt"}));
    EXPECT_EQ(Children(CShellPath("C:\\Clips\\pic.bmp"), true), std::vector<std::string>{"<failed>"});
    EXPECT_EQ(Children(CShellPath("C:\\nothing"), true), std::vector<std::string>{"<failed>"});
    EXPECT_EQ(Children(CShellPath(ItemIdList::MyComputer()), false),
              (std::vector<std::string>{"C:\\", "E:\\", "Z:\\"}));

    CShellPath folder("C:\\Clips");
    ASSERT_TRUE(folder.EnumAll(nullptr));
    CShellPath child;
    ASSERT_TRUE(folder.NextChild(child));
    EXPECT_EQ(child.ParentFolder(), folder.SelfFolder());
    EXPECT_EQ(child.ItemCount(), folder.ItemCount() + 1);
    // Starting again releases the enumeration in progress.
    ASSERT_TRUE(folder.EnumAll(nullptr));
    ASSERT_TRUE(folder.NextChild(child));
    EXPECT_EQ(child.Path(), "C:\\Clips\\Animals");
    CShellPath noEnumeration("C:\\Clips");
    EXPECT_FALSE(noEnumeration.NextChild(child));
}

TEST_F(ShellPathTest, ShortcutsAreOnlyReadFromLinkFiles) {
    CShellPath picture("C:\\Clips\\pic.bmp");
    CShellPath result;
    EXPECT_FALSE(picture.ResolveShortcut(result));
    EXPECT_EQ(result.Path(), picture.Path());
    EXPECT_EQ(*result.Items(), *picture.Items());
    box.MakeFile("home/Clips/broken.LNK", "not a link");
    EXPECT_FALSE(CShellPath("C:\\Clips\\broken.LNK").ResolveShortcut(result));
    EXPECT_FALSE(CShellPath("C:\\Clips\\absent.lnk").ResolveShortcut(result));
    EXPECT_FALSE(CShellPath().ResolveShortcut(result));
}

TEST_F(ShellPathTest, ShortcutsRoundTripThroughTheLinkWriter) {
    namespace links = platform::links;
    const std::string folder = box.Home() + "/Clips/";
    links::LinkWriteOptions directory;
    directory.targetIsDirectory = true;
    links::LinkWriteOptions pathOnly;
    pathOnly.writeIdList = false;
    ASSERT_TRUE(links::WriteShellLinkFile("C:\\Clips\\Animals\\cat.wmf", folder + "cat.lnk"));
    ASSERT_TRUE(links::WriteShellLinkFile("C:\\CLIPS\\ANIMALS", folder + "Animals.LNK", directory));
    ASSERT_TRUE(links::WriteShellLinkFile("E:\\CLIPS\\DOG.BMP", folder + "dog.lnk"));
    ASSERT_TRUE(links::WriteShellLinkFile("C:\\Clips\\pic.bmp", folder + "pathonly.lnk", pathOnly));

    const struct {
        const char* link;
        const char* target;
        int items;
        bool folder;
    } cases[] = {
        {"C:\\Clips\\cat.lnk", "C:\\Clips\\Animals\\cat.wmf", 5, false},
        // Names on disk win over the link's upper case when the target is there.
        {"c:\\clips\\ANIMALS.lnk", "C:\\Clips\\Animals", 4, true},
        // No item list: the link information's local path.
        {"C:\\Clips\\pathonly.lnk", "C:\\Clips\\pic.bmp", 4, false},
    };
    for (const auto& c : cases) {
        CShellPath result;
        ASSERT_TRUE(CShellPath(c.link).ResolveShortcut(result)) << c.link;
        EXPECT_EQ(result.Path(), c.target) << c.link;
        EXPECT_EQ(result.ItemCount(), c.items) << c.link;
        EXPECT_EQ(result.IsFolder(), c.folder) << c.link;
        EXPECT_EQ(*result.Items(), *CShellPath(c.target).Items()) << c.link;
    }

    // The disk is out: the location keeps the link's names so that the disk can be asked for.
    CShellPath dog;
    ASSERT_TRUE(CShellPath(box.Home() + "/Clips/dog.lnk").ResolveShortcut(dog));
    EXPECT_EQ(dog.Path(), "E:\\CLIPS\\DOG.BMP");
    EXPECT_EQ(dog.ItemCount(), 4);
    EXPECT_EQ(dog.Size(), 0);
    EXPECT_EQ(CShellPath::FolderPart(dog.Path()), "E:\\CLIPS");
}

TEST_F(ShellPathTest, FolderInfFilesAreReadThroughTheDriveTable) {
    box.MakeFile("cdrom/CLIPS/FOLDER.INF", "[alias]\r\nfolder=Clip Art\r\n[0809]\r\nfolder=Clip Art UK\r\n");
    CShellPath clips("E:\\Clips");
    ASSERT_NE(clips.Items(), nullptr);
    const std::string inf = clips.Path() + "\\folder.inf";
    EXPECT_EQ(platform::profile::GetString("alias", "folder", clips.DisplayName(), inf, 260), "Clip Art");
    EXPECT_EQ(platform::profile::GetString("0809", "FOLDER", "", inf, 260), "Clip Art UK");
    EXPECT_EQ(platform::profile::GetString("alias", "folder", "fallback", "Q:\\folder.inf", 260), "fallback");
}

TEST(ShellPathStatics, FolderPartAndExtension) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"C:\\Clips\\cat.wmf", "C:\\Clips", "wmf"},
        {"C:\\Clips.old\\cat", "C:\\Clips.old", "old\\cat"},
        {"cat", "cat", ""},
        {"C:\\", "C:", ""},
        {"a.b.c", "a.b.c", "c"},
        {"", "", ""},
    };
    for (const auto& [path, folder, extension] : cases) {
        EXPECT_EQ(CShellPath::FolderPart(path), folder) << path;
        EXPECT_EQ(CShellPath::Extension(path), extension) << path;
    }
}

} // namespace
