// The browse control under load, each figure side by side with what it is judged against:
//   fill N      CPU time to fill the list with a folder of N pictures, and of `ls -l` on it
//   scroll N    peak resident size after scrolling a folder of N pictures top to bottom
//   ticks N     the distribution of timer ticks while N photos of 3000 x 2000 convert, and the
//               repaint of a screen of their cached thumbnails
// Each run makes its folders in a private home and caches, so nothing of the user's is touched.
#include "browse/control/browseapp.h"
#include "browse/control/browsectrl.h"
#include "browse/list/previewlist.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall time and this thread's CPU time of one call, in milliseconds. On a busy machine the wall
// time also holds the waits for a processor; the CPU time is what the tick itself costs.
struct Timing {
    double wall = 0, cpu = 0;
};

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename F> Timing Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuMs();
    f();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            ThreadCpuMs() - cpu};
}

void PrintDistribution(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * (ms.size() - 1)))]; };
    std::printf("  %-5s min %.1f, median %.1f, p90 %.1f, max %.1f ms\n", what, at(0), at(0.5), at(0.9),
                ms.back());
}

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A small valid BMP written once and copied N times.
void MakePictures(const std::string& folder, int count, int w, int h, const char* format, const char* ext) {
    std::filesystem::create_directories(folder);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb((x * 255) / w, (y * 255) / h, ((x + y) * 97) & 255);
    }
    const std::string first = folder + "/p00000." + ext;
    image.save(QString::fromStdString(first), format);
    // Hard links: the copies cost no data, and the fixture of 10 000 files is made in moments.
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/p%05d.%s", i, ext);
        std::error_code error;
        std::filesystem::create_hard_link(first, folder + name, error);
        if (error)
            std::filesystem::copy_file(first, folder + name);
    }
}

double LsCpu(const std::string& folder) {
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string dir = folder;
    char ls[] = "ls", dash[] = "-l";
    char* argv[] = {ls, dash, dir.data(), nullptr};
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return CpuSeconds(RUSAGE_CHILDREN) - before;
}

struct Host {
    std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
    std::unique_ptr<CBrowseCtrl> control;
    Host() {
        parent->resize(1024, 700);
        control = std::make_unique<CBrowseCtrl>(platform::Registry::Default());
        control->CreateControlWindow(parent.get());
        control->setGeometry(0, 0, 1024, 700);
        parent->show();
    }
    CPreviewList& List() { return static_cast<CPreviewList&>(*control->List); }
};

int Fill(const std::string& root, int count) {
    const std::string folder = root + "/fill";
    MakePictures(folder, count, 8, 8, "BMP", "bmp");
    // Warm both sides' file-system caches first.
    LsCpu(folder);
    Host host;
    host.control->SetPath(folder);
    const double before = CpuSeconds(RUSAGE_SELF);
    platform::ui::Timer::StepAll();
    const double fill = CpuSeconds(RUSAGE_SELF) - before;
    double ls = 1e9;
    for (int i = 0; i < 3; ++i)
        ls = std::min(ls, LsCpu(folder));
    std::printf("fill %d pictures: %.3f s CPU (%d rows); ls -l: %.3f s CPU; ratio %.2f\n", count, fill,
                host.List().Model().RowCount(), ls, ls > 0 ? fill / ls : 0.0);
    return 0;
}

int Scroll(const std::string& root, int count) {
    const std::string folder = root + "/scroll";
    MakePictures(folder, count, 8, 8, "BMP", "bmp");
    Host host;
    host.control->SetPath(folder);
    platform::ui::Timer::StepAll();
    const long filled = PeakKb();
    QListView* view = host.List().IconView();
    QScrollBar* bar = view->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        host.List().RequestVisiblePreviews();
        platform::ui::Timer::StepAll(); // converts one preview per tick, as the control does
        view->viewport()->repaint();
    }
    std::printf(
        "scroll %d pictures: peak resident %ld KB after the fill, %ld KB after scrolling to the end\n", count,
        filled, PeakKb());
    return 0;
}

int Ticks(const std::string& root, int count) {
    const std::string folder = root + "/photos";
    MakePictures(folder, count, 3000, 2000, "JPEG", "jpg");
    Host host;
    host.control->SetPath(folder);
    CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager();
    std::vector<double> wall, cpu;
    Timing fill;
    for (int i = 0; i < 4 * count + 10; ++i) {
        const Timing t = Time([] { platform::ui::Timer::StepAll(); });
        if (i == 0)
            fill = t; // the fill, not a conversion
        else
            wall.push_back(t.wall), cpu.push_back(t.cpu);
        QApplication::processEvents();
        if (i > 2 && manager && !manager->QueueHead())
            break;
    }
    std::printf("ticks while %d photos of 3000x2000 convert (%zu ticks after the fill):\n", count,
                wall.size());
    PrintDistribution("wall", wall);
    PrintDistribution("cpu", cpu);
    std::printf("  the fill's tick: %.1f ms wall, %.1f ms CPU\n", fill.wall, fill.cpu);
    QWidget* viewport = host.List().IconView()->viewport();
    std::vector<double> paintWall, paintCpu;
    for (int i = 0; i < 20; ++i) {
        const Timing t = Time([viewport] { viewport->repaint(); });
        paintWall.push_back(t.wall), paintCpu.push_back(t.cpu);
    }
    std::printf("repaint of a screen of cached thumbnails (20 repaints):\n");
    PrintDistribution("wall", paintWall);
    PrintDistribution("cpu", paintCpu);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return std::fprintf(stderr, "usage: bench_browse fill|scroll|ticks N\n"), 2;
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (const char* sub : {"home", "config", "cache", "run"})
        std::filesystem::create_directories(root + "/" + sub);
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::ui::Timer::SetManualMode(true);
    platform::shell::WriteFirstRunDefaults(platform::Registry::Default(),
                                           platform::shell::Namespace::Current(), {});
    const std::string what = argv[1];
    const int count = std::atoi(argv[2]);
    const std::string home = root + "/home";
    if (what == "fill")
        return Fill(home, count);
    if (what == "scroll")
        return Scroll(home, count);
    if (what == "ticks")
        return Ticks(home, count);
    return 2;
}
