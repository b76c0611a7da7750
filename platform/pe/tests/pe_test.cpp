#include "platform/pe/pefile.h"
#include "platform/pe/pewriter.h"
#include "platform/storage/compoundfile.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <random>

using namespace platform;

namespace {

std::vector<uint8_t> SmallDib() {
    std::vector<uint8_t> dib(40 + 8 + 8, 0);
    dib[0] = 40;
    dib[4] = 2;  // width
    dib[8] = 2;  // height
    dib[12] = 1; // planes
    dib[14] = 1; // bits per pixel
    dib[44] = 0xFF;
    dib[45] = 0xFF;
    dib[46] = 0xFF;
    dib[48] = 0x80;
    return dib;
}

std::vector<uint8_t> PilotModule(bool pe32Plus, bool dll, const VersionInfoContent& version) {
    PeWriter w(pe32Plus, dll);
    w.AddResource(PeFile::kRtBitmap, 1000, SmallDib());
    w.AddResource(PeFile::kRtBitmap, 7, {1, 2, 3});
    w.AddResource(PeFile::kRtVersion, 1, BuildVersionInfo(version));
    return w.Build();
}

std::unique_ptr<PeFile> OpenBytes(std::vector<uint8_t> bytes) {
    return PeFile::Open(ByteSource::FromMemory(std::move(bytes)));
}

std::string CommentsOf(const PeFile& pe) {
    std::vector<uint8_t> block;
    if (!pe.GetVersionInfo(block))
        return "<no block>";
    std::string all;
    for (auto [language, codePage] : versioninfo::Translations(block)) {
        char path[64];
        std::snprintf(path, sizeof(path), "\\StringFileInfo\\%.4x%.4x\\Comments", language, codePage);
        std::string text;
        if (versioninfo::QueryString(block, path, text))
            all += (all.empty() ? "" : "|") + text;
    }
    return all;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}

} // namespace

struct ModuleKind {
    bool pe32Plus;
    bool dll;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const ModuleKind& k, std::ostream* os) {
    *os << (k.pe32Plus ? "PE32+ " : "PE32 ") << (k.dll ? "module" : "program");
}

class PeModules : public testing::TestWithParam<ModuleKind> {};

TEST_P(PeModules, BitmapAndVersionInformationReadBack) {
    VersionInfoContent version;
    version.fileVersion[0] = 3;
    version.fileVersion[3] = 12;
    version.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}};
    version.strings = {{"CompanyName", "KVT"}, {"Comments", "Assistant VLMS \xC3\xA9t\xC3\xA9"}};
    auto pe = OpenBytes(PilotModule(GetParam().pe32Plus, GetParam().dll, version));
    ASSERT_TRUE(pe);
    EXPECT_EQ(pe->IsPe32Plus(), GetParam().pe32Plus);
    EXPECT_EQ(pe->IsDll(), GetParam().dll);

    std::vector<uint8_t> dib;
    ASSERT_TRUE(pe->LoadBitmap(1000, dib));
    EXPECT_EQ(dib, SmallDib());
    EXPECT_FALSE(pe->LoadBitmap(1001, dib));
    EXPECT_FALSE(pe->LoadBitmap(7, dib)); // shorter than a bitmap header

    std::vector<uint8_t> block;
    ASSERT_TRUE(pe->GetVersionInfo(block));
    EXPECT_EQ(versioninfo::FileVersion(block), "3.0.0.12");
    EXPECT_EQ(versioninfo::Translations(block),
              (std::vector<std::pair<uint16_t, uint16_t>>{{0x0407, 0x04E4}, {0x0409, 0x04B0}}));
    EXPECT_EQ(CommentsOf(*pe), "Assistant VLMS \xC3\xA9t\xC3\xA9|Assistant VLMS \xC3\xA9t\xC3\xA9");
    std::string text;
    EXPECT_TRUE(versioninfo::QueryString(block, "\\stringfileinfo\\040704E4\\companyname", text));
    EXPECT_EQ(text, "KVT");
    EXPECT_FALSE(versioninfo::QueryString(block, "\\StringFileInfo\\040904b0\\Missing", text));
    EXPECT_FALSE(versioninfo::QueryString(block, "\\StringFileInfo\\041104b0\\Comments", text));
    // A block larger than the caller's buffer is refused.
    EXPECT_FALSE(pe->GetVersionInfo(block, 64));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PeModules,
                         testing::Values(ModuleKind{false, false}, ModuleKind{false, true},
                                         ModuleKind{true, false}, ModuleKind{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.pe32Plus ? "PE32plus_" : "PE32_") +
                                    (info.param.dll ? "module" : "program");
                         });

TEST(PeFile, ModuleWithoutResourcesOrVersion) {
    PeWriter w;
    w.AddResource(PeFile::kRtBitmap, 1000, SmallDib());
    auto pe = OpenBytes(w.Build());
    ASSERT_TRUE(pe);
    std::vector<uint8_t> block;
    EXPECT_FALSE(pe->GetVersionInfo(block));
    auto empty = OpenBytes(PeWriter().Build());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->LoadBitmap(1000, block));
}

TEST(PeFile, ModulesLinkedByTheMingwToolsRead) {
    // Made at test time by the cross resource compiler and linker, when they are installed.
    const struct {
        const char* prefix;
        bool pe32Plus;
    } targets[] = {{"i686-w64-mingw32-", false}, {"x86_64-w64-mingw32-", true}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString() + "/";
    std::vector<uint8_t> bmp(14 + 40 + 16 * 3 * 4);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 2, uint32_t(bmp.size()));
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 16);
    Put32(bmp, 22, 4);
    Put16(bmp, 26, 1);
    Put16(bmp, 28, 24);
    for (size_t i = 54; i < bmp.size(); ++i)
        bmp[i] = uint8_t(i * 5);
    std::ofstream(base + "pic.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), long(bmp.size()));
    std::ofstream(base + "pilot.rc")
        << "1000 BITMAP \"pic.bmp\"\n"
           "1 VERSIONINFO\nFILEVERSION 3,1,0,7\nBEGIN\n"
           " BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040c04e4\"\n  BEGIN\n"
           "   VALUE \"Comments\", \"Pilote QRNS\"\n  END\n END\n"
           " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x040c, 0x04e4\n END\n"
           "END\n";
    int built = 0;
    for (const auto& t : targets) {
        const QString windres = QStandardPaths::findExecutable(QString(t.prefix) + "windres");
        const QString ld = QStandardPaths::findExecutable(QString(t.prefix) + "ld");
        if (windres.isEmpty() || ld.isEmpty())
            continue;
        const QString obj = QString::fromStdString(base) + t.prefix + "pilot.o";
        const QString dll = QString::fromStdString(base) + t.prefix + "pilot.dll";
        QProcess rc;
        rc.setWorkingDirectory(dir.path());
        rc.start(windres, {"pilot.rc", "-O", "coff", "-o", obj});
        ASSERT_TRUE(rc.waitForFinished(60000) && rc.exitCode() == 0)
            << rc.readAllStandardError().toStdString();
        QProcess link;
        link.start(ld, {"--dll", "-e", "0", "-o", dll, obj});
        ASSERT_TRUE(link.waitForFinished(60000) && link.exitCode() == 0)
            << link.readAllStandardError().toStdString();

        auto pe = PeFile::Open(dll.toStdString());
        ASSERT_TRUE(pe) << t.prefix;
        EXPECT_EQ(pe->IsPe32Plus(), t.pe32Plus);
        EXPECT_TRUE(pe->IsDll());
        std::vector<uint8_t> dib;
        ASSERT_TRUE(pe->LoadBitmap(1000, dib));
        EXPECT_EQ(dib, std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
        EXPECT_EQ(CommentsOf(*pe), "Pilote QRNS");
        std::vector<uint8_t> block;
        ASSERT_TRUE(pe->GetVersionInfo(block));
        EXPECT_EQ(versioninfo::FileVersion(block), "3.1.0.7");
        ++built;
    }
    if (built == 0)
        GTEST_SKIP() << "mingw-w64 binutils are not installed";
}

TEST(PeFile, DamagedVersionBlocksFailCleanly) {
    VersionInfoContent content;
    content.strings = {{"Comments", "VLMS"}};
    const auto good = BuildVersionInfo(content);
    std::string text;
    ASSERT_TRUE(versioninfo::QueryString(good, "\\StringFileInfo\\040904b0\\Comments", text));
    const std::function<void(std::vector<uint8_t>&)> damages[] = {
        [](auto& b) { b.resize(4); },                         // shorter than a node head
        [](auto& b) { Put16(b, 0, uint16_t(b.size() + 1)); }, // root longer than the block
        [](auto& b) { b.resize(b.size() / 2); },              // children cut off
        [](auto& b) {                                         // every child length zero
            for (size_t i = 92; i + 1 < b.size(); i += 4)
                Put16(b, i, 0);
        },
    };
    for (const auto& damage : damages) {
        auto block = good;
        damage(block);
        std::string out;
        EXPECT_FALSE(versioninfo::QueryString(block, "\\StringFileInfo\\040904b0\\Comments", out));
        versioninfo::Translations(block);
        versioninfo::FileVersion(block);
    }
}

TEST(PeFile, DamagedModulesAreNotModules) {
    const auto good = PilotModule(false, false, {});
    const size_t coff = 0x44, opt = coff + 20;
    const std::function<void(std::vector<uint8_t>&)> refuseOpen[] = {
        [](auto& b) { b[0] = 'X'; },
        [](auto& b) { Put32(b, 0x3C, 0xFFFFFFF0); },
        [](auto& b) { b[0x41] = 'X'; },
        [&](auto& b) { Put16(b, coff + 2, 0); },
        [&](auto& b) { Put16(b, coff + 2, 5000); },
        [&](auto& b) { Put16(b, opt, 0x107); },
        [&](auto& b) { Put16(b, coff + 16, 0xFFFF); },
        [](auto& b) { b.resize(0x60); },
    };
    for (const auto& damage : refuseOpen) {
        auto bytes = good;
        damage(bytes);
        EXPECT_FALSE(OpenBytes(bytes));
    }
    const size_t rsrc = 0x200;
    const std::function<void(std::vector<uint8_t>&)> noBitmap[] = {
        [&](auto& b) { Put16(b, rsrc + 14, 0xFFFF); },                  // more entries than the section holds
        [&](auto& b) { Put32(b, rsrc + 20, 0x80000000 | 0x7FFFFFF0); }, // subdirectory far outside
        [&](auto& b) { Put32(b, opt + 92 + 4 + 20, 8); },               // resource table too small
        [&](auto& b) { Put32(b, opt + 92 + 4 + 16, 0x90000); },         // resource table not in a section
        [&](auto& b) { b.resize(0x230); },                              // section data cut off
    };
    for (const auto& damage : noBitmap) {
        auto bytes = good;
        damage(bytes);
        auto pe = OpenBytes(bytes);
        std::vector<uint8_t> dib;
        EXPECT_FALSE(pe && pe->LoadBitmap(1000, dib));
    }
    // The data entry of the bitmap claims more bytes than the file holds.
    auto bytes = good;
    auto pe = OpenBytes(bytes);
    std::vector<uint8_t> dib;
    ASSERT_TRUE(pe && pe->LoadBitmap(1000, dib));
    for (size_t at = rsrc; at + 4 <= bytes.size(); at += 4) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        if (v == dib.size()) {
            Put32(bytes, at, 0x7FFFFFFF);
            break;
        }
    }
    pe = OpenBytes(bytes);
    EXPECT_FALSE(pe && pe->LoadBitmap(1000, dib));

    std::mt19937 rng(99);
    for (int round = 0; round < 500; ++round) {
        auto noisy = good;
        for (int k = 0; k < 3; ++k)
            noisy[rng() % 0x300] = uint8_t(rng());
        if (auto p = OpenBytes(noisy)) {
            std::vector<uint8_t> out;
            p->LoadBitmap(1000, out);
            if (p->GetVersionInfo(out))
                versioninfo::Translations(out);
        }
    }
}
