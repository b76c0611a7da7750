#include "browse/cache/implode.h"
#include "browse/cache/previewcache.h"
#include "browse/cache/reducebitmap.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// A 256 x 256 rendering of a photograph-like picture: smooth gradients with some noise.
QImage Rendering() {
    QImage image(256, 256, QImage::Format_RGB32);
    std::mt19937 rng(1);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.setPixel(
                x, y, qRgb((x + int(rng() % 24)) & 255, (y * 3 / 4 + int(rng() % 24)) & 255, (x + y) / 2));
    return image;
}

std::array<uint8_t, cache::kPreviewBytes> Preview() {
    std::array<uint8_t, cache::kPreviewBytes> pixels;
    int depth = 8;
    cache::ReduceBitmap(Rendering(), pixels.data(), depth);
    return pixels;
}

void BM_ReduceBitmap256To8Bit(benchmark::State& state) {
    const QImage image = Rendering();
    std::array<uint8_t, cache::kPreviewBytes> out;
    for (auto _ : state) {
        int depth = 8;
        cache::ReduceBitmap(image, out.data(), depth);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReduceBitmap256To8Bit);

void BM_ImplodePreview(benchmark::State& state) {
    const auto pixels = Preview();
    size_t size = 0;
    for (auto _ : state) {
        auto stream = cache::Implode(pixels);
        size = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.counters["stream_bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_ImplodePreview);

void BM_ExplodePreview(benchmark::State& state) {
    const auto pixels = Preview();
    const auto stream = cache::Implode(pixels);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        cache::Explode(stream, out, cache::kPreviewBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_ExplodePreview);

// Lookups in a full writable cache of 250 entries spread over 25 folders, the folder being
// browsed changing every ten lookups as it does when a user moves through a collection.
void BM_LookupFullCache(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string data = dir.path().toStdString() + "/ImgCache.pvd";
    std::ofstream(data, std::ios::binary).close();
    std::filesystem::resize_file(data, 40 * cache::kSlotBytes);
    CPreviewCache c(dir.path().toStdString() + "/ImgCache.pvi", data, "", false);
    c.StartEmpty();
    for (int i = 0; i < 250; ++i)
        c.CreateEntry("CLIPS", "C:\\Clipart\\Folder" + std::to_string(i % 25),
                      "Picture" + std::to_string(i) + ".bmp");
    std::mt19937 rng(2);
    std::vector<std::pair<std::string, std::string>> keys;
    for (int k = 0; k < 1000; ++k) {
        int folder = int(rng() % 25);
        for (int j = 0; j < 10; ++j) {
            int i = folder + 25 * int(rng() % 10);
            keys.emplace_back("C:\\clipart\\folder" + std::to_string(folder),
                              "picture" + std::to_string(i) + ".bmp");
        }
    }
    size_t n = 0;
    for (auto _ : state) {
        const auto& key = keys[n++ % keys.size()];
        benchmark::DoNotOptimize(c.Lookup("CLIPS", key.first, key.second));
    }
}
BENCHMARK(BM_LookupFullCache);

// Reading an index of 10 000 entries (a static cache of a clip-art disc) into memory.
void BM_LoadIndex10000(benchmark::State& state) {
    cache::IndexFile index;
    index.compressed = true;
    for (int f = 0; f < 400; ++f) {
        cache::IndexFolderRecord folder{
            "CATEGORY" + std::to_string(f / 20) + "\\SET" + std::to_string(f), "CLIPS1", {}};
        for (int e = 0; e < 25; ++e)
            folder.entries.push_back(
                {"PICTURE" + std::to_string(e) + ".WMF", uint32_t(f * 25 + e) * 900, uint32_t(e), 0});
        index.folders.push_back(std::move(folder));
    }
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/Static.pvi";
    const auto bytes = cache::SerializeIndex(index);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    for (auto _ : state) {
        CPreviewCache c(path, dir.path().toStdString() + "/Static.pvd", "D:\\", true);
        c.LoadIndex();
        if (c.EntryCount() != 10000)
            state.SkipWithError("index not read");
    }
    state.counters["index_bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadIndex10000);

} // namespace
