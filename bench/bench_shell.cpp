// The shell work a folder view does: enumerating a large folder through CShellPath with each
// child's name, and parsing paths (exact case, and case-blind as on CDs).
#include "browse/shell/shellpath.h"
#include "platform/shell/namespace.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

using platform::shell::Namespace;

struct Fixture {
    QTemporaryDir dir;
    std::string home;
    Fixture() {
        home = dir.path().toStdString() + "/home";
        std::filesystem::create_directories(home + "/Clips/Deep/Er/Still/Deeper");
        for (int i = 0; i < 2000; ++i)
            std::ofstream(home + "/Clips/picture" + std::to_string(i) + ".bmp") << "BM";
        for (int i = 0; i < 200; ++i)
            std::filesystem::create_directories(home + "/Clips/folder" + std::to_string(i));
        std::ofstream(home + "/Clips/Deep/Er/Still/Deeper/cat.wmf") << "x";
        Namespace::Options options;
        options.drives.home = home;
        options.drives.mountsFile = dir.path().toStdString() + "/mounts";
        options.desktopFolder = dir.path().toStdString() + "/desktop";
        Namespace::SetCurrent(Namespace::Create(options));
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_EnumerateLargeFolder(benchmark::State& state) {
    Shared();
    for (auto _ : state) {
        CShellPath folder("C:\\Clips");
        folder.EnumAll(nullptr);
        CShellPath child;
        size_t names = 0;
        while (folder.NextChild(child))
            names += child.DisplayName().size();
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * 2200);
}
BENCHMARK(BM_EnumerateLargeFolder)->Unit(benchmark::kMillisecond);

void BM_ParseExactCase(benchmark::State& state) {
    Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Namespace::Current().ParseDisplayName("C:\\Clips\\Deep\\Er\\Still\\Deeper\\cat.wmf"));
}
BENCHMARK(BM_ParseExactCase)->Unit(benchmark::kMicrosecond);

// Every component needs a scan of its folder; the Clips folder holds 2200 entries.
void BM_ParseCaseBlind(benchmark::State& state) {
    Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Namespace::Current().ParseDisplayName("C:\\CLIPS\\DEEP\\ER\\STILL\\DEEPER\\CAT.WMF"));
}
BENCHMARK(BM_ParseCaseBlind)->Unit(benchmark::kMicrosecond);

void BM_IsFolderOfNewLocation(benchmark::State& state) {
    Shared();
    for (auto _ : state) {
        CShellPath location("C:\\Clips\\Deep\\Er\\Still\\Deeper\\cat.wmf");
        benchmark::DoNotOptimize(location.IsFolder());
    }
}
BENCHMARK(BM_IsFolderOfNewLocation)->Unit(benchmark::kMicrosecond);

} // namespace
