#include "platform/registry/registry.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

using platform::Registry;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("nested/folder/registry.db").toStdString();
    }
    QTemporaryDir m_dir;
    std::string m_path;
};

std::vector<std::string> Names(const std::vector<RegValue>& values) {
    std::vector<std::string> names;
    for (const auto& v : values)
        names.push_back(v.name);
    return names;
}

TEST_F(RegistryTest, KeysAreCaseInsensitiveKeepTheirCaseAndDeleteWithTheirSubtree) {
    Registry reg(m_path);
    ASSERT_TRUE(reg.IsOpen());
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVT"));
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "software\\kvt\\SYSTEM"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "Software\\Kvt\\System\\Browser\\"));
    EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, "SOFTWARE\\KVT"));
    // Creating again in another case neither fails nor renames.
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "software\\kvt\\system\\BROWSER"));
    EXPECT_EQ(reg.EnumSubkeys(RegRoot::LocalMachine, "software\\kvt\\system"),
              std::vector<std::string>{"Browser"});
    // Unicode names fold too.
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\Écoles"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "software\\éCOLES"));

    ASSERT_TRUE(
        reg.SetString(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser\\FolderPrefs", "x", "y"));
    ASSERT_TRUE(reg.SetString(RegRoot::LocalMachine, "SOFTWARE\\KVTX", "keep", "me"));
    EXPECT_TRUE(reg.DeleteKey(RegRoot::LocalMachine, "software\\KVT"));
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser\\FolderPrefs"));
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVT"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVTX"));
    EXPECT_FALSE(reg.DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\KVT"));
    // Recreating a deleted key starts empty.
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser\\FolderPrefs"));
    EXPECT_TRUE(reg.EnumValues(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser\\FolderPrefs").empty());
    // A root cannot be deleted; a name too long for a key is refused.
    EXPECT_FALSE(reg.DeleteKey(RegRoot::LocalMachine, ""));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, ""));
    EXPECT_FALSE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\" + std::string(256, 'a')));
    EXPECT_TRUE(reg.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\" + std::string(255, 'a')));
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrderAndValuesInCreationOrder) {
    Registry reg(m_path);
    for (const char* name : {"beta", "Alpha", "GAMMA", "alphabet", "Zulu", "delta"})
        ASSERT_TRUE(reg.CreateKey(RegRoot::CurrentUser, std::string("Order\\") + name));
    EXPECT_EQ(reg.EnumSubkeys(RegRoot::CurrentUser, "order"),
              (std::vector<std::string>{"Alpha", "alphabet", "beta", "delta", "GAMMA", "Zulu"}));
    EXPECT_TRUE(reg.EnumSubkeys(RegRoot::CurrentUser, "Missing").empty());

    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Order", "Zeta", "1"));
    ASSERT_TRUE(reg.SetDword(RegRoot::CurrentUser, "Order", "alpha", 2));
    ASSERT_TRUE(reg.SetBinary(RegRoot::CurrentUser, "Order", "Mid", {1, 2, 3}));
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Order", "", "default"));
    // Replacing in another case and with another type keeps place and name.
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Order", "ZETA", "now a string again"));
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Order", "ALPHA", "was a number"));
    auto values = reg.EnumValues(RegRoot::CurrentUser, "ORDER");
    EXPECT_EQ(Names(values), (std::vector<std::string>{"Zeta", "alpha", "Mid", ""}));
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].AsString(), "now a string again");
    EXPECT_EQ(values[1].type, RegType::String);
    EXPECT_EQ(values[1].AsString(), "was a number");
    EXPECT_EQ(values[2].type, RegType::Binary);
    EXPECT_EQ(values[2].data, (std::vector<uint8_t>{1, 2, 3}));

    EXPECT_TRUE(reg.DeleteValue(RegRoot::CurrentUser, "order", "MID"));
    EXPECT_FALSE(reg.DeleteValue(RegRoot::CurrentUser, "order", "MID"));
    EXPECT_FALSE(reg.DeleteValue(RegRoot::CurrentUser, "no such key", "x"));
    ASSERT_TRUE(reg.SetBinary(RegRoot::CurrentUser, "Order", "mid", {}));
    EXPECT_EQ(Names(reg.EnumValues(RegRoot::CurrentUser, "Order")),
              (std::vector<std::string>{"Zeta", "alpha", "", "mid"}));
    auto empty = reg.GetValue(RegRoot::CurrentUser, "Order", "MID");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->type, RegType::Binary);
    EXPECT_TRUE(empty->data.empty());
}

struct ReadCase {
    const char* what;
    RegType type;
    std::vector<uint8_t> stored;
    size_t maxBytes;
    bool stringOk, dwordOk, binaryOk;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

class RegistryReadTest : public RegistryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegistryReadTest, TypedReadsHonourTypeAndCallerLimits) {
    const ReadCase& c = GetParam();
    Registry reg(m_path);
    ASSERT_TRUE(reg.SetValue(RegRoot::LocalMachine, "Limits", RegValue{"V", c.type, c.stored}));

    std::string text = "untouched";
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "limits", "v", text, c.maxBytes), c.stringOk) << c.what;
    EXPECT_EQ(text, c.stringOk ? std::string(c.stored.begin(), c.stored.end()) : "untouched") << c.what;

    uint32_t number = 77;
    EXPECT_EQ(reg.GetDword(RegRoot::LocalMachine, "limits", "v", number), c.dwordOk) << c.what;
    if (!c.dwordOk) {
        EXPECT_EQ(number, 77u) << c.what;
    }

    std::vector<uint8_t> bytes = {9};
    EXPECT_EQ(reg.GetBinary(RegRoot::LocalMachine, "limits", "v", bytes, c.maxBytes), c.binaryOk) << c.what;
    EXPECT_EQ(bytes, c.binaryOk ? c.stored : std::vector<uint8_t>{9}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryReadTest,
    ::testing::Values(
        ReadCase{
            "string fits with its NUL", RegType::String, {'a', 'b', 'c', 'd', 'e'}, 6, true, false, false},
        ReadCase{
            "string one byte too long", RegType::String, {'a', 'b', 'c', 'd', 'e'}, 5, false, false, false},
        ReadCase{"empty string, 1-byte buffer", RegType::String, {}, 1, true, false, false},
        ReadCase{"zero-byte buffer", RegType::String, {}, 0, false, false, false},
        ReadCase{"dword", RegType::Dword, {0x78, 0x56, 0x34, 0x12}, SIZE_MAX, false, true, false},
        ReadCase{"binary fits exactly", RegType::Binary, {1, 2, 3, 4}, 4, false, false, true},
        ReadCase{"binary too large", RegType::Binary, {1, 2, 3, 4}, 3, false, false, false}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(uint8_t(c)) ? c : '_';
        return name;
    });

TEST_F(RegistryTest, DwordsAreLittleEndianAndMalformedValuesAreRefused) {
    Registry reg(m_path);
    ASSERT_TRUE(reg.SetDword(RegRoot::ClassesRoot, "K", "n", 0x12345678));
    auto v = reg.GetValue(RegRoot::ClassesRoot, "k", "N");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(v->AsDword(), 0x12345678u);
    EXPECT_FALSE(reg.SetValue(RegRoot::ClassesRoot, "K", RegValue{"short", RegType::Dword, {1, 2}}));
    EXPECT_FALSE(reg.SetValue(RegRoot::ClassesRoot, "K", RegValue{"odd", static_cast<RegType>(7), {}}));
    EXPECT_FALSE(reg.GetValue(RegRoot::ClassesRoot, "K", "short").has_value());
    EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, "K", "n").has_value());
}

TEST_F(RegistryTest, DataSurvivesReopeningAndEveryRootIsSeparate) {
    {
        Registry reg(m_path);
        ASSERT_TRUE(reg.SetString(RegRoot::LocalMachine, "Same\\Path", "v", "machine"));
        ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "Same\\Path", "v", "user"));
        ASSERT_TRUE(reg.SetString(RegRoot::ClassesRoot, "Same\\Path", "v", "classes"));
        EXPECT_TRUE(reg.Flush());
    }
    Registry reg(m_path);
    ASSERT_TRUE(reg.IsOpen());
    EXPECT_EQ(reg.Path(), m_path);
    std::string s;
    ASSERT_TRUE(reg.GetString(RegRoot::LocalMachine, "same\\path", "V", s));
    EXPECT_EQ(s, "machine");
    ASSERT_TRUE(reg.GetString(RegRoot::CurrentUser, "same\\path", "V", s));
    EXPECT_EQ(s, "user");
    ASSERT_TRUE(reg.Key(RegRoot::ClassesRoot, "Same").Subkey("PATH").GetString("v", s));
    EXPECT_EQ(s, "classes");
}

TEST_F(RegistryTest, AFileThatIsNoDatabaseIsLeftAloneAndEveryCallFails) {
    const std::string path = m_dir.filePath("garbage.db").toStdString();
    const std::string garbage(4096, 'G');
    std::ofstream(path, std::ios::binary) << garbage;
    {
        Registry reg(path);
        EXPECT_FALSE(reg.IsOpen());
        EXPECT_FALSE(reg.CreateKey(RegRoot::LocalMachine, "A"));
        EXPECT_FALSE(reg.SetString(RegRoot::LocalMachine, "A", "b", "c"));
        EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, "A", "b").has_value());
        EXPECT_TRUE(reg.EnumSubkeys(RegRoot::LocalMachine, "").empty());
        EXPECT_FALSE(reg.Flush());
    }
    std::ifstream in(path, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage);

    Registry unreachable("/proc/no/such/place/registry.db");
    EXPECT_FALSE(unreachable.IsOpen());
}

TEST_F(RegistryTest, DefaultPathFollowsXdgConfigHome) {
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    EXPECT_EQ(Registry::DefaultPath(), m_dir.filePath("kvt/registry.db").toStdString());
    Registry& def = Registry::Default();
    EXPECT_TRUE(def.IsOpen());
    EXPECT_EQ(&def, &Registry::Default());
    qputenv("XDG_CONFIG_HOME", old);
}

QProcess* StartWriter(QObject* parent, const std::string& db, const char* prefix, int count) {
    auto* p = new QProcess(parent);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(KVT_REGISTRY_WRITER,
             {QString::fromStdString(db), "Shared\\Writers", prefix, QString::number(count)});
    return p;
}

TEST_F(RegistryTest, TwoWriterProcessesAtOnceLoseNothing) {
    constexpr int kCount = 2000;
    {
        Registry reg(m_path); // Both writers find the database made.
        ASSERT_TRUE(reg.IsOpen());
    }
    QObject owner;
    QProcess* a = StartWriter(&owner, m_path, "a", kCount);
    QProcess* b = StartWriter(&owner, m_path, "b", kCount);
    // This process writes too, into a value both writers ignore.
    Registry reg(m_path);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(reg.SetDword(RegRoot::CurrentUser, "Shared\\Writers", "main", static_cast<uint32_t>(i)));
    for (QProcess* p : {a, b}) {
        ASSERT_TRUE(p->waitForFinished(240000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    auto values = reg.EnumValues(RegRoot::CurrentUser, "Shared\\Writers");
    ASSERT_EQ(values.size(), static_cast<size_t>(2 * kCount + 1));
    std::set<std::string> seen;
    for (const auto& v : values) {
        seen.insert(v.name);
        if (v.name == "main")
            EXPECT_EQ(v.AsDword(), 199u);
        else
            EXPECT_EQ(std::to_string(v.AsDword()), v.name.substr(1)) << v.name;
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(seen.count("a" + std::to_string(i))) << i;
        EXPECT_TRUE(seen.count("b" + std::to_string(i))) << i;
    }
}

TEST_F(RegistryTest, NamesWithControlCharactersAreRefused) {
    Registry reg(m_path);
    for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", "tab\there",
                                                           std::string("nul\0x", 5), "\x1b[31m", "del\x7f"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(reg.CreateKey(RegRoot::CurrentUser, "Names\\" + bad));
        EXPECT_FALSE(reg.SetString(RegRoot::CurrentUser, "Names", bad, "x"));
    }
    EXPECT_TRUE(reg.EnumValues(RegRoot::CurrentUser, "Names").empty());
    EXPECT_TRUE(reg.EnumSubkeys(RegRoot::CurrentUser, "Names").empty());
    // Everything else a registry file can say is a name.
    for (const std::string good :
         std::initializer_list<std::string>{"a]b", "end]", "[x]", "semi;colon", "K\xC3\xA4se", "=@\"quote"}) {
        EXPECT_TRUE(reg.CreateKey(RegRoot::CurrentUser, "Names\\" + good)) << good;
        EXPECT_TRUE(reg.SetString(RegRoot::CurrentUser, "Names", good, "x")) << good;
    }
}

TEST_F(RegistryTest, ATransactionKeepsAllOrNothing) {
    Registry reg(m_path);
    ASSERT_TRUE(reg.SetString(RegRoot::CurrentUser, "T", "kept", "1"));
    EXPECT_FALSE(reg.Transaction([&] {
        return reg.SetString(RegRoot::CurrentUser, "T", "a", "1") &&
               reg.CreateKey(RegRoot::CurrentUser, "T\\Sub") &&
               reg.DeleteValue(RegRoot::CurrentUser, "T", "kept") && false;
    }));
    EXPECT_EQ(Names(reg.EnumValues(RegRoot::CurrentUser, "T")), std::vector<std::string>{"kept"});
    EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, "T\\Sub"));
    // A refused write inside undoes only itself.
    EXPECT_TRUE(reg.Transaction([&] {
        const bool refused = !reg.SetString(RegRoot::CurrentUser, "T", "bad\nname", "x");
        return refused && reg.SetString(RegRoot::CurrentUser, "T", "b", "2");
    }));
    EXPECT_EQ(Names(reg.EnumValues(RegRoot::CurrentUser, "T")), (std::vector<std::string>{"kept", "b"}));
}

TEST_F(RegistryTest, AnImportKilledMidWayLeavesNoneOfIt) {
    constexpr int kKeys = 100000;
    const std::string file = m_dir.filePath("many.reg").toStdString();
    {
        std::ofstream out(file);
        out << "REGEDIT4\n";
        for (int i = 0; i < kKeys; ++i)
            out << "\n[HKEY_CURRENT_USER\\Imported\\Key" << i << "]\n\"v\"=dword:" << std::hex << i
                << std::dec << "\n";
    }
    {
        Registry reg(m_path);
        ASSERT_TRUE(reg.IsOpen());
    }
    QObject owner;
    auto* p = new QProcess(&owner);
    p->start(KVT_REGISTRY_WRITER, {QString::fromStdString(m_path), "--import", QString::fromStdString(file)});
    ASSERT_TRUE(p->waitForReadyRead(30000));
    QThread::msleep(300);
    p->kill();
    ASSERT_TRUE(p->waitForFinished(10000));
    Registry reg(m_path);
    const size_t found = reg.EnumSubkeys(RegRoot::CurrentUser, "Imported").size();
    EXPECT_TRUE(found == 0 || found == size_t(kKeys)) << found << " keys of " << kKeys;
}

TEST_F(RegistryTest, AWriterKilledMidWriteLosesNoReportedValue) {
    QObject owner;
    QProcess* p = StartWriter(&owner, m_path, "v", 0);
    ASSERT_TRUE(p->waitForStarted(10000));
    long lastReported = -1;
    QByteArray pending;
    while (lastReported < 300) {
        ASSERT_TRUE(p->waitForReadyRead(30000)) << p->readAllStandardError().toStdString();
        pending += p->readAllStandardOutput();
        const qsizetype end = pending.lastIndexOf('\n');
        if (end < 0)
            continue;
        const QList<QByteArray> lines = pending.left(end).split('\n');
        lastReported = lines.last().toLong();
        pending = pending.mid(end + 1);
    }
    p->kill(); // SIGKILL: no chance to finish a transaction or close the database.
    ASSERT_TRUE(p->waitForFinished(10000));

    Registry reg(m_path);
    ASSERT_TRUE(reg.IsOpen());
    auto values = reg.EnumValues(RegRoot::CurrentUser, "Shared\\Writers");
    ASSERT_GE(values.size(), static_cast<size_t>(lastReported + 1));
    for (long i = 0; i <= lastReported; ++i) {
        uint32_t n = 0;
        ASSERT_TRUE(reg.GetDword(RegRoot::CurrentUser, "Shared\\Writers", "v" + std::to_string(i), n)) << i;
        EXPECT_EQ(n, static_cast<uint32_t>(i));
    }
    // The database takes writes again after the crash.
    EXPECT_TRUE(reg.SetString(RegRoot::CurrentUser, "Shared\\Writers", "after", "crash"));
}

} // namespace
