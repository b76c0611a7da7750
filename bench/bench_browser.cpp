// The Picture Browser's start on a folder of 200 cached pictures, from the moment the program is
// started to the first screen of thumbnails painted, split into process start (to main), control
// creation, first fill and first paint. The folder's previews are in a static cache built first
// with `kvt cache create`; each run starts the real program in a private home and registry.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Run {
    double processStart = 0, control = 0, fill = 0, paint = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int pictures = 200;
    QTemporaryDir dir;
    for (const char* sub : {"home/Bench", "config", "cache", "run", "tmp"})
        QDir().mkpath(dir.filePath(sub));
    QFile::setPermissions(dir.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("TMPDIR", dir.filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");

    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 640, y * 255 / 480, (x * y) & 255));
    for (int i = 0; i < pictures; ++i)
        image.save(dir.filePath(QString("home/Bench/p%1.jpg").arg(i, 3, 10, QChar('0'))), "JPG", 85);

    auto run = [&](const QString& program, const QStringList& args, QProcessEnvironment e, std::string* err) {
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(program, args);
        p.waitForFinished(300000);
        if (err)
            *err = p.readAllStandardError().toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    if (run(KVT_PROGRAM, {"cache", "create", "C:\\BenchCache", "C:\\Bench"}, env, nullptr) != 0 ||
        run(KVT_PROGRAM, {"reg", "set", "HKLM\\Software\\kvt\\system\\browser", "HomePath", "C:\\Bench"}, env,
            nullptr) != 0) {
        std::fprintf(stderr, "bench_browser: cannot build the static cache\n");
        return 1;
    }

    std::vector<Run> results;
    QProcessEnvironment timed = env;
    timed.insert("KVT_BROWSER_TIMING", "1");
    for (int i = 0; i < runs + 1; ++i) {
        std::string err;
        const auto started = std::chrono::system_clock::now();
        const int status = run(KVT_BROWSER_PROGRAM, {"-nosplash"}, timed, &err);
        const double startUs =
            double(std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count());
        std::map<std::string, double> marks;
        size_t pos = 0;
        while ((pos = err.find("timing ", pos)) != std::string::npos) {
            char name[32] = {};
            double value = 0;
            if (std::sscanf(err.c_str() + pos, "timing %31s %lf", name, &value) == 2)
                marks[name] = value;
            pos += 7;
        }
        if (status != 0 || !marks.count("paint")) {
            std::fprintf(stderr, "bench_browser: the browser did not paint its thumbnails:\n%s\n",
                         err.c_str());
            return 1;
        }
        if (i == 0)
            continue; // the first start warms the file cache
        Run r;
        r.processStart = (marks["main"] - startUs) / 1000.0;
        r.control = marks["control"];
        r.fill = marks["fill"] - marks["control"];
        r.paint = marks["paint"] - marks["fill"];
        results.push_back(r);
    }
    auto median = [&](double Run::*field) {
        std::vector<double> v;
        for (const Run& r : results)
            v.push_back(r.*field);
        return Median(v);
    };
    const double total =
        median(&Run::processStart) + median(&Run::control) + median(&Run::fill) + median(&Run::paint);
    std::printf("browser start on %d cached pictures, median of %d runs (ms)\n", pictures, runs);
    std::printf("  process start (exec to main)        %8.1f\n", median(&Run::processStart));
    std::printf("  control creation (main to control)  %8.1f\n", median(&Run::control));
    std::printf("  first fill (control to list filled)  %8.1f\n", median(&Run::fill));
    std::printf("  first paint (thumbnails painted)    %8.1f\n", median(&Run::paint));
    std::printf("  total                               %8.1f   (target: under 500)\n", total);
    return 0;
}
