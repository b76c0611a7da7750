#include "platform/storage/compoundfile.h"
#include "platform/storage/compoundfilewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>

using namespace platform;

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

std::unique_ptr<Storage> OpenBytes(std::vector<uint8_t> bytes, Status* status = nullptr) {
    return CompoundFile::Open(ByteSource::FromMemory(std::move(bytes)), status);
}

std::vector<uint8_t> ReadStream(const Storage& storage, const std::string& name) {
    auto stream = storage.OpenStream(name);
    EXPECT_TRUE(stream) << name;
    std::vector<uint8_t> data;
    if (stream) {
        EXPECT_TRUE(stream->ReadAll(data)) << name;
    }
    return data;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// A version 3 file with a mini stream, an ordinary stream and a sub-storage.
std::vector<uint8_t> SampleFile() {
    CompoundFileWriter w(3);
    w.AddStream("Contents", Pattern(100, 1));
    w.AddStream("Big", Pattern(5000, 2));
    w.AddStream("Sub/Inner", Pattern(70, 3));
    return w.Build();
}

// Offset of directory entry i in a version 3 file.
size_t DirEntryOffset(const std::vector<uint8_t>& file, uint32_t i) {
    uint32_t sector = Le32(file, 48);
    const uint32_t fatAt = (Le32(file, 76) + 1) * 512;
    for (uint32_t skip = i / 4; skip > 0; --skip)
        sector = Le32(file, fatAt + 4 * sector);
    return (sector + 1) * 512 + (i % 4) * 128;
}

// Index of the directory entry named name (ASCII) in a version 3 file.
uint32_t FindEntry(const std::vector<uint8_t>& file, const char* name) {
    for (uint32_t i = 0; i < 16; ++i) {
        const size_t at = DirEntryOffset(file, i);
        bool same = true;
        for (size_t c = 0; c <= std::strlen(name); ++c)
            same = same && file[at + 2 * c] == uint8_t(name[c]) && file[at + 2 * c + 1] == 0;
        if (same)
            return i;
    }
    ADD_FAILURE() << name;
    return 0;
}

} // namespace

class StorageRoundTrip : public testing::TestWithParam<int> {};

TEST_P(StorageRoundTrip, StreamsAndStoragesReadBackAsWritten) {
    CompoundFileWriter w(GetParam());
    std::map<std::string, std::vector<uint8_t>> streams = {
        {"Contents", Pattern(100, 1)},
        {"Big", Pattern(10000, 2)},
        {"Empty", {}},
        {"Sub/Inner", Pattern(5000, 3)},
        {"Sub/Deep/Leaf", Pattern(63, 4)},
        {"\x05SummaryInformation", Pattern(4095, 5)},
        {"Exact", Pattern(4096, 6)},
    };
    // Enough entries for the directory to span several sectors.
    for (int i = 0; i < 40; ++i)
        streams["Many/S" + std::to_string(i)] = Pattern(size_t(i * 13), uint8_t(i));
    for (const auto& [name, data] : streams)
        ASSERT_TRUE(w.AddStream(name, data));

    auto root = OpenBytes(w.Build());
    ASSERT_TRUE(root);
    for (const auto& [name, data] : streams) {
        const Storage* at = root.get();
        std::unique_ptr<Storage> held[3];
        std::string rest = name;
        for (int depth = 0; rest.find('/') != std::string::npos; ++depth) {
            held[depth] = at->OpenStorage(rest.substr(0, rest.find('/')));
            ASSERT_TRUE(held[depth]) << name;
            at = held[depth].get();
            rest = rest.substr(rest.find('/') + 1);
        }
        EXPECT_EQ(ReadStream(*at, rest), data) << name;
    }

    // Names compare without regard to case; a storage is not a stream and the reverse.
    EXPECT_EQ(ReadStream(*root, "CONTENTS"), streams["Contents"]);
    Status status;
    EXPECT_FALSE(root->OpenStream("Sub", &status));
    EXPECT_EQ(status, Status::NotFound);
    EXPECT_FALSE(root->OpenStorage("Contents"));
    EXPECT_FALSE(root->OpenStream("Missing"));

    auto sub = root->OpenStorage("sub");
    ASSERT_TRUE(sub);
    std::vector<std::string> names;
    for (const auto& e : sub->Entries())
        names.push_back(e.name + (e.isStorage ? "/" : ":" + std::to_string(e.size)));
    EXPECT_EQ(names, (std::vector<std::string>{"Deep/", "Inner:5000"}));
    EXPECT_EQ(root->Entries().size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Versions, StorageRoundTrip, testing::Values(3, 4));

TEST(Storage, LargeFileUsesDifatSectors) {
    // More than 109 FAT sectors need the DIFAT chain past the header.
    CompoundFileWriter w(3);
    const auto big = Pattern(8u << 20, 9);
    w.AddStream("Huge", big);
    const auto file = w.Build();
    ASSERT_GT(Le32(file, 44), 109u);
    ASSERT_EQ(Le32(file, 72), 1u);
    auto root = OpenBytes(file);
    ASSERT_TRUE(root);
    EXPECT_TRUE(ReadStream(*root, "Huge") == big);
}

TEST(Storage, ReadSeekAndCloneKeepTheirOwnPositions) {
    auto root = OpenBytes(SampleFile());
    ASSERT_TRUE(root);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {{"Big", Pattern(5000, 2)},
                                                                  {"Contents", Pattern(100, 1)}};
    for (const auto& [name, expected] : cases) {
        auto stream = root->OpenStream(name);
        ASSERT_TRUE(stream);
        const uint64_t size = stream->Size();
        ASSERT_EQ(size, expected.size());
        // Reads cross sector (and mini sector) boundaries.
        std::vector<uint8_t> buf(700);
        ASSERT_TRUE(stream->Seek(30));
        const size_t want = std::min<size_t>(700, expected.size() - 30);
        ASSERT_EQ(stream->Read(buf.data(), 700), want);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + want, expected.begin() + 30)) << name;

        StorageStream clone = stream->Clone();
        EXPECT_EQ(clone.Position(), stream->Position());
        ASSERT_TRUE(clone.Seek(-10, SeekOrigin::End));
        EXPECT_EQ(clone.Read(buf.data(), 100), 10u);
        EXPECT_EQ(buf[0], expected[expected.size() - 10]);
        EXPECT_EQ(stream->Position(), 30 + want);

        EXPECT_FALSE(stream->Seek(-1, SeekOrigin::Begin));
        EXPECT_TRUE(stream->Seek(int64_t(size) + 50));
        EXPECT_EQ(stream->Read(buf.data(), 4), 0u);
        EXPECT_TRUE(stream->Seek(-int64_t(size) - 50, SeekOrigin::Current));
        EXPECT_EQ(stream->Position(), 0u);
    }
}

TEST(Storage, FileMadeByAnotherWriterReads) {
    const char* source = std::getenv("KVT_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string path = std::string(source) + "/platform/storage/tests/data/gsf-document.art";
    ASSERT_TRUE(CompoundFile::IsCompoundFile(path));
    auto root = CompoundFile::Open(path);
    ASSERT_TRUE(root);
    const auto contents = ReadStream(*root, "Contents");
    ASSERT_EQ(contents.size(), 80u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents.data()) + 16), "KVT:ART");
    const auto dib = ReadStream(*root, "Preview.dib");
    ASSERT_EQ(dib.size(), 4136u);
    EXPECT_EQ(dib[40 + 4 * 10 + 1], 245);       // green of colour 10
    EXPECT_EQ(dib[40 + 1024 + 64 * 3 + 5], 11); // pixel (5, 3)
    auto extra = root->OpenStorage("Extra");
    ASSERT_TRUE(extra);
    const auto note = ReadStream(*extra, "Note");
    EXPECT_EQ(std::string(note.begin(), note.end()), "made outside the project");
    EXPECT_FALSE(CompoundFile::IsCompoundFile(path + ".missing"));
}

struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    Status openStatus; // Ok: the file opens, and the named stream must not
    const char* stream;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.what;
}

class StorageDamage : public testing::TestWithParam<Damage> {};

TEST_P(StorageDamage, FailsCleanly) {
    auto file = SampleFile();
    GetParam().apply(file);
    Status status;
    auto root = OpenBytes(file, &status);
    EXPECT_EQ(status, GetParam().openStatus);
    if (GetParam().openStatus != Status::Ok) {
        EXPECT_FALSE(root);
        return;
    }
    ASSERT_TRUE(root);
    auto stream = root->OpenStream(GetParam().stream, &status);
    if (stream) {
        // Opened, but the damage lies in the data: reading must come up short.
        std::vector<uint8_t> all;
        EXPECT_FALSE(stream->ReadAll(all));
    } else {
        EXPECT_NE(status, Status::Ok);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageDamage,
    testing::Values(
        Damage{"signature", [](auto& f) { f[0] = 0; }, Status::NotRecognised, ""},
        Damage{"short header", [](auto& f) { f.resize(300); }, Status::Truncated, ""},
        Damage{"byte order", [](auto& f) { f[28] = 0xFF; }, Status::BadFormat, ""},
        Damage{"sector shift", [](auto& f) { f[30] = 10; }, Status::BadFormat, ""},
        Damage{"fat count", [](auto& f) { Put32(f, 44, 0x7FFFFFFF); }, Status::BadFormat, ""},
        Damage{"fat sector", [](auto& f) { Put32(f, 76, 5000); }, Status::Truncated, ""},
        Damage{"directory start", [](auto& f) { Put32(f, 48, 0xFFFFFFF0); }, Status::BadFormat, ""},
        Damage{"directory loop",
               [](auto& f) {
                   const uint32_t d = Le32(f, 48);
                   Put32(f, (Le32(f, 76) + 1) * 512 + 4 * d, d);
               },
               Status::BadFormat, ""},
        Damage{"root entry type", [](auto& f) { f[DirEntryOffset(f, 0) + 66] = 1; }, Status::BadFormat, ""},
        Damage{"stream chain loop",
               [](auto& f) {
                   const size_t e = DirEntryOffset(f, FindEntry(f, "Big"));
                   const uint32_t s = Le32(f, e + 116);
                   Put32(f, (Le32(f, 76) + 1) * 512 + 4 * s, s);
               },
               Status::Ok, "Big"},
        Damage{"stream size beyond chain",
               [](auto& f) { Put32(f, DirEntryOffset(f, FindEntry(f, "Big")) + 120, 50000); }, Status::Ok,
               "Big"},
        Damage{"stream start past table",
               [](auto& f) { Put32(f, DirEntryOffset(f, FindEntry(f, "Big")) + 116, 0x00FFFFFF); },
               Status::Ok, "Big"},
        Damage{"mini stream start past table",
               [](auto& f) { Put32(f, DirEntryOffset(f, FindEntry(f, "Contents")) + 116, 4000); }, Status::Ok,
               "Contents"},
        Damage{"data sector cut off", [](auto& f) { f.resize(f.size() - 1024); }, Status::Ok, "Big"},
        Damage{"sibling cycle",
               [](auto& f) {
                   // Every entry's siblings point back at the first child: lookups must still end.
                   for (uint32_t i = 1; i < 5; ++i) {
                       Put32(f, DirEntryOffset(f, i) + 68, 1);
                       Put32(f, DirEntryOffset(f, i) + 72, 1);
                   }
               },
               Status::Ok, "NoSuchStream"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST(Storage, RandomDamageNeverCrashes) {
    const auto good = SampleFile();
    std::mt19937 rng(1234);
    // Every cut-off length, then random byte changes: each file either opens or fails with a
    // reason, and each stream it lists either fails to open with a reason or has the size its
    // entry gives, reads whole to exactly that size or reads short, and never moves past it.
    auto checkStreams = [](const Storage& storage) {
        const auto entries = storage.Entries();
        for (const auto& entry : entries) {
            const bool unique = std::count_if(entries.begin(), entries.end(), [&](const StorageEntry& e) {
                                    return e.name == entry.name;
                                }) == 1;
            if (entry.isStorage || !unique)
                continue;
            Status status = Status::Ok;
            auto stream = storage.OpenStream(entry.name, &status);
            if (!stream) {
                EXPECT_NE(status, Status::Ok) << entry.name;
                continue;
            }
            ASSERT_EQ(stream->Size(), entry.size) << entry.name;
            if (entry.size > (1u << 20))
                continue;
            std::vector<uint8_t> all;
            const bool whole = stream->ReadAll(all, 1 << 20);
            std::vector<uint8_t> piece(size_t(entry.size) + 16);
            ASSERT_TRUE(stream->Seek(0));
            const size_t got = stream->Read(piece.data(), piece.size());
            EXPECT_LE(got, entry.size) << entry.name;
            EXPECT_EQ(stream->Position(), got) << entry.name;
            if (whole) {
                EXPECT_EQ(got, entry.size) << entry.name;
                EXPECT_TRUE(std::equal(all.begin(), all.end(), piece.begin())) << entry.name;
            }
        }
    };
    auto exercise = [&](std::vector<uint8_t> bytes) {
        Status status = Status::Ok;
        auto root = OpenBytes(std::move(bytes), &status);
        if (!root) {
            EXPECT_NE(status, Status::Ok);
            return;
        }
        EXPECT_EQ(status, Status::Ok);
        checkStreams(*root);
        // Lookups by name walk a tree whose links may be damaged too.
        for (const char* name : {"Contents", "Big", "Sub"}) {
            Status lookup = Status::Ok;
            if (!root->OpenStream(name, &lookup) && !root->OpenStorage(name))
                EXPECT_NE(lookup, Status::Ok) << name;
        }
        for (const auto& entry : root->Entries()) {
            if (!entry.isStorage)
                continue;
            Status subStatus = Status::Ok;
            if (auto sub = root->OpenStorage(entry.name, &subStatus))
                checkStreams(*sub);
            else
                EXPECT_NE(subStatus, Status::Ok) << entry.name;
        }
    };
    for (size_t len = 0; len < good.size(); len += 37)
        exercise(std::vector<uint8_t>(good.begin(), good.begin() + len));
    for (int round = 0; round < 400; ++round) {
        auto bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[rng() % bytes.size()] = uint8_t(rng());
        exercise(std::move(bytes));
    }
}
