// kvt picture export: the export pipeline from a shell, every written file read back by
// GraphicsMagick, and the usage errors.
#include "kvtfixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <string>

namespace {

using kvt::testing::KvtRun;

class KvtExportTest : public kvt::testing::KvtTest {
protected:
    void SetUp() override {
        KvtTest::SetUp();
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 40));
        ASSERT_TRUE(image.save(m_dir.filePath("photo.jpg"), "JPG"));
    }
    // The outside reader's "width height format" of a file, or empty when it cannot read it:
    // GraphicsMagick, or ImageMagick for the formats GraphicsMagick has no reader of.
    static std::string Identify(const QString& path, bool imageMagick = false) {
        QProcess p;
        if (imageMagick)
            p.start("identify", {"-format", "%w %h %m", path});
        else
            p.start("gm", {"identify", "-format", "%w %h %m", path});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return {};
        return p.readAllStandardOutput().trimmed().toStdString();
    }
    QString In(const char* name) const { return m_dir.filePath(name); }
};

TEST_F(KvtExportTest, WritesEveryExportingFormat) {
    if (QStandardPaths::findExecutable("gm").isEmpty() ||
        QStandardPaths::findExecutable("identify").isEmpty())
        GTEST_SKIP() << "GraphicsMagick and ImageMagick read the files back";
    const struct {
        const char* name;
        const char* format;
        bool imageMagick;
    } rows[] = {{"out.png", "PNG", false}, {"out.bmp", "BMP", false},  {"out.tif", "TIFF", false},
                {"out.gif", "GIF", false}, {"out.pcx", "PCX", false},  {"out.tga", "TGA", false},
                {"out.psd", "PSD", true},  {"out.jpg", "JPEG", false}, {"out.jpeg", "JPEG", false}};
    for (const auto& r : rows) {
        const KvtRun run = Run({"picture", "export", In("photo.jpg"), In(r.name)});
        ASSERT_EQ(run.exitCode, 0) << r.name << ": " << run.err;
        EXPECT_EQ(Identify(In(r.name), r.imageMagick), std::string("300 200 ") + r.format);
    }
    // A bitmap wrapped in a metafile, and that metafile rasterised at the default 1024 x 768.
    KvtRun wmf = Run({"picture", "export", In("photo.jpg"), In("out.wmf")});
    ASSERT_EQ(wmf.exitCode, 0) << wmf.err;
    EXPECT_EQ(QString::fromStdString(Identify(In("out.wmf"))).section(' ', 2).toStdString(), "WMF");
    wmf = Run({"picture", "export", In("out.wmf"), In("line.png")});
    ASSERT_EQ(wmf.exitCode, 0) << wmf.err;
    EXPECT_EQ(QString::fromStdString(Identify(In("line.png"))).section(' ', 0, 0).toStdString(), "1024");

    // --id names the format when the name does not; a name without one gets none added.
    KvtRun run = Run({"picture", "export", In("photo.jpg"), In("noext"), "--id", "png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Identify(In("noext")), "300 200 PNG");
}

TEST_F(KvtExportTest, WritesToStandardOutput) {
    const KvtRun run = Run({"picture", "export", In("photo.jpg"), "-", "--id", "BMP"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_GT(run.out.size(), 54u);
    EXPECT_EQ(run.out.substr(0, 2), "BM");
    if (!QStandardPaths::findExecutable("gm").isEmpty()) {
        File("piped.bmp", run.out);
        EXPECT_EQ(Identify(In("piped.bmp")), "300 200 BMP");
    }
}

TEST_F(KvtExportTest, TakesDrivePathsForBothFiles) {
    ASSERT_TRUE(QDir().mkpath(In("home")));
    ASSERT_TRUE(QFile::copy(In("photo.jpg"), In("home/a photo.jpg")));
    const KvtRun run = Run({"picture", "export", "c:\\A Photo.JPG", "C:\\out copy.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(QFile::exists(In("home/out copy.bmp")));
    EXPECT_FALSE(QFile::exists(In("work/C:\\out copy.bmp")));
}

TEST_F(KvtExportTest, RefusesWhatItCannotDo) {
    const struct {
        QStringList args;
        int status;
        const char* says;
    } rows[] = {
        {{"picture", "export"}, 2, "usage: kvt picture export"},
        {{"picture", "export", "a.jpg"}, 2, "usage: kvt picture export"},
        {{"picture", "export", "a.jpg", "-"}, 2, "--id"},
        {{"picture", "export", "a.jpg", "b.png", "--width", "10"}, 2, "go together"},
        {{"picture", "export", "a.jpg", "b.png", "--width", "x", "--height", "2"}, 2, "width"},
        {{"picture", "export", "a.jpg", "b.png", "--bogus"}, 2, "unknown option"},
        {{"picture", "export", "a.jpg", "b.png", "c.png"}, 2, "too many arguments"},
        {{"picture", "export", "PHOTO", "b.pcd"}, 2, "cannot be exported as PCD"},
        {{"picture", "export", "PHOTO", "b.xyz"}, 2, "cannot be exported as XYZ"},
        {{"picture", "export", "MISSING", "b.png"}, 1, "cannot open"},
        {{"picture", "export", "PHOTO", "Q:\\Nowhere\\b.png"}, 1, "there is no drive Q:"},
    };
    for (auto r : rows) {
        for (QString& a : r.args) {
            if (a == "PHOTO")
                a = In("photo.jpg");
            else if (a == "MISSING")
                a = In("missing.jpg");
            else if (a == "b.png" || a == "b.pcd" || a == "b.xyz")
                a = In(a.toUtf8().constData());
        }
        const KvtRun run = Run(r.args);
        EXPECT_EQ(run.exitCode, r.status) << r.args.join(' ').toStdString() << "\n" << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(QFile::exists(In("b.png")));
}

} // namespace
