// kvt as a command-line tool: paths of both forms wherever a file is read or written, help and
// usage errors the same in every group, standard input and output, no display, and the README's
// examples run as they are written.
#include "tools/kvt/tests/kvtfixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using kvt::testing::KvtRun;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class KvtCliTest : public kvt::testing::KvtTest {
protected:
    void SetUp() override {
        KvtTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Home("My Clips")));
        // A picture of many colours, stored in 24 bits.
        QImage picture(64, 48, QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xFF));
        ASSERT_TRUE(picture.save(Home("My Clips/a cat.bmp"), "BMP"));
    }

    QString Home(const QString& relative = {}) const {
        return relative.isEmpty() ? m_dir.filePath("home") : m_dir.filePath("home/" + relative);
    }
    QString Work(const QString& relative = {}) const {
        return relative.isEmpty() ? m_dir.filePath("work") : m_dir.filePath("work/" + relative);
    }
    static QStringList Entries(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};

TEST_F(KvtCliTest, DrivePathsNameOutputsThroughTheNamespace) {
    ASSERT_EQ(Run({"reg", "set", "HKCU\\Software\\Example", "Name", "value"}).exitCode, 0);
    const QStringList commands[] = {
        {"picture", "convert", "C:\\My Clips\\a cat.bmp", "C:\\my clips\\out.png"},
        {"picture", "render", "c:\\MY CLIPS\\a cat.bmp", "C:\\My Clips\\preview.png", "--box", "32"},
        {"reg", "export", "HKCU\\Software\\Example", "C:\\My Clips\\kvt.reg"},
        {"cache", "implode", "C:\\My Clips\\a cat.bmp", "C:\\My Clips\\cat.imploded"},
    };
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const KvtRun r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(Entries(Home("My Clips")),
              (QStringList{"a cat.bmp", "cat.imploded", "kvt.reg", "out.png", "preview.png"}));
    // A drive that does not exist is an error, never a file name in the current folder.
    const QStringList nowhere[] = {
        {"picture", "convert", "C:\\My Clips\\a cat.bmp", "Q:\\My Clips\\out.png"},
        {"picture", "render", "C:\\My Clips\\a cat.bmp", "Q:\\preview.png"},
        {"reg", "export", "HKCU\\Software\\Example", "Q:\\kvt.reg"},
        {"picture", "info", "Q:\\a cat.bmp"},
        {"shell", "mklnk", "C:\\My Clips", "Q:\\clips.lnk"},
    };
    for (const QStringList& args : nowhere) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const KvtRun r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(Has(r.err, "there is no drive Q:")) << r.err;
    }
    EXPECT_EQ(Entries(Work()), QStringList{});
}

TEST_F(KvtCliTest, NoCommandNeedsADisplayOrPrintsQtsWarnings) {
    m_unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    ASSERT_TRUE(
        QFile::copy(QString(KVT_SOURCE_DIR) + "/samples/Nature/Sea/boat.wmf", Home("My Clips/boat.wmf")));
    const QStringList commands[] = {
        {"cache", "create", "C:\\Stat", "C:\\My Clips"},
        {"picture", "render", "C:\\My Clips\\boat.wmf", "C:\\boat.png"},
        {"picture", "convert", "C:\\My Clips\\boat.wmf", "C:\\boat.bmp"},
        {"picture", "info", "C:\\My Clips\\boat.wmf", "C:\\My Clips\\a cat.bmp"},
        {"shell", "ls", "C:\\My Clips"},
        {"cache", "show", "C:\\Stat.pvi", "C:\\My Clips", "boat.wmf", "C:\\shown.png"},
        {"browse", "C:\\My Clips", "--screenshot", "C:\\browse.png", "--size", "300x200"},
    };
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const KvtRun r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // A window needs a display; without one kvt says so instead of aborting.
    const KvtRun window = Run({"browse", "C:\\My Clips"});
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_TRUE(Has(window.err, "there is no display")) << window.err;
}

TEST_F(KvtCliTest, RelativePathsWorkInEveryCommand) {
    ASSERT_TRUE(QDir().mkpath(Work("samples/Animals")));
    ASSERT_TRUE(QFile::copy(Home("My Clips/a cat.bmp"), Work("samples/Animals/cat.bmp")));
    struct Case {
        QStringList args;
        const char* output;
    } cases[] = {
        {{"shell", "ls", "samples"}, "Animals"},
        {{"shell", "ls", "samples/"}, "Animals"},
        {{"shell", "parse", "samples/Animals/cat.bmp"}, "Parsed:         yes"},
        {{"shell", "mklnk", "samples/Animals", "animals.lnk"}, ""},
        {{"shell", "lnk", "animals.lnk"}, "Exists:  yes"},
        {{"picture", "info", "samples/Animals/cat.bmp"}, "BMP (bitmap)"},
        {{"picture", "convert", "samples/Animals/cat.bmp", "samples/cat.png"}, ""},
        {{"cache", "create", "stat", "samples"}, "Finished"},
        {{"cache", "list", "stat.pvi"}, "CAT.BMP"},
        {{"reg", "export", "HKLM\\SOFTWARE\\KVT", "kvt.reg"}, ""},
        {{"reg", "import", "kvt.reg"}, ""},
        {{"doc", "info", "samples/cat.png"}, "DTP: none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const KvtRun r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.out, c.output)) << r.out;
    }
    const KvtRun missing = Run({"shell", "parse", "samples/nothing.bmp"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Has(missing.err, "cannot find 'samples/nothing.bmp'")) << missing.err;
}

TEST_F(KvtCliTest, HelpGoesToStandardOutputAndUsageErrorsNameTheFault) {
    struct Case {
        QStringList args;
        int status;
        bool onOut;
        const char* text;
    } cases[] = {
        {{"--help"}, 0, true, "usage: kvt COMMAND"},
        {{"help"}, 0, true, "  picture  "},
        {{"help", "picture"}, 0, true, "usage: kvt picture COMMAND"},
        {{"picture", "--help"}, 0, true, "  convert IN OUT [--id ID] [--resolution N]"},
        {{"picture", "info", "--help"}, 0, true, "usage: kvt picture info FILE..."},
        {{"help", "cache", "show"}, 0, true, "usage: kvt cache show INDEX.pvi FOLDER FILE OUT.png"},
        {{"browse", "--help"}, 0, true, "usage: kvt browse [PATH]"},
        {{"--version"}, 0, true, "kvt " KVT_VERSION "\n"},
        {{}, 2, false, "kvt: no command given\nusage: kvt COMMAND"},
        {{"frob"}, 2, false, "kvt: unknown command 'frob'\nusage: kvt COMMAND"},
        {{"picture", "info"},
         2,
         false,
         "kvt picture info: arguments are missing\nusage: kvt picture info FILE..."},
        {{"picture", "render", "a", "b", "c"}, 2, false, "too many arguments ('c' is one too many)"},
        {{"picture", "render", "a", "b.png", "--box"}, 2, false, "--box needs a value"},
        {{"picture", "render", "a", "b.png", "--box", "0"}, 2, false, "--box takes a size from 1 to 16384"},
        {{"reg", "set", "HKCU\\X", "v", "12", "--dowrd"}, 2, false, "kvt reg set: unknown option '--dowrd'"},
        {{"shell", "drives", "extra"}, 2, false, "usage: kvt shell drives"},
        {{"browse", "--style"}, 2, false, "kvt browse: --style needs a value\nusage: kvt browse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const KvtRun r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_TRUE(Has(c.onOut ? r.out : r.err, c.text)) << r.out << r.err;
        EXPECT_EQ(c.onOut ? r.err : r.out, "");
    }
    // Every group answers a command it does not know the same way.
    for (const char* group : {"reg", "shell", "picture", "cache", "doc", "com"}) {
        SCOPED_TRACE(group);
        const KvtRun r = Run({group, "frob"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(Has(r.err, "kvt " + std::string(group) + ": unknown command 'frob'\nusage: kvt " + group +
                                   " COMMAND"))
            << r.err;
        const KvtRun none = Run({group});
        EXPECT_EQ(none.exitCode, 2);
        EXPECT_TRUE(Has(none.err, "no command given")) << none.err;
    }
}

TEST_F(KvtCliTest, ArgumentsAUserWouldGuess) {
    // The cache is named with or without its extension; its folders as the user knows them.
    KvtRun r = Run({"cache", "create", "C:\\Stat.pvi", "C:\\My Clips"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(QFile::exists(Home("Stat.pvi")));
    EXPECT_TRUE(QFile::exists(Home("Stat.pvd")));
    EXPECT_FALSE(QFile::exists(Home("Stat.pvi.pvi")));
    for (const QString& folder :
         {QString("C:\\My Clips"), QString("c:\\my clips\\"), Home("My Clips"), QString("")}) {
        SCOPED_TRACE(folder.toStdString());
        r = Run({"cache", "show", "C:\\Stat.pvi", folder, "a cat.bmp", "C:\\shown.png"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(QImage(Home("shown.png")).size(), QSize(128, 96));
    }

    // "-" is the standard input and output.
    const QByteArray bmp = QByteArray::fromStdString(Read(Home("My Clips/a cat.bmp")));
    r = Run({"picture", "convert", "-", "-", "--id", "png"}, bmp);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QImage converted;
    ASSERT_TRUE(converted.loadFromData(QByteArray::fromStdString(r.out), "PNG"));
    EXPECT_EQ(converted.size(), QSize(64, 48));
    r = Run({"picture", "render", "-", "-", "--box", "40"}, bmp);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(converted.loadFromData(QByteArray::fromStdString(r.out), "PNG"));
    EXPECT_EQ(converted.size(), QSize(40, 40));
    r = Run({"reg", "import", "-"},
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Piped]\n\"Name\"=\"through a pipe\"\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Run({"reg", "export", "HKCU\\Software\\Piped", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"Name\"=\"through a pipe\"")) << r.out;

    // A name without an extension asks for --id; render writes PNG and says so.
    struct Case {
        QStringList args;
        const char* text;
    } refused[] = {
        {{"picture", "convert", "C:\\My Clips\\a cat.bmp", "C:\\My Clips\\out"}, "has no extension"},
        {{"picture", "convert", "C:\\My Clips\\a cat.bmp", "C:\\My.Clips\\out"}, "has no extension"},
        {{"picture", "convert", "C:\\My Clips\\a cat.bmp", "-"}, "give --id ID (BMP, JPG"},
        {{"picture", "convert", "C:\\My Clips\\a cat.bmp", "out.xyz"}, "no filter writes 'XYZ'"},
        {{"picture", "render", "C:\\My Clips\\a cat.bmp", "out.jpg"}, "render writes PNG"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(Has(r.err, c.text)) << r.err;
    }
    EXPECT_EQ(Entries(Work()), QStringList{});
    EXPECT_EQ(Entries(Home("My Clips")), QStringList{"a cat.bmp"});
}

TEST_F(KvtCliTest, ConversionsThatWouldLoseThePictureSaySo) {
    // GEM keeps a bitmap in a file beside the drawing: through a file it arrives, through a pipe
    // it cannot, and that is a failure with words, not an empty drawing.
    KvtRun r = Run({"picture", "convert", "C:\\My Clips\\a cat.bmp", "C:\\My Clips\\cat.gem"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(QFile::exists(Home("My Clips/CAT1.IMG")));
    r = Run({"picture", "convert", "C:\\My Clips\\cat.gem", "C:\\My Clips\\back.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(QImage(Home("My Clips/back.png")).pixel(10, 10),
              QImage(Home("My Clips/a cat.bmp")).pixel(10, 10));

    r = Run({"picture", "convert", "C:\\My Clips\\a cat.bmp", "-", "--id", "gem"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "GEM keeps bitmaps in files beside the drawing")) << r.err;

    // A writer that fails says why in words; the device written to stays.
    r = Run({"picture", "convert", "C:\\My Clips\\a cat.bmp", "/dev/full", "--id", "bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "cannot write /dev/full as BMP: ")) << r.err;
    EXPECT_FALSE(Has(r.err, "status")) << r.err;
    EXPECT_TRUE(QFile::exists("/dev/full"));
}

TEST_F(KvtCliTest, InfoReportsTheFilesOwnDepthAndNamesWhatIsWrong) {
    QImage picture(Home("My Clips/a cat.bmp"));
    ASSERT_TRUE(picture.save(Home("My Clips/cat.png"), "PNG"));
    ASSERT_TRUE(picture.save(Home("My Clips/cat.jpg"), "JPG"));
    QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_TRUE(grey.save(Home("My Clips/grey.png"), "PNG"));
    QStringList files = {Home("My Clips/a cat.bmp"), Home("My Clips/cat.png"), Home("My Clips/cat.jpg")};
    for (const char* extension : {"tga", "pcx", "tif", "psd"}) {
        const QString out = Home("My Clips/cat.") + extension;
        const KvtRun r = Run({"picture", "convert", Home("My Clips/a cat.bmp"), out});
        ASSERT_EQ(r.exitCode, 0) << extension << r.err;
        files << out;
    }
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const KvtRun r = Run({"picture", "info", file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "size 64 x 48, 24 bits\n")) << r.out;
    }
    KvtRun r = Run({"picture", "info", Home("My Clips/grey.png")});
    EXPECT_TRUE(Has(r.out, ", 8 bits\n")) << r.out;

    struct Case {
        QStringList args;
        const char* text;
    } wrong[] = {
        {{"picture", "info", "C:\\My Clips"}, "kvt picture: C:\\My Clips is a folder, not a picture"},
        {{"picture", "info", "C:\\My Clips\\none.bmp"},
         "kvt picture: cannot open C:\\My Clips\\none.bmp: no such file"},
        {{"reg", "get", "HKCU\\Software\\Nothing"}, "kvt reg: no such key: HKCU\\Software\\Nothing"},
        {{"reg", "export", "HKCU\\Software\\Nothing"}, "kvt reg: no such key: HKCU\\Software\\Nothing"},
        {{"reg", "delete", "HKCU\\Software\\Nothing"}, "kvt reg: no such key: HKCU\\Software\\Nothing"},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(Has(r.err, c.text)) << r.err;
    }
}

TEST_F(KvtCliTest, DrivesWhoseFolderIsMissingAreReported) {
    const std::string missing = m_dir.filePath("gone").toStdString();
    KvtRun r = Run({"reg", "set", "HKLM\\SOFTWARE\\KVT\\System\\Drives\\E", "HostPath",
                    QString::fromStdString(missing)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "kvt reg: warning: the host folder " + missing + " of drive E does not exist"))
        << r.err;
    r = Run({"shell", "drives"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "E:     fixed      " + missing)) << r.out;
    EXPECT_TRUE(Has(r.out, "(folder missing)\n")) << r.out;
    EXPECT_TRUE(
        Has(r.err, "kvt shell: warning: the host folder of drive E: (" + missing + ") does not exist"))
        << r.err;
    // A folder that is there draws no word.
    r = Run({"reg", "set", "HKLM\\SOFTWARE\\KVT\\System\\Drives\\E", "HostPath", Home("My Clips")});
    EXPECT_EQ(r.err, "");
    r = Run({"shell", "drives"});
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Has(r.out, "(folder missing)")) << r.out;
}

TEST_F(KvtCliTest, NamesThatAreNotUtf8KeepTheirOwnCacheEntry) {
    // Qt cannot name these files; the bytes go to the system as they are, and so does removing
    // them, which the temporary folder could not.
    const std::string folder = Home("My Clips/").toStdString();
    struct Remove {
        std::string folder;
        ~Remove() {
            std::error_code ec;
            for (const char* name : {"bad\xff\xfeutf8.bmp", "bad\xfe\xffutf8.bmp"})
                std::filesystem::remove(folder + name, ec);
        }
    } remove{folder};
    for (const char* name : {"bad\xff\xfeutf8.bmp", "bad\xfe\xffutf8.bmp"})
        ASSERT_TRUE(std::filesystem::copy_file(folder + "a cat.bmp", folder + name));
    KvtRun r = Run({"cache", "create", "C:\\Stat", "C:\\My Clips"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Importing C:\\My Clips\\bad\xc3\xbf\xc3\xbeutf8.bmp - Success")) << r.out;
    EXPECT_TRUE(Has(r.out, "Importing C:\\My Clips\\bad\xc3\xbe\xc3\xbfutf8.bmp - Success")) << r.out;
    r = Run({"cache", "list", "C:\\Stat.pvi"});
    EXPECT_TRUE(Has(r.out, "entries 3")) << r.out;
    r = Run({"shell", "parse", "C:\\My Clips\\bad\xc3\xbe\xc3\xbfutf8.bmp"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The README's examples of kvt, taken from the README itself, run as written from a folder that
// looks like the top of the repository, in a shell without a display.
TEST_F(KvtCliTest, TheReadmeExamplesRunAsWritten) {
    QFile readme(QString(KVT_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf("\n## kvt, the command-line tool");
    ASSERT_GE(start, 0);
    const qsizetype end = text.indexOf("\n## ", start + 4);
    const QString section = text.mid(start, end < 0 ? -1 : end - start);
    QStringList blocks;
    QRegularExpression fence("```sh\\n(.*?)```", QRegularExpression::DotMatchesEverythingOption);
    for (auto it = fence.globalMatch(section); it.hasNext();)
        blocks << it.next().captured(1);
    ASSERT_GE(blocks.size(), 7);

    ASSERT_TRUE(QDir().mkpath(Work("build")));
    ASSERT_TRUE(QFile::link(QString(KVT_SOURCE_DIR) + "/samples", Work("samples")));
    ASSERT_TRUE(QFile::link(QString(KVT_BINARY_DIR), Work("build/dev")));
    QString script;
    for (int i = 0; i < blocks.size(); ++i)
        script += QString("echo '### example %1' >&2\n").arg(i + 1) + blocks[i];

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", Home());
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_DESKTOP_DIR", m_dir.filePath("desktop"));
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(Work());
    shell.start("bash", {"-euo", "pipefail", "-c", script});
    ASSERT_TRUE(shell.waitForFinished(240000));
    const std::string err = shell.readAllStandardError().toStdString();
    EXPECT_EQ(shell.exitCode(), 0) << err;
    // Nothing but the markers on standard error: no failure, no warning.
    for (const QString& line : QString::fromStdString(err).split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("### example")) << line.toStdString();
    EXPECT_TRUE(QFile::exists(Home("example.reg")));
    EXPECT_TRUE(QFile::exists(Home("Samples.pvi")));
    EXPECT_TRUE(QFile::exists(Home("My Clips/a cat.png")));
    EXPECT_TRUE(QFile::exists(Home("browse.png")));
}

} // namespace
