// Registry costs the browse control pays: reading preferences at start-up (many small reads of
// one key), writing a value (one durable transaction each), enumerating a key's subkeys.
#include "platform/registry/registry.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

using platform::Registry;
using platform::RegRoot;

namespace {

constexpr const char* kKey = "SOFTWARE\\KVT\\System\\Browser\\FolderPrefs";

void BM_GetString(benchmark::State& state) {
    QTemporaryDir dir;
    Registry reg(dir.filePath("r.db").toStdString());
    for (int i = 0; i < 100; ++i)
        reg.SetString(RegRoot::LocalMachine, kKey, "C:\\Clips\\Folder" + std::to_string(i), "1,2,3");
    std::string out;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reg.GetString(RegRoot::LocalMachine, kKey,
                                               "c:\\clips\\folder" + std::to_string(i++ % 100), out, 261));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetString);

void BM_SetDword(benchmark::State& state) {
    QTemporaryDir dir;
    Registry reg(dir.filePath("r.db").toStdString());
    uint32_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            reg.SetDword(RegRoot::CurrentUser, "Software\\kvt\\system\\browser", "Left", n++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetDword)->UseRealTime();

void BM_EnumSubkeys(benchmark::State& state) {
    QTemporaryDir dir;
    Registry reg(dir.filePath("r.db").toStdString());
    for (int i = 0; i < state.range(0); ++i)
        reg.CreateKey(RegRoot::LocalMachine,
                      std::string("SOFTWARE\\KVT\\System\\PreviewCaches\\Cache") + std::to_string(i));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            reg.EnumSubkeys(RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\PreviewCaches"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnumSubkeys)->Arg(10)->Arg(1000);

} // namespace
