#include "kvtfixture.h"

#include <QImage>
#include <QRegularExpression>

#include <cstdlib>

namespace kvt::testing {
namespace {

// The thumbnailer entry as a file manager reads it: its Exec line, with %i, %o and %s replaced,
// run on pictures of formats the desktop cannot read itself.
class KvtThumbnailerTest : public KvtTest {
protected:
    QStringList ExecLine() {
        const char* source = std::getenv("KVT_SOURCE_DIR");
        EXPECT_TRUE(source);
        const std::string entry =
            Read(QString(source ? source : "") + "/tools/thumbnailer/kvt-pictures.thumbnailer");
        const QRegularExpressionMatch m =
            QRegularExpression("^Exec=(.*)$", QRegularExpression::MultilineOption)
                .match(QString::fromStdString(entry));
        EXPECT_TRUE(m.hasMatch()) << entry;
        EXPECT_NE(entry.find("image/x-tga"), std::string::npos);
        EXPECT_NE(entry.find("image/vnd.zbrush.pcx"), std::string::npos);
        return m.captured(1).split(' ', Qt::SkipEmptyParts);
    }
};

TEST_F(KvtThumbnailerTest, TheEntryRendersThumbnailsOfTheSizeAsked) {
    const QStringList exec = ExecLine();
    ASSERT_GE(exec.size(), 2);
    EXPECT_EQ(exec[0], "kvt");
    QImage picture(300, 150, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(m_dir.filePath("bild.bmp"), "BMP"));
    for (const char* format : {"tga", "pcx"}) {
        const QString input = m_dir.filePath(QString("bild.") + format);
        ASSERT_EQ(Run({"picture", "convert", m_dir.filePath("bild.bmp"), input}).exitCode, 0) << format;
        const QString output = m_dir.filePath(QString("thumb-") + format + ".png");
        QStringList args;
        for (int i = 1; i < exec.size(); ++i) {
            QString a = exec[i];
            a.replace("%i", input).replace("%o", output).replace("%s", "128");
            args << a;
        }
        const KvtRun r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << format << r.err;
        QImage thumb(output);
        ASSERT_FALSE(thumb.isNull()) << format;
        EXPECT_LE(std::max(thumb.width(), thumb.height()), 128) << format;
        int green = 0;
        for (int y = 0; y < thumb.height(); ++y)
            for (int x = 0; x < thumb.width(); ++x)
                green += thumb.pixelColor(x, y) == QColor(Qt::darkGreen);
        // The 2:1 picture fills half of the square box.
        EXPECT_GT(green, 128 * 64 * 9 / 10) << format;
    }
    // A file that is no picture gives no thumbnail and a failure status.
    const KvtRun bad = Run(
        {"picture", "render", File("kaputt.tga", "not a picture"), m_dir.filePath("x.png"), "--box", "128"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("x.png")));
}

} // namespace
} // namespace kvt::testing
