#include "quarnel/model/docfile.h"
#include "quarnel/model/document.h"
#include "quarnel/model/render.h"
#include "tvg/filterlist.h"
#include "tvg/picture.h"
#include "tvg/stream.h"
#include "tvg/tests/guienvironment.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const auto* const kGui = ::testing::AddGlobalTestEnvironment(new tvgtest::GuiEnvironment);

using quarnel::Document;
using quarnel::ObjectId;

// A small drawing of every kind: a graded disc, a patterned square, a text on an arch, a blend.
void Draw(Document& d) {
    d.SetPageSize(4000, 3000);
    d.LineStyle(0);
    d.FillStyle(2);
    d.FIllStartColour("20", 100);
    d.FillEndColour("18", 25);
    d.FillAngle(270);
    d.ShapeDraw(200, 200, 1800, 1800, 3, 0, 0);
    d.FillStyle(1);
    d.FIllStartColour("6", 100);
    d.FillEndColour("White", 100);
    d.ShapeDraw(2200, 200, 3800, 1800, 1, 0, 0);
    d.FillApply("3");
    const ObjectId arch = d.PathAddPoint(4, 300, 2800, 0, 0, 0, 0);
    d.PathAddPoint(4, 2000, 2000, 0, 0, 0, 0);
    d.PathAddPoint(4, 3700, 2800, 0, 0, 0, 0);
    d.PathAutoCurve(arch);
    d.FIllStartColour("Black", 100);
    const ObjectId text = d.TextDraw(0, 0, d.PathLength(arch), 1000, "DejaVu Sans", 24, 1, 1, "Quarnel");
    d.TextSpacing(text, 100, 100, 100, 10, 10);
    d.SelectObject(arch);
    d.ObjJoin();
    d.FIllStartColour("11", 100);
    d.ShapeDraw(300, 2100, 500, 2300, 3, 0, 0);
    d.FIllStartColour("29", 100);
    d.ShapeDraw(3500, 2100, 3700, 2300, 3, 0, 0);
    d.SelectObject(d.Objects()[d.Objects().size() - 2].id);
    d.ObjBlend(4, 20, 80);
    d.ObjDeselectAll();
}

// Pixels that differ by more than rounding at the edges.
int Differences(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            n += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                     std::abs(p.blue() - q.blue()) >
                 24;
        }
    return n;
}

QImage RenderSvg(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    EXPECT_TRUE(renderer.isValid());
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    renderer.render(&p);
    return image;
}

QImage Render(const Document& d) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.scale(0.1, 0.1);
    quarnel::PaintObjects(p, d.Objects(), d.Colours());
    return image;
}

TEST(QuarnelFiles, DocumentsReopenAsTheyWereLeft) {
    QTemporaryDir dir;
    Document d;
    Draw(d);
    d.colour("20", 10, 20, 30);
    const std::string path = dir.filePath("drawing.qrn").toStdString();
    ASSERT_TRUE(d.SaveAs(path)) << d.LastError();
    Document again;
    ASSERT_TRUE(again.Load(path)) << again.LastError();
    EXPECT_EQ(again.Pagewidth(), 4000);
    ASSERT_EQ(again.Objects().size(), d.Objects().size());
    for (size_t i = 0; i < d.Objects().size(); ++i) {
        EXPECT_EQ(again.Objects()[i].id, d.Objects()[i].id);
        EXPECT_EQ(again.Objects()[i].kind, d.Objects()[i].kind);
        EXPECT_EQ(again.Objects()[i].fill, d.Objects()[i].fill);
        EXPECT_EQ(again.Objects()[i].children.size(), d.Objects()[i].children.size());
    }
    EXPECT_EQ(again.Colours().Lookup("20"), QColor(10, 20, 30));
    EXPECT_EQ(Differences(Render(again), Render(d)), 0) << "the drawing paints the same";
    EXPECT_GT(again.ShapeDraw(0, 0, 10, 10, 1, 0, 0), d.NextId() - 1) << "ids go on past the file's";
}

TEST(QuarnelFiles, UnsoundFilesFailAndLeaveTheDocument) {
    QTemporaryDir dir;
    Document good;
    Draw(good);
    const std::string saved = dir.filePath("good.qrn").toStdString();
    ASSERT_TRUE(good.SaveAs(saved));
    QFile f(QString::fromStdString(saved));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut short", bytes.left(bytes.size() / 2)},
        {"another format", QByteArray(bytes).replace("quarnel drawing", "other drawing")},
        {"later version", QByteArray(bytes).replace("\"version\": 1", "\"version\": 9")},
        {"bad path data", QByteArray(bytes).replace("\"d\": \"M", "\"d\": \"Q")},
        {"repeated id", QByteArray(bytes).replace("\"id\": 2,", "\"id\": 1,")},
        {"negative page", QByteArray(bytes).replace("4000", "-4000")},
        {"unknown kind", QByteArray(bytes).replace("\"kind\": \"text\"", "\"kind\": \"sound\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.bytes, bytes);
        const QString path = dir.filePath("bad.qrn");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        Document d;
        const ObjectId kept = d.ShapeDraw(0, 0, 10, 10, 1, 0, 0);
        EXPECT_FALSE(d.Load(path.toStdString()));
        EXPECT_FALSE(d.LastError().empty());
        ASSERT_EQ(d.Objects().size(), 1u);
        EXPECT_EQ(d.Objects()[0].id, kept);
    }
    Document d;
    EXPECT_FALSE(d.Load(dir.filePath("missing.qrn").toStdString()));
}

TEST(QuarnelFiles, SvgHoldsEveryObjectAndPaintsLikeTheWindow) {
    QTemporaryDir dir;
    Document d;
    Draw(d);
    const QString path = dir.filePath("drawing.svg");
    ASSERT_TRUE(d.ExportTo(path.toStdString(), 400, 0)) << d.LastError();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray svg = f.readAll();
    QXmlStreamReader xml(svg);
    int paths = 0, linear = 0, clips = 0;
    QString height;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"svg")
            height = xml.attributes().value("height").toString();
        paths += xml.name() == u"path";
        linear += xml.name() == u"linearGradient";
        clips += xml.name() == u"clipPath";
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(height, "300") << "the height follows the page";
    EXPECT_EQ(linear, 1);
    EXPECT_EQ(clips, 0) << "the hatching is cut to its square, not clipped by the viewer";
    // Disc, square and its hatching, arch and text, two ends and four steps.
    EXPECT_EQ(paths, 1 + 2 + 2 + 6);
    const QImage fromSvg = RenderSvg(svg), direct = Render(d);
    // Sample the middle of the disc, the square and a blend step.
    for (QPoint at : {QPoint(100, 100), QPoint(300, 40), QPoint(200, 220), QPoint(40, 220)}) {
        const QColor a = direct.pixelColor(at), b = fromSvg.pixelColor(at);
        EXPECT_NEAR(a.red(), b.red(), 24) << at.x() << "," << at.y();
        EXPECT_NEAR(a.green(), b.green(), 24);
        EXPECT_NEAR(a.blue(), b.blue(), 24);
    }
}

TEST(QuarnelFiles, AConicalFillTurnsFromTheStartColourToTheEndOppositeAlike) {
    Document d;
    d.SetPageSize(4000, 3000);
    d.LineStyle(0);
    d.FillStyle(4);
    d.FIllStartColour("Black", 100);
    d.FillEndColour("White", 100);
    d.FillAngle(90);
    d.ShapeDraw(500, 0, 3500, 3000, 3, 0, 0);
    const QImage fromSvg = RenderSvg(quarnel::PageSvg(d, 400, 300)), direct = Render(d);
    // Round the centre (200, 150): black above, white below, grey on both sides, in both.
    const struct {
        QPoint at;
        int grey;
    } kCases[] = {{{200, 30}, 0}, {{200, 270}, 255}, {{60, 150}, 128}, {{340, 150}, 128}};
    for (const auto& c : kCases) {
        for (const QImage* image : {&direct, &fromSvg}) {
            SCOPED_TRACE(testing::Message()
                         << c.at.x() << "," << c.at.y() << (image == &direct ? " window" : " svg"));
            EXPECT_NEAR(image->pixelColor(c.at).red(), c.grey, 30);
        }
    }
}

TEST(QuarnelFiles, ANewSchemeRecoloursWithoutRedrawing) {
    QTemporaryDir dir;
    Document d;
    d.SetPageSize(1000, 1000);
    d.FillStyle(1);
    d.FIllStartColour("20", 100);
    d.ShapeDraw(0, 0, 1000, 1000, 1, 0, 0);
    const auto before = d.Objects();
    ASSERT_TRUE(d.colour("20", 200, 100, 0));
    EXPECT_EQ(d.Objects(), before);
    const QString png = dir.filePath("page.png");
    ASSERT_TRUE(d.ExportTo(png.toStdString(), 50, 50));
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(50, 50));
    EXPECT_EQ(image.pixelColor(25, 25), QColor(200, 100, 0));
}

TEST(QuarnelFiles, LineArtImportsAsEditablePaths) {
    QTemporaryDir dir;
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 1440, 0, 720);
    mf.SetPhysicalExtents(5080, 2540);
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x0000FF));
    mf.Add(vMETAFILE::Op::Rectangle, 0, 0, 720, 720);
    mf.Add(vMETAFILE::Record(vMETAFILE::Op::Brush, vMETAFILE::kBrushSolid, 0, 0, 0, 0x00FF00));
    mf.Add(vMETAFILE::Op::Ellipse, 720, 0, 1440, 720);
    vMEMSTREAM out;
    oFILTERLIST filters;
    auto* wmf = static_cast<oLAFILTER*>(filters.Find("WMF"));
    ASSERT_TRUE(wmf);
    ASSERT_EQ(wmf->Convert(mf, out), oFILTER_OK);
    const QString path = dir.filePath("shapes.wmf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(out.Data().data()), qint64(out.Data().size()));
    f.close();
    Document d;
    const ObjectId id = d.ImportFrom(path.toStdString());
    ASSERT_NE(id, 0u) << d.LastError();
    EXPECT_EQ(d.GetSelectedItem(0), id);
    EXPECT_NEAR(d.ExtWidth(), 2000, 20) << "two inches wide";
    EXPECT_NEAR(d.ExtHeight(), 1000, 20);
    ASSERT_TRUE(d.ObjUngroup());
    ASSERT_EQ(d.NumSelected(), 2);
    EXPECT_EQ(d.Find(d.GetSelectedItem(0))->fill.start.Resolve(d.Colours()), QColor(255, 0, 0));
    EXPECT_EQ(d.Find(d.GetSelectedItem(1))->fill.start.Resolve(d.Colours()), QColor(0, 255, 0));
}

TEST(QuarnelFiles, BitmapsImportAsPicturesAtTheirSize) {
    QTemporaryDir dir;
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    picture.setDotsPerMeterX(int(100 / 0.0254)); // 100 dots to the inch: two inches by one
    picture.setDotsPerMeterY(int(100 / 0.0254));
    const QString path = dir.filePath("picture.png");
    ASSERT_TRUE(picture.save(path));
    Document d;
    d.SetPageSize(1500, 1500);
    const ObjectId id = d.ImportFrom(path.toStdString());
    ASSERT_NE(id, 0u) << d.LastError();
    EXPECT_EQ(d.Find(id)->kind, quarnel::Object::kImage);
    EXPECT_NEAR(d.ExtWidth(), 1500, 2) << "reduced to fit the page";
    EXPECT_NEAR(d.ExtHeight(), 750, 2);
    d.TransformRotate(0, 0, 90, false);
    EXPECT_NEAR(d.ExtWidth(), 750, 2);
    QImage page(150, 150, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.scale(0.1, 0.1);
    quarnel::PaintObjects(p, d.Objects(), d.Colours());
    p.end();
    EXPECT_EQ(page.pixelColor(30, 9), QColor(255, 255, 255)) << "rotated up off the page";
    d.TransformMove(0, 1500, false);
    p.begin(&page);
    p.scale(0.1, 0.1);
    quarnel::PaintObjects(p, d.Objects(), d.Colours());
    p.end();
    EXPECT_EQ(page.pixelColor(30, 75), QColor(10, 120, 200));
}

TEST(QuarnelFiles, TheLogoTemplateIsADocument) {
    const QString source = qEnvironmentVariable("KVT_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    Document d;
    ASSERT_TRUE(d.Load((source + "/quarnel/templates/logo.tem").toStdString())) << d.LastError();
    EXPECT_TRUE(d.Objects().empty());
    EXPECT_GT(d.Pagewidth(), 0);
    EXPECT_TRUE(d.Colours().Has("115"));
}

} // namespace
