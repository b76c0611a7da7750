#include "kvtfixture.h"

#include <QImage>
#include <QRegularExpression>

#include <algorithm>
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

// The box a picture's pixels cover in a render: every pixel not near white.
QRect PaintedArea(const QImage& image) {
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::min({c.red(), c.green(), c.blue()}) < 200)
                area |= QRect(x, y, 1, 1);
        }
    return area;
}

TEST_F(KvtThumbnailerTest, EveryFormatWeWriteRendersCentredInTheBox) {
    // A wide and a tall picture, in a colour of the shared palette so that the 8-bit formats
    // keep it; each written in every format and rendered in a 128-pixel box.
    struct Shape {
        const char* name;
        QSize size;
        QRect expected;
    };
    const Shape shapes[] = {{"wide", {200, 100}, {0, 32, 128, 64}}, {"tall", {60, 120}, {32, 0, 64, 128}}};
    const char* formats[] = {"bmp", "jpg", "pcx", "tga", "png", "tif", "gif", "psd", "cgm", "gem", "wmf"};
    for (const Shape& shape : shapes) {
        QImage picture(shape.size, QImage::Format_RGB32);
        picture.fill(QColor(0, 102, 51));
        const QString source = m_dir.filePath(QString(shape.name) + ".bmp");
        ASSERT_TRUE(picture.save(source, "BMP"));
        for (const char* format : formats) {
            SCOPED_TRACE(std::string(shape.name) + "." + format);
            const QString written = m_dir.filePath(QString(shape.name) + "-as." + format);
            const QString rendered = m_dir.filePath(QString(shape.name) + "-" + format + ".png");
            KvtRun r = Run({"picture", "convert", source, written});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            r = Run({"picture", "render", written, rendered, "--box", "128"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const QImage image(rendered);
            ASSERT_EQ(image.size(), QSize(128, 128));
            const QRect area = PaintedArea(image);
            // Line art is drawn with smoothed edges: a pixel either way.
            EXPECT_LE(std::abs(area.left() - shape.expected.left()), 1) << area.left();
            EXPECT_LE(std::abs(area.top() - shape.expected.top()), 1) << area.top();
            EXPECT_LE(std::abs(area.right() - shape.expected.right()), 1) << area.right();
            EXPECT_LE(std::abs(area.bottom() - shape.expected.bottom()), 1) << area.bottom();
        }
    }
}

} // namespace
} // namespace kvt::testing
